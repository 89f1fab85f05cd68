#pragma once
// Glyph outlines of a system font read with FreeType, for the cross-check
// tests and the benchmark, together with FreeType's own grey rasteriser as
// the reference.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quon_raster/path_raster/path.hpp"

namespace quon_raster::testing {

// The DejaVu Sans face shipped by fonts-dejavu-core.
inline constexpr const char* DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One glyph laid out in a (width x height) bitmap, with its outline as a
// path in bitmap pixels (y down) and FreeType's outline in the same place.
struct Glyph {
  path_raster::Path path;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> ft_points;  // 26.6 x, y pairs (y up), for FT_Outline
  std::vector<int16_t> ft_contours;
  std::vector<char> ft_tags;
};

class GlyphSource {
 public:
  // Null when the font or FreeType is unavailable.
  static std::unique_ptr<GlyphSource> open(const std::string& font_path = DEJAVU_SANS);
  ~GlyphSource();
  GlyphSource(const GlyphSource&) = delete;
  GlyphSource& operator=(const GlyphSource&) = delete;

  // Outline of `codepoint` at `pixel_size`, moved by the sub-pixel offset
  // (dx, dy) inside a bitmap with a one-pixel margin. False for glyphs
  // without an outline (space).
  bool load(uint32_t codepoint, uint32_t pixel_size, float dx, float dy, Glyph& out);

  // FreeType's grey rasteriser on the glyph's outline: width x height bytes, top row first.
  std::vector<uint8_t> render_freetype(const Glyph& glyph);

 private:
  GlyphSource() = default;
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace quon_raster::testing
