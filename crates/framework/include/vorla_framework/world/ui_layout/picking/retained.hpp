#pragma once
// The retained pointer index: what the pointer would hit at a window
// position, answered between updates from the last update's scene.
//
// `rebuild_retained_pointer_index` (PostUpdate, after camera update,
// transform and visibility propagation and the layout's clip set) empties
// and refills `UiLayoutPointerIndex`:
//  - cameras: active, finite transform, rendering to a window (a named one,
//    or the primary window when exactly one window carries the marker),
//    sorted by render order, highest first (stable);
//  - nodes: `Dimension`, not `NoUiLayoutPicking`, visible in the hierarchy,
//    finite transform, positive width and height. A node that is, or lies
//    under, an `InputInert` entity neither blocks nor hovers; otherwise its
//    `Pickable` decides (none: both). A cycle in the parent chain counts as
//    not inert.
//
// `retained_pointer_hit_test` (a one-shot system the bridge runs between
// updates) tries the window's cameras in order, each one covering the
// point (edges included): the hits of `ray_node_hit` in `order_hits`
// order (by distance; on one plane larger depth, then more ancestors, then
// larger entity, as the picking backend orders them); the first hoverable gives `Hit`, a blocking one
// `Miss`, others are passed over; when no camera decides, `Miss` if one
// covered the point, else `Undecided` (always so for an empty index).
//
// The engine has no render layers: every indexed camera sees every node.
//
// The plugin runs the rebuild only in an update where something it reads
// changed since its last run, under any executor: a row of a read
// component written, an entity gaining or losing one of them, `Dimension`
// or `NoUiLayoutPicking` (those two are declared by `IndexPresence` for
// that test only), so an idle window keeps its index without walking the
// scene.

#include <cstdint>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/retained_input.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::ui_layout::picking {

using event_loop_bridge::retained_input::RetainedPointerHitTest;
using event_loop_bridge::retained_input::RetainedPointerLocation;

struct IndexedCamera {
  // Copy of the camera's state (order, viewport, target information,
  // projection) for the viewport-to-world conversion.
  ecs::std_plugins::Camera camera;
  ecs::std_plugins::GlobalTransform transform;
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
};

struct IndexedNode {
  clip::ComputedUiClips clips;
  ecs::std_plugins::Affine3 transform;
  ecs::std_plugins::Affine3 inverse_transform;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::std_plugins::Vec2 half_size;
  float depth = 0.0F;
  // The node's number of ancestors: its content lies over it.
  uint32_t level = 0;
  bool blocks_lower = true;
  bool hoverable = true;
};

struct UiLayoutPointerIndex {
  std::vector<IndexedCamera> cameras;
  std::vector<IndexedNode> nodes;
};

using RetainedCameras = ecs::Query<const ecs::std_plugins::Camera&, const ecs::std_plugins::GlobalTransform&>;
using RetainedNodes =
    ecs::Query<ecs::Entity, const presentation::UiVisualSize&, const ecs::std_plugins::GlobalTransform&,
               ecs::Opt<const ecs::std_plugins::Pickable&>, ecs::Opt<const ecs::std_plugins::InheritedVisibility&>,
               const clip::ComputedUiClips&, ecs::Opt<const ComputedUiDepth&>, ecs::Has<UiUnitPlane3d>,
               ecs::With<Dimension>, ecs::Without<NoUiLayoutPicking>>;
using InertAncestors = ecs::Query<ecs::Opt<const ecs::ChildOf&>, ecs::Has<ecs::std_plugins::InputInert>>;
// Whether any entity is input-inert: without one, no ancestor walk is needed.
using InertMarkers = ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::InputInert>>;
// Never iterated: declares the presence of the node filters' components as
// inputs, so a node that gains `NoUiLayoutPicking` or loses `Dimension`
// counts as a change for the test that wakes the rebuild.
using IndexPresence = ecs::Query<ecs::Has<Dimension>, ecs::Has<NoUiLayoutPicking>>;

void rebuild_retained_pointer_index(ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::PrimaryWindow>> primary,
                                    RetainedCameras cameras, RetainedNodes nodes, InertAncestors ancestors,
                                    InertMarkers inert_markers, IndexPresence presence,
                                    ecs::ResMut<UiLayoutPointerIndex> index);

// The hit test over an index (the one-shot system's body).
RetainedPointerHitTest hit_test_pointer_index(const UiLayoutPointerIndex& index,
                                              const RetainedPointerLocation& location);

RetainedPointerHitTest retained_pointer_hit_test(ecs::In<RetainedPointerLocation> location,
                                                 ecs::Res<UiLayoutPointerIndex> index);

}  // namespace vorla_framework::world::ui_layout::picking
