#pragma once
// The layout package's own passes: the plain layout, depth, the relayout-all
// observer and the unit-plane geometry. Registered by the plugins of
// plugin.hpp.

#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::ui_layout {

// The absolute scale of the layout root at or above `entity` (1.0 when
// there is none).
float layout_scale_above(ecs::Entity entity, const ecs::Query<const ecs::ChildOf&>& parents,
                         const ecs::Query<const UiLayoutRoot&>& roots);

// Plain layout pass: places every `UiPlainLayout` node in its parent's
// `Dimension` (see layout.hpp); writes are queued and only for values that
// differ.
void system_plain_layout(
    ecs::Query<ecs::Entity, const UiPlainLayout&, const ecs::std_plugins::Transform&, const Dimension&,
               ecs::Opt<const ecs::ChildOf&>>
        nodes,
    ecs::Query<const Dimension&> sizes, ecs::Query<const ecs::ChildOf&> parents,
    ecs::Query<const UiLayoutRoot&> roots, ecs::Commands commands);

// Depth pass (`PostCompute`): recomputes `ComputedUiDepth` below every node
// whose `UiDepth` or parent link changed, that lost its parent, or whose
// `ComputedUiDepth` was just added; writes only values that differ.
struct DepthScratch {
  std::vector<ecs::Entity> seeds;
  std::vector<std::pair<ecs::Entity, float>> stack;
};
using DepthNodes = ecs::Query<ecs::Opt<const UiDepth&>, ecs::Mut<ComputedUiDepth>, ecs::Opt<const ecs::Children&>>;
using DepthSeeds = ecs::ParamSet<
    ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<UiDepth>, ecs::Changed<ecs::ChildOf>, ecs::Added<ComputedUiDepth>>>,
    DepthNodes>;
void propagate_ui_depth(DepthSeeds nodes, ecs::RemovedComponents<ecs::ChildOf> orphaned,
                        ecs::Query<const ecs::ChildOf&> parents, ecs::Local<DepthScratch> scratch);

// Observer of `UiRelayoutAll`: marks every layout root changed.
void observer_relayout_all(ecs::On<UiRelayoutAll> event, ecs::Query<ecs::Mut<UiLayoutRoot>> roots);

// A `UiUnitPlane3d` node is a unit square scaled by its transform: its
// transform's x and y scale follow its visual size.
void scale_unit_planes(
    ecs::Query<ecs::Mut<ecs::std_plugins::Transform>, const presentation::UiVisualSize&, ecs::With<UiUnitPlane3d>,
               ecs::Or<ecs::Changed<presentation::UiVisualSize>, ecs::Added<UiUnitPlane3d>>>
        planes);

}  // namespace vorla_framework::world::ui_layout
