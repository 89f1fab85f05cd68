#include "reactive_render/extract/lighting.hpp"

#include <algorithm>
#include <cmath>

namespace reactive_render::extract {

namespace sp = ecs::std_plugins;
using plan::ExtractedLighting;
using plan::Vec4;

namespace {

constexpr float FOUR_PI = 12.566371f;

bool visible(const ecs::Maybe<const sp::ViewVisibility&>& v) { return !v || v->visible; }

// Linear colour times k, alpha included.
Vec4 scaled(sp::Color c, float k) {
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
  out.inverse_range_squared = 1.0f / (light.range * light.range);
  out.affects_lightmapped = light.affects_lightmapped_mesh_diffuse;
  return out;
}

}  // namespace

ExtractedLighting::Local spot_light_record(uint64_t entity, const sp::SpotLight& light,
                                           const sp::GlobalTransform& transform) {
  ExtractedLighting::Local out = point_record(entity, light, transform);
  const float outer = std::min(light.outer_angle, MAX_SPOT_OUTER_ANGLE);
  const float inner = std::min(light.inner_angle, outer);
  out.spot_direction = transform.affine.matrix.z_axis.normalized() * -1.0f;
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
    suns.push_back({e.bits(),
                    {transform.affine.matrix.z_axis.normalized(), scaled(light.color, light.illuminance),
                     light.affects_lightmapped_mesh_diffuse}});
  }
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
  std::sort(local.begin(), local.end(), [](const auto& a, const auto& b) { return a.entity < b.entity; });

  const sp::AmbientLight settings = *ambient ? (*ambient)->get() : sp::AmbientLight{};
  const Vec4 ambient_color = scaled(settings.color, settings.brightness);
  const bool ambient_flag = settings.affects_lightmapped_meshes;

  const ExtractedLighting& stored = lighting.get();
  const bool same_local = stored.local_lights && *stored.local_lights == local;
  if (same_local && stored.ambient == ambient_color && stored.ambient_affects_lightmapped == ambient_flag &&
      stored.directional_lights == directional_lights) {  // floats by value: NaN never equal
    return;  // no write access: the resource stays unmarked
  }
  ExtractedLighting& out = *lighting;
  out.ambient = ambient_color;
  out.ambient_affects_lightmapped = ambient_flag;
  out.directional_lights = std::move(directional_lights);
  out.local_lights = std::make_shared<const std::vector<ExtractedLighting::Local>>(std::move(local));
  if (!same_local) ++out.local_light_revision;
  ++out.revision;
}

void extract_local_shadows() {}
void extract_directional_shadows() {}

}  // namespace reactive_render::extract
