/*
 * Decides which flow trees have to be laid out again, and lays them out. A change climbs from its
 * node to the nearest subtree that can be solved by itself, else to the tree's root, and leaves a
 * dirty marker there; a removed component asks for a relayout of everything instead.
 * `system_flow_compute` then takes changed layout roots, dirty roots and dirty subtrees in that
 * order, so that a wider layout spares the narrower ones inside it. The two halves share
 * `FlowPlacements`: the compute pass records the nodes placed alone, and the marking side uses an
 * entry only while the node keeps the recorded parent.
 */
#include "vorla_framework/world/ui_layout/flow/systems.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "ecs/std_plugins/transform.hpp"

namespace vorla_framework::world::ui_layout::flow {

namespace {

// Besides dropping duplicates, this establishes the order that the binary searches over `solved`
// depend on.
void sort_unique(std::vector<ecs::Entity>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Several changed nodes often share a root, so the list is reduced first and each root gets one
// insert. The list is left empty, but keeps its storage for the next run.
void mark_roots(std::vector<ecs::Entity>& roots, ecs::Commands& commands) {
  sort_unique(roots);
  for (const ecs::Entity root : roots) commands.entity(root).insert(DirtyUiFlowRoot{});
  roots.clear();
}

// Where a change at `e` is laid out from: the nearest node at or above `e`
// that the last layout placed alone and that still sits under the same flow
// parent (`e` itself only when `self` allows it), whose subtree holds
// everything the change can move; else the root of the tree.
struct LayoutTarget {
  ecs::Entity entity;
  bool alone = false;
};
// Climbs one parent link per step. With R > A > B > C and A recorded as placed alone under R, a
// change at C passes C and B, which have no entry, and returns {A, true}. Had A moved to another
// flow parent, its entry would no longer match and the climb would go on to the root.
LayoutTarget layout_target(ecs::Entity e, bool self, const Parents& parents, const FlowNodes& flows,
                           const FlowPlacements& placements) {
  const auto& placed = placements.nodes;
  // Nothing is recorded before the first layout, so the lookups are skipped and the root is taken
  // directly.
  if (placed.empty()) return {find_flow_root(e, parents, flows), false};
  ecs::Entity at = e;
  for (std::size_t step = 0; step < MAX_FLOW_TREE_DEPTH; ++step) {
    const auto link = parents.get(at);
    const bool flow_parent = link && flows.contains(link->parent);
    // Step 0 is the changed node itself. It may be the target only if its own box cannot affect
    // its siblings, which the caller states through `self`.
    if (flow_parent && (self || step > 0)) {
      const auto entry = placed.find(at);
      if (entry != placed.end() && entry->second.parent == link->parent) return {at, true};
    }
    // A parent that is no flow node ends the tree: `at` is its root.
    if (!flow_parent) break;
    at = link->parent;
  }
  return {at, false};
}

void mark_target(const LayoutTarget& target, std::vector<ecs::Entity>& roots, ecs::Commands& commands) {
  if (target.alone) {
    // Inserted at once, without gathering: the compute pass tells markers apart by entity and
    // change tick, and skips a subtree that another request covers.
    commands.entity(target.entity).insert(DirtyUiFlowSubtree{});
  } else {
    roots.push_back(target.entity);
  }
}

}  // namespace

void system_flow_recompute_on_flow_change(ecs::Query<ecs::Entity, const UiFlow&, ecs::Changed<UiFlow>> changed,
                                          Parents parents, FlowNodes flows, ecs::Res<FlowPlacements> placements,
                                          ecs::Commands commands, ecs::Local<RootScratch> scratch) {
  // The list lives in a `Local`, so its storage is reused between runs; it is cleared because its
  // content means nothing across them.
  auto& roots = scratch->roots;
  roots.clear();
  changed.for_each([&](ecs::Entity e, const UiFlow& flow) {
    // Only a node still placed alone can be laid out by itself.
    const bool alone = flow.position == FlowPosition::Absolute && flow.display != FlowDisplay::None;
    // A node that is in flow, or no longer displayed, passes false here: its siblings or its
    // parent may have to move, so the layout must start from an ancestor.
    mark_target(layout_target(e, alone, parents, flows, *placements), roots, commands);
  });
  mark_roots(roots, commands);
}

// Shared by the components that feed a node's measurement but leave its position mode alone. The
// node itself may therefore be the target, and its recorded placement decides that.
template <class T>
void system_flow_recompute_on_change(ecs::Query<ecs::Entity, ecs::Changed<T>> changed, Parents parents,
                                     FlowNodes flows, ecs::Res<FlowPlacements> placements, ecs::Commands commands,
                                     ecs::Local<RootScratch> scratch) {
  auto& roots = scratch->roots;
  roots.clear();
  changed.for_each([&](ecs::Entity e) {
    // The component can sit on an entity without `UiFlow`, which belongs to no flow tree and has
    // nothing to lay out.
    if (!flows.contains(e)) return;
    mark_target(layout_target(e, true, parents, flows, *placements), roots, commands);
  });
  mark_roots(roots, commands);
}

// The template's body is in this source file, so other units can link only to the instantiations
// listed here. A further component type needs its own line.
template void system_flow_recompute_on_change<UiFlowMeasure>(ecs::Query<ecs::Entity, ecs::Changed<UiFlowMeasure>>, Parents,
                                                      FlowNodes, ecs::Res<FlowPlacements>, ecs::Commands,
                                                      ecs::Local<RootScratch>);
template void system_flow_recompute_on_change<UiFlowBaseline>(ecs::Query<ecs::Entity, ecs::Changed<UiFlowBaseline>>, Parents,
                                                      FlowNodes, ecs::Res<FlowPlacements>, ecs::Commands,
                                                      ecs::Local<RootScratch>);
template void system_flow_recompute_on_change<UiFlowIntrinsic>(ecs::Query<ecs::Entity, ecs::Changed<UiFlowIntrinsic>>, Parents,
                                                      FlowNodes, ecs::Res<FlowPlacements>, ecs::Commands,
                                                      ecs::Local<RootScratch>);
template void system_flow_recompute_on_change<UiFlowFit>(ecs::Query<ecs::Entity, ecs::Changed<UiFlowFit>>, Parents,
                                                      FlowNodes, ecs::Res<FlowPlacements>, ecs::Commands,
                                                      ecs::Local<RootScratch>);

// Works with whole trees and does not consult the placements: a changed child list adds, drops or
// reorders nodes, so the layout starts from the root.
void system_flow_recompute_on_hierarchy_change(
    ecs::Query<ecs::Entity, ecs::With<UiFlow>, ecs::Changed<ecs::Children>> changed, ReparentedFlowNodes moved,
    ecs::RemovedComponents<ecs::Children> removed, Parents parents, FlowNodes flows, ecs::Commands commands,
    ecs::Local<RootScratch> scratch) {
  if (!removed.is_empty()) {
    bool lost_list = false;
    // The loop runs to the end even after a match, so that the reader is consumed completely. A
    // removed list no longer tells which children it held, hence the relayout of everything.
    for (const ecs::Entity e : removed.read()) lost_list = lost_list || flows.contains(e);
    if (lost_list) commands.trigger(UiRelayoutAll{});
  }
  auto& roots = scratch->roots;
  roots.clear();
  changed.for_each([&](ecs::Entity e) { roots.push_back(find_flow_root(e, parents, flows)); });
  // A flow node given a new parent: under a flow node, that parent's child
  // list changed too; under anything else it is a flow root in a new place
  // (a new layout root, a new available size) and is laid out again there.
  moved.for_each([&](ecs::Entity e) { roots.push_back(find_flow_root(e, parents, flows)); });
  mark_roots(roots, commands);
}

// A removal leaves no component to climb from, so no target is looked for: one removal of these
// four kinds is enough to lay out everything again.
void system_flow_recompute_on_component_removal(ecs::RemovedComponents<UiFlowMeasure> measures,
                                                ecs::RemovedComponents<UiFlowBaseline> baselines,
                                                ecs::RemovedComponents<UiFlow> flows,
                                                ecs::RemovedComponents<UiFlowFit> fits, ecs::Commands commands) {
  bool any = false;
  // Every reader is drained, whatever the others hold.
  if (!measures.is_empty()) any = !measures.read().empty() || any;
  // The read stands left of `||` on purpose. With `any` first, short-circuiting would leave this
  // reader unread, and the same removals would trigger another relayout on the next run.
  if (!baselines.is_empty()) any = !baselines.read().empty() || any;
  if (!flows.is_empty()) any = !flows.read().empty() || any;
  if (!fits.is_empty()) any = !fits.read().empty() || any;
  if (any) commands.trigger(UiRelayoutAll{});
}

// Handles an explicit request for one entity. Entities that are no flow nodes are ignored, and
// without the placements resource an empty table stands in, which sends `layout_target` straight
// to the tree's root.
void observer_recompute_flow(ecs::On<RecomputeUiFlow> event, Parents parents, FlowNodes flows,
                             ecs::Option<ecs::Res<FlowPlacements>> placements, ecs::Commands commands) {
  const ecs::Entity target = event.entity();
  if (!flows.contains(target)) return;
  const FlowPlacements none;
  const LayoutTarget at = layout_target(target, true, parents, flows, placements ? **placements : none);
  if (at.alone) {
    commands.entity(at.entity).insert(DirtyUiFlowSubtree{});
  } else {
    commands.entity(at.entity).insert(DirtyUiFlowRoot{});
  }
}

namespace {

// Hops allowed while climbing parent links; a cyclic chain stops here.
constexpr uint32_t MAX_CLIMB = ecs::std_plugins::MAX_HIERARCHY_DEPTH;

// The stack pops from its end, so children a, b, c are pushed as c, b, a and visited in list
// order.
void push_children_reversed(const ecs::Children& children, std::vector<ecs::Entity>& stack) {
  const auto& list = children.collection();
  for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(*it);
}

}  // namespace

namespace {

using Source = EcsFlowSource<node::SceneComponents>;

// Lists the nodes of `tree` from `from` on that can be laid out alone, and
// drops those that no longer can.
void record_placements(const CollectedFlowTree<ecs::Entity>& tree, const FlowSolution& solution,
                       FlowPlacements& placements, std::size_t from) {
  auto& table = placements.nodes;
  // Walked in step with the tree below, which relies on the placed nodes coming in ascending node
  // order.
  const std::vector<FlowPlacement> placed = placed_nodes(tree.nodes, solution.boxes, from);
  std::size_t next = 0;
  for (std::size_t i = from; i < tree.nodes.size(); ++i) {
    if (next < placed.size() && placed[next].node == i) {
      // The entry holds the parent entity, compared later to detect a move, and the parent's box,
      // which a solve of this node alone needs as input.
      table[tree.keys[i]] = {tree.keys[*tree.nodes[i].parent], placed[next].parent};
      ++next;
    } else if (!table.empty()) {
      // A stale entry would let a node that is back in normal flow be solved by itself while its
      // siblings stay where they were.
      table.erase(tree.keys[i]);
    }
  }
}

// Writes name nodes by their index in the collected tree; `keys` turns that index back into the
// entity.
void queue_writes(const CollectedFlowTree<ecs::Entity>& tree, const FlowSolution& solution, ecs::Commands& commands) {
  for (const FlowWrite& write : solution.writes) {
    queue_flow_write<node::SceneComponents>(commands, tree.keys[write.node], write);
  }
}

// `width` and `height` are the available size before scaling, so callers divide the layout root's
// size by `scale`: 800 wide at scale 2 offers 400.
void solve_tree(ecs::Entity root, float width, float height, float scale, const SceneFlowNodeQuery& nodes,
                FlowPlacements& placements, ecs::Commands& commands) {
  const CollectedFlowTree<ecs::Entity> tree = collect_flow_tree(Source(nodes), root);
  const FlowSolution solution = solve_flow_tree(tree.nodes, width, height, scale);
  queue_writes(tree, solution, commands);
  record_placements(tree, solution, placements, 0);
}

// Drops the entries of nodes that are gone once the table has doubled.
void prune_placements(FlowPlacements& placements, const SceneFlowNodeQuery& nodes) {
  auto& table = placements.nodes;
  // A sweep visits the whole table, so it waits for growth. If 100 entries were left last time,
  // the next sweep comes above 264; the added 64 keeps small tables from being swept on every
  // pass.
  if (table.size() <= 2 * placements.pruned_size + 64) return;
  std::erase_if(table, [&](const auto& entry) { return !nodes.contains(entry.first); });
  placements.pruned_size = table.size();
}

}  // namespace

void system_flow_compute(ChangedLayoutRoots changed_roots, DirtyRoots dirty, DirtySubtrees subtrees,
                         LayoutRoots layout_roots, SizedNodes sized, Parents parents, SceneFlowNodeQuery nodes,
                         ecs::ResMut<FlowPlacements> placements_ref, ecs::Commands commands,
                         ecs::Local<RootScratch> scratch) {
  auto& solved = scratch->roots;
  auto& stack = scratch->stack;
  solved.clear();
  FlowPlacements& placements = placements_ref.get_mut();

  // First pass: a changed layout root alters the available size or scale of the flow trees below
  // it, so they are solved whether marked or not.
  changed_roots.for_each([&](ecs::Entity root) {
    const auto layout = layout_roots.get(root);
    const auto node = sized.get(root);
    if (!layout || !node || !std::get<1>(*node)) return;
    const float scale = std::get<0>(*layout).absolute_scale;
    const Dimension& size = std::get<1>(*layout);
    stack.clear();
    push_children_reversed(*std::get<1>(*node), stack);
    while (!stack.empty()) {
      const ecs::Entity e = stack.back();
      stack.pop_back();
      // The topmost flow node is the root of its tree. The walk does not enter it, since its flow
      // descendants are solved with it.
      if (nodes.contains(e)) {
        solve_tree(e, size.width / scale, size.height / scale, scale, nodes, placements, commands);
        solved.push_back(e);
        continue;
      }
      if (const auto below = sized.get(e); below && std::get<1>(*below)) push_children_reversed(*std::get<1>(*below), stack);
    }
  });
  sort_unique(solved);

  // The nearest layout root above `e`: its absolute scale and size.
  const auto layout_root_of = [&](ecs::Entity e) -> std::optional<std::pair<float, Dimension>> {
    ecs::Entity at = e;
    for (uint32_t hop = 0; hop < MAX_CLIMB; ++hop) {
      if (const auto layout = layout_roots.get(at)) {
        return std::pair{std::get<0>(*layout).absolute_scale, std::get<1>(*layout)};
      }
      const auto link = parents.get(at);
      if (!link) return std::nullopt;  // no layout root above: left as it is
      at = link->parent;
    }
    return std::nullopt;
  };
  // Only this sorted prefix can be searched while `solve_root` appends behind it. The subtree pass
  // checks the full sorted list before it calls, so the shorter range misses nothing there.
  const std::size_t by_size = solved.size();
  const auto solve_root = [&](ecs::Entity e) {
    if (std::binary_search(solved.begin(), solved.begin() + static_cast<std::ptrdiff_t>(by_size), e)) return;
    if (const auto layout = layout_root_of(e)) {
      const auto& [scale, size] = *layout;
      solve_tree(e, size.width / scale, size.height / scale, scale, nodes, placements, commands);
      solved.push_back(e);
    }
  };
  dirty.for_each(solve_root);

  std::vector<std::pair<ecs::Entity, ecs::Tick>>& alone = placements.laid_out_alone;
  // With no subtree markers left, remembered ones can match nothing, so the record is dropped.
  if (subtrees.is_empty()) {
    alone.clear();
    prune_placements(placements, nodes);
    return;
  }
  sort_unique(solved);
  // What the previous pass laid out alone, sorted for lookup.
  std::vector<std::pair<ecs::Entity, ecs::Tick>> before;
  before.swap(alone);
  std::sort(before.begin(), before.end());
  // Markers whose node no longer sits where it was placed take their whole
  // tree; the others are laid out shallowest first, each at most once: a
  // subtree laid out covers the marked nodes inside it.
  struct Request {
    std::size_t depth;
    ecs::Entity node;
    ecs::Tick tick;
    ecs::Entity root;
  };
  std::vector<Request> requests;
  subtrees.for_each([&](ecs::Entity e, ecs::Ref<DirtyUiFlowSubtree> marker) {
    const std::pair<ecs::Entity, ecs::Tick> request{e, marker.last_changed()};
    // A marker stays on its entity after its layout, so the pair of entity and change tick tells a
    // handled marker from one inserted again, whose tick is newer. Handled pairs are carried over
    // for the next pass.
    if (std::binary_search(before.begin(), before.end(), request)) {
      alone.push_back(request);  // this marker's layout is done
      return;
    }
    std::size_t depth = 0;
    ecs::Entity root = e;
    // Finds the tree's root and counts the hops to it; the bound ends the climb on a cyclic chain.
    for (auto link = parents.get(root); link && nodes.contains(link->parent) && depth < MAX_FLOW_TREE_DEPTH;
         link = parents.get(root)) {
      root = link->parent;
      ++depth;
    }
    if (std::binary_search(solved.begin(), solved.end(), root)) return;  // laid out with its tree
    const auto entry = placements.nodes.find(e);
    const auto link = parents.get(e);
    if (entry == placements.nodes.end() || !link || link->parent != entry->second.parent) {
      solve_root(root);
      // Restores the order that the search for the next marker's root needs.
      sort_unique(solved);
      return;
    }
    requests.push_back({depth, e, request.second, root});
  });
  // Outer subtrees must come first. With marks on A at depth 1 and on C at depth 3 inside A,
  // solving A puts C into `covered`, and C's request is skipped.
  std::sort(requests.begin(), requests.end(), [](const Request& a, const Request& b) { return a.depth < b.depth; });
  std::vector<ecs::Entity> covered;
  for (const Request& r : requests) {
    // Checked again because a later marker may have had the whole tree solved after this request
    // was queued.
    if (std::binary_search(solved.begin(), solved.end(), r.root)) continue;
    if (std::find(covered.begin(), covered.end(), r.node) != covered.end()) continue;
    const auto layout = layout_root_of(r.root);
    const auto entry = placements.nodes.find(r.node);
    if (!layout || entry == placements.nodes.end()) continue;
    const CollectedFlowTree<ecs::Entity> tree = collect_flow_tree(Source(nodes), r.node);
    // Also guards the `keys.begin() + 1` below, which needs at least one node.
    if (tree.nodes.empty()) continue;
    const FlowSolution solution = solve_placed_subtree(tree.nodes, entry->second.box, layout->first);
    queue_writes(tree, solution, commands);
    // The root keeps its entry: its parent's box is what it was.
    record_placements(tree, solution, placements, 1);
    alone.emplace_back(r.node, r.tick);
    // The list only serves later requests, so a single request does not fill it.
    if (requests.size() > 1) covered.insert(covered.end(), tree.keys.begin() + 1, tree.keys.end());
  }
  prune_placements(placements, nodes);
}

}  // namespace vorla_framework::world::ui_layout::flow
