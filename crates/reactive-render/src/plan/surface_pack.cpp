/*
 * Turns a described surface into a checked, scaled form and then into the records a shader reads,
 * and formats the floats used in its error texts. validate_reactive_surface returns the first
 * problem it meets or a PackedReactiveSurface with fitted corners, scaled style lengths and sorted
 * gradient stops. The pack functions do not check that geometry again, so validation comes first.
 * write_surface_records ties them together: headers and paints hold indices into shared arrays,
 * which stay right only while records are appended in the order the indices were computed from.
 */
#include "reactive_render/plan/surface_pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/check.hpp"
#include "reactive_render/plan/order.hpp"

namespace reactive_render::plan {

namespace {

using surface::ReactiveColor;
using surface::ReactiveCornerRadii;
using surface::ReactiveGradientStop;
using surface::ReactivePaint;
using Err = ReactiveSurfaceError;
using Kind = ReactiveSurfaceError::Kind;

// Shortest round-trip digits of a finite float: sign, digit string and the
// decimal exponent of the first digit.
struct Digits {
  bool negative = false;
  std::string digits;
  // Power of ten of the first digit: 0.05 gives digits "5" and exponent -2, while 1234.5 gives
  // "12345" and 3.
  int exponent = 0;
};

Digits shortest_digits(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  Digits d;
  // The sign is split off from the text, so negative zero keeps it: the digits are "0" and the
  // result prints as "-0".
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  std::string_view exp = s.substr(e + 1);
  // std::to_chars writes "e+03", but std::from_chars accepts no plus sign. Left in place, it would
  // make the parse fail and the exponent stay 0.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  return d;
}

std::string non_finite_text(float v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

std::string positional(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  const int point = d.exponent + 1;  // digits before the decimal point
  // Values below 1: 0.05 has exponent -2, so point is -1 and one zero goes between "0." and "5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += d.digits;
  } else if (point >= n) {
    // Whole numbers: 1200 has digits "12" and point 4, so two zeros are added and no decimal point
    // appears.
    out += d.digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out += d.digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(point));
  }
  return out;
}

bool finite(float v) { return std::isfinite(v); }
bool finite(Vec2 v) { return finite(v.x) && finite(v.y); }
bool finite(const ReactiveColor& c) { return finite(c.r) && finite(c.g) && finite(c.b) && finite(c.a); }

Vec4 to_vec4(const ReactiveColor& c) { return {c.r, c.g, c.b, c.a}; }
Vec2 mul(Vec2 a, Vec2 b) { return {a.x * b.x, a.y * b.y}; }

Err non_finite(std::string field) { return Err{Kind::NonFiniteField, std::move(field), {}, 0, 0}; }

// Scales, checks and fits four corners against a width and a height.
std::optional<Err> fit_corners(const ReactiveCornerRadii& in, float s, float w, float h, Vec4& top, Vec4& bottom) {
  // The layout is top-left then top-right in top, and bottom-right then bottom-left in bottom.
  // Scaling comes before the finite tests, so a radius that overflows to infinity when multiplied
  // is reported as well.
  top = {in.top.x * s, in.top.y * s, in.top.z * s, in.top.w * s};
  bottom = {in.bottom.x * s, in.bottom.y * s, in.bottom.z * s, in.bottom.w * s};
  const Vec2 tl{top.x, top.y}, tr{top.z, top.w}, br{bottom.x, bottom.y}, bl{bottom.z, bottom.w};
  if (!finite(tl)) return non_finite("top_left");
  if (!finite(tr)) return non_finite("top_right");
  if (!finite(br)) return non_finite("bottom_right");
  if (!finite(bl)) return non_finite("bottom_left");
  for (float* c : {&top.x, &top.y, &top.z, &top.w, &bottom.x, &bottom.y, &bottom.z, &bottom.w}) {
    // Negative radii become square corners instead of errors.
    if (!(*c > 0)) *c = 0;
  }
  const float sum_top = top.x + top.z;         // top-left x + top-right x
  const float sum_bottom = bottom.z + bottom.x;  // bottom-left x + bottom-right x
  const float sum_left = top.y + bottom.w;     // top-left y + bottom-left y
  const float sum_right = top.w + bottom.y;    // top-right y + bottom-right y
  // One factor shrinks all eight radii, so the corners keep their proportions while neighbours
  // stop overlapping. At width 100, top radii of 80 and 80 sum to 160, giving f = 0.625 and 50
  // each. The sum tests avoid dividing by zero, and f starts at 1 so that small corners are not
  // enlarged.
  float f = 1;
  if (sum_top > 0) f = std::min(f, w / sum_top);
  if (sum_bottom > 0) f = std::min(f, w / sum_bottom);
  if (sum_left > 0) f = std::min(f, h / sum_left);
  if (sum_right > 0) f = std::min(f, h / sum_right);
  if (f < 1) {
    for (float* c : {&top.x, &top.y, &top.z, &top.w, &bottom.x, &bottom.y, &bottom.z, &bottom.w}) *c *= f;
  }
  return std::nullopt;
}

// Both branches are stable: insertion moves a stop only past those it compares less than, and
// std::stable_sort guarantees the same. Two stops at offset 0.5 thus keep their input order, which
// decides the colour on each side of a hard edge.
void sort_stops(std::vector<ReactiveGradientStop>& stops) {
  const auto less = [](const ReactiveGradientStop& a, const ReactiveGradientStop& b) {
    return order::float_less(a.offset, b.offset);
  };
  if (stops.size() <= 20) {
    for (size_t i = 1; i < stops.size(); ++i) {
      const ReactiveGradientStop v = stops[i];
      size_t j = i;
      while (j > 0 && less(v, stops[j - 1])) {
        stops[j] = stops[j - 1];
        --j;
      }
      stops[j] = v;
    }
  } else {
    std::stable_sort(stops.begin(), stops.end(), less);
  }
}

// The checks run on the input before sorting, so an error names the stop by the position the
// caller gave it. i is the paint's index among all fills, not among gradients, or
// BORDER_PAINT_INDEX for the border.
std::optional<Err> pack_stops(const std::vector<ReactiveGradientStop>& in, uint64_t i, PackedSurfacePaint& out) {
  if (in.empty()) return Err{Kind::GradientWithoutStops, {}, {}, 0, i};
  for (size_t j = 0; j < in.size(); ++j) {
    if (!finite(in[j].offset)) return non_finite(fmt::format("gradient[{}].stop[{}].offset", i, j));
    if (!finite(in[j].color)) return non_finite(fmt::format("gradient[{}].stop[{}].color", i, j));
  }
  out.stops = in;
  sort_stops(out.stops);
  return std::nullopt;
}

// One paint with its index, against the surface size and style scale.
std::optional<Err> pack_paint(const ReactivePaint& paint, uint64_t i, Vec2 size, float s, PackedSurfacePaint& out) {
  namespace p = surface::paint;
  // Starting from an empty paint clears the fields that the chosen kind does not set. Later
  // branches may write stops before they finish, so out is meaningful only when nullopt is
  // returned.
  out = PackedSurfacePaint{};
  if (const auto* v = std::get_if<p::Solid>(&paint)) {
    if (!finite(v->color)) return non_finite("solid");
    out.kind = PackedSurfacePaint::SOLID;
    out.color = to_vec4(v->color);
    return std::nullopt;
  }
  if (const auto* v = std::get_if<p::Image>(&paint)) {
    if (!finite(v->tile_size)) return non_finite("image.tile_size");
    if (!finite(v->origin)) return non_finite("image.origin");
    if (!finite(v->tint)) return non_finite("image.tint");
    // The negated comparisons refuse zero as well as negative sizes. The error carries the size
    // before scaling.
    if (!(v->tile_size.x > 0) || !(v->tile_size.y > 0)) return Err{Kind::NonPositiveImageTile, {}, v->tile_size, 0, 0};
    out.kind = PackedSurfacePaint::IMAGE;
    out.parameters = {v->tile_size.x * s, v->tile_size.y * s, v->origin.x * s, v->origin.y * s};
    out.color = to_vec4(v->tint);
    out.image = v->image.id();
    return std::nullopt;
  }
  if (const auto* v = std::get_if<p::ImageFill>(&paint)) {
    if (!finite(v->tint)) return non_finite("image_fill.tint");
    out.kind = PackedSurfacePaint::IMAGE;
    // One tile as large as the surface, placed at its origin. size is used as given, without the
    // style scale.
    out.parameters = {size.x, size.y, 0, 0};
    out.color = to_vec4(v->tint);
    out.image = v->image.id();
    return std::nullopt;
  }
  if (const auto* v = std::get_if<p::ImageRegion>(&paint)) {
    if (!finite(v->uv_min)) return non_finite("image_region.uv_min");
    if (!finite(v->uv_size)) return non_finite("image_region.uv_size");
    if (!finite(v->tint)) return non_finite("image_region.tint");
    if (v->uv_size.x < 0 || v->uv_size.y < 0) return Err{Kind::NonPositiveImageTile, {}, v->uv_size, 0, 0};
    constexpr float min_uv = 1.1920929e-7f;  // 2^-23
    // Finds the tile size at which the requested part of the image covers the surface, then shifts
    // the tile so that this part starts at the origin. For a 100x50 surface, uv_min (0.25, 0) and
    // uv_size (0.5, 1) give a 200x50 tile at (-50, 0). A zero uv_size passes the test above, and
    // the floor keeps it from being a divisor.
    const Vec2 tile{size.x / std::max(v->uv_size.x, min_uv), size.y / std::max(v->uv_size.y, min_uv)};
    out.kind = PackedSurfacePaint::IMAGE;
    out.parameters = {tile.x, tile.y, -(v->uv_min.x * tile.x), -(v->uv_min.y * tile.y)};
    out.color = to_vec4(v->tint);
    out.image = v->image.id();
    return std::nullopt;
  }
  // Shared by the linear and radial paints: a and b are two points, or a center and a radius.
  // Absolute forms are multiplied by the style scale and relative ones by the surface size, so a
  // relative end of (1, 0.5) on a 200x100 surface becomes (200, 50).
  const auto gradient = [&](const char* name, Vec2 a, Vec2 b, const char* a_name, const char* b_name,
                            const std::vector<ReactiveGradientStop>& stops, Vec2 scale_a, Vec2 scale_b,
                            uint32_t kind, bool radius_check) -> std::optional<Err> {
    if (!finite(a)) return non_finite(fmt::format("{}.{}", name, a_name));
    if (!finite(b)) return non_finite(fmt::format("{}.{}", name, b_name));
    const Vec2 sa = mul(a, scale_a), sb = mul(b, scale_b);
    // Linear end points may be negative, so only the radial callers ask for this test. A zero
    // radius passes, and the reported vector is the scaled radius.
    if (radius_check && (sb.x < 0 || sb.y < 0)) return Err{Kind::NegativeGradientRadius, {}, sb, 0, 0};
    if (auto e = pack_stops(stops, i, out)) return e;
    out.kind = kind;
    out.parameters = {sa.x, sa.y, sb.x, sb.y};
    return std::nullopt;
  };
  const Vec2 by_scale{s, s};
  if (const auto* v = std::get_if<p::Linear>(&paint))
    return gradient("linear", v->start, v->end, "start", "end", v->stops, by_scale, by_scale,
                    PackedSurfacePaint::LINEAR, false);
  if (const auto* v = std::get_if<p::LinearRelative>(&paint))
    return gradient("linear_relative", v->start, v->end, "start", "end", v->stops, size, size,
                    PackedSurfacePaint::LINEAR, false);
  if (const auto* v = std::get_if<p::Radial>(&paint))
    return gradient("radial", v->center, v->radius, "center", "radius", v->stops, by_scale, by_scale,
                    PackedSurfacePaint::RADIAL, true);
  if (const auto* v = std::get_if<p::RadialRelative>(&paint))
    return gradient("radial_relative", v->center, v->radius, "center", "radius", v->stops, size, size,
                    PackedSurfacePaint::RADIAL, true);
  const auto conic = [&](const char* name, Vec2 center, float angle, const std::vector<ReactiveGradientStop>& stops,
                         Vec2 scale) -> std::optional<Err> {
    if (!finite(center)) return non_finite(fmt::format("{}.center", name));
    if (!finite(angle)) return non_finite(fmt::format("{}.start_angle", name));
    if (auto e = pack_stops(stops, i, out)) return e;
    const Vec2 c = mul(center, scale);
    out.kind = PackedSurfacePaint::CONIC;
    // The angle takes the first slot here and is not scaled. pack_surface_paints moves the center
    // in front of it for the shader, so the two layouts must change together.
    out.parameters = {angle, c.x, c.y, 0};
    return std::nullopt;
  };
  if (const auto* v = std::get_if<p::Conic>(&paint)) return conic("conic", v->center, v->start_angle, v->stops, by_scale);
  // The remaining alternative needs no test of its own. std::get throws std::bad_variant_access
  // for a paint type with no branch above, so a newly added type needs one.
  const auto& v = std::get<p::ConicRelative>(paint);
  return conic("conic_relative", v.center, v.start_angle, v.stops, size);
}

}  // namespace

