#include "reactive_render/gpu/view_records.hpp"

#include <algorithm>
#include <cmath>

namespace reactive_render::gpu {

namespace {

F32x4 f4(ecs::std_plugins::Vec4 v) { return {v.x, v.y, v.z, v.w}; }

std::array<F32x4, 4> columns(const ecs::std_plugins::Mat4& m) {
  return {f4(m.cols[0]), f4(m.cols[1]), f4(m.cols[2]), f4(m.cols[3])};
}

uint32_t snorm16(float v) {
  const float clamped = std::clamp(v, -1.0f, 1.0f);
  const auto q = static_cast<int16_t>(std::lround(clamped * 32767.0f));
  return static_cast<uint16_t>(q);
}

}  // namespace

ViewUniform pack_view_uniform(const plan::PreparedViewUniform& view) {
  ViewUniform out;
  out.clip_from_world = columns(view.clip_from_world);
  out.camera_world_position = {view.camera_world_position.x, view.camera_world_position.y,
                               view.camera_world_position.z, 1.0f};
  out.view_from_world_z = f4(view.view_from_world_z);
  out.viewport = {static_cast<float>(view.viewport_origin.x), static_cast<float>(view.viewport_origin.y),
                  view.viewport_size ? static_cast<float>(view.viewport_size->x) : 0.0f,
                  view.viewport_size ? static_cast<float>(view.viewport_size->y) : 0.0f};
  if (view.skybox) {
    const auto& q = view.skybox->rotation;
    out.skybox_rotation = {q.x, q.y, q.z, q.w};
    out.skybox_brightness = view.skybox->brightness;
  }
  out.world_from_clip = columns(view.clip_from_world.inverse());
  return out;
}

uint32_t pack_snorm16x2(float a, float b) { return snorm16(a) | (snorm16(b) << 16); }

LightingUniform pack_lighting_uniform(const plan::PreparedViewLighting& lighting,
                                      std::span<const plan::DirectionalShadowPass> cascades, ecs::Entity view,
                                      uint64_t frame_count) {
  LightingUniform out;
  out.ambient = f4(lighting.ambient);
  out.ambient[3] = lighting.ambient_affects_lightmapped != 0 ? 1.0f : 0.0f;
  out.camera_world_position = {lighting.camera_world_position.x, lighting.camera_world_position.y,
                               lighting.camera_world_position.z, 1.0f};
  out.exposure = lighting.exposure;
  const size_t count = std::min<size_t>(lighting.directional_lights.size(), out.directionals.size());
  out.directional_count = static_cast<uint32_t>(lighting.directional_lights.size());
  out.local_light_count = lighting.local_light_count;
  out.shadow_filter_and_frame = lighting.shadow_filtering + 4 * static_cast<uint32_t>(frame_count % 64);
  for (size_t i = 0; i < count; ++i) {
    const auto& light = lighting.directional_lights[i];
    uint32_t base = 0, found = 0;
    for (size_t c = 0; c < cascades.size(); ++c) {
      if (cascades[c].view != view || cascades[c].light_index != i) continue;
      if (found == 0) base = static_cast<uint32_t>(c);
      if (found < 65535) ++found;
    }
    out.directionals[i].direction_to_light = {light.direction.x, light.direction.y, light.direction.z,
                                              light.affects_lightmapped != 0 ? 1.0f : 0.0f};
    out.directionals[i].color = {light.color.x, light.color.y, light.color.z,
                                 found == 0 ? 0.0f : static_cast<float>(base + uint64_t{found} * 65536)};
  }
  const auto& fog = lighting.fog;
  out.fog.base_color = f4(fog.color);
  out.fog.directional_light_color = f4(fog.directional_light_color);
  out.fog.directional_light_exponent = fog.directional_light_exponent;
  out.fog.mode = static_cast<uint32_t>(fog.falloff);
  using Falloff = plan::ReactiveDistanceFog::Falloff;
  switch (fog.falloff) {
    case Falloff::Linear:
      out.fog.be = {fog.parameters[0], fog.parameters[1], 0};
      break;
    case Falloff::Exponential:
    case Falloff::ExponentialSquared:
      out.fog.be = {fog.parameters[0], 0, 0};
      break;
    case Falloff::Atmospheric:
      out.fog.be = {fog.parameters[0], fog.parameters[1], fog.parameters[2]};
      out.fog.bi = {fog.parameters[3], fog.parameters[4], fog.parameters[5]};
      break;
    case Falloff::None:
      break;
  }
  if (lighting.environment_map) {
    const auto& env = *lighting.environment_map;
    out.environment_intensity = env.intensity;
    out.environment_rotation_xy = pack_snorm16x2(env.rotation.x, env.rotation.y);
    out.environment_rotation_zw = pack_snorm16x2(env.rotation.z, env.rotation.w);
    out.environment_metadata = (1u << 31) | (env.affects_lightmapped != 0 ? 1u << 16 : 0u) |
                               std::min<uint32_t>(env.roughness_mip_multiplier, 65535);
  }
  return out;
}

}  // namespace reactive_render::gpu
