#version 450
// The shadow shader: meshes drawn depth-only into one layer of a shadow map.
// The vertex stage places them with the shadow view's clip_from_world; the
// fragment stage writes no colour and discards fragments outside the
// instance's clip regions (plain rounded rectangles, without corner
// smoothing) and where the base colour's alpha falls below the cutoff, so
// cut-outs leave holes in the shadow.
//
// Compiled once per entry point, named by a define: VERTEX_SHADOW,
// FRAGMENT_SHADOW_MASK. The record layouts match material.glsl and the C++
// records in reactive_render/gpu/records.hpp.

layout(set = 0, binding = 0, std140) uniform ViewUniform {
  layout(offset = 0) mat4 clip_from_world;
} view;

struct InstanceProperties {
  mat4 world_from_local;
  vec4 color;
  uvec4 metadata;  // flags, first clip, clip count, 0
  vec4 shader_effect;
  vec4 shader_parameters[4];
};
layout(set = 0, binding = 1, std430) readonly buffer InstanceBuffer { InstanceProperties instances[]; };

#ifdef VERTEX_SHADOW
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
  gl_PointSize = 1.0;
  color_out = instance.color * vertex_color;
  uv_out = uv_in;
  world_position_out = world.xyz;
  instance_out = uint(gl_InstanceIndex);
}
#endif

#ifdef FRAGMENT_SHADOW_MASK
struct SurfaceInstanceProperties {
  float alpha_cutoff;
  float alpha_mode;
  float flip_normal_map_y;
  float double_sided;
  vec4 uv_transform_x;
  vec4 uv_transform_y;
  vec4 parallax;
};
layout(set = 0, binding = 5, std430) readonly buffer SurfaceInstanceBuffer {
  SurfaceInstanceProperties surface_instances[];
};

struct ClipRegion {
  mat4 world_to_local;
  vec2 half_size;
  vec2 padding;
  vec4 corners;  // top-left, top-right, bottom-right, bottom-left
};
layout(set = 0, binding = 7, std430) readonly buffer ClipRegionBuffer { ClipRegion clip_regions[]; };

layout(set = 1, binding = 0) uniform texture2D base_color_texture;
layout(set = 1, binding = 1) uniform sampler base_color_sampler;

layout(location = 0) in vec4 color_in;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec3 world_position;
layout(location = 3) flat in uint instance_index;

bool outside_region(ClipRegion region, vec3 world) {
  vec2 local = (region.world_to_local * vec4(world, 1.0)).xy;
  vec4 c = region.corners;
  float radius = local.y >= 0.0 ? (local.x >= 0.0 ? c.y : c.x) : (local.x >= 0.0 ? c.z : c.w);
  vec2 q = abs(local) - region.half_size + radius;
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) > radius;
}

void main() {
  uvec4 meta = instances[instance_index].metadata;
  for (uint i = meta.y; i < meta.y + meta.z; ++i) {
    if (outside_region(clip_regions[i], world_position)) discard;
  }
  SurfaceInstanceProperties s = surface_instances[instance_index];
  vec3 h = vec3(uv_in, 1.0);
  vec2 uv = vec2(dot(s.uv_transform_x.xyz, h), dot(s.uv_transform_y.xyz, h));
  float alpha = texture(sampler2D(base_color_texture, base_color_sampler), uv).a * color_in.a;
  if (alpha < s.alpha_cutoff) discard;
}
#endif
