/*
 * Casts a ray from each pointer through the matching window cameras and reports the UI nodes it
 * hits, in picking order. Node data that does not depend on the pointer, such as inverses, half
 * sizes and tree levels, is prepared in a `Local` and made again only when the scene changed, so a
 * mere pointer move reuses it. The plugin registers the system in the engine's backend set,
 * together with the message and the resource it needs.
 */
#include "vorla_framework/world/ui_layout/picking/backend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ecs/app/app.hpp"
#include "vorla_framework/world/ui_layout/picking/order.hpp"
#include "vorla_framework/world/ui_layout/plugin.hpp"

namespace vorla_framework::world::ui_layout::picking {

namespace sp = ecs::std_plugins;
using sp::Vec3;

// Unpacks both affines for `ray_node_hit_parts`, so callers with whole transforms share the hit
// test of those that store the parts separately.
std::optional<RayNodeHit> ray_node_hit(const Ray3d& ray, const Affine3& transform, const Affine3& inverse,
                                       Vec2 half_size, std::span<const clip::UiClipRegion> clips) {
  return ray_node_hit_parts(ray, transform.matrix, transform.translation, inverse.matrix, inverse.translation,
                            half_size, clips);
}

void ui_layout_picking_backend(
    ecs::Res<sp::PointerLocations> pointers,
    ecs::Query<ecs::Entity, const sp::Camera&, const sp::GlobalTransform&> cameras,
    ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> primary, PickableNodes nodes, MovedNodes moved,
    PickingRemovals removed, ecs::Query<const ecs::ChildOf&> parents, ecs::MessageWriter<sp::PointerHits> out,
    ecs::Local<PickingScratch> scratch) {
  bool scene_changed = !scratch->built || !moved.is_empty();
  // The drain stands left of `||` so that it runs even when the scene is already known to have
  // changed; otherwise old removals would force another rebuild later.
  scene_changed = drain_removals(removed.sizes, removed.exclusions, removed.planes) || scene_changed;
  if (!pointers.is_changed() && !scene_changed) return;
  if (pointers->pointers.empty()) {
    // Nothing to cast for: prepare the nodes when a pointer comes.
    scratch->built = false;
    return;
  }

  const auto parent_of = [&parents](ecs::Entity e) -> std::optional<ecs::Entity> {
    const auto link = parents.get(e);
    return link ? std::optional<ecs::Entity>(link->parent) : std::nullopt;
  };
  auto& prepared = scratch->nodes;
  if (scene_changed) {
    prepared.clear();
    nodes.for_each([&](ecs::Entity e, const presentation::UiVisualSize& size, const sp::GlobalTransform& transform,
                       const clip::ComputedUiClips& clips, const auto& depth, bool unit_plane,
                       const auto& visibility) {
      if (visibility && !visibility->get()) return;
      // Written as a negated comparison, so a NaN size is rejected along with zero and negative
      // ones.
      if (!(size.width > 0.0F) || !(size.height > 0.0F)) return;
      if (!finite_affine(transform.affine)) return;
      // The inverse and the tree level are worked out once here rather than for every ray; the
      // clips are kept with the node so that the cast needs no query.
      prepared.push_back({e, transform.affine, node_inverse(transform.affine), node_half_size(size, unit_plane),
                          depth ? depth->value : 0.0F, tree_level(e, parent_of), clips});
    });
    scratch->built = true;
  }

  std::optional<ecs::Entity> primary_window;
  {
    int count = 0;
    primary.for_each([&](ecs::Entity w) {
      primary_window = w;
      ++count;
    });
    // With no primary window or several, "primary" is ambiguous, and cameras that target it are
    // skipped.
    if (count != 1) primary_window.reset();
  }
  auto& hits = scratch->hits;
  for (const auto& entry : pointers->pointers) {
    const sp::PointerId& pointer = entry.first;
    const sp::PointerLocation& location = entry.second;
    cameras.for_each([&](ecs::Entity camera_entity, const sp::Camera& camera, const sp::GlobalTransform& at) {
      if (!camera.is_active || camera.target.kind != sp::RenderTarget::Kind::Window) return;
      if (!finite_affine(at.affine)) return;
      const std::optional<ecs::Entity> window = camera.target.window == ecs::Entity::PLACEHOLDER
                                                    ? primary_window
                                                    : std::optional<ecs::Entity>(camera.target.window);
      if (!window) return;
      // A placeholder stands for the primary window here too. If there is no single one, it stays
      // a placeholder and equals no camera's window.
      const ecs::Entity pointer_window =
          location.window == ecs::Entity::PLACEHOLDER && primary_window ? *primary_window : location.window;
      if (*window != pointer_window) return;
      const auto rect = camera.logical_viewport_rect();
      if (!rect) return;
      const sp::Vec2 p = location.position;
      const sp::Vec2 min = (*rect)[0];
      const sp::Vec2 max = min + (*rect)[1];
      // The second element of the rectangle is its size, hence the sum for `max`. Points on either
      // edge count as inside.
      if (p.x < min.x || p.x > max.x || p.y < min.y || p.y > max.y) return;
      const auto ray = camera.viewport_to_world(at, p);
      if (!ray) return;

      hits.clear();
      for (const PickingScratch::Node& node : prepared) {
        const auto hit = ray_node_hit(*ray, node.transform, node.inverse, node.half_size, node.clips.regions());
        if (hit) hits.push_back({node.entity, hit->distance, node.depth, node.level, hit->point});
      }
      if (hits.empty()) {
        // An empty report is still written, so readers learn that this pointer is over nothing for
        // this camera.
        out.write(sp::PointerHits{pointer, {}, static_cast<float>(camera.order)});
        return;
      }
      // Beside the distance, the comparison prefers the greater depth, then the deeper tree level,
      // then the greater entity, so two different nodes never compare as equal.
      order_hits(
          hits, [](const PickingScratch::Hit& h) { return h.distance; },
          [](const PickingScratch::Hit& a, const PickingScratch::Hit& b) {
            if (a.depth != b.depth) return a.depth > b.depth;
            if (a.level != b.level) return a.level > b.level;
            return b.entity < a.entity;
          });
      sp::PointerHits report{pointer, {}, static_cast<float>(camera.order)};
      // Two hits at distance 5 are reported as 5 and the next float above 5. A hit ordered behind
      // a slightly farther one is raised in the same way, past the value before it.
      float last = -std::numeric_limits<float>::infinity();
      for (const auto& h : hits) {
        // Strictly increasing, so the engine's merge keeps this order.
        const float reported = std::max(h.distance, std::nextafter(last, std::numeric_limits<float>::infinity()));
        last = reported;
        report.picks.push_back({h.entity, sp::HitData{camera_entity, reported, h.point, std::nullopt}});
      }
      out.write(std::move(report));
    });
  }
}

}  // namespace vorla_framework::world::ui_layout::picking

namespace vorla_framework::world::ui_layout {

void UiLayoutPickingPlugin::build(ecs::App& app) {
  // The engine's picking registers the message; this keeps the backend
  // valid when it is absent (nothing reads the hits then).
  app.add_message<ecs::std_plugins::PointerHits>();
  // The backend takes this resource without `Option`, so it has to exist before the system runs.
  app.init_resource<ecs::std_plugins::PointerLocations>();
  app.add_systems(ecs::PreUpdate, ecs::system<&picking::ui_layout_picking_backend>().in_set(
                                      ecs::std_plugins::PickingSystems::Backend));
}

}  // namespace vorla_framework::world::ui_layout
