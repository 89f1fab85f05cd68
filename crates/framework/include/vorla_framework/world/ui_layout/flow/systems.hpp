#pragma once
// The flow layout on the schedule: which flow trees are laid out again in an
// update, and the compute pass that lays them out.
//
// A change anywhere in a flow tree (one of the five flow components added or
// changed, a flow node's child list changed, a flow node given a new parent,
// `RecomputeUiFlow` aimed at one of its nodes) marks the tree's root with `DirtyUiFlowRoot`; the compute
// pass re-solves every marked root and every tree under a layout root whose
// `UiLayoutRoot` or `Dimension` changed. The one narrower case: a changed
// `UiFlow` on an absolutely placed node that the last layout placed so
// (`FlowPlacements`) marks that node with `DirtyUiFlowSubtree`, and only its
// subtree is laid out, in its parent's recorded box, unless its whole tree
// is re-solved in the same pass. A few structural changes (removal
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

#include <unordered_map>
#include <utility>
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

// Marker asking for the layout of the subtree under an absolutely placed
// node alone (see `FlowPlacements`). Inserted again for every request,
// never removed.
struct DirtyUiFlowSubtree {
  static constexpr bool tracks_column_changes = true;
  friend constexpr bool operator==(DirtyUiFlowSubtree, DirtyUiFlowSubtree) = default;
};

// The absolutely placed, shown flow nodes as the last layout of their tree
// placed them: the parent and the parent's box. Nothing outside such a
// node's subtree depends on it, so while its parent keeps that box (any
// other change in the tree lays the whole tree out again) a change of its
// own settings needs only its subtree laid out: a tile moving on a stage
// does not lay out the screen around it. A node is listed from the first
// layout of its tree that places it so, and dropped by the first that does
// not; entries of despawned nodes are pruned as the table grows.
struct FlowPlacements {
  struct Entry {
    ecs::Entity parent;
    FlowParentBox box;
  };
  std::unordered_map<ecs::Entity, Entry> nodes;
  std::size_t pruned_size = 0;  // the size after the last pruning
  // The subtrees the latest compute pass laid out alone, with the change
  // tick of the marker it answered: the next pass of the same update finds
  // the same marker and need not lay them out again.
  std::vector<std::pair<ecs::Entity, ecs::Tick>> laid_out_alone;
};

// Asks for the recomputation of the flow tree holding the target (or, as
// for a change, of the subtree placed alone that holds it).
struct RecomputeUiFlow : ecs::EntityEvent {};

using Parents = ecs::Query<const ecs::ChildOf&>;
using FlowNodes = ecs::Query<ecs::Entity, ecs::With<UiFlow>>;
using SceneFlowNodeQuery = FlowNodeQuery<node::SceneComponents>;

// Per-run scratch: roots collected in a run, sorted and de-duplicated.
struct RootScratch {
  std::vector<ecs::Entity> roots;
  std::vector<ecs::Entity> stack;
};

// A changed `UiFlow`: the subtree of the nearest node at or above it listed
// in `FlowPlacements` under the same parent (the node itself only while it
// is still absolutely placed and shown); the whole tree otherwise.
void system_flow_recompute_on_flow_change(ecs::Query<ecs::Entity, const UiFlow&, ecs::Changed<UiFlow>> changed,
                                          Parents parents, FlowNodes flows, ecs::Res<FlowPlacements> placements,
                                          ecs::Commands commands, ecs::Local<RootScratch> scratch);

// A changed `UiFlowMeasure`, `UiFlowBaseline`, `UiFlowIntrinsic` or
// `UiFlowFit`: the subtree of the nearest node at or above it listed in
// `FlowPlacements` under the same parent, else the whole tree.
template <class T>
void system_flow_recompute_on_change(ecs::Query<ecs::Entity, ecs::Changed<T>> changed, Parents parents,
                                     FlowNodes flows, ecs::Res<FlowPlacements> placements, ecs::Commands commands,
                                     ecs::Local<RootScratch> scratch);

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
                             ecs::Option<ecs::Res<FlowPlacements>> placements, ecs::Commands commands);

using ChangedLayoutRoots = ecs::Query<ecs::Entity, ecs::With<UiLayoutRoot>, ecs::With<Dimension>,
                                      ecs::Or<ecs::Changed<UiLayoutRoot>, ecs::Changed<Dimension>>>;
using DirtyRoots = ecs::Query<ecs::Entity, ecs::Changed<DirtyUiFlowRoot>>;
using DirtySubtrees = ecs::Query<ecs::Entity, ecs::Ref<DirtyUiFlowSubtree>, ecs::Changed<DirtyUiFlowSubtree>>;
using LayoutRoots = ecs::Query<const UiLayoutRoot&, const Dimension&>;
using SizedNodes = ecs::Query<const Dimension&, ecs::Opt<const ecs::Children&>>;

void system_flow_compute(ChangedLayoutRoots changed_roots, DirtyRoots dirty, DirtySubtrees subtrees,
                         LayoutRoots layout_roots, SizedNodes sized, Parents parents, SceneFlowNodeQuery nodes,
                         ecs::ResMut<FlowPlacements> placements, ecs::Commands commands,
                         ecs::Local<RootScratch> scratch);

}  // namespace vorla_framework::world::ui_layout::flow
