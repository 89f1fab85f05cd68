/*
 * Checks how a flow tree is gathered from a scene and what the solver accepts as its input.
 * Collection starts at a root and fills two parallel lists in pre-order, one of scene keys and one
 * of nodes, whose parent and child links are positions in those lists. The solver depends on that
 * order and on a depth limit, and panics when given a list that breaks either. The scenes use
 * integer ids and per-node flags, so a test can take away one requirement at a time.
 */
#include "vorla_framework/world/ui_layout/flow/tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "flow_scene.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"

namespace vorla_framework::world::ui_layout::flow {
namespace {

using testing::FlowScene;

TEST(FlowTree, CollectsInPreOrderAndSkipsIncompleteSubtrees) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, UiFlow::row());
  const int a = scene.add(root, UiFlow::row());
  const int a1 = scene.add(a, UiFlow::row());
  const int dead = scene.add(root, UiFlow::row());
  scene.add(dead, UiFlow::row());  // below a dead entity: left out
  const int no_size = scene.add(root, UiFlow::row());
  const int no_flow = scene.add(root, UiFlow::row());
  const int no_transform = scene.add(root, UiFlow::row());
  const int b = scene.add(root, UiFlow::row());
  const int b1 = scene.add(b, UiFlow::row());
  const int b2 = scene.add(b, UiFlow::row());
  // Each of these four children lacks exactly one requirement, so a wrongly collected key points
  // to the check that failed. The siblings a and b must survive around them.
  scene.at(dead).alive = false;
  scene.at(no_size).has_size = false;
  scene.at(no_flow).has_flow = false;
  scene.at(no_transform).has_transform = false;
  scene.at(root).children.push_back(99);  // a child id that no longer exists

