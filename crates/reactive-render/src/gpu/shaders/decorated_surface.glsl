#version 450
// Decorated surfaces: rounded panels with per-corner elliptical radii and a
// corner profile, stacked fill paints, a border paint, drop and inset
// shadows, cutouts and an optional pointer, all evaluated analytically per
// fragment. One instance draws one surface as six vertices of a quad; no
// vertex buffers.
//
// Compiled once per entry point: VERTEX_SURFACE gives `vertex_surface`,
// FRAGMENT_SURFACE gives `fragment_surface`. Effect programs define neither
// and append their own fragment `main` that calls
// `shade_surface_with_paint_override` and `outside_shader_clip`. The vertex
// stage of an effect's extra pass defines VERTEX_SURFACE and
// REACTIVE_SHADER_VERTEX: the built-in vertex stage is then the ordinary
// function `vertex_surface` and the program brings its own `main`.
//
// The built-in stages pass their values at locations 0 to 12 and 20 to 23;
// an effect's own varyings take 13 to 19.
//
// The record layouts match the C++ records in reactive_render/gpu/records.hpp
// byte for byte (std140/std430 with vec4 rows).

const uint SHADOWS_IGNORE_CLIP = 0x80000000u;
const uint POINTER_SIDE_MASK = SHADOWS_IGNORE_CLIP - 1u;

layout(set = 0, binding = 0, std140) uniform ViewUniform {
  layout(offset = 0) mat4 clip_from_world;
  layout(offset = 64) vec4 camera_world_position;
  layout(offset = 80) vec4 view_from_world_z;
  layout(offset = 96) vec4 viewport;
} view;

struct InstanceProperties {
  mat4 world_from_local;
  vec4 color;
  uvec4 metadata;  // kind, first clip, clip count, 0
  vec4 shader_effect;
  vec4 shader_parameters[4];
};
layout(set = 0, binding = 1, std430) readonly buffer InstanceBuffer { InstanceProperties instances[]; };

struct ClipRegion {
  mat4 world_to_local;
  vec2 half_size;
  vec2 padding;  // x: corner profile
  vec4 corners;  // top-left, top-right, bottom-right, bottom-left
};
layout(set = 0, binding = 7, std430) readonly buffer ClipRegionBuffer { ClipRegion clip_regions[]; };

struct SurfaceHeader {
  vec4 size_antialias;
  vec4 corners_top;
  vec4 corners_bottom;
  vec4 border;
  uvec4 ranges;
  uvec4 counts;
  vec4 outer;
  vec4 reserved;
};
struct SurfacePaint {
  uvec4 metadata;
  vec4 parameters_0;
  vec4 parameters_1;
  vec4 color;
};
struct GradientStop {
  vec4 color;
  vec4 offset;
};
struct SurfaceShadow {
  vec4 geometry;
  vec4 color;
  uvec4 metadata;
};
struct SurfaceCutout {
  vec4 geometry;
  vec4 corners_top;
  vec4 corners_bottom;
};
layout(set = 1, binding = 0, std430) readonly buffer SurfaceBuffer { SurfaceHeader surfaces[]; };
layout(set = 1, binding = 1, std430) readonly buffer PaintBuffer { SurfacePaint paints[]; };
layout(set = 1, binding = 2, std430) readonly buffer StopBuffer { GradientStop stops[]; };
layout(set = 1, binding = 3, std430) readonly buffer ShadowBuffer { SurfaceShadow shadows[]; };
layout(set = 1, binding = 4, std430) readonly buffer CutoutBuffer { SurfaceCutout cutouts[]; };
layout(set = 1, binding = 5) uniform texture2D surface_image;
layout(set = 1, binding = 6) uniform sampler surface_sampler;


