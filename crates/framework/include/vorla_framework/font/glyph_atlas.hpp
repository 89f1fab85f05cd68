#pragma once
// Glyph images and text meshes: the glyphs of a `TextLayout` rasterised into
// one atlas image per text, and a quad per glyph sampling it.
//
// Outlines are filled by our analytic rasteriser (quon_raster) at the
// physical size (layout size x pixels per layout unit), never below
// `min_raster_px`; a glyph drawn smaller than that is rasterised at it and
// its quad scaled down. Colour glyphs (emoji bitmaps) keep their RGBA and are
// drawn untinted: their vertices are white with the text's alpha. Outline
// glyphs are stored white with their coverage as alpha and tinted by their
// run's colour through the vertex colour.
//
// Mesh units: world units, x right, y up, z 0, with the laid-out box placed
// by `anchor` ((0, 0) centres the box on the origin, (-0.5, 0.5) puts its
// top-left corner there). With `snap_origins`, pen origins are rounded to
// whole physical pixels so glyph images land on the pixel grid.

#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vorla_framework/font/text_layout.hpp"

namespace vorla_framework::font {

struct AtlasSettings {
  float min_raster_px = 24.0F;  // smallest size glyphs are rasterised at
  bool snap_origins = true;     // glyph-origin pixel snapping
};

// One rasterised glyph: `width` x `height` pixels, top row first; `left`
// and `top` place its top-left corner relative to the pen origin (x right,
// y up), in the pixels it was rasterised at.
struct GlyphBitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t left = 0;
  int32_t top = 0;
  bool color = false;         // RGBA pixels; otherwise 8-bit coverage
  float raster_px = 0.0F;     // size the glyph was rasterised at
  std::vector<uint8_t> pixels;
};

// The outline of `glyph` at `pixel_size` filled by quon_raster (one pixel of
// margin on every side), or the colour bitmap of an emoji face at its
// nearest strike. Empty for glyphs without ink (space).
GlyphBitmap rasterize_glyph(const FontDatabase& fonts, FaceId face, uint32_t glyph, float pixel_size);

struct GlyphAtlasImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // straight alpha, top row first
};

struct TextMesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::array<float, 4>> colors;  // linear RGBA
  std::vector<uint32_t> indices;             // two triangles per glyph, counter-clockwise
};

struct RenderedText {
  GlyphAtlasImage atlas;
  TextMesh mesh;
};

// Glyph images shared by many texts on fixed-size pages: a glyph is
// rasterised once and stays; a page is added only when the others are full,
// so steady typing of known glyphs creates no image. Each page counts its
// changes so its owner knows when to upload it again.
class GlyphPages {
 public:
  explicit GlyphPages(uint32_t page_size = 1024, AtlasSettings settings = {});

  struct Placement {
    uint32_t page = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    // Quad relative to the pen origin, physical pixels, y down.
    float left = 0, top = 0, right = 0, bottom = 0;
    bool color = false;
  };
  // The glyph's place, rasterising it on first use; nullopt for glyphs
  // without ink.
  std::optional<Placement> place(const FontDatabase& fonts, FaceId face, uint32_t glyph, float pixel_size);

  std::size_t page_count() const { return pages_.size(); }
  const GlyphAtlasImage& page(std::size_t i) const { return pages_[i].image; }
  uint64_t page_revision(std::size_t i) const { return pages_[i].revision; }

 private:
  struct Page {
    GlyphAtlasImage image;
    uint32_t x = 0, y = 0, shelf = 0;
    uint64_t revision = 0;
  };
  uint32_t size_;
  AtlasSettings settings_;
  std::vector<Page> pages_;
  std::map<std::tuple<FaceId, uint32_t, int32_t>, std::optional<Placement>> placed_;
};

// `runs` gives each glyph's colour (by `PositionedGlyph::run`).
RenderedText render_text(const FontDatabase& fonts, const TextLayout& layout, std::span<const TextRun> runs,
                         float pixels_per_unit, float world_per_unit, std::pair<float, float> anchor,
                         const AtlasSettings& settings = {});

}  // namespace vorla_framework::font
