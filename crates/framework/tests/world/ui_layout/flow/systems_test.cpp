// The flow layout on the schedule: which trees an update lays out again,
// with what space, and that a settled scene writes nothing.

#include "vorla_framework/world/ui_layout/flow/systems.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../layout_app.hpp"
#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using testing::filling;
using testing::LayoutApp;
using testing::sized;
namespace sp = ecs::std_plugins;

// The test fixtures clear this once their scene has settled, so it covers only what a test does
// afterwards. It counts events as they happen, not how many trees are dirty at the end.
struct Counts {
  int dirty_inserts = 0;
  int relayouts = 0;
};

// Each insertion of the marker adds one. Several changes that lead to the same flow root therefore
// show here if they are not merged into a single insert.
void count_dirty(ecs::On<ecs::Insert, DirtyUiFlowRoot>, ecs::ResMut<Counts> counts) { ++counts->dirty_inserts; }
void count_relayout(ecs::On<UiRelayoutAll>, ecs::ResMut<Counts> counts) { ++counts->relayouts; }

// Two flow trees under one layout root of 400 x 200:
//   A: a0 (fills the root) > a1 (column, padding 10) > a2 (50 x 20, measured, intrinsic)
//   B: b0 (fills the root) > b1 (30 x 30) > bx (no flow), and b0 > b2 (no flow)
struct TwoTrees : LayoutApp {
  ecs::Entity root, a0, a1, a2, b0, b1, bx, b2;
  // The observers are registered before any node exists, so the setup is counted too, and the
  // closing settle() throws those counts away. bx and b2 are plain hierarchy children without
  // UiFlow: they get no layout of their own, but the despawn cases need them as children of b1 and
  // b0.
  TwoTrees() {
    app.init_resource<Counts>();
    app.add_observer<&count_dirty>();
    app.add_observer<&count_relayout>();
    root = this->root_entity();
    a0 = node(root, filling(UiFlow::column()));
    UiFlow padded = UiFlow::column();
    padded.padding_left = padded.padding_top = FlowLength::px(10.0F);
    a1 = node(a0, padded);
    a2 = node(a1, sized(50.0F, 20.0F));
    // The measure equals the explicit size of a2, so a2 comes out at 50 x 20 with or without it.
    // The case that removes the measure can then still use a_resolved().
    world().insert(a2, UiFlowMeasure{50.0F, 20.0F}, UiFlowIntrinsic{0.0F, 0.0F});
    b0 = node(root, filling());
    b1 = node(b0, sized(30.0F, 30.0F));
    bx = world().spawn(sp::Transform{}, ecs::ChildOf(b1));
    b2 = world().spawn(sp::Transform{}, ecs::ChildOf(b0));
    settle();
  }
  ecs::Entity root_entity() { return LayoutApp::root(400.0F, 200.0F); }
  // The first update also finishes the app's setup, and the further ones let follow-up changes
  // come to rest. The counts are reset last, or the setup's own layouts would leak into the
  // expected numbers.
  void settle() {
    for (int i = 0; i < 3; ++i) update();
    world().resource_mut<Counts>().get_mut() = Counts{};
  }
  // Puts a wrong size on one node of each tree, which only a re-solve of
  // that tree repairs.
  void corrupt() {
    // A size of -1 can't be mistaken for a layout result, so an equal comparison later proves the
    // node was solved again. The write itself must not start a layout, which the "nothing changed"
    // case confirms.
    edit<Dimension>(a2) = Dimension{-1.0F, -1.0F};
    edit<Dimension>(b1) = Dimension{-1.0F, -1.0F};
  }
  bool a_resolved() { return get<Dimension>(a2) == Dimension{50.0F, 20.0F}; }
  bool b_resolved() { return get<Dimension>(b1) == Dimension{30.0F, 30.0F}; }
};