// What the surfaces drawn by a pipeline may use. Every feature is on unless
// the pipeline turns it off; a feature turned off is compiled out instead of
// being branched around per fragment (software rasterisers run both sides
// of a branch). Both stages take them. Their ids start at 100, clear of the
// ids effect programs declare.
layout(constant_id = 100) const bool SURFACE_CLIPS = true;            // instance clip regions
layout(constant_id = 101) const bool SURFACE_CUTOUTS = true;
layout(constant_id = 102) const bool SURFACE_EDGES = true;            // borders and pointers
layout(constant_id = 103) const bool SURFACE_PATTERN_PAINTS = true;   // gradient and image paints
layout(constant_id = 104) const bool SURFACE_DROP_SHADOWS = true;
layout(constant_id = 105) const bool SURFACE_INSET_SHADOWS = true;
layout(constant_id = 106) const bool SURFACE_SMOOTHED_CORNERS = true;  // a corner profile other than circular
layout(constant_id = 107) const bool SURFACE_MULTIPLE_FILLS = true;    // more than one fill paint

// A rounded box's corners as drawn: each corner's radii fitted to the box
// (top = (tl.x, tl.y, tr.x, tr.y), bottom = (br.x, br.y, bl.x, bl.y)) and
// the corner profile's exponent.
struct BoxShape {
  vec4 top;
  vec4 bottom;
  float exponent;
};

float profile_exponent(float profile) { return max(2.0 + 1.8 * profile, 0.2); }

float profile_radius_scale(float exponent) {
  // The circular profile scales by exactly 1.
  if (exponent == 2.0) return 1.0;
  return (1.0 - pow(2.0, -0.5)) / max(1.0 - pow(2.0, -1.0 / exponent), 0.0001);
}

BoxShape box_shape(vec2 size, vec4 top, vec4 bottom, float smoothing) {
  vec2 half_size = size * 0.5;
  float eps = max(max(size.x, size.y) * 1e-5, 0.0001);
  vec4 h = half_size.xyxy;
  bool circle = abs(size.x - size.y) <= eps && all(lessThanEqual(abs(top - h), vec4(eps))) &&
                all(lessThanEqual(abs(bottom - h), vec4(eps)));
  float profile = circle || !SURFACE_SMOOTHED_CORNERS ? 0.0 : clamp(smoothing, -1.0, 1.0);
  float n = profile_exponent(profile);
  float scale = profile_radius_scale(n);
  float top_sum = top.x + top.z;
  float bottom_sum = bottom.x + bottom.z;
  float left_sum = top.y + bottom.w;
  float right_sum = top.w + bottom.y;
  float fit = min(min(top_sum > 0.0 ? size.x / top_sum : scale, bottom_sum > 0.0 ? size.x / bottom_sum : scale),
                  min(left_sum > 0.0 ? size.y / left_sum : scale, right_sum > 0.0 ? size.y / right_sum : scale));
  float k = min(scale, fit);
  return BoxShape(max(top, vec4(0.0001)) * k, max(bottom, vec4(0.0001)) * k, n);
}

#ifdef VERTEX_SURFACE

layout(location = 0) out vec2 out_surface_position;
layout(location = 1) out vec3 out_world_position;
layout(location = 2) flat out uint out_instance_index;
// The header travels to the fragment stage as flat inputs: derivatives of
// the body distance then hold in helper invocations too, which some drivers
// run without storage-buffer reads.
layout(location = 3) flat out vec4 out_header_rows[6];
layout(location = 9) flat out uvec4 out_header_ranges;
layout(location = 10) flat out uvec4 out_header_counts;
// The instance's opacity and clip range, read once per instance.
layout(location = 11) flat out vec4 out_instance_opacity;
layout(location = 12) flat out uvec4 out_instance_clips;
// The body's shape and its one solid fill (when the surface has no other),
// worked out once per vertex.
layout(location = 20) flat out vec4 out_body_top;
layout(location = 21) flat out vec4 out_body_bottom;
layout(location = 22) flat out float out_body_exponent;
layout(location = 23) flat out vec4 out_first_fill;

const vec2 QUAD_CORNERS[6] = vec2[6](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.5, 0.5), vec2(-0.5, -0.5),
                                     vec2(0.5, 0.5), vec2(-0.5, 0.5));

#ifdef REACTIVE_SHADER_VERTEX
#define VERTEX_SURFACE_MAIN vertex_surface
#else
#define VERTEX_SURFACE_MAIN main
#endif

