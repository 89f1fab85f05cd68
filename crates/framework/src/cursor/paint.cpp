/*
 * Rasterises a cursor outline into a square RGBA image and finds its hotspot pixel. paint_cursor
 * first fits size, stroke and blur into the largest permitted canvas, then scales the unit-square
 * polygon and derives the coverage of each pixel from its signed distance to the outline. Shadow,
 * fill and stroke are blended in that order in linear light, and only the result is encoded to
 * sRGB bytes. Geometry stays in logical units throughout; the scale factor enters when pixels are
 * mapped to and from them.
 */
#include "vorla_framework/cursor/paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vorla_framework::cursor::paint {
namespace {

// Points are fractions of the cursor size with y growing downwards, listed in order around the
// outline; the last one joins back to the first.
constexpr std::array<Point, 7> ARROW = {{{0, 0}, {0, 0.74F}, {0.19F, 0.56F}, {0.31F, 0.86F}, {0.45F, 0.8F},
                                          {0.34F, 0.51F}, {0.58F, 0.49F}}};
constexpr std::array<Point, 16> HAND = {{{0.3F, 0.02F}, {0.44F, 0.02F}, {0.44F, 0.4F}, {0.55F, 0.34F},
                                         {0.64F, 0.36F}, {0.64F, 0.41F}, {0.74F, 0.39F}, {0.82F, 0.44F},
                                         {0.84F, 0.5F}, {0.84F, 0.76F}, {0.74F, 0.98F}, {0.38F, 0.98F},
                                         {0.22F, 0.8F}, {0.12F, 0.6F}, {0.16F, 0.53F}, {0.3F, 0.62F}}};
constexpr std::array<Point, 12> BEAM = {{{0.28F, 0}, {0.72F, 0}, {0.72F, 0.11F}, {0.57F, 0.11F}, {0.57F, 0.89F},
                                         {0.72F, 0.89F}, {0.72F, 1}, {0.28F, 1}, {0.28F, 0.89F}, {0.43F, 0.89F},
                                         {0.43F, 0.11F}, {0.28F, 0.11F}}};

// Signed distance from q to the polygon, negative inside (even-odd rule).
float signed_distance(const std::vector<Point>& poly, Point q) {
  // No area to measure: the huge distance makes fill and stroke coverage zero.
  if (poly.size() < 3) return std::numeric_limits<float>::max();
  float best = std::numeric_limits<float>::max();
  bool inside = false;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Point a = poly[i];
    const Point b = poly[(i + 1) % poly.size()];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float len2 = ex * ex + ey * ey;
    float t = 0;
    // Projects q onto the edge and clamps to its ends. Repeated points give a zero length, where t
    // stays 0 and the distance is taken to the point itself.
    if (len2 > 0) t = std::clamp(((q.x - a.x) * ex + (q.y - a.y) * ey) / len2, 0.0F, 1.0F);
    const float dx = q.x - (a.x + t * ex), dy = q.y - (a.y + t * ey);
    best = std::min(best, std::sqrt(dx * dx + dy * dy));
    // Counts edges crossed by a ray towards larger x. The first test passes only when the ends lie
    // on different sides of q.y, so ey is not zero in the division.
    if ((a.y > q.y) != (b.y > q.y) && q.x < a.x + (q.y - a.y) * ex / ey) inside = !inside;
  }
  return inside ? -best : best;
}

float clamp01(float v) { return std::clamp(v, 0.0F, 1.0F); }

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0F)); }

}  // namespace

const CursorShape DEFAULT_ARROW{ARROW, {0.02F, 0.02F}};
const CursorShape POINTING_HAND{HAND, {0.37F, 0.03F}};
const CursorShape TEXT_BEAM{BEAM, {0.5F, 0.5F}};

