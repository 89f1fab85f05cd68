#pragma once
// Where each laid-out node with an accessibility node is drawn, so that
// assistive technology can locate it (a magnifier follows the focus, a
// tool clicks a button at its centre).
//
// `project_accessibility_bounds` (PostUpdate, after the layout's clip set
// and the camera update, before the engine's accessibility update) takes
// every entity with an `AccessibilityNode`, a `UiVisualSize` and a
// `GlobalTransform`, projects the four corners of its visual box through
// the first active camera (lowest order) that draws into the primary
// window, and writes the bounding box of the projected corners in the
// window's physical pixels as `AccessibilityBounds`. Writes compare first;
// a node whose projection fails (no camera, no target size, a corner
// behind the camera, a value not finite) loses its bounds. Main thread.

#include <optional>
#include <span>

#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/accessibility.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::ui_layout::accessibility {

// The window-pixel box of the local rectangle (±half.x, ±half.y, z = 0)
// under `node` as `camera` at `camera_at` draws it; none when it does not
// project.
std::optional<event_loop_bridge::accessibility::AccessibilityBounds> project_box(
    const ecs::std_plugins::Camera& camera, const ecs::std_plugins::GlobalTransform& camera_at,
    const ecs::std_plugins::GlobalTransform& node, ecs::std_plugins::Vec2 half);

using BoundsCameras = ecs::Query<const ecs::std_plugins::Camera&, const ecs::std_plugins::GlobalTransform&>;
using BoundsNodes =
    ecs::Query<ecs::Entity, const presentation::UiVisualSize&, const ecs::std_plugins::GlobalTransform&,
               ecs::Has<UiUnitPlane3d>, ecs::Opt<ecs::Mut<event_loop_bridge::accessibility::AccessibilityBounds>>,
               ecs::With<ecs::std_plugins::AccessibilityNode>>;

void project_accessibility_bounds(BoundsCameras cameras,
                                  ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::PrimaryWindow>> primary,
                                  BoundsNodes nodes, ecs::Commands commands);

}  // namespace vorla_framework::world::ui_layout::accessibility