void VERTEX_SURFACE_MAIN() {
  uint instance = uint(gl_InstanceIndex);
  SurfaceHeader surface = surfaces[instance];
  vec2 size = surface.size_antialias.xy;
  vec4 outer = surface.outer;
  vec2 expanded = size + vec2(outer.x + outer.z, outer.y + outer.w);
  vec2 shift = vec2((outer.z - outer.x) * 0.5, (outer.y - outer.w) * 0.5);
  vec2 local = QUAD_CORNERS[gl_VertexIndex % 6] * expanded + shift;
  vec4 world = instances[instance].world_from_local * vec4(local, 0.0, 1.0);
  gl_Position = view.clip_from_world * world;
  out_surface_position = vec2(local.x + size.x * 0.5, size.y * 0.5 - local.y);
  out_world_position = world.xyz;
  out_instance_index = instance;
  out_header_rows[0] = surface.size_antialias;
  out_header_rows[1] = surface.corners_top;
  out_header_rows[2] = surface.corners_bottom;
  out_header_rows[3] = surface.border;
  out_header_rows[4] = surface.outer;
  out_header_rows[5] = surface.reserved;
  out_header_ranges = surface.ranges;
  out_header_counts = surface.counts;
  out_instance_opacity = vec4(clamp(instances[instance].color.a, 0.0, 1.0));
  out_instance_clips = instances[instance].metadata;
  BoxShape body = box_shape(size, surface.corners_top, surface.corners_bottom, surface.reserved.x);
  out_body_top = body.top;
  out_body_bottom = body.bottom;
  out_body_exponent = body.exponent;
  out_first_fill = vec4(0.0);
  if (!SURFACE_PATTERN_PAINTS && !SURFACE_MULTIPLE_FILLS && surface.ranges.y != 0u) {
    out_first_fill = paints[surface.ranges.x].color;
  }
}

#else


layout(location = 0) in vec2 in_surface_position;
layout(location = 1) in vec3 in_world_position;
layout(location = 2) flat in uint in_instance_index;
layout(location = 3) flat in vec4 in_header_rows[6];
layout(location = 9) flat in uvec4 in_header_ranges;
layout(location = 10) flat in uvec4 in_header_counts;
layout(location = 11) flat in vec4 in_instance_opacity;
layout(location = 12) flat in uvec4 in_instance_clips;
layout(location = 20) flat in vec4 in_body_top;
layout(location = 21) flat in vec4 in_body_bottom;
layout(location = 22) flat in float in_body_exponent;
layout(location = 23) flat in vec4 in_first_fill;

SurfaceHeader input_header() {
  return SurfaceHeader(in_header_rows[0], in_header_rows[1], in_header_rows[2], in_header_rows[3], in_header_ranges,
                       in_header_counts, in_header_rows[4], in_header_rows[5]);
}

// (m.x^n + m.y^n)^(1/n) × r + min(max(q.x, q.y), 0) - r, without the powers
// where a component of q is not positive (then its m is 0).
float superellipse_distance(vec2 q, vec2 m, float n, float r) {
  if (q.x <= 0.0 && q.y <= 0.0) return max(q.x, q.y) - r;
  if (q.y <= 0.0) return m.x * r - r;
  if (q.x <= 0.0) return m.y * r - r;
  return pow(pow(m.x, n) + pow(m.y, n), 1.0 / n) * r - r;
}

// Signed distance (negative inside) to a rounded box of the given shape at
// the origin of `p`'s frame (y down).
float shaped_box_distance(vec2 p, vec2 size, BoxShape shape) {
  vec2 half_size = size * 0.5;
  vec2 c = p - half_size;
  vec2 radius;
  if (c.y < 0.0) {
    radius = c.x >= 0.0 ? shape.top.zw : shape.top.xy;
  } else {
    radius = c.x >= 0.0 ? shape.bottom.xy : shape.bottom.zw;
  }
  vec2 q = abs(c) - half_size + radius;
  vec2 m = max(q, vec2(0.0)) / radius;
  return superellipse_distance(q, m, shape.exponent, min(radius.x, radius.y));
}

