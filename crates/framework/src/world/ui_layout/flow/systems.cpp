#include "vorla_framework/world/ui_layout/flow/systems.hpp"

#include <algorithm>

#include "ecs/std_plugins/transform.hpp"

namespace vorla_framework::world::ui_layout::flow {

namespace {

void sort_unique(std::vector<ecs::Entity>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void mark_roots(std::vector<ecs::Entity>& roots, ecs::Commands& commands) {
  sort_unique(roots);
  for (const ecs::Entity root : roots) commands.entity(root).insert(DirtyUiFlowRoot{});
  roots.clear();
}

}  // namespace

template <class T>
void system_flow_recompute_on_change(ecs::Query<ecs::Entity, ecs::Changed<T>> changed, Parents parents,
                                     FlowNodes flows, ecs::Commands commands, ecs::Local<RootScratch> scratch) {
  auto& roots = scratch->roots;
  roots.clear();
  changed.for_each([&](ecs::Entity e) {
    if (!flows.contains(e)) return;
    roots.push_back(find_flow_root(e, parents, flows));
  });
  mark_roots(roots, commands);
}

template void system_flow_recompute_on_change<UiFlow>(ecs::Query<ecs::Entity, ecs::Changed<UiFlow>>, Parents,
                                                      FlowNodes, ecs::Commands, ecs::Local<RootScratch>);
template void system_flow_recompute_on_change<UiFlowMeasure>(ecs::Query<ecs::Entity, ecs::Changed<UiFlowMeasure>>,
                                                             Parents, FlowNodes, ecs::Commands,
                                                             ecs::Local<RootScratch>);
template void system_flow_recompute_on_change<UiFlowBaseline>(
    ecs::Query<ecs::Entity, ecs::Changed<UiFlowBaseline>>, Parents, FlowNodes, ecs::Commands,
    ecs::Local<RootScratch>);
template void system_flow_recompute_on_change<UiFlowIntrinsic>(
    ecs::Query<ecs::Entity, ecs::Changed<UiFlowIntrinsic>>, Parents, FlowNodes, ecs::Commands,
    ecs::Local<RootScratch>);
template void system_flow_recompute_on_change<UiFlowFit>(ecs::Query<ecs::Entity, ecs::Changed<UiFlowFit>>, Parents,
                                                         FlowNodes, ecs::Commands, ecs::Local<RootScratch>);

void system_flow_recompute_on_hierarchy_change(
    ecs::Query<ecs::Entity, ecs::With<UiFlow>, ecs::Changed<ecs::Children>> changed, ReparentedFlowNodes moved,
    ecs::RemovedComponents<ecs::Children> removed, Parents parents, FlowNodes flows, ecs::Commands commands,
    ecs::Local<RootScratch> scratch) {
  if (!removed.is_empty()) {
    bool lost_list = false;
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

void system_flow_recompute_on_component_removal(ecs::RemovedComponents<UiFlowMeasure> measures,
                                                ecs::RemovedComponents<UiFlowBaseline> baselines,
                                                ecs::RemovedComponents<UiFlow> flows,
                                                ecs::RemovedComponents<UiFlowFit> fits, ecs::Commands commands) {
  bool any = false;
  // Every reader is drained, whatever the others hold.
  if (!measures.is_empty()) any = !measures.read().empty() || any;
  if (!baselines.is_empty()) any = !baselines.read().empty() || any;
  if (!flows.is_empty()) any = !flows.read().empty() || any;
  if (!fits.is_empty()) any = !fits.read().empty() || any;
  if (any) commands.trigger(UiRelayoutAll{});
}

void observer_recompute_flow(ecs::On<RecomputeUiFlow> event, Parents parents, FlowNodes flows,
                             ecs::Commands commands) {
  const ecs::Entity target = event.entity();
  if (!flows.contains(target)) return;
  commands.entity(find_flow_root(target, parents, flows)).insert(DirtyUiFlowRoot{});
}

namespace {

// Hops allowed while climbing parent links; a cyclic chain stops here.
constexpr uint32_t MAX_CLIMB = ecs::std_plugins::MAX_HIERARCHY_DEPTH;

void push_children_reversed(const ecs::Children& children, std::vector<ecs::Entity>& stack) {
  const auto& list = children.collection();
  for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(*it);
}

}  // namespace

void system_flow_compute(ChangedLayoutRoots changed_roots, DirtyRoots dirty, LayoutRoots layout_roots,
                         SizedNodes sized, Parents parents, SceneFlowNodeQuery nodes, ecs::Commands commands,
                         ecs::Local<RootScratch> scratch) {
  auto& solved = scratch->roots;
  auto& stack = scratch->stack;
  solved.clear();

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
      if (nodes.contains(e)) {
        solve_flow_tree<node::SceneComponents>(e, size.width / scale, size.height / scale, scale, nodes, commands);
        solved.push_back(e);
        continue;
      }
      if (const auto below = sized.get(e); below && std::get<1>(*below)) push_children_reversed(*std::get<1>(*below), stack);
    }
  });
  sort_unique(solved);

  dirty.for_each([&](ecs::Entity e) {
    if (std::binary_search(solved.begin(), solved.end(), e)) return;
    ecs::Entity at = e;
    for (uint32_t hop = 0; hop < MAX_CLIMB; ++hop) {
      if (const auto layout = layout_roots.get(at)) {
        const float scale = std::get<0>(*layout).absolute_scale;
        const Dimension& size = std::get<1>(*layout);
        solve_flow_tree<node::SceneComponents>(e, size.width / scale, size.height / scale, scale, nodes, commands);
        return;
      }
      const auto link = parents.get(at);
      if (!link) return;  // no layout root above: left as it is
      at = link->parent;
    }
  });
}

}  // namespace vorla_framework::world::ui_layout::flow
