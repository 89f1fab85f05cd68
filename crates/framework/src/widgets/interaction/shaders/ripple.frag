#version 450
#extension GL_GOOGLE_include_directive : require
// The ink ripple: a disc of the uniform's colour, clipped to the node's
// rounded shape. Inputs from the UI-material vertex stage: uv within the
// node, its size and four corner radii (top-left, top-right, bottom-right,
// bottom-left) in physical px, and its UI opacity. The output alpha is not
// premultiplied and not encoded further. The ripple tests mirror it in C++.

#include "../../../../../reactive-render/src/gpu/shaders/continuous_corner.glsl"

layout(location = 0) in vec2 in_uv;
layout(location = 1) flat in vec2 in_size;
layout(location = 2) flat in vec4 in_radii;
layout(location = 3) flat in float in_opacity;

layout(set = 1, binding = 0, std140) uniform RippleUniform {
  vec4 color;
  vec2 centre;
  float radius;
  float smoothing;
} ripple;

layout(location = 0) out vec4 out_color;

// Rounded-box distance for a superellipse corner (s <= 0) through the
// power form, which is the ordinary rounded box at s = 0.
float superellipse_corner_distance(vec2 p, vec2 h, float r, float s) {
  float p_full = 2.0 + 1.8 * s;
  float f_full = 0.4142136 / (1.4142136 * (1.0 - pow(2.0, -1.0 / p_full)));
  float room = clamp((min(h.x, h.y) - r) / max((f_full - 1.0) * r, 1e-4), 0.0, 1.0);
  float n = 2.0 + 1.8 * s * room;
  float rho = r * 0.4142136 / (1.4142136 * (1.0 - pow(2.0, -1.0 / n)));
  vec2 q = abs(p) - h + rho;
  vec2 x = max(max(q, vec2(0.0)), vec2(1e-6));
  float l = pow(pow(x.x, n) + pow(x.y, n), 1.0 / n);
  float m = min(max(q.x, q.y), 0.0);
  return l + m - rho;
}

float rounded_box(vec2 p, vec2 h, float r, float s) {
  if (s > 0.0) return continuous_corner_distance(p, h, r, s);
  return superellipse_corner_distance(p, h, r, s);
}

void main() {
  vec2 half_size = in_size * 0.5;
  vec2 p_tl = in_uv * in_size;
  vec2 p_c = p_tl - half_size;
  float r = in_radii.x;
  if (p_c.x >= 0.0 && p_c.y < 0.0) r = in_radii.y;
  if (p_c.x >= 0.0 && p_c.y >= 0.0) r = in_radii.z;
  if (p_c.x < 0.0 && p_c.y >= 0.0) r = in_radii.w;
  float short_half = min(half_size.x, half_size.y);
  r = min(r, short_half);
  float full = max(short_half - 0.01, 0.0);
  bool capsule = all(greaterThanEqual(in_radii, vec4(full)));
  float s = capsule ? 0.0 : ripple.smoothing;
  float d_rect = rounded_box(p_c, half_size, r, s);
  float a = max(fwidth(d_rect), 0.0001);
  float mask = 1.0 - smoothstep(-a, a, d_rect);
  float d_disc = length(p_tl - ripple.centre) - ripple.radius;
  float b = max(fwidth(d_disc), 0.0001);
  float disc = 1.0 - smoothstep(-b, b, d_disc);
  out_color = vec4(ripple.color.rgb, ripple.color.a * disc * mask * in_opacity);
}
