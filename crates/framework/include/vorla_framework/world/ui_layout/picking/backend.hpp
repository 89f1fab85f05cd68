#pragma once
// The layout package's picking: which laid-out nodes lie under a pointer.
//
// `ray_node_hit` is the one ray-node test (the retained pointer index uses
// it too): the ray meets the node's plane (local z = 0) in front of its
// origin, inside the node's box (edges included) and inside every region of
// the node's clip list; it gives the world point and its distance from the
// ray's origin. A ray parallel to the plane (|local direction z| <=
// 1.1920929e-7) or any non-finite intermediate value is no hit.
//
// `ui_layout_picking_backend` (PreUpdate, `PickingSystems::Backend`)
// reports, for every pointer and every active camera that renders to the
// pointer's window and covers the pointer, the nodes hit: nodes with a
// `Dimension`, visible in the hierarchy, not marked `NoUiLayoutPicking`.
// Hits are ordered by `order_hits` (picking/order.hpp): by distance, hits on one plane (within
// `SAME_PLANE_FRACTION` of the nearest of their run) by larger
// `ComputedUiDepth`, then more ancestors (a node's content lies over the node's own fill: a menu row
// over its panel, a tile's button over the tile), then larger entity; the
// reported depths increase strictly in that order so the
// engine's hover merge keeps it. Whether a node blocks or hovers is the
// engine's `Pickable` (none: both). It reports only when a pointer moved or
// the laid-out scene changed since its last run (the engine keeps the hover
// of a pointer no backend reported on), and prepares the nodes (inverse
// transforms included) only when the scene changed.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "ecs/message.hpp"
#include "ecs/removed.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/fwd.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::ui_layout::picking {

using ecs::std_plugins::Affine3;
using ecs::std_plugins::Ray3d;
using ecs::std_plugins::Vec2;

struct RayNodeHit {
  ecs::std_plugins::Vec3 point;
  float distance = 0.0F;
};

// `inverse` is the inverse of `transform`; `half_size` the node's half
// width and height in its local units.
std::optional<RayNodeHit> ray_node_hit(const Ray3d& ray, const Affine3& transform, const Affine3& inverse,
                                       Vec2 half_size, std::span<const clip::UiClipRegion> clips);