// Every row gets a fresh scene, corrupts one node in each tree, acts, and runs a single update.
// The counts tell which kind of request was made, and the repaired or still wrong sizes tell which
// trees were really solved.
TEST(FlowComputation, WhatAnUpdateLaysOutAgain) {
  struct Case {
    std::string name;
    std::function<void(TwoTrees&)> act;
    // Expected inserts of DirtyUiFlowRoot, the request for one tree. The next field is the
    // expected number of UiRelayoutAll events, the request for all trees.
    int dirty_inserts;
    int relayouts;
    bool a, b;  // whether each tree was laid out again
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](TwoTrees&) {}, 0, 0, false, false},
      {"two changes in one tree give one dirty insert",
       [](TwoTrees& t) {
         // Both nodes belong to a0, so one insert is expected for two edits. a1 has no height of
         // its own and becomes 12 + 20 = 32 high, which leaves no free room for a2 to grow into,
         // so a2 is still 50 x 20 when solved.
         t.edit<UiFlow>(t.a1).padding_top = FlowLength::px(12.0F);
         t.edit<UiFlow>(t.a2).grow = 1.0F;
       },
       1, 0, true, false},
      {"a nested padding change re-solves only its own tree",
       [](TwoTrees& t) { t.edit<UiFlow>(t.a1).padding_left = FlowLength::px(4.0F); }, 1, 0, true, false},
      {"removing UiFlowIntrinsic re-solves nothing",
       [](TwoTrees& t) { t.world().remove<UiFlowIntrinsic>(t.a2); }, 0, 0, false, false},
      {"removing UiFlowMeasure re-solves every tree", [](TwoTrees& t) { t.world().remove<UiFlowMeasure>(t.a2); },
       0, 1, true, true},
      {"removing UiFlow from a node re-solves every tree", [](TwoTrees& t) { t.world().remove<UiFlow>(t.a2); }, 0,
       1, true, true},
      {"despawning a node's last child re-solves every tree", [](TwoTrees& t) { t.world().despawn(t.bx); }, 0, 1,
       true, true},
      {"despawning one of several children re-solves that tree", [](TwoTrees& t) { t.world().despawn(t.b2); }, 1,
       0, false, true},
      {"RecomputeUiFlow on a nested node re-solves its tree",
       [](TwoTrees& t) { t.world().trigger(RecomputeUiFlow{{t.a2}}); }, 1, 0, true, false},
      {"RecomputeUiFlow on a node without UiFlow does nothing",
       [](TwoTrees& t) { t.world().trigger(RecomputeUiFlow{{t.b2}}); }, 0, 0, false, false},
      {"a flow tree moved under a node without UiFlow re-solves that tree",
       [](TwoTrees& t) {
         // The holder has no UiFlow, so b0 stays the root of its own flow tree instead of joining
         // another one. Its space still comes from the layout root further up.
         const ecs::Entity holder = t.world().spawn(sp::Transform{}, ecs::ChildOf(t.root));
         t.world().insert(t.b0, ecs::ChildOf(holder));
       },
       1, 0, false, true},
      {"a new measure re-solves its tree", [](TwoTrees& t) { t.world().insert(t.b1, UiFlowMeasure{1.0F, 1.0F}); },
       1, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTrees t;
    t.corrupt();
    // Read after corrupt() and before the action, so a later tick can only come from the action or
    // the update.
    const ecs::Tick b_tick = t.changed_at<sp::Transform>(t.b1);
    c.act(t);
    t.update();
    EXPECT_EQ(t.world().resource<Counts>().dirty_inserts, c.dirty_inserts);
    EXPECT_EQ(t.world().resource<Counts>().relayouts, c.relayouts);
    // Once UiFlow is removed, a2 is no longer a flow node and keeps its corrupted size whatever
    // the layout does. Its size says nothing in that case, and tree B alone shows that all trees
    // were solved.
    if (t.world().get<UiFlow>(t.a2) != nullptr) {
      EXPECT_EQ(t.a_resolved(), c.a);
    }
    EXPECT_EQ(t.b_resolved(), c.b);
    // A tree left alone keeps its transforms untouched.
    if (!c.b) {
      EXPECT_EQ(t.changed_at<sp::Transform>(t.b1), b_tick);
    }
  }
}

TEST(FlowComputation, NestedPaddingMovesOnlyItsOwnTree) {
  TwoTrees t;
  // These ticks belong to the other tree. They must stay equal, which is stricter than comparing
  // values, since rewriting the same value would also move a tick.
  const ecs::Tick b0_size = t.changed_at<Dimension>(t.b0);
  const ecs::Tick b1_place = t.changed_at<sp::Transform>(t.b1);
  const float x = t.get<sp::Transform>(t.a2).translation.x;
  t.edit<UiFlow>(t.a1).padding_left = FlowLength::px(30.0F);
  t.update();
  // The left padding goes from 10 to 30 layout units and the root's scale is 1, so a2 moves by 20
  // world units.
  EXPECT_FLOAT_EQ(t.get<sp::Transform>(t.a2).translation.x, x + 20.0F);
  EXPECT_EQ(t.changed_at<Dimension>(t.b0), b0_size);
  EXPECT_EQ(t.changed_at<sp::Transform>(t.b1), b1_place);
}

