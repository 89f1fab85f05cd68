#pragma once
// Visual sizes: the size at which a laid-out node is drawn, hit-tested and
// clipped.
//
// `UiVisualSize` is `UiPresentedSize` when the node has one; otherwise the
// node's `Dimension`, except for a node with `UiFlowFit` (shown, with a
// parent that has a `Dimension`): its measured content scaled uniformly to
// lie inside (`Contain`) or cover (`Cover`) the parent's visual box (the
// parent's `UiVisualSize`, else its `Dimension`), in double precision. A
// degenerate measure or parent size (zero, negative, infinite, NaN) gives
// (0, 0).
//
// `resolve_visual_sizes` then `resolve_fitted_visual_sizes`, chained after
// `UiLayoutSystems::Presentation` and before `PresentationGeometry`. Both
// visit only what changed since their last run and write only values that
// differ (a NaN counts as different).

#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::ui_layout::presentation {

struct UiVisualSize {
  static constexpr bool tracks_column_changes = true;
  float width = 0.0F;
  float height = 0.0F;
  friend constexpr bool operator==(const UiVisualSize&, const UiVisualSize&) = default;
};

struct UiPresentedSize {
  static constexpr bool tracks_column_changes = true;
  float width = 0.0F;
  float height = 0.0F;
  friend constexpr bool operator==(const UiPresentedSize&, const UiPresentedSize&) = default;
};

// The fitted size of content measured (mw, mh) in a parent box (pw, ph).
UiVisualSize fitted_visual_size(flow::FlowFitMode mode, float mw, float mh, float pw, float ph);

// Writes `value` unless the stored size equals it (a NaN never equals).
// Returns whether it wrote.
bool write_visual_size(ecs::Mut<UiVisualSize>& stored, UiVisualSize value);

struct VisualScratch {
  std::vector<ecs::Entity> pending;
};

using VisualSizeInputs =
    ecs::ParamSet<ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<Dimension>, ecs::Changed<UiPresentedSize>,
                                                  ecs::Added<UiVisualSize>>>,
                  ecs::Query<const Dimension&, ecs::Mut<UiVisualSize>, ecs::Opt<const UiPresentedSize&>,
                             ecs::Has<flow::UiFlowFit>>>;

void resolve_visual_sizes(VisualSizeInputs inputs, ecs::RemovedComponents<UiPresentedSize> removed_presented,
                          ecs::Local<VisualScratch> scratch);

struct FittedRemovals {
  ecs::RemovedComponents<Dimension> sizes;
  ecs::RemovedComponents<ecs::ChildOf> parents;
  ecs::RemovedComponents<UiVisualSize> visuals;
  ecs::RemovedComponents<UiPresentedSize> presented;
  ecs::RemovedComponents<flow::UiFlowMeasure> measures;
  ecs::RemovedComponents<flow::UiFlow> flows;
  ecs::RemovedComponents<flow::UiFlowFit> fits;
  ECS_PARAM_BUNDLE(sizes, parents, visuals, presented, measures, flows, fits)
};

using FittedInputs = ecs::ParamSet<
    // 0: fitted nodes whose inputs changed
    ecs::Query<ecs::Entity, ecs::With<flow::UiFlowFit>,
               ecs::Or<ecs::Changed<Dimension>, ecs::Changed<flow::UiFlow>, ecs::Changed<flow::UiFlowFit>,
                       ecs::Changed<flow::UiFlowMeasure>, ecs::Changed<ecs::ChildOf>,
                       ecs::Changed<UiPresentedSize>, ecs::Added<UiVisualSize>>>,
    // 1: nodes whose box changed, with their children
    ecs::Query<const ecs::Children&, ecs::Or<ecs::Changed<Dimension>, ecs::Changed<UiVisualSize>>>,
    // 2: what a fitted size is computed from (node and parent)
    ecs::Query<const Dimension&, ecs::Opt<const UiVisualSize&>, ecs::Opt<const UiPresentedSize&>,
               ecs::Opt<const flow::UiFlowFit&>, ecs::Opt<const flow::UiFlowMeasure&>,
               ecs::Opt<const flow::UiFlow&>, ecs::Opt<const ecs::ChildOf&>>,
    // 3: the writes
    ecs::Query<ecs::Mut<UiVisualSize>>>;

struct FittedScratch {
  std::vector<ecs::Entity> pending;
  std::vector<std::pair<ecs::Entity, UiVisualSize>> results;
};

void resolve_fitted_visual_sizes(FittedInputs inputs, FittedRemovals removed,
                                 ecs::Query<ecs::Entity, ecs::With<flow::UiFlowFit>> fitted,
                                 ecs::Local<FittedScratch> scratch);

}  // namespace vorla_framework::world::ui_layout::presentation