std::string format_float(float v) {
  if (!std::isfinite(v)) return non_finite_text(v);
  return positional(shortest_digits(v));
}

// Keeps the text recognisable as a float: 2 becomes "2.0". Below 1e-4 and from 1e16 upwards it
// switches to exponent form, so 0.000015 becomes "1.5e-5". Zero is kept out of that branch and
// gives "0.0".
std::string format_float_debug(float v) {
  if (!std::isfinite(v)) return non_finite_text(v);
  const float a = std::fabs(v);
  const Digits d = shortest_digits(v);
  if (a != 0 && (a >= 1e16f || a < 1e-4f)) {
    std::string out = d.negative ? "-" : "";
    out += d.digits.substr(0, 1);
    if (d.digits.size() > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    return out + "e" + std::to_string(d.exponent);
  }
  std::string out = positional(d);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string format_vec2(Vec2 v) { return "Vec2(" + format_float_debug(v.x) + ", " + format_float_debug(v.y) + ")"; }

std::string ReactiveSurfaceError::message() const {
  switch (kind) {
    case Kind::NonFiniteField:
      return fmt::format("surface field `{}` is not finite", field);
    case Kind::NegativeSize:
      return "surface size cannot be negative: " + format_vec2(vector);
    case Kind::NonPositiveStyleScale:
      return "surface style scale must be positive: " + format_float(value);
    case Kind::NegativeGradientRadius:
      return "gradient radius cannot be negative: " + format_vec2(vector);
    case Kind::NonPositiveImageTile:
      return "surface image tile must be positive: " + format_vec2(vector);
    case Kind::NegativeCutoutSize:
      return fmt::format("surface cutout {} cannot have negative size: {}", index, format_vec2(vector));
    case Kind::NegativePointerWidth:
      return "surface pointer width cannot be negative: " + format_float(value);
    case Kind::NegativePointerLength:
      return "surface pointer length cannot be negative: " + format_float(value);
    case Kind::MultipleImages:
      return "one surface draw cannot bind more than one distinct image";
    case Kind::GradientWithoutStops:
      return fmt::format("surface gradient {} has no stops", index);
    case Kind::NegativeShadowBlur:
      return fmt::format("surface shadow {} has negative blur {}", index, format_float(value));
  }
  // Reached only when kind holds a value outside the listed cases; the message is then empty.
  return {};
}

uint32_t gpu_paint_kind(uint32_t packed_kind) {
  switch (packed_kind) {
    case PackedSurfacePaint::SOLID:
      return gpu::GPU_PAINT_SOLID;
    case PackedSurfacePaint::IMAGE:
      return gpu::GPU_PAINT_IMAGE;
    case PackedSurfacePaint::LINEAR:
      return gpu::GPU_PAINT_LINEAR;
    case PackedSurfacePaint::RADIAL:
      return gpu::GPU_PAINT_RADIAL;
    case PackedSurfacePaint::CONIC:
      return gpu::GPU_PAINT_CONIC;
    default:
      // This branch returns no value, so it relies on base::fatal not returning.
      base::fatal("unknown packed surface paint kind");
  }
}

// The first image found is enough for a validated surface, since validation refuses two different
// image ids across the fills and the border. The result is empty when no paint uses an image.
std::optional<ImageId> PackedReactiveSurface::image() const {
  for (const auto& f : fills) {
    if (f.kind == PackedSurfacePaint::IMAGE) return f.image;
  }
  if (border.kind == PackedSurfacePaint::IMAGE) return border.image;
  return std::nullopt;
}

// A non-null shape replaces the surface's corners and smoothing, and nothing else. The first
// failing check is returned, so moving a block changes which error a caller sees for a surface
// with several problems.
SurfaceResult validate_reactive_surface(const surface::ReactiveSurface& in, const shape::ReactivePresentedShape* shape) {
  const ReactiveCornerRadii& corners = shape != nullptr ? shape->corners : in.corners;
  const float smoothing = shape != nullptr ? shape->corner_smoothing : in.corner_smoothing;
  if (!finite(in.size)) return base::Err(non_finite("size"));
  if (!finite(in.style_scale)) return base::Err(non_finite("style_scale"));
  if (!finite(smoothing)) return base::Err(non_finite("corner_smoothing"));
  if (in.size.x < 0 || in.size.y < 0) return base::Err(Err{Kind::NegativeSize, {}, in.size, 0, 0});
  // Must come before the scaled values are used: the later sign tests look at lengths already
  // multiplied by s, and a negative scale would turn their meaning round.
  if (!(in.style_scale > 0)) return base::Err(Err{Kind::NonPositiveStyleScale, {}, {}, in.style_scale, 0});
  const float s = in.style_scale;
  const Vec2 size = in.size;

  PackedReactiveSurface out;
  out.size = size;
  out.style_scale = s;
  // Relies on the size test above, since a negative width or height would make the shrink factor
  // negative.
  if (auto e = fit_corners(corners, s, size.x, size.y, out.corners_top, out.corners_bottom)) return base::Err(*e);

  out.fills.resize(in.fills.size());
  for (size_t i = 0; i < in.fills.size(); ++i) {
    if (auto e = pack_paint(in.fills[i], i, size, s, out.fills[i])) return base::Err(std::move(*e));
  }

  const auto& b = in.border;
  if (!finite(b.top)) return base::Err(non_finite("border.top"));
  if (!finite(b.right)) return base::Err(non_finite("border.right"));
  if (!finite(b.bottom)) return base::Err(non_finite("border.bottom"));
  if (!finite(b.left)) return base::Err(non_finite("border.left"));
  // The border paint is packed and checked even when all four widths are zero, because it gets a
  // paint record of its own after the fills.
  if (auto e = pack_paint(b.paint, BORDER_PAINT_INDEX, size, s, out.border)) return base::Err(std::move(*e));
  // Negative widths count as 0 and are not refused. std::max runs after the finite checks, so it
  // does not have to deal with NaN.
  const auto width = [s](float w) { return std::max(w, 0.0f) * s; };
  out.border_widths = {width(b.top), width(b.right), width(b.bottom), width(b.left)};

  const auto& p = in.pointer;
  if (p.side != surface::ReactivePointer::SIDE_NONE) {
    const float center = p.center * s, pw = p.width * s, length = p.length * s;
    if (!finite(center)) return base::Err(non_finite("pointer.center"));
    if (!finite(pw)) return base::Err(non_finite("pointer.width"));
    if (!finite(length)) return base::Err(non_finite("pointer.length"));
    if (pw < 0) return base::Err(Err{Kind::NegativePointerWidth, {}, {}, pw, 0});
    if (length < 0) return base::Err(Err{Kind::NegativePointerLength, {}, {}, length, 0});
    const float edge = (p.side == 0 || p.side == 2) ? size.x : size.y;
    // Half the pointer's width, capped at half the edge, keeps its base on the edge. With an edge
    // of 100 and a width of 30, a center of 5 moves to 15. With a width of 300 the cap makes h 50
    // and the center 50; without it std::clamp would get a lower bound above its upper one, which
    // is undefined. The stored width itself is not capped.
    const float h = std::min(pw / 2, edge / 2);
    out.pointer = {std::clamp(center, h, edge - h), pw, length, p.side};
  }

  out.cutouts.resize(in.cutouts.size());
  for (size_t k = 0; k < in.cutouts.size(); ++k) {
    const auto& c = in.cutouts[k];
    const Vec2 origin = c.origin * s, csize = c.size * s;
    if (!finite(origin)) return base::Err(non_finite(fmt::format("cutout[{}].origin", k)));
    if (!finite(csize)) return base::Err(non_finite(fmt::format("cutout[{}].size", k)));
    if (csize.x < 0 || csize.y < 0) return base::Err(Err{Kind::NegativeCutoutSize, {}, csize, 0, k});
    auto& pc = out.cutouts[k];
    // Cutout radii are fitted to the cutout's own scaled size, not to the surface, so the negative
    // size test has to come first here too.
    if (auto e = fit_corners(c.corners, s, csize.x, csize.y, pc.corners_top, pc.corners_bottom)) return base::Err(*e);
    pc.geometry = {origin.x, origin.y, csize.x, csize.y};
  }

  std::optional<ImageId> image;
  // Remembers the first image id met and accepts later image paints only with that same id, so one
  // image may serve several fills and the border. Dereferencing paint.image relies on pack_paint
  // filling it in for image paints.
  const auto same_image = [&image](const PackedSurfacePaint& paint) {
    if (paint.kind != PackedSurfacePaint::IMAGE) return true;
    if (image && *image != *paint.image) return false;
    image = paint.image;
    return true;
  };
  for (const auto& f : out.fills) {
    if (!same_image(f)) return base::Err(Err{Kind::MultipleImages, {}, {}, 0, 0});
  }
  if (!same_image(out.border)) return base::Err(Err{Kind::MultipleImages, {}, {}, 0, 0});

  out.shadows.resize(in.shadows.size());
  for (size_t k = 0; k < in.shadows.size(); ++k) {
    const auto& sh = in.shadows[k];
    const Vec2 offset = sh.offset * s;
    const float blur = sh.blur * s, spread = sh.spread * s;
    if (!finite(offset)) return base::Err(non_finite("shadow.offset"));
    if (!finite(blur)) return base::Err(non_finite("shadow.blur"));
    if (!finite(spread)) return base::Err(non_finite("shadow.spread"));
    if (!finite(sh.color)) return base::Err(non_finite("shadow.color"));
    if (blur < 0) return base::Err(Err{Kind::NegativeShadowBlur, {}, {}, blur, k});
    // Geometry holds offset x, offset y, blur and spread in that order; surface_outer_extent reads
    // them back by position.
    out.shadows[k] = {{offset.x, offset.y, blur, spread}, to_vec4(sh.color), sh.inset};
  }

  // Finite values outside the range are pulled in, not refused: 1.5 becomes 1.
  out.corner_smoothing = std::clamp(smoothing, -1.0f, 1.0f);
  out.clip_shadows = in.clip_shadows;
  out.disable_antialias = in.disable_antialias;
  return out;
}

// The border adds only its gradient stops to the varying part of the sum. One solid fill, a border
// gradient with two stops and one shadow give 192 + 64 + 64 + 48 = 368 bytes.
uint64_t decorated_surface_upload_bytes(const PackedReactiveSurface& packed) {
  const auto stops = [](const PackedSurfacePaint& p) -> uint64_t {
    return p.kind >= PackedSurfacePaint::LINEAR ? p.stops.size() : 0;
  };
  uint64_t stop_count = stops(packed.border);
  for (const auto& f : packed.fills) stop_count += stops(f);
  return 192 + 64 * uint64_t{packed.fills.size()} + 32 * stop_count +
         48 * uint64_t{packed.shadows.size() + packed.cutouts.size()};
}

// x, y, z and w tell how far drawing reaches past the low-x, low-y, high-x and high-y edges.
// Reaches combine by maximum, not by sum, and start at zero, so a shadow shifted behind the
// surface cannot make one negative.
Vec4 surface_outer_extent(const PackedReactiveSurface& packed) {
  Vec4 outer{};
  const auto raise = [](float& to, float v) {
    if (!std::isnan(v)) to = std::max(to, v);
  };
  for (const auto& sh : packed.shadows) {
    if (sh.inset != 0) continue;
    // With blur 4, spread 2 and offset (5, 0), e is 14, so x becomes 9, z becomes 19, and y and w
    // become 14. A strongly negative spread can push e below zero, and it is then floored at 0
    // before the offset is applied.
    float e = 3 * sh.geometry.z + sh.geometry.w;
    if (!(e > 0)) e = 0;
    raise(outer.x, e - sh.geometry.x);
    raise(outer.y, e - sh.geometry.y);
    raise(outer.z, e + sh.geometry.x);
    raise(outer.w, e + sh.geometry.y);
  }
  // Sides 0 and 2 lie along the width and 1 and 3 along the height, matching the choice of edge in
  // validation. A surface without a pointer falls through to the default.
  switch (packed.pointer.side) {
    case 0: raise(outer.y, packed.pointer.length); break;
    case 1: raise(outer.z, packed.pointer.length); break;
    case 2: raise(outer.w, packed.pointer.length); break;
    case 3: raise(outer.x, packed.pointer.length); break;
    default: break;
  }
  return outer;
}

namespace {

// A record index or count narrowed to the shader's u32; `what` names it.
uint32_t gpu_index(uint64_t v, const char* what) {
  // A bare cast would wrap: 4294967296 would become 0 and refer to the first record in the array.
  QUON_CHECK(v <= std::numeric_limits<uint32_t>::max(), "{} exceeds the GPU index limit", what);
  return static_cast<uint32_t>(v);
}

// A sum of two indices that must stay addressable by the shader.
uint32_t gpu_index_sum(uint64_t a, uint64_t b, const char* message) {
  QUON_CHECK(a + b <= std::numeric_limits<uint32_t>::max(), "{}", message);
  return static_cast<uint32_t>(a + b);
}

gpu::F32x4 f4(Vec4 v) { return {v.x, v.y, v.z, v.w}; }

// Relies on the numbering of the kinds: LINEAR and those above it own stops. A new kind without
// stops must be numbered below LINEAR, or be handled both here and in
// decorated_surface_upload_bytes, which repeats the test.
bool is_gradient(const PackedSurfacePaint& p) { return p.kind >= PackedSurfacePaint::LINEAR; }

}  // namespace

SurfaceElementCounts surface_element_counts(const PackedReactiveSurface& packed) {
  SurfaceElementCounts c;
  // The extra paint is the border, so a surface without fills still counts one. These counts must
  // equal the number of records the pack functions below produce.
  c.paints = packed.fills.size() + 1;
  for (const auto& f : packed.fills) c.stops += is_gradient(f) ? f.stops.size() : 0;
  c.stops += is_gradient(packed.border) ? packed.border.stops.size() : 0;
  c.shadows = packed.shadows.size();
  c.cutouts = packed.cutouts.size();
  return c;
}

gpu::SurfaceHeader pack_surface_header(const PackedReactiveSurface& packed, const SurfaceRecordRanges& ranges) {
  const uint32_t first_paint = gpu_index(ranges.first_paint, "surface paint range");
  const uint32_t fills = gpu_index(packed.fills.size(), "surface fill count");
  // pack_surface_paints puts the border right after the fills: with first_paint 4 and two fills it
  // sits at index 6.
  const uint32_t border_paint =
      gpu_index_sum(first_paint, fills, "surface border paint index exceeds GPU address space");
  const uint32_t first_shadow = gpu_index(ranges.first_shadow, "surface shadow range");
  const uint32_t shadows = gpu_index(packed.shadows.size(), "surface shadow count");
  const uint32_t first_cutout = gpu_index(ranges.first_cutout, "surface cutout range");
  const uint32_t cutouts = gpu_index(packed.cutouts.size(), "surface cutout count");

  const bool has_pointer = packed.pointer.side != surface::ReactivePointer::SIDE_NONE;
  gpu::SurfaceHeader h;
  h.size_antialias = {packed.size.x, packed.size.y, packed.disable_antialias == 0 ? 1.0f : 0.0f,
                      has_pointer ? packed.pointer.length : 0.0f};
  h.corners_top = f4(packed.corners_top);
  h.corners_bottom = f4(packed.corners_bottom);
  h.border = f4(packed.border_widths);
  h.ranges = {first_paint, fills, border_paint, first_shadow};
  // Sides are shifted up by one so that 0 can mean no pointer, which keeps side 0 distinct from
  // none. The clip flag shares this word and is set whenever clip_shadows is 0, with or without a
  // pointer.
  uint32_t side = has_pointer ? static_cast<uint32_t>(packed.pointer.side) + 1 : 0;
  if (packed.clip_shadows == 0) side |= gpu::SHADOWS_IGNORE_CLIP;
  h.counts = {shadows, first_cutout, cutouts, side};
  h.outer = f4(surface_outer_extent(packed));
  // Despite its name this slot carries live values: smoothing, style scale, and the pointer's
  // center and width. The pointer's length travels in size_antialias.
  h.reserved = {packed.corner_smoothing, packed.style_scale, has_pointer ? packed.pointer.center : 0.0f,
                has_pointer ? packed.pointer.width : 0.0f};
  return h;
}

std::vector<gpu::SurfacePaint> pack_surface_paints(const PackedReactiveSurface& packed, uint64_t first_stop) {
  // Called for its check alone, so an oversized start is caught even when no paint is a gradient.
  gpu_index(first_stop, "surface gradient-stop range");
  std::vector<gpu::SurfacePaint> out;
  out.reserve(packed.fills.size() + 1);
  // Counts the stops handed out so far within this surface. With first_stop 10, a fill with three
  // stops, a solid fill and a border with two stops get start indices 10, 0 and 13.
  uint64_t local_stop = 0;
  const auto paint = [&](const PackedSurfacePaint& p) {
    gpu::SurfacePaint g;
    const bool gradient = is_gradient(p);
    const uint64_t count = gradient ? p.stops.size() : 0;
    gpu_index(local_stop + count, "surface gradient-stop end");
    g.metadata = {gpu_paint_kind(p.kind),
                  gradient ? gpu_index_sum(first_stop, local_stop,
                                           "surface gradient-stop index exceeds GPU address space")
                           : 0u,
                  static_cast<uint32_t>(count), 0};
    local_stop += count;
    switch (p.kind) {
      case PackedSurfacePaint::SOLID:
        g.color = f4(p.color);
        break;
      case PackedSurfacePaint::IMAGE:
        g.parameters_0 = f4(p.parameters);
        g.color = f4(p.color);
        break;
      case PackedSurfacePaint::CONIC:
        g.parameters_0 = {p.parameters.y, p.parameters.z, p.parameters.x, 0};
        g.color = {1, 1, 1, 1};
        break;
      default:
        g.parameters_0 = f4(p.parameters);
        g.color = {1, 1, 1, 1};
        break;
    }
    out.push_back(g);
  };
  for (const auto& f : packed.fills) paint(f);
  paint(packed.border);
  return out;
}

// The order, fills first and then the border, must match the running count in pack_surface_paints.
// Changing one without the other would make paints read each other's stops.
std::vector<gpu::GradientStop> pack_surface_stops(const PackedReactiveSurface& packed) {
  std::vector<gpu::GradientStop> out;
  const auto stops = [&out](const PackedSurfacePaint& p) {
    if (!is_gradient(p)) return;
    for (const auto& s : p.stops) out.push_back({{s.color.r, s.color.g, s.color.b, s.color.a}, {s.offset, 0, 0, 0}});
  };
  for (const auto& f : packed.fills) stops(f);
  stops(packed.border);
  return out;
}

// Shadows keep their input order and none is skipped, inset ones included, so the first index and
// count in the header cover the whole run.
std::vector<gpu::SurfaceShadow> pack_surface_shadows(const PackedReactiveSurface& packed) {
  std::vector<gpu::SurfaceShadow> out;
  out.reserve(packed.shadows.size());
  for (const auto& s : packed.shadows) out.push_back({f4(s.geometry), f4(s.color), {s.inset, 0, 0, 0}});
  return out;
}

std::vector<gpu::SurfaceCutout> pack_surface_cutouts(const PackedReactiveSurface& packed) {
  std::vector<gpu::SurfaceCutout> out;
  out.reserve(packed.cutouts.size());
  for (const auto& c : packed.cutouts) out.push_back({f4(c.geometry), f4(c.corners_top), f4(c.corners_bottom)});
  return out;
}

void write_surface_records(const PackedReactiveSurface& packed, SurfaceRecords& out) {
  // The sizes are read before anything is appended, because they are the indices at which this
  // surface's records will start. Reading them after an append would point the header past its own
  // data.
  const SurfaceRecordRanges ranges{out.paints.size(), out.stops.size(), out.shadows.size(), out.cutouts.size()};
  out.headers.push_back(pack_surface_header(packed, ranges));
  const auto append = [](auto& to, auto&& from) { to.insert(to.end(), from.begin(), from.end()); };
  append(out.paints, pack_surface_paints(packed, ranges.first_stop));
  append(out.stops, pack_surface_stops(packed));
  append(out.shadows, pack_surface_shadows(packed));
  append(out.cutouts, pack_surface_cutouts(packed));
}

}  // namespace reactive_render::plan