// `ray_node_hit` with the transform and its inverse given by their parts
// (the same operations in the same order): inlined where a caller's linear
// part is the identity as a constant, the products it leaves exact fold.
[[gnu::always_inline]] inline std::optional<RayNodeHit> ray_node_hit_parts(
    const Ray3d& ray, const ecs::std_plugins::Mat3& matrix, const ecs::std_plugins::Vec3& translation,
    const ecs::std_plugins::Mat3& inverse_matrix, const ecs::std_plugins::Vec3& inverse_translation, Vec2 half_size,
    std::span<const clip::UiClipRegion> clips) {
  using ecs::std_plugins::Vec3;
  const Vec3 d = inverse_matrix.mul(ray.direction);
  if (!(std::fabs(d.z) > 1.1920929e-7F)) return std::nullopt;
  const Vec3 o = inverse_matrix.mul(ray.origin) + inverse_translation;
  const float t = -o.z / d.z;
  if (!std::isfinite(t) || t < 0.0F) return std::nullopt;
  const Vec3 local{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
  if (!std::isfinite(local.x) || !std::isfinite(local.y)) return std::nullopt;
  if (std::fabs(local.x) > half_size.x || std::fabs(local.y) > half_size.y) return std::nullopt;
  const Vec3 p = matrix.mul(local) + translation;
  if (!p.is_finite()) return std::nullopt;
  for (const clip::UiClipRegion& region : clips) {
    if (!region.contains_point(p)) return std::nullopt;
  }
  const float distance = (p - ray.origin).length();
  if (!std::isfinite(distance)) return std::nullopt;
  return RayNodeHit{p, distance};
}

// The translation of `transform.inverse()` for a linear part that is the
// identity bit for bit, bit for bit: the products the general inverse forms.
inline ecs::std_plugins::Vec3 moved_inverse_translation(ecs::std_plugins::Vec3 translation) {
  constexpr ecs::std_plugins::Mat3 identity{};
  return identity.mul(translation) * -1.0F;
}

// `transform.inverse()`, bit for bit, for `ray_node_hit`. A linear part
// that is the identity bit for bit (`identity_linear`) (+0 off the diagonal, as a node that
// only moves has) inverts to the identity itself: only the translation's
// products are formed, the same ones the general inverse forms.
// `identity_linear` compares the matrix's words where they lie, not a
// copy of it on the stack (the pointer index asks once for every node).
inline bool identity_linear(const ecs::std_plugins::Mat3& m) {
  static_assert(sizeof(ecs::std_plugins::Mat3) == 36 && std::endian::native == std::endian::little);
  constexpr uint64_t ONE_ZERO = 0x3F800000ULL;  // 1.0F, then +0
  const auto* bytes = reinterpret_cast<const unsigned char*>(&m);
  const auto word = [bytes](size_t at) {
    uint64_t w = 0;
    std::memcpy(&w, bytes + at, sizeof w);
    return w;
  };
  uint32_t last = 0;
  std::memcpy(&last, bytes + 32, sizeof last);
  return ((word(0) ^ ONE_ZERO) | word(8) | (word(16) ^ ONE_ZERO) | word(24)) == 0 && last == 0x3F800000U;
}
inline Affine3 node_inverse(const Affine3& transform) {
  if (!identity_linear(transform.matrix)) return transform.inverse();
  return {ecs::std_plugins::Mat3{}, moved_inverse_translation(transform.translation)};
}

// Whether every number of `a` is finite: no exponent is all ones. Two
// numbers a word; adding one to an exponent of all ones carries into the
// number's sign bit, and no other exponent does.
inline bool finite_affine(const Affine3& a) {
  constexpr uint64_t EXPONENTS = 0x7F8000007F800000ULL;
  constexpr uint64_t EXPONENT_ONES = 0x0080000000800000ULL;
  constexpr uint64_t SIGNS = 0x8000000080000000ULL;
  const auto w = std::bit_cast<std::array<uint64_t, 6>>(a);
  const auto carry = [](uint64_t x) { return (x & EXPONENTS) + EXPONENT_ONES; };
  return ((carry(w[0]) | carry(w[1]) | carry(w[2]) | carry(w[3]) | carry(w[4]) | carry(w[5])) & SIGNS) == 0;
}

// Whether any of the removal readers holds removals; each is read to its
// end.
template <class... Readers>
bool drain_removals(Readers&... readers) {
  const auto drain = [](auto& reader) {
    if (reader.is_empty()) return false;
    (void)reader.read();
    return true;
  };
  return (static_cast<int>(drain(readers)) | ...) != 0;
}

// The node's half size: (0.5, 0.5) for a unit plane, else half its visual size.
inline Vec2 node_half_size(const presentation::UiVisualSize& size, bool unit_plane) {
  if (unit_plane) return {0.5F, 0.5F};
  return {size.width * 0.5F, size.height * 0.5F};
}

// A parent chain longer than this is a cycle; the walk stops there.
inline constexpr uint32_t MAX_TREE_LEVEL = 1U << 16;

// The number of ancestors of `e`: `parent_of(entity)` gives the entity's
// parent, or nothing at a root.
template <class ParentOf>
uint32_t tree_level(ecs::Entity e, const ParentOf& parent_of) {
  uint32_t level = 0;
  for (std::optional<ecs::Entity> at = parent_of(e); at && level < MAX_TREE_LEVEL; at = parent_of(*at)) ++level;
  return level;
}

// The backend's memory: the pickable nodes prepared for ray casts (with
// their inverse transforms), rebuilt only when the laid-out scene changed.
struct PickingScratch {
  struct Node {
    ecs::Entity entity;
    Affine3 transform;
    Affine3 inverse;
    Vec2 half_size;
    float depth = 0.0F;
    uint32_t level = 0;
    clip::ComputedUiClips clips;
  };
  struct Hit {
    ecs::Entity entity;
    float distance;
    float depth;
    uint32_t level;
    ecs::std_plugins::Vec3 point;
  };
  bool built = false;
  std::vector<Node> nodes;
  std::vector<Hit> hits;
};

using PickableNodes =
    ecs::Query<ecs::Entity, const presentation::UiVisualSize&, const ecs::std_plugins::GlobalTransform&,
               const clip::ComputedUiClips&, ecs::Opt<const ComputedUiDepth&>, ecs::Has<UiUnitPlane3d>,
               ecs::Opt<const ecs::std_plugins::InheritedVisibility&>, ecs::With<Dimension>,
               ecs::Without<NoUiLayoutPicking>>;
using MovedNodes =
    ecs::Query<ecs::Entity, ecs::With<Dimension>,
               ecs::Or<ecs::Changed<presentation::UiVisualSize>, ecs::Changed<ecs::std_plugins::GlobalTransform>,
                       ecs::Changed<clip::ComputedUiClips>, ecs::Changed<ComputedUiDepth>,
                       ecs::Changed<ecs::std_plugins::InheritedVisibility>, ecs::Changed<NoUiLayoutPicking>,
                       ecs::Changed<UiUnitPlane3d>, ecs::Changed<ecs::ChildOf>>>;

struct PickingRemovals {
  ecs::RemovedComponents<Dimension> sizes;
  ecs::RemovedComponents<NoUiLayoutPicking> exclusions;
  ecs::RemovedComponents<UiUnitPlane3d> planes;
  ECS_PARAM_BUNDLE(sizes, exclusions, planes)
};

void ui_layout_picking_backend(
    ecs::Res<ecs::std_plugins::PointerLocations> pointers,
    ecs::Query<ecs::Entity, const ecs::std_plugins::Camera&, const ecs::std_plugins::GlobalTransform&> cameras,
    ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::PrimaryWindow>> primary, PickableNodes nodes,
    MovedNodes moved, PickingRemovals removed, ecs::Query<const ecs::ChildOf&> parents,
    ecs::MessageWriter<ecs::std_plugins::PointerHits> out, ecs::Local<PickingScratch> scratch);

}  // namespace vorla_framework::world::ui_layout::picking
