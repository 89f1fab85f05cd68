/*
 * Checks that the flow solver, run over ECS entities through a query, gives the same sizes and
 * translations as the plain node-list solver, and that its deferred writes behave. A solve reads
 * the fixture's world and fills a command queue; nothing changes until that queue is applied, and
 * some tests use the gap to count commands or alter entities. Translations are offsets from the
 * parent's centre to the node's centre, with y pointing up, multiplied by the scale like the
 * sizes. The last tests run the solver as a registered system and search for the root of a flow
 * tree.
 */
#include "vorla_framework/world/ui_layout/flow/ecs_adapter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "../../scene_components.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/ecs.hpp"
#include "flow_scene.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using world::testing::TestComponents;
using world::testing::TestNodeSize;
using world::testing::TestTransform;
using Nodes = FlowNodeQuery<TestComponents>;

// NaN compares unequal even to itself, so a lookup that falls back to it fails an equality check
// instead of passing as a zero size or position.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Each test gets its own instance and so an empty world. The constructor must run before the first
// spawn: it registers the transform and node size that come along with a UiFlow, which is why the
// tests insert only the flow settings.
class FlowEcs : public ::testing::Test {
 protected:
  FlowEcs() { world::testing::require_layout_components(world_); }

  // Siblings are laid out in the order they are spawned, because each call attaches the new entity
  // behind the parent's earlier children.
  ecs::Entity spawn(const std::optional<ecs::Entity>& parent, UiFlow flow) {
    const ecs::Entity e = world_.spawn(std::move(flow));
    if (parent) world_.insert(e, ecs::ChildOf(*parent));
    return e;
  }

  // Runs the solver over a fresh query; the writes stay queued.
  ecs::CommandQueue solve(ecs::Entity root, float width, float height, float scale = 1.0F) {
    // A query state knows only the archetypes it has been updated with. Building it anew for each
    // solve lets the solver see entities spawned and components removed since the previous one.
    Nodes::State state(world_);
    state.update_archetypes(world_);
    const Nodes nodes(world_, state, world_.last_change_tick(), world_.change_tick());
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world_);
    solve_flow_tree<TestComponents>(root, width, height, scale, nodes, commands);
    return queue;
  }

  void solve_and_apply(ecs::Entity root, float width, float height, float scale = 1.0F) {
    ecs::CommandQueue queue = solve(root, width, height, scale);
    queue.apply(world_);
  }

  // A missing component reads as NaN, not as zero, so "removed" and "still at its default" stay
  // distinguishable.
  FlowVec2 size(ecs::Entity e) const {
    const TestNodeSize* s = world_.get<TestNodeSize>(e);
    return s ? FlowVec2{s->width, s->height} : FlowVec2{NaN, NaN};
  }
  FlowVec2 translation(ecs::Entity e) const {
    const TestTransform* t = world_.get<TestTransform>(e);
    return t ? FlowVec2{t->translation.x, t->translation.y} : FlowVec2{NaN, NaN};
  }

  ecs::World world_;
};

// One node of a scene built twice: as entities and as the node-list fixture.
struct SceneNode {
  // The parent must stand earlier in the list, since the building loop looks it up among the
  // entities already created.
  int parent;  // index in the list, -1 for the root
  UiFlow flow;
  std::optional<UiFlowMeasure> measure;
  std::optional<UiFlowBaseline> baseline;
  std::optional<UiFlowIntrinsic> intrinsic;
  std::optional<UiFlowFit> fit;
  // When false, the node size that came with the spawn is taken away again, which makes the node
  // unreadable for the solver.
  bool has_size = true;
};

UiFlow sized(float w, float h, UiFlow flow = UiFlow::row()) {
  flow.width = FlowLength::px(w);
  flow.height = FlowLength::px(h);
  return flow;
}

