#version 450
// The material shader: vertex stages, clip regions, the material uv
// transform, alpha handling and distance fog shared by every material, and
// the unlit fragment stage. Lit shading draws base colour here.
//
// Compiled once per entry point: VERTEX_UNLIT gives `vertex_unlit`,
// FRAGMENT_UNLIT gives `fragment_unlit`.
//
// The record layouts match the C++ records in reactive_render/gpu/records.hpp
// byte for byte.

layout(constant_id = 0) const bool multisampled = false;
layout(constant_id = 1) const bool screen_space_specular_transmission = false;
layout(constant_id = 2) const uint transmission_blur_taps = 8u;

layout(set = 0, binding = 0, std140) uniform ViewUniform {
  layout(offset = 0) mat4 clip_from_world;
  layout(offset = 64) vec4 camera_world_position;
  layout(offset = 80) vec4 view_from_world_z;
  layout(offset = 96) vec4 viewport;
} view;

struct InstanceProperties {
  mat4 world_from_local;
  vec4 color;
  uvec4 metadata;  // flags, first clip, clip count, 0
  vec4 shader_effect;
  vec4 shader_parameters[4];
};
layout(set = 0, binding = 1, std430) readonly buffer InstanceBuffer { InstanceProperties instances[]; };

struct DirectionalLight {
  vec4 direction_to_light;
  vec4 color;
};
struct Fog {
  vec4 base_color;
  vec4 directional_light_color;
  vec3 be;
  float directional_light_exponent;
  vec3 bi;
  uint mode;
};
layout(set = 0, binding = 3, std140) uniform LightingUniform {
  layout(offset = 0) vec4 ambient;
  layout(offset = 16) vec4 camera_world_position;
  layout(offset = 32) float exposure;
  layout(offset = 36) uint directional_count;
  layout(offset = 48) DirectionalLight directionals[4];
  layout(offset = 176) Fog fog;
} lighting;

struct SurfaceInstanceProperties {
  float alpha_cutoff;
  float alpha_mode;
  float flip_normal_map_y;
  float double_sided;
  vec4 uv_transform_x;
  vec4 uv_transform_y;
  vec4 parallax;  // depth scale, layers, refinement steps, flags
};
layout(set = 0, binding = 5, std430) readonly buffer SurfaceInstanceBuffer {
  SurfaceInstanceProperties surface_instances[];
};

struct ClipRegion {
  mat4 world_to_local;
  vec2 half_size;
  vec2 padding;  // x: corner profile
  vec4 corners;  // top-left, top-right, bottom-right, bottom-left
};
layout(set = 0, binding = 7, std430) readonly buffer ClipRegionBuffer { ClipRegion clip_regions[]; };

const uint SURFACE_FLAG_FOG = 2u;

#ifdef VERTEX_UNLIT
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec4 vertex_color;

layout(location = 0) out vec4 color_out;
layout(location = 1) out vec2 uv_out;
layout(location = 2) out vec3 world_position_out;
layout(location = 3) flat out uint instance_out;

void main() {
  InstanceProperties instance = instances[gl_InstanceIndex];
  vec4 world = instance.world_from_local * vec4(position, 1.0);
  gl_Position = view.clip_from_world * world;
  // Points are one pixel, as the GPU layer's convention asks.
  gl_PointSize = 1.0;
  color_out = instance.color * vertex_color;
  uv_out = uv_in;
  world_position_out = world.xyz;
  instance_out = uint(gl_InstanceIndex);
}
#endif

#ifdef FRAGMENT_UNLIT
layout(set = 1, binding = 0) uniform texture2D base_color_texture;
layout(set = 1, binding = 1) uniform sampler base_color_sampler;

layout(location = 0) in vec4 color_in;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec3 world_position;
layout(location = 3) flat in uint instance_index;
layout(location = 0) out vec4 color_out;

