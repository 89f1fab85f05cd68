#include "vorla_framework/cursor/paint.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace vorla_framework::cursor::paint {
namespace {

using widgets::theme::ThemeColor;

CursorStyle style(float size, float stroke, float blur, float shadow = 0.0F) {
  return CursorStyle{ThemeColor::srgb(1, 1, 1), ThemeColor::srgb(0, 0, 0), size, stroke, blur, shadow};
}

uint8_t alpha_at(const PaintedCursor& c, uint32_t x, uint32_t y) { return c.pixels[(y * c.side + x) * 4 + 3]; }

TEST(PaintCursor, CanvasSizeAndHotspot) {
  struct Row {
    const char* name;
    const CursorShape* shape;
    CursorStyle style;
    float scale;
    uint32_t side;
    uint16_t hot_x, hot_y;
  } rows[] = {
      // margin 2: (24 + 4) px; hotspot (0.02 * 24 + 2) = 2.48.
      {"arrow at scale 1", &DEFAULT_ARROW, style(24, 2, 0), 1.0F, 28, 2, 2},
      {"arrow at scale 2", &DEFAULT_ARROW, style(24, 2, 0), 2.0F, 56, 5, 5},
      // 404 px would not fit: size 200 shrinks to 126 so that 128 * 2 = 256.
      {"oversized style is shrunk to fit", &DEFAULT_ARROW, style(200, 0, 0), 2.0F, 256, 7, 7},
      {"I-beam hotspot in the middle", &TEXT_BEAM, style(24, 2, 0), 1.0F, 28, 14, 14},
      {"size below 1 counts as 1", &DEFAULT_ARROW, style(0.2F, 0, 0), 1.0F, 3, 1, 1},
  };
  for (const Row& r : rows) {
    const PaintedCursor c = paint_cursor(*r.shape, r.style, r.scale);
    EXPECT_EQ(c.side, r.side) << r.name;
    EXPECT_EQ(c.pixels.size(), size_t{r.side} * r.side * 4) << r.name;
    EXPECT_EQ(c.hotspot_x, r.hot_x) << r.name;
    EXPECT_EQ(c.hotspot_y, r.hot_y) << r.name;
  }
}

TEST(PaintCursor, ScaleAtOrBelowZeroPaintsAsATenth) {
  const PaintedCursor tenth = paint_cursor(POINTING_HAND, style(24, 2, 3, 0.5F), 0.1F);
  for (float scale : {0.0F, -3.0F}) {
    const PaintedCursor c = paint_cursor(POINTING_HAND, style(24, 2, 3, 0.5F), scale);
    EXPECT_EQ(c.side, tenth.side);
    EXPECT_EQ(c.pixels, tenth.pixels);
  }
}

TEST(PaintCursor, EdgePixelMixesFillAndZeroWidthStroke) {
  // A square whose left edge runs through the centres of column 1 (margin 1,
  // size 10, scale 1: pixel centres sit at x - 0.5).
  static constexpr std::array<Point, 4> SQUARE = {{{0.05F, 0.05F}, {0.85F, 0.05F}, {0.85F, 0.85F}, {0.05F, 0.85F}}};
  const CursorShape square{SQUARE, {0, 0}};
  const PaintedCursor c = paint_cursor(square, style(10, 0, 0), 1.0F);
  const uint8_t* px = &c.pixels[(5 * c.side + 1) * 4];
  EXPECT_EQ(px[3], 191) << "fill 0.5 under stroke 0.5: alpha 0.75";
  // One third white fill, two thirds black outline, in linear light.
  const float third = 1.055F * std::pow(1.0F / 3.0F, 1.0F / 2.4F) - 0.055F;
  const auto expected = static_cast<uint8_t>(std::lround(third * 255.0F));
  EXPECT_EQ(px[0], expected);
  EXPECT_EQ(px[1], expected);
  EXPECT_EQ(px[2], expected);
  EXPECT_EQ(alpha_at(c, 5, 5), 255) << "inside is opaque fill";
  EXPECT_EQ(c.pixels[(5 * c.side + 5) * 4], 255) << "and white";
  EXPECT_EQ(alpha_at(c, 0, 0), 0) << "far outside is empty";
}

TEST(PaintCursor, TransparentOutlineDropsStrokeAndShadow) {
  CursorStyle s = style(24, 3, 6, 1.0F);
  s.outline = ThemeColor::srgb(0, 0, 0, 0);
  const PaintedCursor c = paint_cursor(DEFAULT_ARROW, s, 1.0F);
  // Pixel (25, 20) lies about 3 px right of the arrow's right corner: the
  // shadow would reach it; nothing is painted there.
  EXPECT_EQ(alpha_at(c, 25, 20), 0);
  CursorStyle shadowed = s;
  shadowed.outline = ThemeColor::srgb(0, 0, 0, 1);
  EXPECT_GT(alpha_at(paint_cursor(DEFAULT_ARROW, shadowed, 1.0F), 25, 20), 40);
}

}  // namespace
}  // namespace vorla_framework::cursor::paint
