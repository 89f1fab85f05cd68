// Dialog panels: the tree, opening and stacking, dismissal paths, sizes and
// navigation, the live theme, padded panes, the deferred reveal and its
// wakes, and the plugin's start-up checks.

#include "vorla_framework/world/dialog/dialog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/name.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::world::dialog {
namespace {

namespace sp = ecs::std_plugins;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
using reactive_render::surface::ReactiveSurface;
using ui_layout::Dimension;
using ui_layout::UiDepth;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

// The observers append here in the order events arrive, so comparing the whole vector checks order
// and count as well as presence.
struct Log {
  std::vector<std::string> lines;
};
// Logs requests rather than state changes: opening a dialog that is already open still adds
// "open", and a close sent by the dialog's own dismissal adds "close" just like one the test
// triggers.
void note_open(ecs::On<SetDialogPanelOpen> e, ecs::ResMut<Log> log) { log->lines.push_back(e->open ? "open" : "close"); }
void note_dismissed(ecs::On<DialogPanelDismissed>, ecs::ResMut<Log> log) { log->lines.push_back("dismissed"); }

// The defaults give a dismissible dialog at depth 10 with a 200 × 120 card and fixed colours. The
// size test relies on those card numbers when it sends the current size.
DialogPanelConfig config(float depth = 10.0F, bool dismissible = true, bool live = false) {
  DialogPanelConfig c;
  c.scrim_color = {0, 0, 0, 0.5F};
  c.card_color = {1, 1, 1, 1};
  c.card_size = {200, 120};
  c.depth = depth;
  c.dismissible = dismissible;
  c.live_theme = live;
  return c;
}

// A 400 × 300 surface (0.01 world units per pixel) with the dialog plugins.
struct DialogApp : testing::SceneApp {
  // Parent of every dialog spawned here. It also serves as an entity that is not a dialog in the
  // size checks.
  ecs::Entity surface;
  DialogApp() {
    // The modal and overlay plugins have to be present for DialogPanelPlugin, whose `finish`
    // panics without them.
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(plugin::modal::ModalPlugin{})
        .add_plugins(widgets::theme::ThemePlugin{})
        .add_plugins(overlay::OverlayLayoutPlugin{})
        .add_plugins(DialogPanelPlugin{});
    // Both observers take the log as a resource, so it is created before anything can trigger
    // them.
    app.init_resource<Log>();
    app.add_observer<&note_open>().add_observer<&note_dismissed>();
    surface = with_commands([](ecs::Commands& c) {
      return surface::spawn_world_surface(c, sp::Transform{}, surface::Surface{400, 300, 4.0F, 3.0F});
    });
    update();
  }
  // Spawns a dialog that is still closed; a test opens it with SetDialogPanelOpen. PLACEHOLDER
  // means no content was given, and an empty column takes its place so that the dialog always has
  // a pane.
  ecs::Entity dialog(const DialogPanelConfig& c, ecs::Entity content = ecs::Entity::PLACEHOLDER) {
    if (content == ecs::Entity::PLACEHOLDER) content = world().spawn(node::LayoutNode{}, UiFlow::column());
    const ecs::Entity root = with_commands([&](ecs::Commands& cm) {
      return spawn_dialog_panel(cm, widgets::theme::Theme{}, direction::LayoutDirection::LeftToRight, c, content);
    });
    // The root is attached to the surface only after its own commands have been applied, and the
    // update then runs the schedule once with the dialog in the tree before a test touches it.
    world().insert(root, ecs::ChildOf(surface), overlay::PendingSurfaceOverlay{root});
    update();
    return root;
  }
  // The flush applies commands queued by observers, so a test can read the `open` flag or a new
  // card size straight after this, without an update.
  void trigger(auto event) {
    world().trigger(std::move(event));
    world().flush();
  }
  const DialogPanelParts& parts(ecs::Entity d) { return get<DialogPanelParts>(d); }
  // Looks only at the dialog's own setting. Inherited says the dialog does not hide itself, not
  // that its ancestors are visible.
  bool shown(ecs::Entity d) { return get<sp::Visibility>(d).kind == sp::VisibilityKind::Inherited; }
  std::vector<std::string>& log() { return world().resource<Log>().lines; }
  // Press and release each get an update of their own, so one call is a full key stroke and a test
  // can call it again on the same app.
  void escape() {
    sp::KeyboardInput k;
    k.key_code = sp::KeyCode::Escape;
    k.logical_key = sp::Key(sp::NamedKey::Escape);
    k.state = sp::ButtonState::Pressed;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(std::move(k));
    update();
    k.state = sp::ButtonState::Released;
    world().resource<ecs::Messages<sp::KeyboardInput>>().write(std::move(k));
    update();
  }
};

// Two dialogs configured with the same depth must still stack: the one opened later has to end up
// in front.
TEST(DialogPanel, TreeDepthsAndStacking) {
  DialogApp app;
  const ecs::Entity a = app.dialog(config(10));
  const ecs::Entity b = app.dialog(config(10));
  const DialogPanelParts& p = app.parts(a);
  EXPECT_EQ(app.get<sp::Name>(a).value, "vorla_world_dialog");
  EXPECT_EQ(app.get<sp::Name>(p.scrim).value, "vorla_world_dialog_scrim");
  EXPECT_EQ(app.get<sp::Name>(p.card).value, "vorla_world_dialog_card");
  // The scrim comes first among the root's children, ahead of the branch holding the card.
  EXPECT_EQ(app.get<ecs::Children>(a).collection().at(0), p.scrim);
  EXPECT_FALSE(app.shown(a));

  app.trigger(SetDialogPanelOpen{{a}, true});
  app.trigger(SetDialogPanelOpen{{b}, true});
  app.update();
  EXPECT_EQ(app.get<UiDepth>(a), UiDepth::absolute(10.0F));
  // Both dialogs ask for 10; the second to open is lifted by 4, to 14.
  EXPECT_EQ(app.get<UiDepth>(b), UiDepth::absolute(14.0F));
  EXPECT_TRUE(app.shown(a) && app.shown(b));
  // The card is laid out centred: 200 × 120 pixels.
  EXPECT_NEAR(app.get<Dimension>(p.card).width, 2.0F, 1e-5);
  // Layout results are in world units: 200 px × 4.0 / 400 = 2.0 wide and 120 px × 3.0 / 300 = 1.2
  // high.
  EXPECT_NEAR(app.get<Dimension>(p.card).height, 1.2F, 1e-5);

  // Opening an open dialog changes nothing.
  const ecs::Tick panel_tick = app.changed_at<DialogPanel>(a);
  // The tick comparison is stricter than comparing values: writing the same `open` flag again
  // would also count as a change.
  app.trigger(SetDialogPanelOpen{{a}, true});
  EXPECT_EQ(app.changed_at<DialogPanel>(a), panel_tick);
  EXPECT_EQ(app.world().resource<plugin::modal::ModalStack>().entries, (std::vector<ecs::Entity>{a, b}))
      << "re-opening the lower dialog does not raise it";
  // Closing the first leaves the second where it is.
  app.trigger(SetDialogPanelOpen{{a}, false});
  app.update();
  EXPECT_FALSE(app.shown(a));
  // Depths are not packed down when a lower dialog closes, so the remaining one does not jump from
  // 14 to 10.
  EXPECT_EQ(app.get<UiDepth>(b), UiDepth::absolute(14.0F));
  // The third "open" is the redundant request above, logged although it changed nothing.
  EXPECT_TRUE(app.log() == (std::vector<std::string>{"open", "open", "open", "close"}));
}

// The topmost open dialog is the tab scope: closing it hands the scope to
// the one below, and with none open Tab walks the whole world again.
TEST(DialogPanel, TheTopOpenDialogScopesTabNavigation) {
  DialogApp app;
  const ecs::Entity a = app.dialog(config(10));
  const ecs::Entity b = app.dialog(config(10));
  // Reads the resource anew on each call; an empty optional means no dialog limits Tab.
  const auto scope = [&] { return app.world().resource<sp::TabScope>().root; };
  EXPECT_EQ(scope(), std::nullopt) << "nothing open";
  app.trigger(SetDialogPanelOpen{{a}, true});
  app.update();
  EXPECT_EQ(scope(), a);
  app.trigger(SetDialogPanelOpen{{b}, true});
  app.update();
  EXPECT_EQ(scope(), b);
  app.trigger(SetDialogPanelOpen{{b}, false});
  app.update();
  EXPECT_EQ(scope(), a);
  // No close request is sent here, so the stack has to notice the missing entity by itself during
  // the next update.
  app.world().despawn(a);
  app.update();
  EXPECT_EQ(scope(), std::nullopt) << "a despawned dialog leaves the stack";
}

TEST(DialogPanel, DismissalPaths) {
  DialogApp app;
  // Stays open beneath the second dialog until the end of the test, so the later Escape has to act
  // on the top dialog and leave this one alone.
  const ecs::Entity fixed = app.dialog(config(10, false));
  app.trigger(SetDialogPanelOpen{{fixed}, true});
  app.escape();
  EXPECT_TRUE(app.get<DialogPanel>(fixed).open) << "Escape leaves a non-dismissible dialog open";

  const ecs::Entity d = app.dialog(config(10, true));
  app.trigger(SetDialogPanelOpen{{d}, true});
  // Drops the "open" entry so that the comparison below covers only what the clicks cause. Since
  // it expects exactly two lines, it also shows that the card click logged nothing.
  app.log().clear();
  // A click on the card bubbles through the card host and the root, never
  // the scrim.
  sp::Click on_card;
  on_card.target = app.parts(d).card;
  app.trigger(on_card);
  EXPECT_TRUE(app.get<DialogPanel>(d).open);
  sp::Click on_scrim;
  on_scrim.target = app.parts(d).scrim;
  app.trigger(on_scrim);
  EXPECT_FALSE(app.get<DialogPanel>(d).open);
  // A dismissal goes through the ordinary close request first and is reported after it.
  EXPECT_EQ(app.log(), (std::vector<std::string>{"close", "dismissed"}));

  // Escape closes the dismissible dialog on top.
  app.trigger(SetDialogPanelOpen{{d}, true});
  app.log().clear();
  app.escape();
  EXPECT_EQ(app.log(), (std::vector<std::string>{"close", "dismissed"}));
  // The owner closing it sends no dismissal.
  app.trigger(SetDialogPanelOpen{{fixed}, false});
  // The log was not cleared, so the owner's close shows as one more "close" with no "dismissed"
  // behind it.
  EXPECT_EQ(app.log(), (std::vector<std::string>{"close", "dismissed", "close"}));
}

TEST(DialogPanel, SizesAndNavigation) {
  DialogApp app;
  const ecs::Entity d = app.dialog(config());
  const ecs::Entity card = app.parts(d).card;
  const ecs::Tick before = app.changed_at<UiFlow>(card);
  app.trigger(SetDialogPanelSize{{d}, 200, 120});
  EXPECT_EQ(app.changed_at<UiFlow>(card), before) << "the current size writes nothing";
  app.trigger(SetDialogPanelSize{{d}, 300, 200});
  EXPECT_EQ(app.get<UiFlow>(card).width, FlowLength::px(300));
  EXPECT_EQ(app.get<UiFlow>(card).height, FlowLength::px(200));
  // The navigator keeps its own copy of the card size, which must follow a resize along with the
  // card's flow.
  EXPECT_EQ(app.get<DialogNavigator>(d).width, 300.0F);
  // Each pair has one bad side, zero, NaN or negative, next to a valid 300, so both width and
  // height must be checked.
  for (const auto& [w, h] : {std::pair{0.0F, 300.0F}, {NAN, 300.0F}, {300.0F, -1.0F}}) {
    QUON_EXPECT_PANIC(require_dialog_card_size(w, h), "a dialog panel requires a finite positive card size");
    // The observers check before looking the entity up (the executor
    // wraps the stop in its own report).
    EXPECT_ANY_THROW(app.trigger(SetDialogPanelSize{{d}, w, h}));
    // The target has no dialog on it, so a throw here has to come from the size check and not
    // depend on finding one.
    EXPECT_ANY_THROW(app.trigger(NavigateDialogPanel{{app.surface}, d, w, h}));
  }
  QUON_EXPECT_PANIC(app.dialog(config(0)), "a dialog panel must sit at a finite positive depth");
  DialogPanelConfig bad = config();
  bad.card_size = {INFINITY, 10};
  QUON_EXPECT_PANIC(app.dialog(bad), "a dialog panel requires a finite positive card size");

  const ecs::Entity first = *app.get<DialogNavigator>(d).pane;
  // Sends the pane already shown with the size set above. Treating it as a replacement would
  // despawn the content being shown.
  app.trigger(NavigateDialogPanel{{d}, first, 300, 200});
  app.update();
  EXPECT_TRUE(app.world().contains(first)) << "navigating to the same pane keeps it";
  EXPECT_EQ(app.get<ecs::Children>(app.parts(d).pane_host).collection(), (std::vector<ecs::Entity>{first}));
  const ecs::Entity second = app.world().spawn(node::LayoutNode{}, UiFlow::column());
  app.trigger(NavigateDialogPanel{{d}, second, 320, 240});
  app.update();
  // Navigation despawns the old pane instead of merely detaching it, so a caller cannot bring it
  // back later.
  EXPECT_FALSE(app.world().contains(first));
  EXPECT_EQ(app.get<ecs::Children>(app.parts(d).pane_host).collection(), (std::vector<ecs::Entity>{second}));
  EXPECT_EQ(app.get<UiFlow>(card).width, FlowLength::px(320));
}

// Neither dialog is ever opened, so the repaint must not depend on visibility.
TEST(DialogPanel, LiveThemeRepaintsOpenOrNot) {
  DialogApp app;
  const ecs::Entity live = app.dialog(config(10, true, true));
  const ecs::Entity fixed = app.dialog(config(10, true, false));
  app.update();
  auto& theme = app.world().resource_mut<widgets::theme::Theme>().get_mut();
  theme.raised_surface = widgets::theme::ThemeColor::linear(0.25F, 0.5F, 0.75F);
  theme.colors.dialog_scrim = widgets::theme::ThemeColor::linear(0.1F, 0.2F, 0.3F, 0.4F);
  theme.metrics.dialog_radius = 20;
  app.update();
  const ReactiveSurface& card = app.get<ReactiveSurface>(app.parts(live).card);
  const ReactiveSurface& scrim = app.get<ReactiveSurface>(app.parts(live).scrim);
  EXPECT_EQ(card.corners.top.x, 20.0F);
  // The expected fills come from the same helper with the edited theme, so the check is about
  // which colour reaches which part: the raised surface for the card, the scrim colour for the
  // scrim.
  EXPECT_EQ(card.fills, panel::surface_paint(theme, nullptr, {0.25F, 0.5F, 0.75F, 1}));
  EXPECT_EQ(scrim.fills, panel::surface_paint(theme, nullptr, {0.1F, 0.2F, 0.3F, 0.4F}));
  EXPECT_NE(app.get<ReactiveSurface>(app.parts(fixed).card).corners.top.x, 20.0F) << "only live dialogs follow";
}

TEST(DialogPanel, PaddedPaneInsetsItsContent) {
  DialogApp app;
  const ecs::Entity leaf = app.world().spawn(node::LayoutNode{}, UiFlow::column());
  const ecs::Entity pane = app.with_commands([&](ecs::Commands& c) { return spawn_padded_pane(c, leaf); });
  // Filling the pane completely makes the leaf's size equal to the room left inside the padding.
  UiFlow& leaf_flow = app.edit<UiFlow>(leaf);
  leaf_flow.width = FlowLength::percent(1.0F);
  leaf_flow.height = FlowLength::percent(1.0F);
  const ecs::Entity d = app.dialog(config(), pane);
  app.trigger(SetDialogPanelOpen{{d}, true});
  app.update();
  app.update();
  const Dimension outer = app.get<Dimension>(pane);
  const Dimension inner = app.get<Dimension>(leaf);
  EXPECT_NEAR(outer.width, 2.0F, 1e-5);
  // 0.48 units is 48 px over both sides together: the 200 px pane leaves 152 px, or 1.52 units,
  // for the leaf.
  EXPECT_NEAR(outer.width - inner.width, 0.48F, 1e-5);
  EXPECT_NEAR(outer.height - inner.height, 0.48F, 1e-5);
}

TEST(DialogPanel, UnpreparedDialogIsShownByThePacersFollowUps) {
  DialogApp app;
  const ecs::Entity d = app.dialog(config());
  // Forces the state in which opening must defer the reveal, instead of showing the dialog at
  // once.
  app.edit<DialogPanel>(d).prepared = false;
  app.update();
  app.trigger(SetDialogPanelOpen{{d}, true});
  const Pacer& pacer = app.world().resource<Pacer>();
  // Each update here stands for one the pacer's 1 ns wake asks for; nothing
  // else happens in the app.
  int updates = 0;
  // The cap of 10 ends the loop if the key is never removed; the check after it then sets the real
  // limit of 3.
  while (pacer.contains<PendingDialogReveal>() && updates < 10) {
    EXPECT_FALSE(app.shown(d));
    EXPECT_EQ(pacer.get<PendingDialogReveal>()->interval, event_loop_bridge::config::WaitDuration::from_nanos(1));
    app.update();
    ++updates;
  }
  EXPECT_TRUE(app.shown(d));
  EXPECT_FALSE(pacer.contains<PendingDialogReveal>()) << "the key is removed afterwards";
  EXPECT_EQ(app.world().get<PendingDialogPreparation>(d), nullptr);
  EXPECT_LE(updates, 3);
}

// `finish` is called directly on a temporary plugin, and one requirement is met between calls, so
// each panic names the next one missing: core, modal, paint, then overlay.
TEST(DialogPanel, FinishChecksInOrder) {
  ecs::App bare;
  QUON_EXPECT_PANIC(DialogPanelPlugin{}.finish(bare), "DialogPanelPlugin requires CorePlugin");
  testing::SceneApp core(false);
  QUON_EXPECT_PANIC(DialogPanelPlugin{}.finish(core.app), "DialogPanelPlugin requires vorla_framework::plugin::ModalPlugin");
  core.app.add_plugins(sp::InputPlugin{}).add_plugins(plugin::modal::ModalPlugin{});
  QUON_EXPECT_PANIC(DialogPanelPlugin{}.finish(core.app), "DialogPanelPlugin requires PaintPlugin");
  core.app.add_plugins(paint::PaintPlugin{});
  QUON_EXPECT_PANIC(DialogPanelPlugin{}.finish(core.app), "DialogPanelPlugin requires OverlayLayoutPlugin");
}

}  // namespace
}  // namespace vorla_framework::world::dialog