TEST(FlowComputation, ResizeLaysOutTheRootsTreesInItsNewSpace) {
  LayoutApp app;
  // 400 x 200 layout units at 0.5 give the root a Dimension of 200 x 100 world units. Sizes in
  // UiFlow are layout units while Dimension holds world units, so the leaf of 50 x 20 ends up as
  // 25 x 10.
  const ecs::Entity root = app.root(400.0F, 200.0F, 0.5F);
  const ecs::Entity fill = app.node(root, filling());
  const ecs::Entity leaf = app.node(fill, sized(50.0F, 20.0F));
  // A flow tree under a sized node that is no flow node gets the root's
  // space, not that node's.
  const ecs::Entity holder = app.world().spawn(Dimension{1.0F, 1.0F}, sp::Transform{}, ecs::ChildOf(root));
  const ecs::Entity held = app.node(holder, filling());
  app.update();
  EXPECT_EQ(app.get<Dimension>(fill), (Dimension{200.0F, 100.0F}));
  EXPECT_EQ(app.get<Dimension>(held), (Dimension{200.0F, 100.0F}));
  EXPECT_EQ(app.get<Dimension>(leaf), (Dimension{25.0F, 10.0F}));

  app.edit<Dimension>(root) = Dimension{300.0F, 150.0F};  // 600 x 300 layout units
  app.update();
  EXPECT_EQ(app.get<Dimension>(fill), (Dimension{300.0F, 150.0F}));
  EXPECT_EQ(app.get<Dimension>(held), (Dimension{300.0F, 150.0F}));
  // Top-left of the 600 x 300 box, centred and y up, in world units.
  EXPECT_FLOAT_EQ(app.get<sp::Transform>(leaf).translation.x, (-300.0F + 25.0F) * 0.5F);
  // The top edge lies at 150 and half the leaf's height is 10, so its centre is at 140 units, or
  // 70 in world units. In the same way x is -275 units, or -137.5.
  EXPECT_FLOAT_EQ(app.get<sp::Transform>(leaf).translation.y, (150.0F - 10.0F) * 0.5F);

  // Only the scale changes here, so the layout has to react to UiLayoutRoot as well as to
  // Dimension. The leaf is checked because fill would be 300 x 150 before and after.
  app.edit<UiLayoutRoot>(root).absolute_scale = 1.0F;  // same Dimension, 300 x 150 units
  app.update();
  EXPECT_EQ(app.get<Dimension>(leaf), (Dimension{50.0F, 20.0F}));
}

// Writes a new measure in PreCompute, as text measurement does, and asks
// for the recomputation of its tree.
struct PendingMeasure {
  // PLACEHOLDER means that no measure is waiting, and the system then does nothing.
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  float width = 0.0F;
};
void measure_in_pre_compute(ecs::ResMut<PendingMeasure> pending, ecs::Commands commands) {
  if (pending.get().target == ecs::Entity::PLACEHOLDER) return;
  // The measure is queued ahead of the trigger so that it is in place when the tree is marked for
  // layout.
  commands.entity(pending->target).insert(UiFlowMeasure{pending->width, 10.0F});
  commands.trigger(RecomputeUiFlow{{pending->target}});
  // Cleared so that the measure is written once and later updates ask for nothing.
  pending->target = ecs::Entity::PLACEHOLDER;
}