PaintedCursor paint_cursor(const CursorShape& shape, const CursorStyle& style, float scale_factor) {
  const float scale = std::max(scale_factor, 0.1F);
  float size = std::max(style.size, 1.0F);
  float stroke = std::max(style.stroke_width, 0.0F);
  float blur = std::max(style.shadow_blur, 0.0F);
  // Captures by reference, so the second call sees the shrunken values. Size 32, stroke 2 and blur
  // 4 give a margin of 1 + 4 + 1 = 6 and, at scale 2, an edge of (32 + 12) * 2 = 88 pixels before
  // any shrinking.
  auto margin_of = [&] { return stroke / 2.0F + blur + 1.0F; };
  float margin = margin_of();
  float edge = (size + 2.0F * margin) * scale;
  if (edge > MAX_CANVAS) {
    // Solves (factor * (size + stroke + 2 * blur) + 2) * scale = MAX_CANVAS for the factor. The 2
    // is the fixed unit of margin on both sides, which does not shrink; if it alone fills the
    // canvas, the minimal cursor is used.
    const float numerator = MAX_CANVAS / scale - 2.0F;
    const float denominator = size + stroke + 2.0F * blur;
    if (numerator <= 0.0F || denominator <= 0.0F) {
      size = 1.0F;
      stroke = 0.0F;
      blur = 0.0F;
    } else {
      const float factor = numerator / denominator;
      size *= factor;
      stroke *= factor;
      blur *= factor;
    }
    margin = margin_of();
    edge = (size + 2.0F * margin) * scale;
  }
  const float rounded = std::ceil(edge);
  // The cap is still needed after shrinking: the minimal cursor has an edge of 3 * scale, and
  // float error can push a fitted edge just over the limit. A side of at least 1 keeps side - 1
  // below from wrapping.
  const uint32_t side = rounded <= 0.0F ? 1u : static_cast<uint32_t>(std::min(rounded, MAX_CANVAS));

  std::vector<Point> poly(shape.points.begin(), shape.points.end());
  for (Point& p : poly) p = {p.x * size, p.y * size};

  const widgets::theme::ThemeColor fill = widgets::theme::to_linear_rgb(style.fill);
  const widgets::theme::ThemeColor outline = widgets::theme::to_linear_rgb(style.outline);
  const bool shadowed = blur > 0.0F && style.shadow_opacity > 0.0F;

  PaintedCursor out;
  out.side = side;
  out.pixels.resize(static_cast<size_t>(side) * side * 4);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const Point q{(static_cast<float>(x) + 0.5F) / scale - margin, (static_cast<float>(y) + 0.5F) / scale - margin};
      const float s = signed_distance(poly, q);
      // Coverage falls from 1 at half a unit inside the outline to 0 at half a unit outside, which
      // smooths the edge; on the outline itself it is 0.5.
      const float fill_cov = clamp01(0.5F - s);
      const float stroke_cov = clamp01(stroke / 2.0F - std::abs(s) + 0.5F);
      // Full opacity inside, fading outside to about 8% of it at one blur width (e^-2.5). The
      // shadowed test also keeps a zero blur out of the division.
      const float shadow = shadowed ? std::exp(-2.5F * std::min(std::max(s, 0.0F) / blur, 8.0F)) * style.shadow_opacity
                                    : 0.0F;
      float r = 0, g = 0, b = 0, a = 0;
      // The running colour is premultiplied by its alpha while c is not, hence the division by a
      // further down. One layer at alpha 0.5 stores half of c.r, and dividing by 0.5 restores c.r.
      auto over = [&](const widgets::theme::ThemeColor& c, float alpha) {
        alpha = clamp01(alpha);
        if (alpha <= 0.0F) return;
        r = r * (1 - alpha) + c.r * alpha;
        g = g * (1 - alpha) + c.g * alpha;
        b = b * (1 - alpha) + c.b * alpha;
        a = a * (1 - alpha) + alpha;
      };
      over(outline, shadow * outline.a);
      over(fill, fill_cov * fill.a);
      over(outline, stroke_cov * outline.a);
      if (a > 0.0F) {
        r /= a;
        g /= a;
        b /= a;
      }
      auto encode = [](float c) { return c > 0.0F ? widgets::theme::srgb_encode(c) : c; };
      uint8_t* px = &out.pixels[(static_cast<size_t>(y) * side + x) * 4];
      px[0] = to_byte(encode(r));
      px[1] = to_byte(encode(g));
      px[2] = to_byte(encode(b));
      px[3] = to_byte(a);
    }
  }
  // Inverse of the pixel mapping above. For the arrow at size 32, margin 6 and scale 2, (0.02 * 32
  // + 6) * 2 = 13.28 rounds to pixel 13.
  auto hot = [&](float h) {
    const float v = std::round((h * size + margin) * scale);
    return static_cast<uint16_t>(std::clamp(v, 0.0F, static_cast<float>(side - 1)));
  };
  out.hotspot_x = hot(shape.hotspot.x);
  out.hotspot_y = hot(shape.hotspot.y);
  return out;
}

}  // namespace vorla_framework::cursor::paint
