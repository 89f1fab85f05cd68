/*
 * Computes on the CPU the colour one surface fragment should have. `shade` is the entry point: it
 * turns signed distances (negative inside) for the body, cutouts and border into coverages, then
 * layers drop shadows, paints, border and inset shadows over each other in that order. Surface
 * points are measured from the top-left corner with y pointing down, while clip regions use their
 * own centred space with y up. Colours accumulate premultiplied and are converted back to straight
 * colour at the end.
 */
#pragma once
// A C++ mirror of the decorated-surface fragment shader, step for step, in
// single precision: the reference the GPU pixels are checked against. The
// anti-aliasing width is a parameter (the GPU takes it from fwidth), and the
// image paint reads through a callback.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <span>

#include "reactive_render/gpu/records.hpp"

namespace reactive_render::test::mirror {

using gpu::F32x4;

struct V2 {
  float x = 0, y = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
inline float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }

// The spans borrow their arrays, which must outlive this object. The header's `counts` and
// `ranges` index into them without bounds checks, so both must be built together.
struct SurfaceData {
  gpu::SurfaceHeader header;
  std::span<const gpu::SurfacePaint> paints;
  std::span<const gpu::GradientStop> stops;
  std::span<const gpu::SurfaceShadow> shadows;
  std::span<const gpu::SurfaceCutout> cutouts;
  std::span<const gpu::ClipRegion> clips;  // the instance's regions, in order
  float opacity = 1;
  // uv -> colour, for image paints.
  std::function<F32x4(V2)> sample_image;
};

inline float smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}
inline float signf(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
// The exponent of the superellipse that shapes a corner: profile 0 gives 2, a circular arc; 1
// gives 3.8, a squarer curve; -1 gives 0.2, a deeply concave one.
inline float profile_exponent(float profile) { return std::max(2 + 1.8f * profile, 0.2f); }
// Scales the radius so that the curve crosses the corner's diagonal where a circular arc of the
// authored radius would. Exponent 2 gives 1, and 3.8 gives about 1.76, so a smoothed corner starts
// earlier along the edge but cuts off as much at its middle.
inline float profile_radius_scale(float n) {
  return (1 - std::pow(2.0f, -0.5f)) / std::max(1 - std::pow(2.0f, -1 / n), 0.0001f);
}

// Radii are x, y pairs: `top` holds top-left then top-right, `bottom` holds bottom-right then
// bottom-left. The corner is chosen by the quadrant of `p` around the box centre.
inline float rounded_box_distance(V2 p, V2 size, F32x4 top, F32x4 bottom, float smoothing) {
  V2 h = size * 0.5f;
  V2 c = p - h;
  V2 a = c.y < 0 ? (c.x >= 0 ? V2{top[2], top[3]} : V2{top[0], top[1]})
                 : (c.x >= 0 ? V2{bottom[0], bottom[1]} : V2{bottom[2], bottom[3]});
  // Square corners get a tiny radius because `r` is a divisor below.
  a = {std::max(a.x, 0.0001f), std::max(a.y, 0.0001f)};
  float eps = std::max(std::max(size.x, size.y) * 1e-5f, 0.0001f);
  bool circle = std::abs(size.x - size.y) <= eps;
  for (int i = 0; i < 4; ++i) {
    float half = i % 2 == 0 ? h.x : h.y;
    circle = circle && std::abs(top[i] - half) <= eps && std::abs(bottom[i] - half) <= eps;
  }
  // A box that is a full circle ignores smoothing, or it would turn into a squircle. A 40 by 40
  // box with every radius 20 is such a case.
  float profile = circle ? 0 : std::clamp(smoothing, -1.0f, 1.0f);
  float n = profile_exponent(profile);
  float scale = profile_radius_scale(n);
  // Radii that share an edge, in the order top, bottom, left, right, matching `sides`.
  float sums[4] = {top[0] + top[2], bottom[0] + bottom[2], top[1] + bottom[3], top[3] + bottom[1]};
  float sides[4] = {size.x, size.x, size.y, size.y};
  float fit = INFINITY;
  for (int i = 0; i < 4; ++i) fit = std::min(fit, sums[i] > 0 ? sides[i] / sums[i] : scale);
  // One factor shrinks both radii so neighbours never overlap. With size 100 by 40, radii of 30
  // and no smoothing, the left edge gives 40 / 60, so the radius becomes 20.
  V2 r = a * std::min(scale, fit);
  V2 q{std::abs(c.x) - h.x + r.x, std::abs(c.y) - h.y + r.y};
  V2 m{std::max(q.x, 0.0f) / r.x, std::max(q.y, 0.0f) / r.y};
  float rr = std::min(r.x, r.y);
  // The first term measures the curved corner, the second the depth inside the box. At the centre
  // of a 100 by 100 box with radius 10, `q` is -40 and the result is 0 - 40 - 10 = -50.
  return std::pow(std::pow(m.x, n) + std::pow(m.y, n), 1 / n) * rr + std::min(std::max(q.x, q.y), 0.0f) - rr;
}

inline float segment_distance_squared(V2 v, V2 e) {
  V2 d = v - e * std::clamp(dot(v, e) / std::max(dot(e, e), 1e-6f), 0.0f, 1.0f);
  return dot(d, d);
}

// The nearest edge gives the magnitude and the edge cross products give the sign. `s` cancels the
// winding, so the vertices may come in either order.
inline float triangle_distance(V2 p, V2 a, V2 b, V2 c) {
  V2 e0 = b - a, e1 = c - b, e2 = a - c;
  V2 v0 = p - a, v1 = p - b, v2 = p - c;
  float s = signf(e0.x * e2.y - e0.y * e2.x);
  float dd = std::min({segment_distance_squared(v0, e0), segment_distance_squared(v1, e1),
                       segment_distance_squared(v2, e2)});
  float ds = std::min({s * (v0.x * e0.y - v0.y * e0.x), s * (v1.x * e1.y - v1.y * e1.x),
                       s * (v2.x * e2.y - v2.y * e2.x)});
  return -std::sqrt(dd) * signf(ds);
}

inline float largest_border(F32x4 b) { return std::max(std::max(b[0], b[1]), std::max(b[2], b[3])); }
// The side shares `counts[3]` with the clip flag and sits in the bits below it; 0 means no
// pointer.
inline uint32_t pointer_side(const gpu::SurfaceHeader& s) { return s.counts[3] & (gpu::SHADOWS_IGNORE_CLIP - 1); }

inline float body_distance(V2 p, const gpu::SurfaceHeader& s) {
  V2 size{s.size_antialias[0], s.size_antialias[1]};
  float a = rounded_box_distance(p, size, s.corners_top, s.corners_bottom, s.reserved[0]);
  uint32_t side = pointer_side(s);
  if (side == 0) return a;
  float len = s.size_antialias[3], centre = s.reserved[2];
  // The pointer's base is sunk into the body by `join` and widened by it on both sides, so the two
  // shapes overlap instead of merely touching.
  float join = std::max(largest_border(s.border), s.reserved[1]);
  float bh = s.reserved[3] * 0.5f + join;
  float c;
  if (side == 1) {
    c = triangle_distance(p, {centre - bh, join}, {centre, -len}, {centre + bh, join});
  } else if (side == 2) {
    c = triangle_distance(p, {size.x - join, centre - bh}, {size.x + len, centre}, {size.x - join, centre + bh});
  } else if (side == 3) {
    c = triangle_distance(p, {centre + bh, size.y - join}, {centre, size.y + len}, {centre - bh, size.y - join});
  } else {
    c = triangle_distance(p, {join, centre + bh}, {-len, centre}, {join, centre - bh});
  }
  float r = std::max(std::max(4 * largest_border(s.border), 2 * s.reserved[1]),
                     len * (0.5f + 0.25f * std::max(s.reserved[0], 0.0f)));
  r = std::max(r, 1e-6f);
  float b = std::max(r - std::abs(a - c), 0.0f) / r;
  // A smooth union: where the two distances differ by less than `r`, the joint is filled out. With
  // `r` 8 and both distances 0 the result is -2; at a difference of 8 or more it is the plain
  // minimum.
  return std::min(a, c) - 0.25f * b * b * r;
}

// With anti-aliasing the ramp runs from `-w` to `w` and is 0.5 on the outline, so `w` must be
// above zero. Without it, a point on the outline counts as covered.
inline float coverage(float d, bool antialias, float w) {
  if (!antialias) return d <= 0 ? 1.0f : 0.0f;
  return 1 - smoothstep(-w, w, d);
}

inline bool outside_clip_region(const gpu::ClipRegion& region, std::array<float, 3> world) {
  const auto& m = region.world_to_local;  // columns
  V2 local{m[0][0] * world[0] + m[1][0] * world[1] + m[2][0] * world[2] + m[3][0],
           m[0][1] * world[0] + m[1][1] * world[1] + m[2][1] * world[2] + m[3][1]};
  const F32x4& k = region.corners;
  V2 hs{region.half_size[0], region.half_size[1]};
  // Corners here are single radii, in the order top-left, top-right, bottom-right, bottom-left,
  // with y up.
  float authored = local.y >= 0 ? (local.x >= 0 ? k[1] : k[0]) : (local.x >= 0 ? k[2] : k[3]);
  if (authored <= 0) return std::abs(local.x) > hs.x || std::abs(local.y) > hs.y;
  bool circle = std::abs(hs.x - hs.y) < 1e-5f;
  for (float v : k) circle = circle && std::abs(v - hs.x) < 1e-5f;
  float profile = circle ? 0 : std::clamp(region.padding[0], -1.0f, 1.0f);
  float n = profile_exponent(profile);
  float scale = profile_radius_scale(n);
  float fit = std::min({2 * hs.x / std::max(k[0] + k[1], 0.0001f), 2 * hs.x / std::max(k[2] + k[3], 0.0001f),
                        2 * hs.y / std::max(k[0] + k[3], 0.0001f), 2 * hs.y / std::max(k[1] + k[2], 0.0001f)});
  float radius = authored * std::min(scale, fit);
  V2 q{std::abs(local.x) - hs.x + radius, std::abs(local.y) - hs.y + radius};
  V2 mm{std::max(q.x, 0.0f) / radius, std::max(q.y, 0.0f) / radius};
  return std::pow(std::pow(mm.x, n) + std::pow(mm.y, n), 1 / n) * radius + std::min(std::max(q.x, q.y), 0.0f) >
         radius;
}

// `bg` and the result are premultiplied, `fg` is straight. Red at alpha 0.5 over an empty
// background gives (0.5, 0, 0, 0.5).
inline F32x4 over(F32x4 bg, F32x4 fg) {
  return {fg[0] * fg[3] + bg[0] * (1 - fg[3]), fg[1] * fg[3] + bg[1] * (1 - fg[3]), fg[2] * fg[3] + bg[2] * (1 - fg[3]),
          fg[3] + bg[3] * (1 - fg[3])};
}

inline float linear_to_srgb(float c) { return c > 0.0031308f ? 1.055f * std::pow(c, 1 / 2.4f) - 0.055f : c * 12.92f; }
inline float srgb_to_linear(float c) { return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f; }

// Scales the colour by alpha in sRGB encoding, then divides by alpha because `over` multiplies by
// it again. White at alpha 0.5 becomes about 0.428 here and contributes about 0.214.
inline F32x4 shadow_color(F32x4 color, float k) {
  float alpha = color[3] * std::clamp(k, 0.0f, 1.0f);
  F32x4 out{0, 0, 0, alpha};
  for (int i = 0; i < 3; ++i) {
    out[i] = srgb_to_linear(linear_to_srgb(std::max(color[i], 0.0f)) * alpha) / std::max(alpha, 1e-6f);
  }
  return out;
}

inline float erf_approx(float v) {
  float a = std::abs(v);
  float t = 1 + 0.278393f * a + 0.230389f * a * a + 0.078108f * a * a * a * a;
  float t2 = t * t;
  return signf(v) * (1 - 1 / (t2 * t2));
}

// Blurs the spread box with a Gaussian: each horizontal row is integrated in closed form through
// `erf_approx`, and the rows are summed at 32 midpoints.
inline float drop_shadow_coverage(V2 p, const gpu::SurfaceHeader& s, const gpu::SurfaceShadow& shadow) {
  V2 size{s.size_antialias[0], s.size_antialias[1]};
  const F32x4& g = shadow.geometry;
  V2 shadow_size{size.x + 2 * g[3], size.y + 2 * g[3]};
  if (shadow_size.x <= 0 || shadow_size.y <= 0) return 0;
  V2 half = shadow_size * 0.5f;
  V2 c = p - (size * 0.5f + V2{g[0], g[1]});
  const F32x4& top = s.corners_top;
  const F32x4& bottom = s.corners_bottom;
  float sums[4] = {top[0] + top[2], bottom[0] + bottom[2], top[1] + bottom[3], top[3] + bottom[1]};
  float sides[4] = {size.x, size.x, size.y, size.y};
  float fit = INFINITY;
  for (int i = 0; i < 4; ++i) fit = std::min(fit, sums[i] > 0 ? sides[i] / sums[i] : 1.0f);
  fit = std::min(fit, 1.0f);
  // Spread is added after fitting, so a square corner with spread 5 gets radius 5, and a negative
  // spread can shrink a radius to zero.
  auto fitted = [&](float rx, float ry) {
    return V2{std::clamp(rx * fit + g[3], 0.0f, half.x), std::clamp(ry * fit + g[3], 0.0f, half.y)};
  };
  V2 tl = fitted(top[0], top[1]), tr = fitted(top[2], top[3]);
  V2 br = fitted(bottom[0], bottom[1]), bl = fitted(bottom[2], bottom[3]);
  float sigma = std::max(g[2] * 0.5f, 0.01f);
  // `v` is the vertical offset from the pixel to a row, limited to six sigmas and to rows inside
  // the box. A blur of 8 gives sigma 4 and steps of at most 1.5. Out of reach, both ends meet and
  // the sum is 0.
  float start = std::clamp(-6 * sigma, c.y - half.y, c.y + half.y);
  float end = std::clamp(6 * sigma, c.y - half.y, c.y + half.y);
  float step = (end - start) / 32;
  float inverse = 0.70710678118f / sigma;
  float norm = 1 / (std::sqrt(2 * 3.14159265358979f) * sigma);
  float sum = 0;
  for (int i = 0; i < 32; ++i) {
    float v = start + (static_cast<float>(i) + 0.5f) * step;
    float y = c.y - v;
    V2 r = y < 0 ? (c.x >= 0 ? tr : tl) : (c.x >= 0 ? br : bl);
    float extent = half.x;
    if (r.x > 0 && r.y > 0) {
      // Negative just for rows within the corner's height, where the half-width follows the
      // ellipse inwards.
      float cy = std::min(half.y - r.y - std::abs(y), 0.0f);
      extent = half.x - r.x + r.x * std::sqrt(std::max(0.0f, 1 - cy * cy / (r.y * r.y)));
    }
    float row = 0.5f * (erf_approx((c.x + extent) * inverse) - erf_approx((c.x - extent) * inverse));
    sum += row * std::exp(-v * v / (2 * sigma * sigma)) * norm * step;
  }
  return std::clamp(sum, 0.0f, 1.0f);
}

// Needs at least one stop, and offsets in ascending order. Values outside the range take the end
// colours; between stops at 0.2 and 0.6, a `t` of 0.3 mixes in a quarter of the second.
inline F32x4 gradient_color(const SurfaceData& d, const gpu::SurfacePaint& paint, float t) {
  uint32_t first = paint.metadata[1], count = paint.metadata[2];
  const gpu::GradientStop& head = d.stops[first];
  if (count <= 1 || t <= head.offset[0]) return head.color;
  for (uint32_t i = 1; i < count; ++i) {
    const gpu::GradientStop& prev = d.stops[first + i - 1];
    const gpu::GradientStop& cur = d.stops[first + i];
    if (cur.offset[0] >= t) {
      float span = cur.offset[0] - prev.offset[0];
      float amount = span > 0 ? std::clamp((t - prev.offset[0]) / std::max(span, 1e-6f), 0.0f, 1.0f) : 1.0f;
      F32x4 out;
      for (int k = 0; k < 4; ++k) out[k] = prev.color[k] + (cur.color[k] - prev.color[k]) * amount;
      return out;
    }
  }
  return d.stops[first + count - 1].color;
}

inline F32x4 paint_color(const SurfaceData& d, const gpu::SurfacePaint& paint, V2 p) {
  uint32_t kind = paint.metadata[0];
  const F32x4& a = paint.parameters_0;
  if (kind == 0) return paint.color;
  if (kind == 4) {
    V2 tile{std::max(a[0], 1e-6f), std::max(a[1], 1e-6f)};
    // `uv` is not wrapped, so the callback receives values outside 0 to 1 beyond the first tile.
    V2 uv{(p.x - a[2]) / tile.x, (p.y - a[3]) / tile.y};
    F32x4 texel = d.sample_image ? d.sample_image(uv) : F32x4{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) texel[k] *= paint.color[k];
    return texel;
  }
  float t;
  if (kind == 1) {
    V2 dir{a[2] - a[0], a[3] - a[1]};
    t = dot(p - V2{a[0], a[1]}, dir) / std::max(dot(dir, dir), 1e-6f);
  } else if (kind == 2) {
    V2 q{(p.x - a[0]) / std::max(a[2], 1e-6f), (p.y - a[1]) / std::max(a[3], 1e-6f)};
    t = std::sqrt(dot(q, q));
  } else {
    float x = (std::atan2(p.y - a[1], p.x - a[0]) - a[2]) / 6.28318530718f;
    // Wraps the turn into 0 to 1, so -0.25 becomes 0.75.
    t = x - std::floor(x);
  }
  return gradient_color(d, paint, t);
}

// The shaded surface as the fragment writes it (straight colour), or
// nothing when the fragment is discarded. `w` is the anti-aliasing width.
inline std::optional<F32x4> shade(const SurfaceData& d, V2 p, std::array<float, 3> world, float w) {
  const gpu::SurfaceHeader& s = d.header;
  V2 size{s.size_antialias[0], s.size_antialias[1]};
  bool antialias = s.size_antialias[2] > 0.5f;
  float smoothing = s.reserved[0];
  float body = body_distance(p, s);
  bool clipped = false;
  for (const gpu::ClipRegion& region : d.clips) clipped = clipped || outside_clip_region(region, world);
  // A clipped fragment goes on only when the flag lets its drop shadows show outside the clip.
  if (clipped && (s.counts[3] & gpu::SHADOWS_IGNORE_CLIP) == 0) return std::nullopt;
  float B = coverage(body, antialias, w);
  float C = 1;
  for (uint32_t i = 0; i < s.counts[2]; ++i) {
    const gpu::SurfaceCutout& cut = d.cutouts[s.counts[1] + i];
    if (cut.geometry[2] <= 0 || cut.geometry[3] <= 0) continue;
    float dist = rounded_box_distance(p - V2{cut.geometry[0], cut.geometry[1]}, {cut.geometry[2], cut.geometry[3]},
                                      cut.corners_top, cut.corners_bottom, smoothing);
    C *= 1 - coverage(dist, antialias, w);
  }
  float S = B * C;
  // Hides drop shadows inside cutouts only: with `B` 1 and `C` 0 it is 0, while outside the body
  // or under its uncut part it is 1.
  float V = 1 - std::max(B - S, 0.0f);
  F32x4 result{};
  for (uint32_t i = 0; i < s.counts[0]; ++i) {
    const gpu::SurfaceShadow& sh = d.shadows[s.ranges[3] + i];
    if (sh.metadata[0] != 0) continue;
    F32x4 color = shadow_color(sh.color, drop_shadow_coverage(p, s, sh));
    color[3] *= V;
    result = over(result, color);
  }
  float opacity = std::clamp(d.opacity, 0.0f, 1.0f);
  auto finish = [&](F32x4 r) -> std::optional<F32x4> {
    // Guards the division below. Opacity is applied afterwards, so an opacity of 0 yields a
    // transparent colour rather than a discard.
    if (r[3] <= 0) return std::nullopt;
    return F32x4{r[0] / r[3], r[1] / r[3], r[2] / r[3], r[3] * opacity};
  };
  if (clipped) return finish(result);
  for (uint32_t i = 0; i < s.ranges[1]; ++i) {
    F32x4 color = paint_color(d, d.paints[s.ranges[0] + i], p);
    color[3] *= S;
    result = over(result, color);
  }
  const F32x4& b = s.border;
  float inner;
  if (pointer_side(s) != 0) {
    // With a pointer the outline is no longer a box, so the border takes its widest side all the
    // way round.
    inner = body + largest_border(b);
  } else {
    V2 inner_size{std::max(size.x - (b[3] + b[1]), 0.0f), std::max(size.y - (b[0] + b[2]), 0.0f)};
    const F32x4& t = s.corners_top;
    const F32x4& bt = s.corners_bottom;
    // Each radius loses the border width beside it (`b` is top, right, bottom, left). A top-left
    // radius of 12 by 12 with a left border of 4 and a top border of 2 leaves 8 by 10.
    F32x4 it{std::max(t[0] - b[3], 0.0f), std::max(t[1] - b[0], 0.0f), std::max(t[2] - b[1], 0.0f),
             std::max(t[3] - b[0], 0.0f)};
    F32x4 ib{std::max(bt[0] - b[1], 0.0f), std::max(bt[1] - b[2], 0.0f), std::max(bt[2] - b[3], 0.0f),
             std::max(bt[3] - b[2], 0.0f)};
    inner = rounded_box_distance(p - V2{b[3], b[0]}, inner_size, it, ib, smoothing);
  }
  float border_coverage = std::max(B - coverage(inner, antialias, w), 0.0f) * C;
  // Without a border `inner` equals `body` and this is 0, so the border paint is not read and need
  // not exist.
  if (border_coverage > 0) {
    F32x4 color = paint_color(d, d.paints[s.ranges[2]], p);
    color[3] *= border_coverage;
    result = over(result, color);
  }
  for (uint32_t i = 0; i < s.counts[0]; ++i) {
    const gpu::SurfaceShadow& sh = d.shadows[s.ranges[3] + i];
    if (sh.metadata[0] == 0) continue;
    float dist = rounded_box_distance(p - V2{sh.geometry[0], sh.geometry[1]}, size, s.corners_top, s.corners_bottom,
                                      smoothing);
    // Depth inside the shifted outline, less the spread. The shadow is at full strength up to
    // there and then fades: with blur 8 and no spread, 4 units in leaves about 0.61.
    float edge = std::max(-dist - sh.geometry[3], 0.0f);
    float sigma = std::max(sh.geometry[2] * 0.5f, 0.0001f);
    result = over(result, {sh.color[0], sh.color[1], sh.color[2],
                           sh.color[3] * std::exp(-0.5f * edge * edge / (sigma * sigma)) * S});
  }
  return finish(result);
}

}  // namespace reactive_render::test::mirror