// Signed distance (negative inside) to a rounded box at the origin of `p`'s
// frame (y down). Corners: top = (tl.x, tl.y, tr.x, tr.y), bottom = (br.x,
// br.y, bl.x, bl.y).
float rounded_box_distance(vec2 p, vec2 size, vec4 top, vec4 bottom, float smoothing) {
  return shaped_box_distance(p, size, box_shape(size, top, bottom, smoothing));
}

float segment_distance_squared(vec2 v, vec2 e) {
  vec2 d = v - e * clamp(dot(v, e) / max(dot(e, e), 1e-6), 0.0, 1.0);
  return dot(d, d);
}

float triangle_distance(vec2 p, vec2 a, vec2 b, vec2 c) {
  vec2 e0 = b - a, e1 = c - b, e2 = a - c;
  vec2 v0 = p - a, v1 = p - b, v2 = p - c;
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(segment_distance_squared(v0, e0), s * (v0.x * e0.y - v0.y * e0.x)),
                   vec2(segment_distance_squared(v1, e1), s * (v1.x * e1.y - v1.y * e1.x))),
               vec2(segment_distance_squared(v2, e2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}

float largest_border(vec4 border) { return max(max(border.x, border.y), max(border.z, border.w)); }

uint pointer_side(SurfaceHeader surface) { return surface.counts.w & POINTER_SIDE_MASK; }

float pointer_distance(vec2 p, SurfaceHeader surface) {
  uint side = pointer_side(surface);
  if (side == 0u) return 1e20;
  vec2 size = surface.size_antialias.xy;
  float length_ = surface.size_antialias.w;
  float centre = surface.reserved.z;
  float join = max(largest_border(surface.border), surface.reserved.y);
  float base_half = surface.reserved.w * 0.5 + join;
  if (side == 1u) {
    return triangle_distance(p, vec2(centre - base_half, join), vec2(centre, -length_), vec2(centre + base_half, join));
  }
  if (side == 2u) {
    return triangle_distance(p, vec2(size.x - join, centre - base_half), vec2(size.x + length_, centre),
                             vec2(size.x - join, centre + base_half));
  }
  if (side == 3u) {
    return triangle_distance(p, vec2(centre + base_half, size.y - join), vec2(centre, size.y + length_),
                             vec2(centre - base_half, size.y - join));
  }
  return triangle_distance(p, vec2(join, centre + base_half), vec2(-length_, centre), vec2(join, centre - base_half));
}

float body_distance(vec2 p, SurfaceHeader surface) {
  float a = shaped_box_distance(p, surface.size_antialias.xy, BoxShape(in_body_top, in_body_bottom,
                                                                        in_body_exponent));
  if (!SURFACE_EDGES || pointer_side(surface) == 0u) return a;
  float c = pointer_distance(p, surface);
  float r = max(max(4.0 * largest_border(surface.border), 2.0 * surface.reserved.y),
                surface.size_antialias.w * (0.5 + 0.25 * max(surface.reserved.x, 0.0)));
  r = max(r, 1e-6);
  float b = max(r - abs(a - c), 0.0) / r;
  return min(a, c) - 0.25 * b * b * r;
}

float coverage(float d, bool antialias, float w) {
  if (!antialias) return d <= 0.0 ? 1.0 : 0.0;
  return 1.0 - smoothstep(-w, w, d);
}

bool outside_clip_region(ClipRegion region, vec3 world) {
  vec2 local = (region.world_to_local * vec4(world, 1.0)).xy;
  vec4 k = region.corners;
  vec2 hs = region.half_size;
  float authored = local.y >= 0.0 ? (local.x >= 0.0 ? k.y : k.x) : (local.x >= 0.0 ? k.z : k.w);
  if (authored <= 0.0) return abs(local.x) > hs.x || abs(local.y) > hs.y;
  bool circle = abs(hs.x - hs.y) < 1e-5 && all(lessThan(abs(k - vec4(hs.x)), vec4(1e-5)));
  float profile = circle ? 0.0 : clamp(region.padding.x, -1.0, 1.0);
  float n = profile_exponent(profile);
  float scale = profile_radius_scale(n);
  vec4 fits = vec4(2.0 * hs.x / max(k.x + k.y, 0.0001), 2.0 * hs.x / max(k.z + k.w, 0.0001),
                   2.0 * hs.y / max(k.x + k.w, 0.0001), 2.0 * hs.y / max(k.y + k.z, 0.0001));
  float radius = authored * min(scale, min(min(fits.x, fits.y), min(fits.z, fits.w)));
  vec2 q = abs(local) - hs + radius;
  vec2 m = max(q, vec2(0.0)) / radius;
  return superellipse_distance(q, m, n, radius) > 0.0;
}

bool outside_clip_range(uvec4 metadata, vec3 world) {
  for (uint i = 0u; i < metadata.z; ++i) {
    if (outside_clip_region(clip_regions[metadata.y + i], world)) return true;
  }
  return false;
}

vec4 over(vec4 background, vec4 foreground) {
  return vec4(foreground.rgb * foreground.a, foreground.a) + background * (1.0 - foreground.a);
}

vec3 linear_to_srgb(vec3 c) {
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, greaterThan(c, vec3(0.0031308)));
}

