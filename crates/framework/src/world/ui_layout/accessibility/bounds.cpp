/*
 * Computes the window rectangle of each layout node for accessibility and stores it as
 * AccessibilityBounds. The system picks one camera for the single primary window, projects every
 * node through it, and adds, updates or removes the component depending on whether a rectangle
 * results.
 */
#include "vorla_framework/world/ui_layout/accessibility/bounds.hpp"

#include <algorithm>
#include <cmath>

#include "vorla_framework/world/ui_layout/picking/backend.hpp"

namespace vorla_framework::world::ui_layout::accessibility {

namespace sp = ecs::std_plugins;
using event_loop_bridge::accessibility::AccessibilityBounds;

// The result is in physical pixels of the render target. There is none without target information,
// with an empty viewport, or if even one corner cannot be projected; a partly visible box is not
// clipped.
std::optional<AccessibilityBounds> project_box(const sp::Camera& camera, const sp::GlobalTransform& camera_at,
                                               const sp::GlobalTransform& node, sp::Vec2 half) {
  if (!camera.target_info) return std::nullopt;
  float vx = 0, vy = 0;
  float vw = float(camera.target_info->physical_size.x), vh = float(camera.target_info->physical_size.y);
  // A viewport replaces the full target size and shifts the result by its own position.
  if (camera.viewport) {
    vx = float(camera.viewport->physical_position.x);
    vy = float(camera.viewport->physical_position.y);
    vw = float(camera.viewport->physical_size.x);
    vh = float(camera.viewport->physical_size.y);
  }
  if (!(vw > 0) || !(vh > 0)) return std::nullopt;
  const sp::Mat4 clip_from_world = camera.clip_from_view.mul(camera_at.affine.inverse().to_mat4());
  const sp::Affine3 view_from_world = camera_at.affine.inverse();
  float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  // All four corners are needed: under rotation or perspective any of them can be the extreme one,
  // and the result is the upright box around them.
  for (const sp::Vec2 corner : {sp::Vec2{-half.x, -half.y}, sp::Vec2{half.x, -half.y}, sp::Vec2{-half.x, half.y},
                                sp::Vec2{half.x, half.y}}) {
    const sp::Vec3 world = node.affine.transform_point({corner.x, corner.y, 0});
    // The camera looks down its -Z: a corner at or behind it does not project.
    if (!(view_from_world.transform_point(world).z < 0)) return std::nullopt;
    const sp::Vec3 ndc = clip_from_world.project_point(world);
    if (!ndc.is_finite()) return std::nullopt;
    // Normalised device coordinates (y up) to window pixels (y down).
    const float x = vx + (ndc.x + 1) * 0.5F * vw;
    // With vy 0 and vh 600, an ndc.y of 1 lands at 0, 0.5 at 150 and -1 at 600.
    const float y = vy + (1 - ndc.y) * 0.5F * vh;
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  return AccessibilityBounds{left, top, right - left, bottom - top};
}

void project_accessibility_bounds(BoundsCameras cameras,
                                  ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary, BoundsNodes nodes,
                                  ecs::Commands commands) {
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
  size_t windows = 0;
  primary.for_each([&](ecs::Entity w) {
    window = w;
    ++windows;
  });
  // With no primary window, or several, bounds already stored are left as they are.
  if (windows != 1) return;
  const sp::Camera* camera = nullptr;
  const sp::GlobalTransform* camera_at = nullptr;
  cameras.for_each([&](const sp::Camera& c, const sp::GlobalTransform& at) {
    if (!c.is_active || c.target.kind != sp::RenderTarget::Kind::Window) return;
    const bool ours = c.target.window == ecs::Entity::PLACEHOLDER || c.target.window == window;
    // The lowest order wins, and on a tie the camera met first stays: orders 2, 0, 0 select the
    // second.
    if (!ours || (camera && camera->order <= c.order)) return;
    camera = &c;
    camera_at = &at;
  });
  nodes.for_each([&](ecs::Entity e, const presentation::UiVisualSize& size, const sp::GlobalTransform& transform,
                     bool unit_plane, auto held) {
    std::optional<AccessibilityBounds> box;
    // Without a suitable camera the box stays empty, so every node loses its stored bounds below.
    if (camera) box = project_box(*camera, *camera_at, transform, picking::node_half_size(size, unit_plane));
    if (!box) {
      if (held) commands.entity(e).remove<AccessibilityBounds>();
      return;
    }
    if (!held) {
      commands.entity(e).insert(*box);
    } else if (!(held->get() == *box)) {
      // Equal bounds are not rewritten, so change detection reports only nodes that moved or
      // resized on screen.
      held->get_mut() = *box;
    }
  });
}

}  // namespace vorla_framework::world::ui_layout::accessibility
