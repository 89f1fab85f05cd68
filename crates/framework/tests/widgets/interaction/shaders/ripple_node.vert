#version 450
// A UI-material vertex stage for the ripple's pixel tests: one node covering
// the whole target as a 4-vertex strip, uv (0, 0) at the top-left, with its
// size, corner radii and opacity from a uniform.
layout(set = 0, binding = 0, std140) uniform NodeUniform {
  vec4 size_opacity;  // size (physical px), opacity, unused
  vec4 radii;         // top-left, top-right, bottom-right, bottom-left
} node;

layout(location = 0) out vec2 out_uv;
layout(location = 1) flat out vec2 out_size;
layout(location = 2) flat out vec4 out_radii;
layout(location = 3) flat out float out_opacity;

void main() {
  vec2 uv = vec2((gl_VertexIndex & 1) != 0 ? 1.0 : 0.0, (gl_VertexIndex & 2) != 0 ? 1.0 : 0.0);
  // The GPU layer's clip space has y up.
  gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
  out_uv = uv;
  out_size = node.size_opacity.xy;
  out_radii = node.radii;
  out_opacity = node.size_opacity.z;
}
