/*
 * Gathers lights and their shadow views into three resources, each with its own revision. Every
 * system builds its result in local vectors, sorts by entity bits so that query order has no
 * effect, compares with the stored value, and takes write access only on a difference. Shadow
 * views name their light by index, so extract_local_shadows needs the list that extract_lighting
 * has stored, and the directional system repeats that system's visibility test, order and cap to
 * number its lights the same way.
 */
#include "reactive_render/extract/lighting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reactive_render::extract {

namespace sp = ecs::std_plugins;
using plan::ExtractedLighting;
using plan::Vec3;
using plan::Vec4;

namespace {

// Solid angle of a full sphere, used to spread a light's total output evenly over all directions.
constexpr float FOUR_PI = 12.566371f;

// A light without a visibility component counts as visible.
bool visible(const ecs::Maybe<const sp::ViewVisibility&>& v) { return !v || v->visible; }

// Linear colour times k, alpha included.
Vec4 scaled(sp::Color c, float k) {
  // The conversion comes first because scaling by intensity is only proportional on linear values.
  const sp::Color l = c.to_linear();
  return Vec4{l.r * k, l.g * k, l.b * k, l.a * k};
}

template <class Light>
ExtractedLighting::Local point_record(uint64_t entity, const Light& light, const sp::GlobalTransform& transform) {
  ExtractedLighting::Local out;
  out.entity = entity;
  out.color = scaled(light.color, light.intensity / FOUR_PI);
  out.position = transform.translation();
  out.radius = light.radius;
  // Stored inverted and squared so that it can be multiplied with a squared distance; a range of
  // 20 gives 0.0025.
  out.inverse_range_squared = 1.0f / (light.range * light.range);
  out.affects_lightmapped = light.affects_lightmapped_mesh_diffuse;
  return out;
}

}  // namespace

// Stores the cone as a scale and an offset, so that cos(angle) * scale + offset is 0 at the outer
// edge and 1 at the inner one. With an inner angle of 0 and an uncapped outer angle of 60 degrees
// the cosines are 1 and 0.5, giving scale 2 and offset -1.
ExtractedLighting::Local spot_light_record(uint64_t entity, const sp::SpotLight& light,
                                           const sp::GlobalTransform& transform) {
  ExtractedLighting::Local out = point_record(entity, light, transform);
  const float outer = std::min(light.outer_angle, MAX_SPOT_OUTER_ANGLE);
  // Limited to the capped outer angle, not the raw one, so the cosine difference below cannot turn
  // negative.
  const float inner = std::min(light.inner_angle, outer);
  out.spot_direction = transform.affine.matrix.z_axis.normalized() * -1.0f;
  // The floor keeps the scale at 10000 or less when both angles are equal, where the division
  // would otherwise be by zero.
  out.spot_scale = 1.0f / std::max(std::cos(inner) - std::cos(outer), 0.0001f);
  out.spot_offset = -std::cos(outer) * out.spot_scale;
  return out;
}

