/*
 * Tracks pointer hover and press on entities and supplies the geometry that goes with pointer
 * input. Five observers, registered by the plugin's build, turn pointer events into edits of the
 * InteractionState of the entity the event names. The remaining functions are stateless: one adds
 * an invisible, larger pick area to a small control, one finds where a ray meets a node's plane,
 * and one turns a node's rectangle into pixel bounds on a surface. Both geometry functions return
 * nullopt when no usable result exists.
 */
#include "vorla_framework/world/interaction/interaction.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::world::interaction {

namespace {

// The edit runs only if the query finds an InteractionState on the entity, so events on other
// entities are ignored.
template <class F>
void write_state(ecs::Entity e, ecs::Query<ecs::Mut<InteractionState>>& states, F&& edit) {
  if (auto state = states.get(e)) edit(state->get_mut());
}

}  // namespace

void pointer_over(ecs::On<sp::Over> event, ecs::Query<ecs::Mut<InteractionState>> states) {
  write_state(event.entity(), states, [](InteractionState& s) { s.hovered = true; });
}
void pointer_out(ecs::On<sp::Out> event, ecs::Query<ecs::Mut<InteractionState>> states) {
  // Resets the whole state, not just hovered, so a press also ends when the pointer leaves, even
  // if no release reaches this entity.
  write_state(event.entity(), states, [](InteractionState& s) { s = InteractionState{}; });
}
void pointer_pressed(ecs::On<sp::Press> event, ecs::Query<ecs::Mut<InteractionState>> states) {
  write_state(event.entity(), states, [](InteractionState& s) { s.pressed = true; });
}
void pointer_released(ecs::On<sp::Release> event, ecs::Query<ecs::Mut<InteractionState>> states) {
  write_state(event.entity(), states, [](InteractionState& s) { s.pressed = false; });
}
void pointer_cancelled(ecs::On<sp::Cancel> event, ecs::Query<ecs::Mut<InteractionState>> states) {
  write_state(event.entity(), states, [](InteractionState& s) { s.pressed = false; });
}

void InteractionPlugin::build(ecs::App& app) {
  app.add_observer<&pointer_over>();
  app.add_observer<&pointer_out>();
  app.add_observer<&pointer_pressed>();
  app.add_observer<&pointer_released>();
  app.add_observer<&pointer_cancelled>();
}

void InteractionPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("world::InteractionPlugin requires CorePlugin");
}

std::optional<ecs::Entity> spawn_hit_target(ecs::Commands& commands, ecs::Entity control, float width, float height,
                                            float floor) {
  const auto ok = [](float v) { return std::isfinite(v) && !(v < 0.0F); };
  QUON_CHECK(ok(width), "native hit-target visual width must be finite and non-negative");
  QUON_CHECK(ok(height), "native hit-target visual height must be finite and non-negative");
  QUON_CHECK(ok(floor), "native hit-target floor must be finite and non-negative");
  // A zero floor, or a visual that already reaches the floor on both axes, needs no extra target.
  // Being short on one axis is enough to go on.
  if (floor <= 0.0F || (floor <= width && floor <= height)) return std::nullopt;
  const float w = std::max(width, floor);
  const float h = std::max(height, floor);
  panel::NativePanel builder = panel::new_panel();
  builder.flow.width = ui_layout::flow::FlowLength::px(w);
  builder.flow.height = ui_layout::flow::FlowLength::px(h);
  // The offset centres the target on the visual. A 20 by 60 control with floor 44 gets a 44 by 60
  // target at (-12, 0). The fill has zero alpha, so only picking notices the panel.
  builder = panel::set_fill_color(std::move(builder).set_absolute((width - w) * 0.5F, (height - h) * 0.5F),
                                  sp::Color{0.0F, 0.0F, 0.0F, 0.0F});
  builder.depth = -0.1F;
  const ecs::Entity target = std::move(builder).set_pickable(true).spawn(commands);
  commands.entity(target).insert(NativeHitExpander{w, h});
  commands.entity(control).add_child(target);
  return target;
}

// Moves the ray into the node's local space, where the plane is z = 0, solves for t there and maps
// the hit back to world space.
std::optional<sp::Vec3> pointer_ray_to_plane(const sp::Ray3d& ray, const sp::GlobalTransform& node) {
  const sp::Mat3 inverse = node.affine.matrix.inverse();
  const sp::Vec3 d = inverse.mul(ray.direction);
  // Written as a negated comparison so that a NaN direction is rejected together with a ray
  // parallel to the plane.
  if (!(std::fabs(d.z) > 1.1920929e-7F)) return std::nullopt;
  const sp::Vec3 o = inverse.mul(ray.origin - node.affine.translation);
  const float t = -o.z / d.z;
  // A negative t means the plane lies behind the ray's origin.
  if (std::isnan(t) || t < 0.0F) return std::nullopt;
  const sp::Vec3 local{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
  return node.affine.matrix.mul(local) + node.affine.translation;
}

std::optional<PixelRect> project_node_rect(float width, float height, const sp::GlobalTransform& node,
                                           const SurfaceView& surface) {
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0.0F) || !(height > 0.0F)) return std::nullopt;
  const sp::Mat3 inverse = surface.transform.matrix.inverse();
  // From here on the node's axes and origin are expressed in the surface's local space, so the
  // corners below are plain sums of them.
  const sp::Vec3 x = inverse.mul(node.affine.matrix.x_axis);
  const sp::Vec3 y = inverse.mul(node.affine.matrix.y_axis);
  const sp::Vec3 z = inverse.mul(node.affine.matrix.z_axis);
  const sp::Vec3 o = inverse.mul(node.affine.translation - surface.transform.translation);
  if (!x.is_finite() || !y.is_finite() || !z.is_finite() || !o.is_finite()) return std::nullopt;
  PixelRect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const float sx : {-0.5F, 0.5F}) {
    for (const float sy : {-0.5F, 0.5F}) {
      const sp::Vec3 c = o + x * (sx * width) + y * (sy * height);
      // Local coordinates start at the surface's centre with y up, pixels at its top left with y
      // down. With an 800 by 600 surface and scale 0.01, the local point (1, 1) becomes pixel
      // (500, 200).
      const float px = surface.logical_width / 2.0F + c.x / surface.scale;
      const float py = surface.logical_height / 2.0F - c.y / surface.scale;
      if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
      r.min_x = std::min(r.min_x, px);
      r.min_y = std::min(r.min_y, py);
      r.max_x = std::max(r.max_x, px);
      r.max_y = std::max(r.max_y, py);
    }
  }
  if (!std::isfinite(r.min_x) || !std::isfinite(r.min_y) || !std::isfinite(r.max_x) || !std::isfinite(r.max_y)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace vorla_framework::world::interaction
