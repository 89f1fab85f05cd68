/*
 * Works out, for each shadowed light, which meshes may cast into its shadow maps, and for
 * directional lights also the matrices of each cascade. Once per update the visible meshes are
 * reduced to world-space bounding spheres, and each light then tests those spheres against its own
 * volume: cascade boxes per active camera, six cube faces, or a cone. Local bounds are cached per
 * mesh asset between updates and dropped on asset events. Results are built anew and written back
 * only when they differ from the stored ones.
 */
#include "ecs/std_plugins/shadow_views.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <variant>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/visibility.hpp"

namespace ecs::std_plugins {

namespace {

struct Sphere {
  Vec3 centre;
  float radius = 0;
};

// An orthonormal rotation from the light's Z axis (towards the light) and
// its Y axis; nullopt when they are degenerate.
std::optional<Mat3> light_rotation(const GlobalTransform& light) {
  const Vec3 z = light.affine.matrix.z_axis.normalized();
  // The cross product drops any part of Y that lies along Z, so the basis is orthonormal even for
  // a scaled matrix. With Y parallel to Z it is zero, which the next check rejects.
  const Vec3 x = light.affine.matrix.y_axis.cross(z).normalized();
  if (z == Vec3{} || x == Vec3{} || !z.is_finite() || !x.is_finite()) return std::nullopt;
  return Mat3{x, z.cross(x), z};
}

// The eight view-space corners of the camera's volume between depths
// `near` and `far` (positive distances in front of the camera).
std::optional<std::array<Vec3, 8>> slice_corners(const Projection& projection, float near, float far) {
  std::array<Vec3, 8> out;
  size_t n = 0;
  for (float d : {near, far}) {
    float l = 0, r = 0, b = 0, t = 0;
    if (const auto* p = std::get_if<PerspectiveProjection>(&projection.value)) {
      // The field of view is vertical: at depth 2 with a 90 degree angle, t is 2, and an aspect
      // ratio of 1.5 makes r 3.
      t = d * std::tan(p->fov * 0.5f);
      b = -t;
      r = t * p->aspect_ratio;
      l = -r;
    } else {
      const auto& area = std::get<OrthographicProjection>(projection.value).area;
      // An orthographic volume has the same rectangle at both depths.
      l = area[0], b = area[1], r = area[2], t = area[3];
    }
    for (float x : {l, r}) {
      // The camera looks along its negative Z axis, so a positive distance becomes a negative z.
      for (float y : {b, t}) out[n++] = Vec3{x, y, -d};
    }
  }
  for (const Vec3& c : out) {
    if (!c.is_finite()) return std::nullopt;
  }
  return out;
}

// For a scale of (1, 3, 2) this gives 3, so a radius multiplied by it still covers an unevenly
// scaled mesh.
float largest_scale(const Mat3& m) {
  return std::max({m.x_axis.length(), m.y_axis.length(), m.z_axis.length()});
}

// The sphere surrounds the bounding box, so it can be larger than the tightest one: a box from (0,
// 0, 0) to (2, 2, 1) has a diagonal of 3 and gives radius 1.5. Positions that are absent, empty or
// not three floats give nullopt.
std::optional<Sphere> mesh_bounds(const Mesh& mesh) {
  const auto* positions = mesh.attribute(mesh_attribute::POSITION);
  if (positions == nullptr) return std::nullopt;
  const auto* values = std::get_if<std::vector<std::array<float, 3>>>(&positions->values);
  if (values == nullptr || values->empty()) return std::nullopt;
  Vec3 lo{(*values)[0][0], (*values)[0][1], (*values)[0][2]}, hi = lo;
  for (const auto& p : *values) {
    lo = {std::min(lo.x, p[0]), std::min(lo.y, p[1]), std::min(lo.z, p[2])};
    hi = {std::max(hi.x, p[0]), std::max(hi.y, p[1]), std::max(hi.z, p[2])};
  }
  return Sphere{(lo + hi) * 0.5f, (hi - lo).length() * 0.5f};
}

// Cube faces: view direction and up, in face order.
constexpr std::array<std::pair<Vec3, Vec3>, 6> CUBE_FACES = {{
    {{1, 0, 0}, {0, 1, 0}},
    {{-1, 0, 0}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {0, 0, -1}},
    {{0, 0, -1}, {0, 1, 0}},
    {{0, 0, 1}, {0, 1, 0}},
}};

// Measures to the nearest point of the sphere, so a caster centred beyond the range still counts
// when its edge reaches in.
bool in_range(const Sphere& s, Vec3 apex, float range) { return (s.centre - apex).length() - s.radius <= range; }

// A face sees a 90 degree pyramid whose four side planes pass through the light. A sphere is
// rejected only when it lies wholly outside one plane, so one on a shared edge is listed for
// several faces. For face 0, an offset of (0, 5, 0) with radius 1 is about -3.54 from the upper
// plane, below -1, and fails.
bool touches_face(const Sphere& s, Vec3 apex, size_t face) {
  const auto& [d, up] = CUBE_FACES[face];
  const Vec3 right = up.cross(d);
  const Vec3 p = s.centre - apex;
  constexpr float INV_SQRT_2 = 0.70710678f;
  for (const Vec3& side : {right, right * -1.0f, up, up * -1.0f}) {
    if ((d + side).dot(p) * INV_SQRT_2 < -s.radius) return false;
  }
  return true;
}

// Widens the cone by the angle the sphere covers as seen from the apex, then compares it with the
// angle to the centre. At distance 10 a radius of 5 adds 30 degrees, so a 45 degree cone accepts
// centres up to 75 degrees off its axis.
bool touches_cone(const Sphere& s, Vec3 apex, Vec3 axis, float outer) {
  const Vec3 v = s.centre - apex;
  const float distance = v.length();
  // An apex inside the sphere always touches; this also keeps a zero distance out of the divisions
  // below.
  if (distance <= s.radius) return true;
  // Rounding can push the quotient just past 1, where acos would return NaN.
  const float cos_angle = std::clamp(v.dot(axis) / distance, -1.0f, 1.0f);
  const float widened = std::min(outer + std::asin(std::min(s.radius / distance, 1.0f)), std::numbers::pi_v<float>);
  return std::acos(cos_angle) <= widened;
}

struct Caster {
  Entity entity;
  Sphere sphere;
};

using MeshQuery =
    Query<Entity, const Mesh3d&, const GlobalTransform&, Opt<const ViewVisibility&>, Without<NotShadowCaster>>;

// Turns the query's meshes into world-space spheres, filling the bounds cache on the way. A mesh
// that has no visibility component is kept.
std::vector<Caster> collect_casters(MeshQuery& meshes, const Assets<Mesh>* assets,
                                    std::map<AssetId<Mesh>, std::optional<Sphere>>& bounds) {
  std::vector<Caster> out;
  if (assets == nullptr) return out;
  for (auto [e, mesh, transform, visibility] : meshes) {
    if (visibility && !visibility->visible) continue;
    const AssetId<Mesh> id = mesh.mesh.id();
    auto it = bounds.find(id);
    if (it == bounds.end()) {
      const Mesh* m = assets->get(id);
      if (m == nullptr) continue;  // not loaded yet: not cached either
      // A mesh without usable positions is cached as nullopt, so it is not examined again until an
      // asset event erases its entry.
      it = bounds.emplace(id, mesh_bounds(*m)).first;
    }
    if (!it->second) continue;
    const Sphere world{transform.transform_point(it->second->centre),
                       it->second->radius * largest_scale(transform.affine.matrix)};
    if (world.centre.is_finite() && std::isfinite(world.radius)) out.push_back({e, world});
  }
  // A fixed order keeps the lists built from this one comparable between updates; the same casters
  // in another order would look like a change.
  std::sort(out.begin(), out.end(), [](const Caster& a, const Caster& b) { return a.entity < b.entity; });
  return out;
}

struct CameraView {
  Entity entity;
  const Projection* projection;
  const GlobalTransform* transform;
};

void update_shadow_views(
    Query<const DirectionalLight&, const CascadeShadowConfig&, const GlobalTransform&, Mut<Cascades>,
          Mut<CascadesVisibleEntities>>
        directional,
    Query<const PointLight&, const GlobalTransform&, Mut<CubemapVisibleEntities>> points,
    Query<const SpotLight&, const GlobalTransform&, Mut<VisibleMeshEntities>> spots,
    Query<Entity, const Camera&, const Projection&, const GlobalTransform&, With<Camera3d>> cameras, MeshQuery meshes,
    Option<Res<Assets<Mesh>>> assets, Option<Res<DirectionalLightShadowMap>> map,
    MessageReader<AssetEvent<Mesh>> mesh_events, Local<std::map<AssetId<Mesh>, std::optional<Sphere>>> bounds) {
  // Must come before the casters are collected, or a modified mesh would keep its old bounds for
  // this update. It runs even when no light casts shadows, so the cache does not go stale
  // meanwhile.
  mesh_events.for_each([&](const AssetEvent<Mesh>& event) { bounds->erase(event.id); });
  bool any_shadowed = false;
  for (auto [light, config, transform, cascades, visible] : directional) any_shadowed |= light.shadows_enabled;
  for (auto [light, transform, visible] : points) any_shadowed |= light.shadows_enabled;
  for (auto [light, transform, visible] : spots) any_shadowed |= light.shadows_enabled;
  // Without a shadowed light the meshes are not even looked at.
  const std::vector<Caster> casters =
      any_shadowed ? collect_casters(meshes, assets ? &(*assets).get() : nullptr, *bounds) : std::vector<Caster>{};
  // Without the resource, the default-constructed map's size applies.
  const uint32_t map_size = map ? (*map).get().size : DirectionalLightShadowMap{}.size;

  std::vector<CameraView> views;
  for (auto [e, camera, projection, transform] : cameras) {
    if (camera.is_active) views.push_back({e, &projection, &transform});
  }

  directional.for_each([&](const DirectionalLight& light, const CascadeShadowConfig& config,
                           const GlobalTransform& transform, Mut<Cascades> cascades,
                           Mut<CascadesVisibleEntities> visible) {
    // Both start empty, so a light whose shadows are switched off has its earlier cascades and
    // lists cleared by the comparison at the end.
    Cascades next;
    CascadesVisibleEntities seen;
    if (light.shadows_enabled) {
      for (const CameraView& view : views) {
        auto list = compute_cascades(config, *view.projection, *view.transform, transform, map_size);
        // Creates the camera's entry even if no cascade follows. The lists are pushed in cascade
        // order, so index i here belongs to cascade i of the same camera.
        auto& lists = seen.entities[view.entity];
        for (const Cascades::Cascade& cascade : list) {
          const Mat4 cascade_from_world = cascade.world_from_cascade.inverse();
          // Recovers the half width of the cascade's square, since its texel size is the full
          // width divided by the map size.
          const float r = cascade.texel_size * static_cast<float>(map_size) * 0.5f;
          std::vector<Entity> inside;
          for (const Caster& c : casters) {
            const Vec3 p = cascade_from_world.project_point(c.sphere.centre);
            const float reach = r + c.sphere.radius;
            // Depth is bounded only on the side away from the light, at -2r. Casters between the
            // light and the box have a larger z and must stay, because their shadows fall into it.
            if (std::fabs(p.x) <= reach && std::fabs(p.y) <= reach && p.z >= -2.0f * r - c.sphere.radius) {
              inside.push_back(c.entity);
            }
          }
          lists.push_back(std::move(inside));
        }
        next.cascades.emplace(view.entity, std::move(list));
      }
    }
    // An equal result is not assigned, so the stored component is left alone when nothing moved.
    if (!(cascades.get() == next)) *cascades = std::move(next);
    if (!(visible.get() == seen)) *visible = std::move(seen);
  });

  points.for_each([&](const PointLight& light, const GlobalTransform& transform, Mut<CubemapVisibleEntities> out) {
    CubemapVisibleEntities next;
    if (light.shadows_enabled) {
      const Vec3 apex = transform.translation();
      for (const Caster& c : casters) {
        if (!in_range(c.sphere, apex, light.range)) continue;
        for (size_t face = 0; face < 6; ++face) {
          // No break here: one caster may belong to several faces.
          if (touches_face(c.sphere, apex, face)) next.faces[face].push_back(c.entity);
        }
      }
    }
    if (!(out.get() == next)) *out = std::move(next);
  });

  spots.for_each([&](const SpotLight& light, const GlobalTransform& transform, Mut<VisibleMeshEntities> out) {
    VisibleMeshEntities next;
    if (light.shadows_enabled) {
      const Vec3 apex = transform.translation();
      // The light shines along its negative Z axis, while touches_cone expects the direction of
      // the beam.
      const Vec3 axis = transform.affine.matrix.z_axis.normalized() * -1.0f;
      for (const Caster& c : casters) {
        if (in_range(c.sphere, apex, light.range) && touches_cone(c.sphere, apex, axis, light.outer_angle)) {
          next.entities.push_back(c.entity);
        }
      }
    }
    if (!(out.get() == next)) *out = std::move(next);
  });
}

}  // namespace

// Encloses each depth slice of the camera's volume in a sphere and fits a square light-space box
// around it. A sphere keeps its size when the camera merely turns or moves, so the texel size
// stays steady too. The result is all or nothing: one slice that cannot be used discards the
// cascades already built.
std::vector<Cascades::Cascade> compute_cascades(const CascadeShadowConfig& config, const Projection& projection,
                                                const GlobalTransform& camera, const GlobalTransform& light,
                                                uint32_t map_size) {
  std::vector<Cascades::Cascade> out;
  const auto rotation = light_rotation(light);
  // The box size divides by the map size less 2, which must be positive.
  if (!rotation || map_size < 3) return out;
  const float size = static_cast<float>(map_size);
  const Mat3 light_from_world = rotation->inverse();
  float start = config.minimum_distance;
  for (float bound : config.bounds) {
    const auto corners = slice_corners(projection, start, bound);
    // The next slice begins before this one ends: a bound of 10 with an overlap of 0.2 starts it
    // at 8.
    start = (1.0f - config.overlap_proportion) * bound;
    if (!corners) return {};
    Vec3 centre;
    std::array<Vec3, 8> world;
    for (size_t i = 0; i < 8; ++i) {
      world[i] = camera.transform_point((*corners)[i]);
      centre = centre + world[i] * 0.125f;
    }
    float radius = 0;
    for (const Vec3& c : world) radius = std::max(radius, (c - centre).length());
    // A NaN length never wins in the std::max above, so a NaN centre leaves the radius at 0 and is
    // caught here as well.
    if (!(radius > 0) || !std::isfinite(radius)) return {};
    // The square is one texel wider than the sphere on each side, so that
    // snapping its centre never uncovers the sphere's edge.
    const float half = radius * size / (size - 2.0f);
    // For example, radius 8 and map size 10 give a half width of 10 and a texel of 2, which leaves
    // exactly one texel of margin.
    const float texel = 2.0f * half / size;
    // Only a rotation is applied, so the snapping grid is anchored at the world origin and does
    // not slide with the camera. With a texel of 2, a coordinate of 5.3 snaps to 4.
    Vec3 local = light_from_world.mul(centre);
    local.x = std::floor(local.x / texel) * texel;
    local.y = std::floor(local.y / texel) * texel;
    local.z += half;  // the cascade's origin sits on the light side
    const Affine3 world_from_cascade{*rotation, rotation->mul(local)};
    Mat4 clip_from_cascade;
    // Depth is reversed: z = 0 on the light side maps to 1 and z = -2 * half maps to 0.
    clip_from_cascade.cols = {Vec4{1 / half, 0, 0, 0}, Vec4{0, 1 / half, 0, 0}, Vec4{0, 0, 0.5f / half, 0},
                              Vec4{0, 0, 1, 1}};
    out.push_back({world_from_cascade.to_mat4(), clip_from_cascade.mul(world_from_cascade.inverse().to_mat4()),
                   texel});
  }
  return out;
}

void ShadowViewsPlugin::build(App& app) {
  init_asset<Mesh>(app);
  // The system reads the camera projections and the view visibility, so it has to run after the
  // sets that update them.
  app.configure_sets(PostUpdate, Configs(ShadowViewSystems::Update)
                                     .after(CameraSystems::Frustum)
                                     .after(VisibilitySystems::CheckVisibility));
  app.add_systems(PostUpdate, system<&update_shadow_views>().in_set(ShadowViewSystems::Update));
}

}  // namespace ecs::std_plugins