vec3 srgb_to_linear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

vec4 shadow_color(vec4 color, float shadow_coverage) {
  float alpha = color.a * clamp(shadow_coverage, 0.0, 1.0);
  vec3 premultiplied = srgb_to_linear(linear_to_srgb(max(color.rgb, vec3(0.0))) * alpha);
  return vec4(premultiplied / max(alpha, 1e-6), alpha);
}

float erf_approx(float v) {
  float a = abs(v);
  float t = 1.0 + 0.278393 * a + 0.230389 * a * a + 0.078108 * a * a * a * a;
  float t2 = t * t;
  return sign(v) * (1.0 - 1.0 / (t2 * t2));
}

float drop_shadow_coverage(vec2 p, SurfaceHeader surface, SurfaceShadow shadow) {
  vec2 size = surface.size_antialias.xy;
  vec4 g = shadow.geometry;
  vec2 shadow_size = size + 2.0 * g.w;
  if (shadow_size.x <= 0.0 || shadow_size.y <= 0.0) return 0.0;
  vec2 half_size = shadow_size * 0.5;
  vec2 c = p - (size * 0.5 + g.xy);
  vec4 top = surface.corners_top;
  vec4 bottom = surface.corners_bottom;
  float top_sum = top.x + top.z;
  float bottom_sum = bottom.x + bottom.z;
  float left_sum = top.y + bottom.w;
  float right_sum = top.w + bottom.y;
  float fit = min(min(top_sum > 0.0 ? size.x / top_sum : 1.0, bottom_sum > 0.0 ? size.x / bottom_sum : 1.0),
                  min(left_sum > 0.0 ? size.y / left_sum : 1.0, right_sum > 0.0 ? size.y / right_sum : 1.0));
  fit = min(fit, 1.0);
  vec2 top_left = clamp(top.xy * fit + g.w, vec2(0.0), half_size);
  vec2 top_right = clamp(top.zw * fit + g.w, vec2(0.0), half_size);
  vec2 bottom_right = clamp(bottom.xy * fit + g.w, vec2(0.0), half_size);
  vec2 bottom_left = clamp(bottom.zw * fit + g.w, vec2(0.0), half_size);
  float sigma = max(g.z * 0.5, 0.01);
  float low = c.y - half_size.y;
  float high = c.y + half_size.y;
  float start = clamp(-6.0 * sigma, low, high);
  float end = clamp(6.0 * sigma, low, high);
  float step_ = (end - start) / 32.0;
  float inverse = 0.70710678118 / sigma;
  float norm = 1.0 / (sqrt(2.0 * 3.14159265358979) * sigma);
  float sum = 0.0;
  for (int i = 0; i < 32; ++i) {
    float v = start + (float(i) + 0.5) * step_;
    float y = c.y - v;
    vec2 r;
    if (y < 0.0) {
      r = c.x >= 0.0 ? top_right : top_left;
    } else {
      r = c.x >= 0.0 ? bottom_right : bottom_left;
    }
    float extent = half_size.x;
    if (r.x > 0.0 && r.y > 0.0) {
      float cy = min(half_size.y - r.y - abs(y), 0.0);
      extent = half_size.x - r.x + r.x * sqrt(max(0.0, 1.0 - cy * cy / (r.y * r.y)));
    }
    float row = 0.5 * (erf_approx((c.x + extent) * inverse) - erf_approx((c.x - extent) * inverse));
    sum += row * exp(-v * v / (2.0 * sigma * sigma)) * norm * step_;
  }
  return clamp(sum, 0.0, 1.0);
}

