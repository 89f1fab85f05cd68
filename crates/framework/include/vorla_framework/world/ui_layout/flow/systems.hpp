#pragma once
// The flow layout on the schedule: which flow trees are laid out again in an
// update, and the compute pass that lays them out.
//
// A change anywhere in a flow tree (one of the five flow components added or
// changed, a flow node's child list changed, a flow node given a new parent,
// `RecomputeUiFlow` aimed at one of its nodes) marks the tree's root with `DirtyUiFlowRoot`; the compute
// pass re-solves every marked root and every tree under a layout root whose
// `UiLayoutRoot` or `Dimension` changed. A few structural changes (removal
// of `UiFlow`, `UiFlowMeasure`, `UiFlowBaseline` or `UiFlowFit` anywhere, or
// a flow node losing its whole child list) trigger `UiRelayoutAll`, which
// re-solves every tree. Removing `UiFlowIntrinsic` alone re-solves nothing.
//
// The compute pass runs twice per update (in `ConstraintCompute` and again
// in `Compute`, each instance with its own change ticks), so a size measured
// in `PreCompute` is laid out in the same update. The solver's writes are
// queued and applied by the apply-deferred step after each pass; only values
// that differ are written.
//
// Thread: systems of the main world's post-update schedule.

#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/ui_layout/flow/ecs_adapter.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::ui_layout::flow {

// Marker asking for the recomputation of the flow tree it sits on (a flow
// root). Inserted again for every request, never removed.
struct DirtyUiFlowRoot {
  static constexpr bool tracks_column_changes = true;
  friend constexpr bool operator==(DirtyUiFlowRoot, DirtyUiFlowRoot) = default;
};

// Asks for the recomputation of the flow tree holding the target.
struct RecomputeUiFlow : ecs::EntityEvent {};

using Parents = ecs::Query<const ecs::ChildOf&>;
using FlowNodes = ecs::Query<ecs::Entity, ecs::With<UiFlow>>;
using SceneFlowNodeQuery = FlowNodeQuery<node::SceneComponents>;

// Per-run scratch: roots collected in a run, sorted and de-duplicated.
struct RootScratch {
  std::vector<ecs::Entity> roots;
  std::vector<ecs::Entity> stack;
};

template <class T>
void system_flow_recompute_on_change(ecs::Query<ecs::Entity, ecs::Changed<T>> changed, Parents parents,
                                     FlowNodes flows, ecs::Commands commands, ecs::Local<RootScratch> scratch);

using ReparentedFlowNodes = ecs::Query<ecs::Entity, ecs::With<UiFlow>, ecs::Changed<ecs::ChildOf>>;

void system_flow_recompute_on_hierarchy_change(
    ecs::Query<ecs::Entity, ecs::With<UiFlow>, ecs::Changed<ecs::Children>> changed, ReparentedFlowNodes moved,
    ecs::RemovedComponents<ecs::Children> removed, Parents parents, FlowNodes flows, ecs::Commands commands,
    ecs::Local<RootScratch> scratch);

void system_flow_recompute_on_component_removal(ecs::RemovedComponents<UiFlowMeasure> measures,
                                                ecs::RemovedComponents<UiFlowBaseline> baselines,
                                                ecs::RemovedComponents<UiFlow> flows,
                                                ecs::RemovedComponents<UiFlowFit> fits, ecs::Commands commands);

void observer_recompute_flow(ecs::On<RecomputeUiFlow> event, Parents parents, FlowNodes flows,
                             ecs::Commands commands);

using ChangedLayoutRoots = ecs::Query<ecs::Entity, ecs::With<UiLayoutRoot>, ecs::With<Dimension>,
                                      ecs::Or<ecs::Changed<UiLayoutRoot>, ecs::Changed<Dimension>>>;
using DirtyRoots = ecs::Query<ecs::Entity, ecs::Changed<DirtyUiFlowRoot>>;
using LayoutRoots = ecs::Query<const UiLayoutRoot&, const Dimension&>;
using SizedNodes = ecs::Query<const Dimension&, ecs::Opt<const ecs::Children&>>;

void system_flow_compute(ChangedLayoutRoots changed_roots, DirtyRoots dirty, LayoutRoots layout_roots,
                         SizedNodes sized, Parents parents, SceneFlowNodeQuery nodes, ecs::Commands commands,
                         ecs::Local<RootScratch> scratch);

}  // namespace vorla_framework::world::ui_layout::flow