// Nine nodes go through both paths at 300 x 90 and scale 0.5. The node-list result serves as the
// expectation, so a component that the query maps to the wrong field shows up as a differing box.
TEST_F(FlowEcs, LaysOutWhatTheNodeListSolverLaysOut) {
  UiFlow root = UiFlow::row();
  root.padding_left = FlowLength::px(4);
  root.padding_top = FlowLength::px(6);
  root.column_gap = FlowLength::px(3);
  root.align_items = FlowAlign::Baseline;
  UiFlow absolute = UiFlow::row();
  absolute.position = FlowPosition::Absolute;
  UiFlow hidden = sized(10, 10);
  hidden.display = FlowDisplay::None;
  // Asymmetric values everywhere, so a field read into the wrong place shows.
  const std::vector<SceneNode> scene{
      {-1, root, {}, {}, {}, {}, true},
      {0, sized(120, 40), UiFlowMeasure{80, 20}, UiFlowBaseline{15}, UiFlowIntrinsic{0.25F, 0.75F}, {}, true},
      {0, UiFlow::column(), {}, {}, {}, {}, true},
      {2, UiFlow::row(), UiFlowMeasure{30, 10}, {}, {}, {}, true},
      {2, UiFlow::row(), UiFlowMeasure{10, 35}, UiFlowBaseline{7}, {}, {}, true},
      {0, absolute, UiFlowMeasure{50, 20}, {}, {}, UiFlowFit{FlowFitMode::Cover}, true},
      {0, sized(70, 70), {}, {}, {}, {}, false},  // no node size: left out with its child
      {6, sized(5, 5), {}, {}, {}, {}, true},
      {0, hidden, {}, {}, {}, {}, true},
  };

  std::vector<ecs::Entity> entities;
  testing::FlowScene reference;
  for (const SceneNode& n : scene) {
    const std::optional<ecs::Entity> parent =
        n.parent < 0 ? std::nullopt : std::optional(entities[static_cast<std::size_t>(n.parent)]);
    const ecs::Entity e = spawn(parent, n.flow);
    // The fixture hands out keys by counting up from 0, so the key equals the list index; the
    // comparison loop below relies on that.
    const int key = reference.add(n.parent < 0 ? std::nullopt : std::optional(n.parent), n.flow);
    FlowNode& ref = reference.node(key);
    if (n.measure) {
      world_.insert(e, *n.measure);
      ref.measure = FlowVec2{n.measure->width, n.measure->height};
    }
    if (n.baseline) {
      world_.insert(e, *n.baseline);
      ref.baseline = n.baseline->offset;
    }
    if (n.intrinsic) {
      world_.insert(e, *n.intrinsic);
      ref.intrinsic = FlowVec2{n.intrinsic->x, n.intrinsic->y};
    }
    if (n.fit) {
      world_.insert(e, *n.fit);
      ref.fit = n.fit->mode;
    }
    // The size has to be missing on both sides, otherwise the two trees would collect different
    // nodes.
    if (!n.has_size) {
      world_.remove<TestNodeSize>(e);
      reference.at(key).has_size = false;
    }
    entities.push_back(e);
  }

  solve_and_apply(entities[0], 300, 90, 0.5F);
  const testing::FlowScene::Result expected = reference.solve(300, 90, 0.5F);
  // Nine nodes less the one without a node size and its child. The hidden node still counts: it is
  // collected and merely gets no space.
  ASSERT_EQ(expected.tree.keys.size(), 7U);
  for (std::size_t i = 0; i < scene.size(); ++i) {
    const ecs::Entity e = entities[i];
    const std::optional<std::size_t> index = expected.index_of(static_cast<int>(i));
    if (!index) {
      // Left out: nothing written, the defaults stay.
      if (world_.has<TestNodeSize>(e)) {
        EXPECT_EQ(size(e), (FlowVec2{})) << "node " << i;
      }
      EXPECT_EQ(translation(e), (FlowVec2{})) << "node " << i;
      continue;
    }
    // A write holds only what differs from the current values, so it or either half of it may be
    // absent. Both sides start from zeros, hence zero is then the expected value.
    const FlowWrite* write = expected.write(static_cast<int>(i));
    const FlowVec2 want_translation = write && write->translation ? *write->translation : FlowVec2{};
    const FlowVec2 want_size = write && write->size ? *write->size : FlowVec2{};
    EXPECT_EQ(translation(e), want_translation) << "node " << i;
    EXPECT_EQ(size(e), want_size) << "node " << i;
  }
  // A few values by hand: the label is presented at 80 x 20 inside its
  // 120 x 40 box, and the 50 x 20 covering leaf takes the larger ratio of
  // its 300 x 90 parent (6 against 4.5).
  EXPECT_EQ(size(entities[1]), (FlowVec2{40, 10}));
  // The ratio 6 turns 50 x 20 into 300 x 120, and the scale of 0.5 halves that.
  EXPECT_EQ(size(entities[5]), (FlowVec2{150, 60}));
}