vec4 gradient_color(SurfacePaint paint, float t) {
  uint first = paint.metadata.y;
  uint count = paint.metadata.z;
  GradientStop head = stops[first];
  if (count <= 1u || t <= head.offset.x) return head.color;
  for (uint i = 1u; i < count; ++i) {
    GradientStop previous = stops[first + i - 1u];
    GradientStop current = stops[first + i];
    if (current.offset.x >= t) {
      float span = current.offset.x - previous.offset.x;
      float amount = span > 0.0 ? clamp((t - previous.offset.x) / max(span, 1e-6), 0.0, 1.0) : 1.0;
      return mix(previous.color, current.color, amount);
    }
  }
  return stops[first + count - 1u].color;
}

vec4 paint_color(SurfacePaint paint, vec2 p, vec2 dpdx, vec2 dpdy) {
  uint kind = paint.metadata.x;
  vec4 a = paint.parameters_0;
  if (!SURFACE_PATTERN_PAINTS || kind == 0u) return paint.color;
  if (kind == 4u) {
    vec2 tile = max(a.xy, vec2(1e-6));
    vec2 uv = (p - a.zw) / tile;
    return textureGrad(sampler2D(surface_image, surface_sampler), uv, dpdx / tile, dpdy / tile) * paint.color;
  }
  float t;
  if (kind == 1u) {
    vec2 direction = a.zw - a.xy;
    t = dot(p - a.xy, direction) / max(dot(direction, direction), 1e-6);
  } else if (kind == 2u) {
    t = length((p - a.xy) / max(a.zw, vec2(1e-6)));
  } else {
    t = fract((atan(p.y - a.y, p.x - a.x) - a.z) / 6.28318530718);
  }
  return gradient_color(paint, t);
}