bool outside_region(ClipRegion region, vec3 world) {
  vec2 local = (region.world_to_local * vec4(world, 1.0)).xy;
  vec4 c = region.corners;
  float authored = local.x >= 0.0 ? (local.y >= 0.0 ? c.y : c.z) : (local.y >= 0.0 ? c.x : c.w);
  vec2 half_size = region.half_size;
  if (authored <= 0.0) return abs(local.x) > half_size.x || abs(local.y) > half_size.y;
  bool circle = abs(half_size.x - half_size.y) < 1e-5 && all(lessThan(abs(c - vec4(half_size.x)), vec4(1e-5)));
  float profile = circle ? 0.0 : clamp(region.padding.x, -1.0, 1.0);
  float exponent = max(2.0 + 1.8 * profile, 0.2);
  float scale = (1.0 - pow(2.0, -0.5)) / max(1.0 - pow(2.0, -1.0 / exponent), 0.0001);
  vec4 sums = vec4(c.x + c.y, c.w + c.z, c.x + c.w, c.y + c.z);
  vec4 fits = vec4(2.0 * half_size.x, 2.0 * half_size.x, 2.0 * half_size.y, 2.0 * half_size.y) / max(sums, vec4(0.0001));
  float radius = authored * min(scale, min(min(fits.x, fits.y), min(fits.z, fits.w)));
  vec2 q = abs(local) - half_size + radius;
  vec2 n = max(q, vec2(0.0)) / radius;
  float corner = pow(pow(n.x, exponent) + pow(n.y, exponent), 1.0 / exponent) * radius;
  return corner + min(max(q.x, q.y), 0.0) > radius;
}

bool outside_clip(uint instance, vec3 world) {
  uvec4 meta = instances[instance].metadata;
  for (uint i = meta.y; i < meta.y + meta.z; ++i) {
    if (outside_region(clip_regions[i], world)) return true;
  }
  return false;
}

vec2 material_uv(SurfaceInstanceProperties s, vec2 uv) {
  vec3 h = vec3(uv, 1.0);
  return vec2(dot(s.uv_transform_x.xyz, h), dot(s.uv_transform_y.xyz, h));
}

vec4 apply_distance_fog(vec4 color, vec3 world) {
  uint mode = lighting.fog.mode;
  if (mode == 0u) return color;
  vec3 to_fragment = world - lighting.camera_world_position.xyz;
  float d = length(to_fragment);
  vec4 fog_color = lighting.fog.base_color;
  if (lighting.fog.directional_light_color.a > 0.0 && d > 0.0) {
    vec3 view_direction = to_fragment / d;
    vec3 scattering = vec3(0.0);
    for (uint i = 0u; i < min(lighting.directional_count, 4u); ++i) {
      DirectionalLight light = lighting.directionals[i];
      scattering += pow(max(dot(view_direction, light.direction_to_light.xyz), 0.0),
                        lighting.fog.directional_light_exponent) * light.color.rgb * lighting.exposure;
    }
    fog_color.rgb += scattering * lighting.fog.directional_light_color.rgb * lighting.fog.directional_light_color.a;
  }
  vec3 be = lighting.fog.be;
  if (mode == 1u) {
    float a = fog_color.a * (1.0 - clamp((be.y - d) / (be.y - be.x), 0.0, 1.0));
    return vec4(mix(color.rgb, fog_color.rgb, a), color.a);
  }
  if (mode == 2u || mode == 3u) {
    float x = mode == 2u ? d * be.x : (d * be.x) * (d * be.x);
    float a = fog_color.a * (1.0 - 1.0 / exp(x));
    return vec4(mix(color.rgb, fog_color.rgb, a), color.a);
  }
  vec3 extinction = vec3(1.0) - vec3(1.0) / exp(d * be);
  vec3 inscattering = vec3(1.0) - vec3(1.0) / exp(d * lighting.fog.bi);
  return vec4(color.rgb * (vec3(1.0) - extinction * fog_color.a) + fog_color.rgb * inscattering * fog_color.a,
              color.a);
}

vec4 apply_alpha_mode(vec4 color, float alpha_mode, float cutoff) {
  if (alpha_mode < 1.5) return vec4(color.rgb, 1.0);
  if (alpha_mode < 3.5) return color;
  if (alpha_mode < 4.5) return vec4(color.rgb * color.a, 0.0);
  if (alpha_mode > 5.5) {
    if (multisampled) return vec4(color.rgb, (color.a - cutoff) / max(fwidth(color.a), 0.0001) + 0.5);
    return vec4(color.rgb, 1.0);
  }
  return vec4(color.rgb * color.a, color.a);
}

void main() {
  if (outside_clip(instance_index, world_position)) discard;
  SurfaceInstanceProperties s = surface_instances[instance_index];
  vec4 color = texture(sampler2D(base_color_texture, base_color_sampler), material_uv(s, uv_in)) * color_in;
  if (color.a < s.alpha_cutoff && !(s.alpha_mode > 5.5 && multisampled)) discard;
  if ((uint(s.parallax.w) & SURFACE_FLAG_FOG) != 0u) color = apply_distance_fog(color, world_position);
  color_out = apply_alpha_mode(color, s.alpha_mode, s.alpha_cutoff);
}
#endif