TEST(FlowComputation, MeasureWrittenInPreComputeIsLaidOutInTheSameUpdate) {
  LayoutApp app;
  app.app.init_resource<PendingMeasure>();
  app.app.add_systems(ecs::PostUpdate, ecs::system<&measure_in_pre_compute>().in_set(UiLayoutSystems::PreCompute));
  const ecs::Entity root = app.root(400.0F, 200.0F);
  const ecs::Entity row = app.node(root, filling());
  const ecs::Entity label = app.node(row, UiFlow::row());
  // This update runs with nothing pending, so the width of 120 below can only come from the next
  // one.
  app.update();
  app.world().resource_mut<PendingMeasure>().get_mut() = PendingMeasure{label, 120.0F};
  app.update();
  EXPECT_EQ(app.get<Dimension>(label).width, 120.0F);
  // The visual size follows from the layout result and must catch up within the same update, not
  // one later.
  EXPECT_EQ(app.get<presentation::UiVisualSize>(label).width, 120.0F);
}

void count_subtree(ecs::On<ecs::Insert, DirtyUiFlowSubtree>, ecs::ResMut<Counts> counts) { ++counts->relayouts; }

// One flow tree under a layout root of 400 x 200 at 0.5 world units each:
//   pane (fills the root, column, padding 10 / 6) > bar (100 x 20) and
//   slot (absolute at (30, 40), 120 x 60) > inner (fills, padding 5) >
//   label (measured 50 x 10); pane > other (80 x 30), a second parent.
// `relayouts` counts subtree markers here.
struct PlacedScene : LayoutApp {
  ecs::Entity root, pane, bar, slot, inner, label, other;
  // The hook runs when all nodes exist but before the first update, so a change made in it is part
  // of the very first layout. That gives the tests a reference to compare an incremental update
  // with. An empty hook is skipped.
  explicit PlacedScene(const std::function<void(PlacedScene&)>& before_layout = {}) {
    app.init_resource<Counts>();
    app.add_observer<&count_dirty>();
    app.add_observer<&count_subtree>();
    root = LayoutApp::root(400.0F, 200.0F, 0.5F);
    UiFlow column = filling(UiFlow::column());
    column.padding_left = FlowLength::px(10.0F);
    column.padding_top = FlowLength::px(6.0F);
    column.padding_right = FlowLength::percent(0.05F);
    pane = node(root, column);
    bar = node(pane, sized(100.0F, 20.0F));
    UiFlow placed = sized(120.0F, 60.0F, UiFlow::column());
    // Absolute placement takes slot out of the flow: its size and place don't shift bar or other.
    // This is what allows a layout of slot and its contents alone.
    placed.position = FlowPosition::Absolute;
    placed.left = FlowLength::px(30.0F);
    placed.top = FlowLength::px(40.0F);
    slot = node(pane, placed);
    UiFlow padded = filling(UiFlow::column());
    padded.padding_left = padded.padding_top = FlowLength::px(5.0F);
    inner = node(slot, padded);
    label = node(inner, UiFlow::row());
    world().insert(label, UiFlowMeasure{50.0F, 10.0F});
    other = node(pane, sized(80.0F, 30.0F));
    if (before_layout) before_layout(*this);
    for (int i = 0; i < 3; ++i) update();
    world().resource_mut<Counts>().get_mut() = Counts{};
  }
  // Lists width, height, x and y of six nodes in a fixed order, 24 numbers in all. The vectors are
  // compared with exact equality, so a partial layout may not differ from a full one even by
  // rounding.
  std::vector<float> geometry() {
    std::vector<float> v;
    for (const ecs::Entity e : {pane, bar, slot, inner, label, other}) {
      const Dimension& d = get<Dimension>(e);
      const sp::Vec3 t = get<sp::Transform>(e).translation;
      v.insert(v.end(), {d.width, d.height, t.x, t.y});
    }
    return v;
  }
};