  const CollectedFlowTree<int> tree = collect_flow_tree(scene, root);
  EXPECT_EQ(tree.keys, (std::vector<int>{root, a, a1, b, b1, b2}));
  ASSERT_EQ(tree.nodes.size(), 6U);
  EXPECT_EQ(tree.nodes[0].parent, std::nullopt);
  // Links are positions in the list, not scene ids: a is at 1, its child a1 takes 2, and so b
  // follows at 3. Skipped children leave no gap.
  EXPECT_EQ(tree.nodes[0].children, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(tree.nodes[1].children, (std::vector<std::size_t>{2}));
  EXPECT_EQ(tree.nodes[2].parent, std::optional<std::size_t>{1});
  EXPECT_EQ(tree.nodes[3].children, (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(tree.nodes[5].parent, std::optional<std::size_t>{3});
}

TEST(FlowTree, MissingRootGivesEmptyTreeAndNoWrites) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, UiFlow::row());
  scene.at(root).alive = false;
  // A dead root is no error: collection gives an empty tree, and solving that yields neither boxes
  // nor writes.
  const FlowScene::Result r = scene.solve(100, 100);
  EXPECT_TRUE(r.tree.nodes.empty());
  EXPECT_TRUE(r.solution.boxes.empty());
  EXPECT_TRUE(r.solution.writes.empty());
}

TEST(FlowTree, FitLeafWithEmptyChildListPasses) {
  FlowScene scene;
  const int root = scene.add(std::nullopt, UiFlow::row());
  UiFlow leaf = UiFlow::row();
  leaf.position = FlowPosition::Absolute;
  const int fit = scene.add(root, leaf);
  // Fit is accepted only on an absolutely placed node without children. This node meets both
  // rules, and its empty child list must not be taken for having children.
  scene.node(fit).fit = FlowFitMode::Contain;
  EXPECT_EQ(collect_flow_tree(scene, root).nodes.size(), 2U);
}

// Each scene breaks one rule only: the first node is a leaf but in the flow, the second is
// absolute but has a child.
TEST(FlowTreePanicTest, FitLeafInvariantsPanic) {
  FlowScene relative;
  const int r1 = relative.add(std::nullopt, UiFlow::row());
  const int f1 = relative.add(r1, UiFlow::row());
  relative.node(f1).fit = FlowFitMode::Cover;
  QUON_EXPECT_PANIC((void)collect_flow_tree(relative, r1), "UiFlowFit requires an absolute flow leaf");

  FlowScene parent;
  const int r2 = parent.add(std::nullopt, UiFlow::row());
  UiFlow absolute = UiFlow::row();
  absolute.position = FlowPosition::Absolute;
  const int f2 = parent.add(r2, absolute);
  parent.node(f2).fit = FlowFitMode::Contain;
  const int child = parent.add(f2, UiFlow::row());
  parent.at(child).has_flow = false;  // any child entity counts
  QUON_EXPECT_PANIC((void)collect_flow_tree(parent, r2),
                    "UiFlowFit requires a leaf without layout children");
}

TEST(FlowTree, DepthIsCappedSoLayoutCannotRecurseWithoutBound) {
  FlowScene scene;
  int parent = scene.add(std::nullopt, UiFlow::row());
  const int root = parent;
  // The chain holds 601 nodes, more than the limit allows.
  for (int i = 0; i < 600; ++i) parent = scene.add(parent, UiFlow::row());
  const FlowScene::Result r = scene.solve(100, 100, 1.0F, root);
  // The root is at depth 0, so the limit leaves room for one node more than its value. Deeper
  // nodes are dropped without a panic.
  EXPECT_EQ(r.tree.nodes.size(), MAX_FLOW_TREE_DEPTH + 1);
  EXPECT_EQ(r.solution.boxes.size(), MAX_FLOW_TREE_DEPTH + 1);
}

TEST(FlowTree, FindFlowRootClimbsWhileParentsCarryFlow) {
  // 1 <- 2 <- 3 <- 4, where 1 has no flow: the flow root of 4 is 2.
  const std::map<int, int> parent{{2, 1}, {3, 2}, {4, 3}};
  // Gives nullopt both for a node without a parent and for a parent without flow, since the climb
  // ends in either case.
  const auto flow_parent = [&](int e) -> std::optional<int> {
    auto it = parent.find(e);
    if (it == parent.end() || it->second == 1) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(find_flow_root(4, flow_parent), 2);
  EXPECT_EQ(find_flow_root(2, flow_parent), 2);
  // The start node itself is not tested for flow: 1 has no flow parent, so it is its own answer.
  EXPECT_EQ(find_flow_root(1, flow_parent), 1);
}

TEST(FlowTreePanicTest, SolverRejectsMalformedNodeLists) {
  std::vector<FlowNode> backwards(2);
  // Node 1 names node 0 as its child, but in pre-order a child always comes after its parent.
  backwards[1].children = {0};
  QUON_EXPECT_PANIC((void)solve_flow_tree(backwards, 10, 10, 1), "flow tree nodes must be in pre-order");
  std::vector<FlowNode> out_of_range(1);
  out_of_range[0].children = {5};
  QUON_EXPECT_PANIC((void)solve_flow_tree(out_of_range, 10, 10, 1),
                    "flow tree nodes must be in pre-order");
  // A chain whose last node lies `depth` below the first.
  const auto chain = [](std::size_t depth) {
    std::vector<FlowNode> nodes(depth + 1);
    for (std::size_t i = 0; i < depth; ++i) {
      nodes[i].children = {i + 1};
      nodes[i + 1].parent = i;
    }
    return nodes;
  };
  // The deepest chain that collection can produce is accepted, and one level more panics. Both
  // sides must keep the same limit, or a collected tree could be refused here.
  EXPECT_EQ(solve_flow_tree(chain(MAX_FLOW_TREE_DEPTH), 10, 10, 1).boxes.size(), MAX_FLOW_TREE_DEPTH + 1);
  QUON_EXPECT_PANIC((void)solve_flow_tree(chain(MAX_FLOW_TREE_DEPTH + 1), 10, 10, 1),
                    "flow tree nodes must be in pre-order");
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::flow