// Pins down the conversion from top-left boxes to centre-based translations, with a scale other
// than 1 so that a forgotten factor is noticed.
TEST_F(FlowEcs, GrowthExampleWritesCentredTranslationsInWorldUnits) {
  UiFlow row = UiFlow::row();
  row.padding_left = row.padding_right = FlowLength::px(50);
  const ecs::Entity root = spawn(std::nullopt, row);
  std::vector<ecs::Entity> items;
  for (float grow : {1.0F, 1.0F, 2.0F}) {
    UiFlow item = UiFlow::row();
    item.width = FlowLength::px(100);
    item.grow = grow;
    items.push_back(spawn(root, item));
  }
  solve_and_apply(root, 600, 100, 2.0F);
  EXPECT_EQ(size(root), (FlowVec2{1200, 200}));
  // Inner width 500, free 200: 150, 150, 200 at x = 50, 200, 350; rows
  // stretch the items to the full 100.
  const float widths[] = {150, 150, 200};
  const float xs[] = {50, 200, 350};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(size(items[i]), (FlowVec2{widths[i] * 2, 200})) << i;
    // For the first item the centre is at 50 + 75 = 125, which is 175 left of the root's centre at
    // 300, so x is -350 after scaling; the others give -50 and 300. Full-height items share the
    // root's vertical centre, so y is 0.
    EXPECT_EQ(translation(items[i]), (FlowVec2{(xs[i] + widths[i] / 2 - 300) * 2, 0})) << i;
  }
}

TEST_F(FlowEcs, WritesOnlyChangesAndKeepsTheRestOfTheTransform) {
  const ecs::Entity root = spawn(std::nullopt, UiFlow::row());
  const ecs::Entity child = spawn(root, sized(40, 20));
  TestTransform start;
  // Depth, rotation and scale are set to non-default values because the solver owns only x and y
  // and must carry the rest over.
  start.translation = {7, 8, 3};
  start.rotation = {0.0F, 0.6F, 0.0F, 0.8F};
  start.scale = {2, 2, 2};
  world_.insert(child, start);

  solve_and_apply(root, 200, 100);
  const TestTransform* t = world_.get<TestTransform>(child);
  // The child's box starts at the top left, so its centre is (20, 10) against the parent's (100,
  // 50): 80 to the left and 40 up.
  EXPECT_EQ(t->translation, (world::testing::Vec3f{-80, 40, 3}));
  EXPECT_EQ(t->rotation, start.rotation);
  EXPECT_EQ(t->scale, start.scale);

  EXPECT_TRUE(solve(root, 200, 100).empty()) << "an unchanged tree queues nothing";

  // A NaN anywhere in the transform counts as a change of that node only.
  world_.get_mut<TestTransform>(child)->rotation[2] = NaN;
  ecs::CommandQueue queue = solve(root, 200, 100);
  EXPECT_EQ(queue.size(), 1U);
  // Advancing the tick makes a later write distinguishable: without it, touching the node size
  // could leave the same tick as before and go unnoticed.
  world_.increment_change_tick();
  const ecs::Tick before = world_.get_ref<TestNodeSize>(child).last_changed();
  queue.apply(world_);
  EXPECT_TRUE(std::isnan(world_.get<TestTransform>(child)->rotation[2]));
  EXPECT_EQ(world_.get_ref<TestNodeSize>(child).last_changed(), before)
      << "the node size did not change and is not touched";
}

// Commands are applied to whatever the world has become since the solve, so each write has to cope
// with a vanished entity or component.
TEST_F(FlowEcs, NodeGoneBeforeItsWriteIsSkipped) {
  const ecs::Entity root = spawn(std::nullopt, UiFlow::row());
  const ecs::Entity gone = spawn(root, sized(40, 20));
  const ecs::Entity stripped = spawn(root, sized(40, 20));
  const ecs::Entity kept = spawn(root, sized(40, 20));
  ecs::CommandQueue queue = solve(root, 200, 100);
  world_.despawn(gone);
  world_.remove<TestNodeSize>(stripped);
  queue.apply(world_);
  EXPECT_FALSE(world_.contains(gone));
  EXPECT_FALSE(world_.has<TestNodeSize>(stripped)) << "a removed node size is not brought back";
  // The translation is still written although the size is not. It also reflects the tree at solve
  // time, with the despawned sibling in front: centre 40 + 20 = 60, minus 100.
  EXPECT_EQ(translation(stripped), (FlowVec2{-40, 40}));
  EXPECT_EQ(size(kept), (FlowVec2{40, 20}));
}

