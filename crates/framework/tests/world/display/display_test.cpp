// Display values: bindings, their projection and the one-shot command.

#include "vorla_framework/world/display/display.hpp"

#include <gtest/gtest.h>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::world::display {
namespace {

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowDisplay;
using ui_layout::flow::UiFlow;

// Binds flow nodes to an entity holding a boolean and checks that flipping the boolean shows or
// hides them, restoring each node's own display and visibility. The fixture sets one false source
// against two targets of opposite polarity and runs an update, so its tests start from a settled
// state. Later edits to the source reach the targets only through another update. The one-shot
// command is instead applied straight to a node and checked with no update between.
struct Panes : testing::SceneApp {
  ecs::Entity source, shown_when_true, shown_when_false;
  Panes() {
    source = world().spawn(DisplayValue{false});
    shown_when_true = world().spawn(UiFlow::row(), sp::Visibility::visible());
    UiFlow grid = UiFlow::row();
    // Differs from the Flex that a row has, so a restore that wrote a fixed display instead of the
    // authored one would be caught.
    grid.display = FlowDisplay::Grid;
    shown_when_false = world().spawn(grid);
    // The last argument inverts the source: with false, the target bound with false is hidden and
    // the one bound with true is shown.
    BindCommandDisplay{shown_when_true, source, false}.apply(world());
    BindCommandDisplay{shown_when_false, source, true}.apply(world());
    update();
  }
  bool shown(ecs::Entity e) { return get<UiFlow>(e).display != FlowDisplay::None; }
};

TEST(DisplayValues, OneSourceSwapsTwoTargets) {
  Panes p;
  EXPECT_FALSE(p.shown(p.shown_when_true));
  EXPECT_EQ(p.get<sp::Visibility>(p.shown_when_true), sp::Visibility::hidden());
  EXPECT_TRUE(p.shown(p.shown_when_false));
  EXPECT_EQ(p.get<UiFlow>(p.shown_when_false).display, FlowDisplay::Grid);

  p.edit<DisplayValue>(p.source).shown = true;
  p.update();
  EXPECT_EQ(p.get<UiFlow>(p.shown_when_true).display, FlowDisplay::Flex);
  EXPECT_EQ(p.get<sp::Visibility>(p.shown_when_true), sp::Visibility::visible());  // authored, not inherited
  EXPECT_FALSE(p.shown(p.shown_when_false));
  // This target was spawned without naming a Visibility, yet hiding must still leave it with a
  // hidden one.
  EXPECT_EQ(p.get<sp::Visibility>(p.shown_when_false), sp::Visibility::hidden());

  // The same value again: no target is written.
  const ecs::Tick tick = p.changed_at<UiFlow>(p.shown_when_true);
  p.edit<DisplayValue>(p.source).shown = true;
  p.update();
  EXPECT_EQ(p.changed_at<UiFlow>(p.shown_when_true), tick);

  // Unbound: later values leave it alone.
  p.world().remove<DisplayBinding>(p.shown_when_true);
  // Removing the binding also drops the entity from the source's target list at once, before any
  // update runs.
  EXPECT_EQ(p.get<DisplayTargets>(p.source).targets, (std::vector<ecs::Entity>{p.shown_when_false}));
  p.edit<DisplayValue>(p.source).shown = false;
  p.update();
  // A live binding would hide this target now that the source is false; the one still bound
  // follows the source and comes back.
  EXPECT_TRUE(p.shown(p.shown_when_true));
  EXPECT_TRUE(p.shown(p.shown_when_false));
}

TEST(DisplayValues, SwitchIsLaidOutInTheSameUpdate) {
  testing::SceneApp app;
  ecs::World& w = app.world();
  const ecs::Entity root = w.spawn(ui_layout::UiLayoutRoot{1.0F}, ui_layout::Dimension{400.0F, 200.0F}, sp::Transform{});
  UiFlow sized = UiFlow::row();
  sized.width = ui_layout::flow::FlowLength::px(100.0F);
  sized.height = ui_layout::flow::FlowLength::px(50.0F);
  const ecs::Entity screen = w.spawn(UiFlow::row(), ecs::ChildOf(root));  // the flow root takes the root's space
  const ecs::Entity pane = w.spawn(sized, DisplayValue{true}, ecs::ChildOf(screen));
  // An entity may be its own source and target.
  BindCommandDisplay{pane, pane, false}.apply(w);
  app.update();
  EXPECT_EQ(app.get<ui_layout::Dimension>(pane), (ui_layout::Dimension{100.0F, 50.0F}));
  app.edit<DisplayValue>(pane).shown = false;
  app.update();
  // The new value must reach UiFlow before layout reads it within one update; projected later, the
  // pane would still measure 100 by 50 here.
  EXPECT_EQ(app.get<ui_layout::Dimension>(pane), (ui_layout::Dimension{0.0F, 0.0F}));
}

TEST(DisplayValues, BindingErrors) {
  Panes p;
  ecs::World& w = p.world();
  const ecs::Entity plain = w.spawn();
  const ecs::Entity node = w.spawn(UiFlow::row());
  QUON_EXPECT_PANIC((BindCommandDisplay{node, plain, false}.apply(w)), "a native display source must carry DisplayValue");
  QUON_EXPECT_PANIC((BindCommandDisplay{plain, p.source, false}.apply(w)), "a native display target must carry UiFlow");
  // The fixture already bound this target, and even naming the same source again is refused.
  QUON_EXPECT_PANIC((BindCommandDisplay{p.shown_when_true, p.source, false}.apply(w)),
                    "a native display target may have only one source");
  const ecs::Entity gone = w.spawn(UiFlow::row());
  w.despawn(gone);
  // A target despawned before the command is applied is tolerated, unlike a live one without
  // UiFlow.
  EXPECT_NO_THROW((BindCommandDisplay{gone, p.source, false}.apply(w)));

  // Bound while hidden: `None` is its authored display, never shown.
  UiFlow hidden = UiFlow::row();
  hidden.display = FlowDisplay::None;
  const ecs::Entity never = w.spawn(hidden);
  BindCommandDisplay{never, p.source, true}.apply(w);
  // Inverted, false means shown, but showing only restores the authored display, which is None
  // here.
  p.edit<DisplayValue>(p.source).shown = false;
  p.update();
  EXPECT_EQ(p.get<UiFlow>(never).display, FlowDisplay::None);
}

TEST(SetCommandDisplay, RestoresTheAuthoredStateAndRefusesAHiddenStart) {
  testing::SceneApp app;
  ecs::World& w = app.world();
  UiFlow grid = UiFlow::row();
  grid.display = FlowDisplay::Grid;
  const ecs::Entity node = w.spawn(grid, sp::Visibility::visible());
  // The second round proves the authored state survives reuse: had hiding or showing lost it, Grid
  // and visible would not return.
  for (int i = 0; i < 2; ++i) {
    SetCommandDisplay{false}.apply(w, node);
    EXPECT_EQ(app.get<UiFlow>(node).display, FlowDisplay::None);
    EXPECT_EQ(app.get<sp::Visibility>(node), sp::Visibility::hidden());
    SetCommandDisplay{true}.apply(w, node);
    EXPECT_EQ(app.get<UiFlow>(node).display, FlowDisplay::Grid);
    EXPECT_EQ(app.get<sp::Visibility>(node), sp::Visibility::visible());
  }

  // A node a binding hid first: a widget programming error that stops the program.
  const ecs::Entity source = w.spawn(DisplayValue{false});
  const ecs::Entity bound = w.spawn(UiFlow::row());
  // No update follows, so the binding itself has to hide the node while being applied for the next
  // command to meet a hidden start.
  BindCommandDisplay{bound, source, false}.apply(w);
  QUON_EXPECT_PANIC(SetCommandDisplay{true}.apply(w, bound),
                    "display updates must observe an entity's authored display before hiding it");
}

TEST(DisplayPlugin, RequiresCorePlugin) {
  ecs::App app;
  app.add_plugins(DisplayPlugin{});
  // Adding the plugin alone is accepted; the missing requirement is reported when the runner is
  // built.
  QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), "DisplayPlugin requires CorePlugin");
}

}  // namespace
}  // namespace vorla_framework::world::display