TEST(FlowComputation, AbsolutelyPlacedSubtreeIsLaidOutAlone) {
  struct Case {
    std::string name;
    std::function<void(PlacedScene&)> act;
    // Expected inserts of DirtyUiFlowRoot, which ask for the whole tree. The next field counts
    // DirtyUiFlowSubtree, which asks only for the part below the placed node.
    int root_marks;
    int subtree_marks;
  };
  const auto move = [](PlacedScene& s) {
    UiFlow& f = s.edit<UiFlow>(s.slot);
    f.left = FlowLength::px(55.5F);
    f.top = FlowLength::percent(0.25F);
    f.width = FlowLength::px(90.25F);
  };
  const std::vector<Case> cases = {
      {"moving and resizing the placed node", move, 0, 1},
      {"a new measure inside it", [](PlacedScene& s) { s.edit<UiFlowMeasure>(s.label) = UiFlowMeasure{70.0F, 12.0F}; },
       0, 1},
      {"a padding change inside it", [](PlacedScene& s) { s.edit<UiFlow>(s.inner).padding_left = FlowLength::px(9.0F); },
       0, 1},
      {"RecomputeUiFlow inside it", [](PlacedScene& s) { s.world().trigger(RecomputeUiFlow{{s.label}}); }, 0, 1},
      {"made an in-flow item: the tree", [](PlacedScene& s) { s.edit<UiFlow>(s.slot).position = FlowPosition::Relative; },
       1, 0},
      {"hidden: the tree", [](PlacedScene& s) { s.edit<UiFlow>(s.slot).display = FlowDisplay::None; }, 1, 0},
      {"its parent changed: the tree",
       [move](PlacedScene& s) {
         // The pane's padding marks the root while the change to slot marks its subtree, so both
         // markers appear in one update. The result must still match a full layout.
         s.edit<UiFlow>(s.pane).padding_left = FlowLength::px(14.0F);
         move(s);
       },
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacedScene incremental;
    c.act(incremental);
    incremental.update();
    EXPECT_EQ(incremental.world().resource<Counts>().dirty_inserts, c.root_marks);
    EXPECT_EQ(incremental.world().resource<Counts>().relayouts, c.subtree_marks);
    // Exactly what laying the whole tree out from scratch gives.
    PlacedScene fresh(c.act);
    EXPECT_EQ(incremental.geometry(), fresh.geometry());
  }
}

TEST(FlowComputation, PlacedNodeMovedOrUnderAHiddenParentLaysOutItsTree) {
  // Moved under another flow parent: both of its trees are laid out.
  PlacedScene moved;
  moved.world().insert(moved.slot, ecs::ChildOf(moved.other));
  moved.update();
  // Changed only after the move has been laid out, so this edit must be solved against the new
  // parent, other, and not against pane.
  moved.edit<UiFlow>(moved.slot).left = FlowLength::px(3.0F);
  moved.update();
  PlacedScene fresh([](PlacedScene& s) {
    s.world().insert(s.slot, ecs::ChildOf(s.other));
    s.edit<UiFlow>(s.slot).left = FlowLength::px(3.0F);
  });
  EXPECT_EQ(moved.geometry(), fresh.geometry());

  // Below a hidden parent nothing is placed: a change lays out the tree.
  PlacedScene hidden([](PlacedScene& s) { s.edit<UiFlow>(s.pane).display = FlowDisplay::None; });
  // The same kind of edit under a visible pane gives one subtree marker and no root marker; here
  // the expectation is reversed.
  hidden.edit<UiFlow>(hidden.slot).left = FlowLength::px(3.0F);
  hidden.update();
  EXPECT_EQ(hidden.world().resource<Counts>().dirty_inserts, 1);
  EXPECT_EQ(hidden.world().resource<Counts>().relayouts, 0);
}

TEST(FlowComputation, SettledSceneWritesNothing) {
  TwoTrees t;
  std::vector<ecs::Tick> before;
  const auto ticks = [&t] {
    std::vector<ecs::Tick> v;
    // bx and b2 are left out because they carry no UiFlow and get no layout results.
    for (const ecs::Entity e : {t.a0, t.a1, t.a2, t.b0, t.b1}) {
      v.push_back(t.changed_at<sp::Transform>(e));
      v.push_back(t.changed_at<sp::GlobalTransform>(e));
      v.push_back(t.changed_at<Dimension>(e));
      v.push_back(t.changed_at<ComputedUiDepth>(e));
      v.push_back(t.changed_at<presentation::UiVisualSize>(e));
      v.push_back(t.changed_at<clip::ComputedUiClips>(e));
    }
    v.push_back(t.changed_at<DirtyUiFlowRoot>(t.a0));
    v.push_back(t.changed_at<UiLayoutRoot>(t.root));
    return v;
  };
  before = ticks();
  // Ticks can't reveal entities spawned or despawned during the update, so the count is compared
  // as well.
  const size_t entities = t.world().entity_count();
  t.update();
  EXPECT_EQ(ticks(), before);
  EXPECT_EQ(t.world().entity_count(), entities);
  EXPECT_EQ(t.world().resource<Counts>().dirty_inserts, 0);
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