// The shaded surface as straight colour; alpha <= 0 means "discard".
// `has_override` replaces the fill paints by one colour (surface effects).
vec4 shade_surface_impl(vec2 p, vec3 world, uint instance, float antialias_scale, bool has_override,
                        vec4 override_color) {
  SurfaceHeader surface = input_header();
  vec2 dpdx = dFdx(p);
  vec2 dpdy = dFdy(p);
  float body = body_distance(p, surface);
  float w = max(fwidth(body) * antialias_scale, 0.0001);
  bool antialias = surface.size_antialias.z > 0.5;
  float smoothing = surface.reserved.x;
  vec2 size = surface.size_antialias.xy;

  bool clipped = SURFACE_CLIPS && outside_clip_range(in_instance_clips, world);
  if (clipped && (surface.counts.w & SHADOWS_IGNORE_CLIP) == 0u) return vec4(0.0);

  float body_coverage = coverage(body, antialias, w);
  float cutout_coverage = 1.0;
  for (uint i = 0u; SURFACE_CUTOUTS && i < surface.counts.z; ++i) {
    SurfaceCutout cutout = cutouts[surface.counts.y + i];
    if (cutout.geometry.z <= 0.0 || cutout.geometry.w <= 0.0) continue;
    float d = rounded_box_distance(p - cutout.geometry.xy, cutout.geometry.zw, cutout.corners_top,
                                   cutout.corners_bottom, smoothing);
    cutout_coverage *= 1.0 - coverage(d, antialias, w);
  }
  float surface_coverage = body_coverage * cutout_coverage;
  float shadow_visibility = 1.0 - max(body_coverage - surface_coverage, 0.0);

  float opacity = in_instance_opacity.x;
  // Drop shadows lie beneath everything else. "Over" is associative, so the
  // layers above them are composited first, and the shadows are evaluated
  // only where those layers let them show.
  vec4 result = vec4(0.0);
  if (!clipped) {
    if (has_override) {
      result = over(result, vec4(override_color.rgb, override_color.a * surface_coverage));
    } else if (!SURFACE_PATTERN_PAINTS && !SURFACE_MULTIPLE_FILLS) {
      // At most one solid fill, read once per vertex (zero without a fill).
      result = over(result, vec4(in_first_fill.rgb, in_first_fill.a * surface_coverage));
    } else {
      for (uint i = 0u; i < surface.ranges.y; ++i) {
        vec4 color = paint_color(paints[surface.ranges.x + i], p, dpdx, dpdy);
        result = over(result, vec4(color.rgb, color.a * surface_coverage));
      }
    }

    vec4 border = surface.border;  // top, right, bottom, left
    bool has_pointer = pointer_side(surface) != 0u;
    // Without a pointer and without widths the inner edge is the body's own
    // edge: no border coverage.
    if (SURFACE_EDGES && (has_pointer || any(notEqual(border, vec4(0.0))))) {
      float inner;
      if (has_pointer) {
        inner = body + largest_border(border);
      } else {
        vec2 inner_size = max(size - vec2(border.w + border.y, border.x + border.z), vec2(0.0));
        vec4 top = surface.corners_top;
        vec4 bottom = surface.corners_bottom;
        vec4 inner_top =
            max(vec4(top.x - border.w, top.y - border.x, top.z - border.y, top.w - border.x), vec4(0.0));
        vec4 inner_bottom =
            max(vec4(bottom.x - border.y, bottom.y - border.z, bottom.z - border.w, bottom.w - border.z), vec4(0.0));
        inner = rounded_box_distance(p - vec2(border.w, border.x), inner_size, inner_top, inner_bottom, smoothing);
      }
      float border_coverage = max(body_coverage - coverage(inner, antialias, w), 0.0) * cutout_coverage;
      if (border_coverage > 0.0) {
        vec4 color = paint_color(paints[surface.ranges.z], p, dpdx, dpdy);
        result = over(result, vec4(color.rgb, color.a * border_coverage));
      }
    }

    for (uint i = 0u; SURFACE_INSET_SHADOWS && i < surface.counts.x; ++i) {
      SurfaceShadow shadow = shadows[surface.ranges.w + i];
      if (shadow.metadata.x == 0u) continue;
      float d = rounded_box_distance(p - shadow.geometry.xy, size, surface.corners_top, surface.corners_bottom,
                                     smoothing);
      float edge = max(-d - shadow.geometry.w, 0.0);
      float sigma = max(shadow.geometry.z * 0.5, 0.0001);
      result = over(result, vec4(shadow.color.rgb,
                                 shadow.color.a * exp(-0.5 * edge * edge / (sigma * sigma)) * surface_coverage));
    }
  }

  if (SURFACE_DROP_SHADOWS && result.a < 1.0) {
    vec4 beneath = vec4(0.0);
    for (uint i = 0u; i < surface.counts.x; ++i) {
      SurfaceShadow shadow = shadows[surface.ranges.w + i];
      if (shadow.metadata.x != 0u) continue;
      vec4 color = shadow_color(shadow.color, drop_shadow_coverage(p, surface, shadow));
      color.a *= shadow_visibility;
      beneath = over(beneath, color);
    }
    result += beneath * (1.0 - result.a);
  }

  if (result.a <= 0.0) return vec4(0.0);
  return vec4(result.rgb / result.a, result.a * opacity);
}

vec4 shade_surface_with_antialias_scale(vec2 p, vec3 world, uint instance, float antialias_scale) {
  return shade_surface_impl(p, world, instance, antialias_scale, false, vec4(0.0));
}

vec4 shade_surface(vec2 p, vec3 world, uint instance) {
  return shade_surface_with_antialias_scale(p, world, instance, 1.0);
}

#ifdef FRAGMENT_SURFACE
layout(location = 0) out vec4 out_color;

void main() {
  vec4 color = shade_surface(in_surface_position, in_world_position, in_instance_index);
  if (color.a <= 0.0) discard;
  out_color = color;
}
#endif

#endif
