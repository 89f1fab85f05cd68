// Anchored popovers: placement arithmetic, configuration checks, and the
// open, reveal, retarget, dismiss and close paths with their pacer wakes.

#include "vorla_framework/world/popover/popover.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../scene_app.hpp"
#include "ecs/std_plugins/input.hpp"
#include "base/testing/expect_panic.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/popover/system.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::world::popover {
namespace {

namespace sp = ecs::std_plugins;
using reactive_render::surface::ReactivePointer;
using ui_layout::Dimension;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

// Fields not named here, such as pointer, modal and open, keep their defaults.
AnchoredPanelConfig config(AnchorSide side, AnchorAlign align = AnchorAlign::Start, float margin = 0, float gap = 0) {
  AnchoredPanelConfig c;
  c.side = side;
  c.align = align;
  c.margin = margin;
  c.gap = gap;
  return c;
}

TEST(PopoverPlacement, FlipsOnlyForAStrictlyLargerOverflowAndClamps) {
  struct Row {
    const char* name;
    AnchorRect anchor;
    float w, h;
    AnchoredPanelConfig c;
    float x, y;
    AnchorSide side;
  };
  // On a 300 x 200 surface the first row would end at 280 below, but fits above at 180 - 80 = 100.
  // In the tie row both sides overflow by 20, so it stays below and y clamps from 120 to 200 - 100
  // = 100. The oversized panel has no room to clamp into, so the margin of 8 wins on both axes.
  const Row rows[] = {
      // Below overflows by 40, above by 0: flips.
      {"flip", {100, 180, 140, 200}, 60, 80, config(AnchorSide::Below), 100, 100, AnchorSide::Above},
      // Anchor 80..120 of 200: 80 below overflows 0+... equal on both sides: stays.
      {"tie stays", {100, 80, 140, 120}, 60, 100, config(AnchorSide::Below), 100, 100, AnchorSide::Below},
      {"larger than the surface sits at the margin", {0, 0, 10, 10}, 400, 300, config(AnchorSide::Below, AnchorAlign::Start, 8),
       8, 8, AnchorSide::Below},
      {"end aligns right edges", {100, 20, 140, 40}, 60, 30, config(AnchorSide::Below, AnchorAlign::End, 0, 4), 80, 44,
       AnchorSide::Below},
      {"centre", {100, 20, 140, 40}, 60, 30, config(AnchorSide::Right, AnchorAlign::Center, 0, 4), 144, 15,
       AnchorSide::Right},
      {"unknown align acts as end", {100, 20, 140, 40}, 60, 30,
       config(AnchorSide::Below, static_cast<AnchorAlign>(9), 0, 4), 80, 44, AnchorSide::Below},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The surface size hangs on the row's name: one containing "larger" gets 320 x 240, the others
    // 300 x 200. Renaming a row can therefore break its expected numbers.
    const float sw = std::string(r.name).find("larger") != std::string::npos ? 320 : 300;
    const float sh = std::string(r.name).find("larger") != std::string::npos ? 240 : 200;
    const PopoverPlacement p = place_popover(r.anchor, r.w, r.h, sw, sh, r.c);
    EXPECT_FLOAT_EQ(p.x, r.x);
    EXPECT_FLOAT_EQ(p.y, r.y);
    EXPECT_EQ(p.side, r.side);
    EXPECT_EQ(p.pointer.side, ReactivePointer::SIDE_NONE);
  }
}

TEST(PopoverPlacement, PointerFollowsTheAnchorAwayFromCorners) {
  AnchoredPanelConfig c = config(AnchorSide::Below);
  c.pointer = true;
  // An anchor near the panel's left corner: pulled to 12 from it.
  PopoverPlacement p = place_popover({100, 20, 104, 40}, 200, 50, 400, 300, c);
  // The anchor's centre is 102, just 2 into a panel aligned at 100. The panel moves to 102 - 12 =
  // 90, so the pointer keeps its distance from the corner and still meets the anchor.
  EXPECT_EQ(p.pointer, (ReactivePointer{12, 8, 8, ReactivePointer::SIDE_TOP}));
  EXPECT_FLOAT_EQ(p.x, 90);
  // A 16-wide panel: the range shrinks to [8, 8].
  p = place_popover({100, 20, 104, 40}, 16, 50, 400, 300, c);
  EXPECT_EQ(p.pointer.center, 8);
  // Flipped above: the pointer moves to the bottom edge.
  p = place_popover({100, 260, 104, 280}, 200, 50, 400, 300, c);
  // Below would end at 280 + 50 = 330 on a surface 300 high; above starts at 210 and fits.
  EXPECT_EQ(p.side, AnchorSide::Above);
  EXPECT_EQ(p.pointer.side, ReactivePointer::SIDE_BOTTOM);
  c.pointer_centered = true;
  p = place_popover({100, 20, 104, 40}, 200, 50, 400, 300, c);
  EXPECT_EQ(p.pointer.center, 100);
  // initial_pointer sees the config alone, with no anchor or panel size, and gives a centre of 4
  // here even though pointer_centered is set.
  EXPECT_EQ(initial_pointer(c), (ReactivePointer{4, 8, 8, ReactivePointer::SIDE_TOP}));
}

TEST(PopoverConfig, AssertionTexts) {
  // Starts from a default config and changes one field, so a panic comes from the check under
  // test. This needs the defaults themselves to be valid.
  const auto with = [](auto edit) {
    AnchoredPanelConfig c;
    edit(c);
    return c;
  };
  // Negative zero passes because -0.0 >= 0.0 holds in IEEE arithmetic.
  EXPECT_NO_THROW(validate_config(with([](auto& c) { c.gap = -0.0F; })));
  QUON_EXPECT_PANIC(validate_config(with([](auto& c) { c.gap = -1; })),
                    "assertion failed: config.gap.is_finite() && config.gap >= 0.0");
  QUON_EXPECT_PANIC(validate_config(with([](auto& c) { c.margin = NAN; })),
                    "assertion failed: config.margin.is_finite() && config.margin >= 0.0");
  QUON_EXPECT_PANIC(validate_config(with([](auto& c) { c.offset.y = INFINITY; })),
                    "assertion failed: config.offset.is_finite()");
  QUON_EXPECT_PANIC(validate_config(with([](auto& c) { c.depth = 0; })),
                    "assertion failed: config.depth.is_finite() && config.depth > 0.0");
  // modal is false by default, so setting dismissible alone is enough to break the rule.
  QUON_EXPECT_PANIC(validate_config(with([](auto& c) { c.dismissible = true; })),
                    "assertion failed: config.modal || !config.dismissible");
}

struct Log {
  std::vector<std::string> lines;
};
// Records the request and not its effect: opening an already open popover still adds "open".
void note_open(ecs::On<SetAnchoredPanelOpen> e, ecs::ResMut<Log> log) {
  log->lines.push_back(e->open ? "open" : "close");
}
void note_dismissed(ecs::On<AnchoredPanelDismissed>, ecs::ResMut<Log> log) { log->lines.push_back("dismissed"); }

// A 320 × 240 surface of 3.2 × 2.4 world units (0.01 per pixel) with a
// 40 × 20 button at its centre and a 100 × 50 panel.
struct PopoverApp : testing::SceneApp {
  ecs::Entity surface, button, panel;
  PopoverApp(AnchoredPanelConfig c) {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(plugin::modal::ModalPlugin{})
        .add_plugins(widgets::theme::ThemePlugin{})
        .add_plugins(overlay::OverlayLayoutPlugin{})
        .add_plugins(scroll::ScrollPlugin{})
        .add_plugins(WorldPopoverPlugin{});
    // The log and its observers go in before the popover is attached, so the "open" of a config
    // that starts open is recorded too.
    app.init_resource<Log>();
    app.add_observer<&note_open>().add_observer<&note_dismissed>();
    ecs::World& w = world();
    surface = with_commands([](ecs::Commands& cm) {
      return surface::spawn_world_surface(cm, sp::Transform{}, surface::Surface{320, 240, 3.2F, 2.4F});
    });
    button = w.spawn(Dimension{0.4F, 0.2F}, sp::Transform{}, ecs::ChildOf(surface));
    UiFlow flow = UiFlow::column();
    flow.width = FlowLength::px(100);
    flow.height = FlowLength::px(50);
    // The panel starts without a parent; attaching puts it under the popover's root, which in turn
    // goes into the button's surface.
    panel = w.spawn(node::LayoutNode{}, flow, reactive_render::surface::ReactiveSurface{});
    with_commands([&](ecs::Commands& cm) {
      attach_command_anchored_panel(cm, widgets::theme::Theme{}, nullptr, direction::LayoutDirection::LeftToRight,
                                    button, panel, c);
      return 0;
    });
    // One pass has already run when a test gets the app, so a popover that starts open has been
    // through it before the test's own updates.
    update();
  }
  // The state stays on the button that owns the popover, even when another entity becomes its
  // anchor.
  const AnchoredPanel& state() { return get<AnchoredPanel>(button); }
  bool shown() { return get<sp::Visibility>(panel).kind == sp::VisibilityKind::Inherited; }
  // The pending reveal in the Pacer is the popover's request for another pass. It must be gone
  // once the panel shows, or the app would keep waking for nothing.
  bool waking() { return world().resource<system::Pacer>().contains<PendingAnchoredPanelReveal>(); }
  // Flushes but runs no update, so a test can look at the state between the request and the first
  // pass.
  void open(bool on) {
    world().trigger(SetAnchoredPanelOpen{{button}, on});
    world().flush();
  }
};

TEST(PopoverWorld, OpensOnePassLaterAndWakesOnlyUntilShown) {
  AnchoredPanelConfig c = config(AnchorSide::Below, AnchorAlign::Start, 0, 4);
  PopoverApp app(c);
  EXPECT_EQ(app.get<ecs::ChildOf>(app.state().root).parent, app.surface) << "moved into the anchor's surface";
  EXPECT_EQ(app.get<overlay::SurfaceOverlay>(app.state().root).surface, app.surface);
  app.update();
  EXPECT_FALSE(app.waking());

  app.open(true);
  EXPECT_TRUE(app.waking());
  EXPECT_EQ(app.world().resource<system::Pacer>().get<PendingAnchoredPanelReveal>()->interval,
            event_loop_bridge::config::WaitDuration::from_nanos(1));
  app.update();
  EXPECT_FALSE(app.shown()) << "placed first, shown on the next pass";
  EXPECT_TRUE(app.waking());
  app.update();
  EXPECT_TRUE(app.shown());
  EXPECT_FALSE(app.waking());
  // Anchor box (140, 110)-(180, 130): the panel's top-left is (140, 134).
  const sp::Vec3 t = app.get<sp::Transform>(app.panel).translation;
  // The panel's centre is (140 + 50, 134 + 25) = (190, 159), which is 30 right of and 39 below the
  // surface's centre (160, 120). At 0.01 a pixel with y up that is (0.30, -0.39).
  EXPECT_NEAR(t.x, 0.30F, 1e-5);
  EXPECT_NEAR(t.y, -0.39F, 1e-5);
  app.open(true);
  EXPECT_TRUE(app.shown()) << "opening an open popover changes nothing";

  // Escape does not reach a non-modal popover; it is not on the stack.
  EXPECT_TRUE(app.world().resource<plugin::modal::ModalStack>().entries.empty());
  app.world().trigger(plugin::modal::DismissModal{{app.button}});
  app.update();
  EXPECT_TRUE(app.state().open);

  // Retargeting hides it; the next placement shows it at the new anchor.
  const ecs::Entity other = app.world().spawn(Dimension{0.4F, 0.2F}, sp::Transform::from_xyz(-1.0F, 0, 0),
                                              ecs::ChildOf(app.surface));
  app.world().trigger(SetAnchoredPanelTarget{{app.button}, other});
  EXPECT_FALSE(app.shown());
  app.update();
  EXPECT_TRUE(app.shown());
  // The new anchor spans 40 to 80 pixels in x, so the panel's centre is at 90, which is 70 left of
  // the surface's centre.
  EXPECT_NEAR(app.get<sp::Transform>(app.panel).translation.x, -0.70F, 1e-5);

  // A zero-width anchor leaves the panel where it was.
  app.edit<Dimension>(other).width = 0;
  // Moved as well, so that a placement against the empty box would show up as a changed x.
  app.edit<sp::Transform>(other).translation.x = 1.0F;
  app.update();
  EXPECT_NEAR(app.get<sp::Transform>(app.panel).translation.x, -0.70F, 1e-5);

  // An anchor cut from its surface closes the popover, with no wake.
  app.world().remove<ecs::ChildOf>(other);
  app.update();
  EXPECT_FALSE(app.state().open);
  EXPECT_FALSE(app.shown());
  EXPECT_FALSE(app.waking());
  // The two entries are the two open requests; closing over a lost surface sends neither a close
  // request nor a dismissal.
  EXPECT_TRUE(app.world().resource<Log>().lines == (std::vector<std::string>{"open", "open"}));
}

TEST(PopoverWorld, ModalBarrierDismissesAndDespawnGoesWithTheOwner) {
  AnchoredPanelConfig c = config(AnchorSide::Below);
  c.modal = true;
  c.dismissible = true;
  c.depth = 10;
  c.open = true;
  PopoverApp app(c);
  app.update();
  app.update();
  ASSERT_TRUE(app.state().open);
  // The stack names the owning button, not the root or the panel.
  EXPECT_EQ(app.world().resource<plugin::modal::ModalStack>().entries, (std::vector<ecs::Entity>{app.button}));
  EXPECT_EQ(app.get<ui_layout::UiDepth>(app.state().root), ui_layout::UiDepth::absolute(10.0F));
  // A click that first hit the panel and bubbles to the root never counts.
  const ecs::Entity barrier = app.get<ecs::Children>(app.state().root).collection().at(0);
  sp::Click on_panel;
  on_panel.target = app.panel;
  app.world().trigger(on_panel);
  EXPECT_TRUE(app.state().open);
  sp::Click click;
  click.target = barrier;
  app.world().trigger(click);
  app.world().flush();
  EXPECT_FALSE(app.state().open);
  EXPECT_TRUE(app.world().resource<plugin::modal::ModalStack>().entries.empty());
  // A dismissal runs as an ordinary close request followed by the dismissed event.
  EXPECT_EQ(app.world().resource<Log>().lines, (std::vector<std::string>{"open", "close", "dismissed"}));

  // Read before the despawn, since state() looks on the button.
  const ecs::Entity root = app.state().root;
  app.world().despawn(app.button);
  app.world().flush();
  app.update();
  // The root hangs under the surface, not under the button, so parentage alone would leave it and
  // the panel behind; the popover has to remove them with its owner.
  EXPECT_FALSE(app.world().contains(root));
  EXPECT_FALSE(app.world().contains(app.panel));
}

TEST(PopoverWorld, AGoneRootClosesThePopoverWithoutWakes) {
  AnchoredPanelConfig c = config(AnchorSide::Below);
  c.open = true;
  PopoverApp app(c);
  app.update();
  app.update();
  ASSERT_TRUE(app.shown());
  app.world().despawn(app.state().root);  // takes the panel with it
  app.update();
  EXPECT_FALSE(app.state().open);
  EXPECT_FALSE(app.waking());
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_FALSE(app.waking()) << "no wake is asked for, update after update";
}

// Once shown, the placement is worked out again only in an update in which
// something it reads changed: a panel moved past change detection stays
// while nothing changes, and a moved anchor places it again.
TEST(PopoverWorld, PlacementRunsOnlyWhenItsInputsChange) {
  AnchoredPanelConfig c = config(AnchorSide::Below, AnchorAlign::Start, 0, 4);
  c.open = true;
  PopoverApp app(c);
  app.update();
  app.update();
  ASSERT_TRUE(app.shown());
  ASSERT_FALSE(app.waking());
  app.update();  // the first update past the reveal looks at the inputs, and runs once
  const float placed = app.get<sp::Transform>(app.panel).translation.x;
  // Writes 5.0 without marking the transform as changed. The value is a marker: a placement run
  // would overwrite it with the computed x.
  app.world().get_mut<sp::Transform>(app.panel).bypass_change_detection().translation.x = 5.0F;
  app.update();
  app.update();
  EXPECT_EQ(app.get<sp::Transform>(app.panel).translation.x, 5.0F) << "nothing it reads changed: not run";
  // This edit does count as a change. The panel stays clear of the surface's edges, so no clamp
  // interferes and it moves by the same amount, from 0.30 to -0.70.
  app.edit<sp::Transform>(app.button).translation.x = -1.0F;
  app.update();
  EXPECT_NEAR(app.get<sp::Transform>(app.panel).translation.x, placed - 1.0F, 1e-5) << "the anchor moved: run";
}

// finish is called by hand, and each step adds what the last message asked for, so the next
// message shows which requirement comes next: core, modal, paint, overlay layout, theme.
TEST(PopoverWorld, FinishChecksInOrder) {
  ecs::App bare;
  QUON_EXPECT_PANIC(WorldPopoverPlugin{}.finish(bare), "WorldPopoverPlugin requires CorePlugin");
  QUON_EXPECT_PANIC(overlay::OverlayLayoutPlugin{}.finish(bare), "OverlayLayoutPlugin requires CorePlugin");
  // Built with false, the app has CorePlugin but neither ModalPlugin nor PaintPlugin, which the
  // next two checks rely on.
  testing::SceneApp core(false);
  QUON_EXPECT_PANIC(WorldPopoverPlugin{}.finish(core.app), "WorldPopoverPlugin requires vorla_framework::ModalPlugin");
  core.app.add_plugins(sp::InputPlugin{}).add_plugins(plugin::modal::ModalPlugin{});
  QUON_EXPECT_PANIC(WorldPopoverPlugin{}.finish(core.app), "WorldPopoverPlugin requires PaintPlugin");
  core.app.add_plugins(paint::PaintPlugin{});
  QUON_EXPECT_PANIC(WorldPopoverPlugin{}.finish(core.app), "WorldPopoverPlugin requires OverlayLayoutPlugin");
  core.app.add_plugins(overlay::OverlayLayoutPlugin{});
  QUON_EXPECT_PANIC(WorldPopoverPlugin{}.finish(core.app), "WorldPopoverPlugin requires ThemePlugin");
}

}  // namespace
}  // namespace vorla_framework::world::popover