TEST_F(FlowEcs, MissingRootQueuesNothing) {
  // Having a transform and a node size is not enough to be a layout root.
  const ecs::Entity plain = world_.spawn(TestTransform{}, TestNodeSize{});  // no UiFlow
  EXPECT_TRUE(solve(plain, 100, 100).empty());
  const ecs::Entity gone = spawn(std::nullopt, UiFlow::row());
  world_.despawn(gone);
  EXPECT_TRUE(solve(gone, 100, 100).empty());
}

TEST_F(FlowEcs, FitLeafWithAnyChildEntityPanics) {
  UiFlow absolute = UiFlow::row();
  absolute.position = FlowPosition::Absolute;
  const ecs::Entity root = spawn(std::nullopt, UiFlow::row());
  const ecs::Entity leaf = spawn(root, absolute);
  world_.insert(leaf, UiFlowFit{FlowFitMode::Contain});
  // The child check must look at the entity's real children, not only at those that the flow query
  // can read.
  const ecs::Entity child = world_.spawn_empty();  // no flow components at all
  world_.insert(child, ecs::ChildOf(leaf));
  QUON_EXPECT_PANIC((void)solve(root, 100, 100), "UiFlowFit requires a leaf without layout children");
}

struct SolveRequest {
  ecs::Entity root;
  float width = 0.0F;
  float height = 0.0F;
};

// Here the query and the commands are supplied by the ECS, so the state and queue handling of the
// fixture's solve is not needed.
void solve_system(ecs::In<SolveRequest> request, Nodes nodes, ecs::Commands commands) {
  solve_flow_tree<TestComponents>(request->root, request->width, request->height, 1.0F, nodes,
                                  commands);
}

TEST_F(FlowEcs, RunsAsASystemWithItsWritesAppliedAfterwards) {
  UiFlow column = UiFlow::column();
  column.row_gap = FlowLength::px(5);
  UiFlow item = UiFlow::row();
  item.height = FlowLength::px(10);
  const ecs::Entity root = spawn(std::nullopt, column);
  const ecs::Entity a = spawn(root, item);
  const ecs::Entity b = spawn(root, item);
  const auto id = ecs::register_system<&solve_system>(world_);
  ASSERT_TRUE(ecs::run_system_with(world_, id, SolveRequest{root, 100, 50}));
  EXPECT_EQ(size(a), (FlowVec2{100, 10}));
  // The second item starts at 10 + 5 = 15 and its centre is at 20, 5 above the parent's centre at
  // 25, which gives a y of 5.
  EXPECT_EQ(translation(b), (FlowVec2{0, -(15 + 5 - 25)}));
}

// The walk goes up while the parent has a UiFlow, so c passes b and ends at a, whose parent is
// plain. An entity with no parent to climb to is its own root, even without a flow.
TEST_F(FlowEcs, FindFlowRootStopsBelowTheFirstParentWithoutFlow) {
  const ecs::Entity plain = world_.spawn_empty();
  const ecs::Entity a = spawn(std::nullopt, UiFlow::row());
  world_.insert(a, ecs::ChildOf(plain));
  const ecs::Entity b = spawn(a, UiFlow::row());
  const ecs::Entity c = spawn(b, UiFlow::row());
  const ecs::Entity other = spawn(std::nullopt, UiFlow::row());
  world_.insert(other, ecs::ChildOf(plain));

  using Parents = ecs::Query<const ecs::ChildOf&>;
  using Flows = ecs::Query<ecs::Entity, ecs::With<UiFlow>>;
  Parents::State parent_state(world_);
  Flows::State flow_state(world_);
  parent_state.update_archetypes(world_);
  flow_state.update_archetypes(world_);
  // Neither query filters on changes, so a last-run tick of 0 has no influence on what they match.
  const Parents parents(world_, parent_state, 0, world_.change_tick());
  const Flows flows(world_, flow_state, 0, world_.change_tick());

  const struct {
    ecs::Entity from, root;
  } cases[] = {{c, a}, {b, a}, {a, a}, {other, other}, {plain, plain}};
  for (const auto& k : cases) {
    // The overload taking the world and the one taking two queries must agree for each starting
    // point.
    EXPECT_EQ(find_flow_root(k.from, world_), k.root);
    EXPECT_EQ(find_flow_root(k.from, parents, flows), k.root);
  }
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