void extract_lighting(ecs::Extract<ecs::Option<ecs::Res<sp::AmbientLight>>> ambient,
                      ecs::Extract<LightQuery<sp::DirectionalLight>> directional,
                      ecs::Extract<LightQuery<sp::PointLight>> point, ecs::Extract<LightQuery<sp::SpotLight>> spot,
                      ecs::ResMut<ExtractedLighting> lighting) {
  std::vector<std::pair<uint64_t, ExtractedLighting::Directional>> suns;
  for (auto [e, light, transform, visibility] : *directional) {
    if (!visible(visibility)) continue;
    // Stores the local +Z axis as it is, while spot_direction holds the negated axis; the two
    // point opposite ways for the same transform.
    suns.push_back({e.bits(),
                    {transform.affine.matrix.z_axis.normalized(), scaled(light.color, light.illuminance),
                     light.affects_lightmapped_mesh_diffuse}});
  }
  // Sorting before the cap makes the same lights survive it whatever order the query yields.
  std::sort(suns.begin(), suns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ExtractedLighting::Directional> directional_lights;
  for (size_t i = 0; i < suns.size() && i < ExtractedLighting::MAX_DIRECTIONAL; ++i) {
    directional_lights.push_back(suns[i].second);
  }

  std::vector<ExtractedLighting::Local> local;
  for (auto [e, light, transform, visibility] : *point) {
    if (visible(visibility)) local.push_back(point_record(e.bits(), light, transform));
  }
  for (auto [e, light, transform, visibility] : *spot) {
    if (visible(visibility)) local.push_back(spot_light_record(e.bits(), light, transform));
  }
  // Point and spot lights share one order. Positions in this list are what light_index in the
  // shadow views refers to.
  std::sort(local.begin(), local.end(), [](const auto& a, const auto& b) { return a.entity < b.entity; });

  // Without the resource, the type's default settings stand in.
  const sp::AmbientLight settings = *ambient ? (*ambient)->get() : sp::AmbientLight{};
  const Vec4 ambient_color = scaled(settings.color, settings.brightness);
  const bool ambient_flag = settings.affects_lightmapped_meshes;

  const ExtractedLighting& stored = lighting.get();
  // The pointer is null until the first run, which therefore always writes, even for an empty
  // list. extract_local_shadows relies on this when it dereferences the pointer.
  const bool same_local = stored.local_lights && *stored.local_lights == local;
  if (same_local && stored.ambient == ambient_color && stored.ambient_affects_lightmapped == ambient_flag &&
      stored.directional_lights == directional_lights) {  // floats by value: NaN never equal
    return;  // no write access: the resource stays unmarked
  }
  ExtractedLighting& out = *lighting;
  out.ambient = ambient_color;
  out.ambient_affects_lightmapped = ambient_flag;
  out.directional_lights = std::move(directional_lights);
  // A new vector is stored even when only the ambient or directional part changed, so the local
  // revision, not the pointer, tells whether the list differs. Holders of the old pointer keep
  // their list intact.
  out.local_lights = std::make_shared<const std::vector<ExtractedLighting::Local>>(std::move(local));
  // same_local had to be computed before the writes, since stored refers to the same resource as
  // out.
  if (!same_local) ++out.local_light_revision;
  ++out.revision;
}

namespace {

// Infinite reverse-depth perspective, aspect 1.
plan::Mat4 projection(float f, float near) {
  // Clip z is near and clip w is the distance in front of the viewer, so depth is near / distance:
  // 1 at the near plane, 0.1 at ten times that distance, and towards 0 far away. The factor f is
  // the cotangent of the half opening angle.
  plan::Mat4 m;
  m.cols = {Vec4{f, 0, 0, 0}, Vec4{0, f, 0, 0}, Vec4{0, 0, 0, -1}, Vec4{0, 0, near, 0}};
  return m;
}

// The inverse takes world to view space, then the projection takes view to clip space.
plan::Mat4 clip_from(const plan::Mat4& p, const sp::Affine3& world_from_view) {
  return p.mul(world_from_view.inverse().to_mat4());
}

// Maps entities to their render twins and leaves out those without one. Sorting and removing
// repeats makes lists with the same members compare equal, which the change tests below depend on.
std::vector<uint64_t> twins_of(const std::vector<ecs::Entity>& entities,
                               ecs::Query<const ecs::RenderEntity&>& twins) {
  std::vector<uint64_t> out;
  for (ecs::Entity e : entities) {
    if (auto twin = twins.get(e)) out.push_back(twin->id.bits());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Clamps because a plain cast would wrap: 4294967296 would become 0.
uint32_t saturated(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Diagonal of a unit texel, so the normal bias covers a texel's longest extent.
constexpr float SQRT_2 = 1.4142135f;

}  // namespace

// Six views of 90 degrees each, since a factor of 1 means a half angle of 45 degrees. The index
// into FACES also selects the caster list in extract_local_shadows, so this order must match the
// order of those lists.
std::array<plan::Mat4, 6> point_shadow_face_matrices(plan::Vec3 position, float near) {
  static constexpr std::array<std::pair<Vec3, Vec3>, 6> FACES = {{
      {{1, 0, 0}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 1}},
      {{0, -1, 0}, {0, 0, -1}},
      {{0, 0, -1}, {0, 1, 0}},
      {{0, 0, 1}, {0, 1, 0}},
  }};
  std::array<plan::Mat4, 6> out;
  for (size_t i = 0; i < 6; ++i) {
    const auto& [direction, up] = FACES[i];
    // View space looks along -Z, so the third basis column is the reversed view direction.
    const Vec3 back = direction * -1.0f;
    // No row pairs a direction with a parallel up vector, so the cross product is never zero. For
    // the first face, back is (-1, 0, 0), right becomes (0, 0, 1) and true_up is (0, 1, 0) again.
    const Vec3 right = up.cross(back).normalized();
    const Vec3 true_up = back.cross(right);
    out[i] = clip_from(projection(1, near), sp::Affine3{sp::Mat3{right, true_up, back}, position});
  }
  return out;
}

// Uses only the light's Z axis and position, so rolling the light about its own axis leaves the
// matrix unchanged.
plan::Mat4 spot_shadow_matrix(const sp::GlobalTransform& transform, float outer_angle, float near) {
  const float outer = std::min(outer_angle, MAX_SPOT_OUTER_ANGLE);
  const float half = (2.0f * outer) * 0.5f;
  // Cotangent of the capped outer angle; 45 degrees gives 1, the same opening as a point light
  // face.
  const float f = std::cos(half) / std::sin(half);
  // Orthonormal basis around n (Duff et al. 2017), branch-free in the sign.
  const Vec3 n = transform.affine.matrix.z_axis.normalized();
  const float sign = std::signbit(n.z) ? -1.0f : 1.0f;
  // Taking the sign from n.z keeps the magnitude of sign + n.z at 1 or more, so this never divides
  // by zero.
  const float a = -1.0f / (sign + n.z);
  const float b = n.x * n.y * a;
  // For n = (0, 0, 1), a is -0.5 and b is 0, which gives x = (1, 0, 0) and y = (0, 1, 0).
  const Vec3 x{1 + sign * n.x * n.x * a, sign * b, -sign * n.x};
  const Vec3 y{b, sign + n.y * n.y * a, -n.y};
  return clip_from(projection(f, near), sp::Affine3{sp::Mat3{x, y, n}, transform.translation()});
}

void extract_local_shadows(ecs::Extract<ecs::Option<ecs::Res<sp::PointLightShadowMap>>> point_map,
                           ecs::Extract<ecs::Option<ecs::Res<sp::DirectionalLightShadowMap>>> directional_map,
                           ecs::Res<ExtractedLighting> lighting, ecs::Extract<PointShadowQuery> points,
                           ecs::Extract<SpotShadowQuery> spots,
                           ecs::Extract<ecs::Query<const ecs::RenderEntity&>> twins,
                           ecs::ResMut<plan::ExtractedLocalShadows> out) {
  const uint32_t point_size = saturated(*point_map ? (*point_map)->get().size : sp::PointLightShadowMap{}.size);
  // Spot maps take their size from the directional setting, not from the point light one.
  const uint32_t spot_size =
      saturated(*directional_map ? (*directional_map)->get().size : sp::DirectionalLightShadowMap{}.size);
  // Width of one texel at distance 1, where a 90 degree face spans 2 units; a size of 1024 gives
  // about 0.00195.
  const float texel = 2.0f / static_cast<float>(point_size);
  std::vector<plan::ExtractedLocalShadows::View> views;
  // Needs a stored list, so extract_lighting must have run at least once before.
  const auto& local = *lighting->local_lights;
  for (uint32_t index = 0; index < local.size(); ++index) {
    const ecs::Entity light = ecs::Entity::from_bits(local[index].entity);
    if (auto point = points->get(light)) {
      auto& [p, transform, visible, visibility] = *point;
      // Skipped lights still advance index, so light_index stays a position in the full light
      // list.
      if (!p.shadows_enabled || (visibility && !visibility->visible)) continue;
      const auto matrices = point_shadow_face_matrices(transform.translation(), p.shadow_map_near_z);
      for (uint32_t face = 0; face < 6; ++face) {
        plan::ExtractedLocalShadows::View v;
        v.clip_from_world = matrices[face];
        // A light without caster lists still gets its views, with no casters in them.
        v.casters = visible ? twins_of(visible->faces[face], *twins) : std::vector<uint64_t>{};
        v.light_index = index;
        v.parameters = {p.shadow_depth_bias, p.shadow_normal_bias * texel * SQRT_2, p.shadow_map_near_z};
        v.face = face;
        views.push_back(std::move(v));
      }
    } else if (auto spot = spots->get(light)) {
      auto& [s, transform, visible, visibility] = *spot;
      if (!s.shadows_enabled || (visibility && !visibility->visible)) continue;
      // The same cap as in spot_shadow_matrix, so that the bias fits the frustum really used; the
      // tangent grows without bound towards 90 degrees.
      const float outer = std::min(s.outer_angle, MAX_SPOT_OUTER_ANGLE);
      plan::ExtractedLocalShadows::View v;
      v.clip_from_world = spot_shadow_matrix(transform, s.outer_angle, s.shadow_map_near_z);
      v.casters = visible ? twins_of(visible->entities, *twins) : std::vector<uint64_t>{};
      v.light_index = index;
      // The two tangents add up to the frustum's width at distance 1, and dividing by the map size
      // gives one texel. At 45 degrees this is 2 / size, as for a point light face.
      v.parameters = {s.shadow_depth_bias,
                      ((std::tan(outer) + std::tan(outer)) / static_cast<float>(spot_size)) * s.shadow_normal_bias *
                          SQRT_2,
                      s.shadow_map_near_z};
      v.spot = true;
      views.push_back(std::move(v));
    }
  }
  const plan::ExtractedLocalShadows& stored = out.get();
  if (stored.point_map_size == point_size && stored.spot_map_size == spot_size && stored.views == views) return;
  plan::ExtractedLocalShadows& w = *out;
  w.views = std::move(views);
  w.point_map_size = point_size;
  w.spot_map_size = spot_size;
  ++w.revision;
}

void extract_directional_shadows(ecs::Extract<ecs::Option<ecs::Res<sp::DirectionalLightShadowMap>>> map,
                                 ecs::Extract<DirectionalShadowQuery> lights,
                                 ecs::Extract<ecs::Query<const ecs::RenderEntity&>> camera_twins,
                                 ecs::Extract<ecs::Query<const ecs::RenderEntity&>> mesh_twins,
                                 ecs::ResMut<plan::ExtractedDirectionalShadows> out) {
  using Shadows = plan::ExtractedDirectionalShadows;
  constexpr size_t MAX_CASCADES = 4;
  // Borrowed pointers to the queried components, used only during this call.
  struct Light {
    ecs::Entity entity;
    const sp::DirectionalLight* light;
    const sp::CascadeShadowConfig* config;
    const sp::Cascades* cascades;
    const sp::CascadesVisibleEntities* visible;
  };
  std::vector<Light> taking_part;
  for (auto [e, light, config, cascades, visible, visibility] : *lights) {
    if (!visibility || visibility->visible) taking_part.push_back({e, &light, &config, &cascades, &visible});
  }
  std::sort(taking_part.begin(), taking_part.end(),
            [](const Light& a, const Light& b) { return a.entity.bits() < b.entity.bits(); });
  // Lights with shadows disabled are still in the list at this point, because they take up places
  // in the directional light list too.
  if (taking_part.size() > ExtractedLighting::MAX_DIRECTIONAL) taking_part.resize(ExtractedLighting::MAX_DIRECTIONAL);

  std::vector<Shadows::Record> records;
  for (uint32_t index = 0; index < taking_part.size(); ++index) {
    const Light& l = taking_part[index];
    // Skipped here instead of in the gathering loop, so that index keeps counting this light.
    if (!l.light->shadows_enabled) continue;
    // The map is ordered by camera entity.
    for (const auto& [camera, list] : l.cascades->cascades) {
      const auto twin = camera_twins->get(camera);
      // A camera without a render twin has no view to attach a record to.
      if (!twin) continue;
      const auto seen = l.visible->entities.find(camera);
      Shadows::Record record;
      for (size_t i = 0; i < list.size() && i < MAX_CASCADES; ++i) {
        Shadows::Cascade c;
        c.clip_from_world = list[i].clip_from_world;
        c.texel_size = list[i].texel_size;
        // A cascade without a bound reaches as far as a float allows: with 3 bounds and 4
        // cascades, the fourth gets the largest float.
        c.far_bound = i < l.config->bounds.size() ? l.config->bounds[i] : std::numeric_limits<float>::max();
        // Without a caster list the cascade is still recorded, empty, so later cascades keep their
        // positions.
        if (seen != l.visible->entities.end() && i < seen->second.size()) {
          c.casters = twins_of(seen->second[i], *mesh_twins);
        }
        record.cascades.push_back(std::move(c));
      }
      record.view = twin->id.bits();
      record.light = index;
      record.depth_bias = l.light->shadow_depth_bias;
      // Not multiplied by a texel size, unlike the local lights, because each cascade carries its
      // own.
      record.normal_bias = l.light->shadow_normal_bias * SQRT_2;
      record.cascade_overlap = l.config->overlap_proportion;
      records.push_back(std::move(record));
    }
  }
  // Cascades are visited by camera within each light; this regroups the records so that those of
  // one view lie together, in light order.
  std::sort(records.begin(), records.end(), [](const Shadows::Record& a, const Shadows::Record& b) {
    return a.view != b.view ? a.view < b.view : a.light < b.light;
  });
  const uint32_t map_size = saturated(*map ? (*map)->get().size : sp::DirectionalLightShadowMap{}.size);
  const Shadows& stored = out.get();
  if (stored.map_size == map_size && stored.records == records) return;  // floats by value: NaN never equal
  Shadows& w = *out;
  w.records = std::move(records);
  w.map_size = map_size;
  ++w.revision;
}

}  // namespace reactive_render::extract
