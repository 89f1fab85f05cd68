#pragma once
// Painting the theme's own pointer shapes: a signed-distance rasteriser on
// the CPU that turns one outline, a `CursorStyle` and a scale factor into an
// RGBA image (sRGB, straight alpha, rows from the top) with its hotspot.
//
// Layers, bottom to top: a soft shadow in the outline colour, the fill, an
// outline stroke centred on the edge; one logical pixel of anti-aliasing.
// The canvas never exceeds 256 x 256: a larger style is shrunk to fit
// exactly, keeping a one-logical-pixel border. Pure; allocates the pixels.

#include <cstdint>
#include <span>
#include <vector>

#include "vorla_framework/cursor/style.hpp"

namespace vorla_framework::cursor::paint {

struct Point {
  float x = 0, y = 0;
};

// A closed polygon in unit coordinates (y down) and its hotspot.
struct CursorShape {
  std::span<const Point> points;
  Point hotspot;
};

// The three shapes a theme paints, in this order.
extern const CursorShape DEFAULT_ARROW;
extern const CursorShape POINTING_HAND;
extern const CursorShape TEXT_BEAM;

struct PaintedCursor {
  std::vector<uint8_t> pixels;  // side * side * 4
  uint32_t side = 0;
  uint16_t hotspot_x = 0;
  uint16_t hotspot_y = 0;
};

inline constexpr float MAX_CANVAS = 256.0F;

PaintedCursor paint_cursor(const CursorShape& shape, const CursorStyle& style, float scale_factor);

}  // namespace vorla_framework::cursor::paint
