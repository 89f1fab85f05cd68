#include "vorla_framework/font/glyph_atlas.hpp"

#include "font/face_store.hpp"
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "quon_raster/path_raster/fill.hpp"

namespace vorla_framework::font {
namespace {

namespace pr = quon_raster::path_raster;

struct Decompose {
  pr::Path* path;
  float left, top;
  bool open = false;
  float x(const FT_Vector* v) const { return static_cast<float>(v->x) / 64.0F - left; }
  float y(const FT_Vector* v) const { return top - static_cast<float>(v->y) / 64.0F; }
};

int on_move(const FT_Vector* to, void* user) {
  auto* s = static_cast<Decompose*>(user);
  if (s->open) s->path->close();
  s->path->move_to(s->x(to), s->y(to));
  s->open = true;
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  auto* s = static_cast<Decompose*>(user);
  s->path->line_to(s->x(to), s->y(to));
  return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<Decompose*>(user);
  s->path->quad_to(s->x(c), s->y(c), s->x(to), s->y(to));
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<Decompose*>(user);
  s->path->cubic_to(s->x(c1), s->y(c1), s->x(c2), s->y(c2), s->x(to), s->y(to));
  return 0;
}

// Largest glyph image side, in pixels: a hostile font cannot make us
// allocate more than 1024 x 1024 x 4 bytes for one glyph.
constexpr int32_t MAX_GLYPH_SIDE = 1024;

GlyphBitmap color_bitmap(const Face& face, uint32_t glyph, float pixel_size) {
  GlyphBitmap out;
  FT_Face ft = face.ft;
  if (ft->num_fixed_sizes <= 0) return out;
  int best = 0;
  for (int i = 1; i < ft->num_fixed_sizes; ++i) {  // the smallest strike at least as big, else the biggest
    const auto have = ft->available_sizes[best].y_ppem, next = ft->available_sizes[i].y_ppem;
    const auto want = static_cast<FT_Pos>(pixel_size * 64.0F);
    if ((have < want && next > have) || (next >= want && next < have)) best = i;
  }
  if (FT_Select_Size(ft, best) != 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0) return out;
  const FT_Bitmap& bm = ft->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return out;
  out.width = std::min<int32_t>(static_cast<int32_t>(bm.width), MAX_GLYPH_SIDE);
  out.height = std::min<int32_t>(static_cast<int32_t>(bm.rows), MAX_GLYPH_SIDE);
  out.left = ft->glyph->bitmap_left;
  out.top = ft->glyph->bitmap_top;
  out.color = true;
  out.raster_px = static_cast<float>(ft->available_sizes[best].y_ppem) / 64.0F;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      const uint8_t* p = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch + x * 4;
      uint8_t* q = out.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)) * 4;
      const unsigned a = p[3];
      auto unpremultiply = [a](uint8_t c) { return a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2) / a)); };
      q[0] = unpremultiply(p[2]);
      q[1] = unpremultiply(p[1]);
      q[2] = unpremultiply(p[0]);
      q[3] = static_cast<uint8_t>(a);
    }
  return out;
}

}  // namespace

GlyphBitmap rasterize_glyph(const FontDatabase& fonts, FaceId face_id, uint32_t glyph, float pixel_size) {
  const Face& face = fonts.impl().face(face_id);
  GlyphBitmap out;
  out.raster_px = pixel_size;
  if (!std::isfinite(pixel_size) || pixel_size <= 0.0F) return out;
  if (face.info.color) return color_bitmap(face, glyph, pixel_size);
  FT_Face ft = face.ft;
  const auto size = static_cast<FT_F26Dot6>(std::lround(std::min(pixel_size, 4096.0F) * 64.0F));
  if (FT_Set_Char_Size(ft, 0, size, 72, 72) != 0) return out;
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || ft->glyph->outline.n_points == 0) return out;
  FT_BBox box;
  FT_Outline_Get_CBox(&ft->glyph->outline, &box);
  const auto x0 = static_cast<int32_t>(std::floor(static_cast<double>(box.xMin) / 64.0)) - 1;
  const auto x1 = static_cast<int32_t>(std::ceil(static_cast<double>(box.xMax) / 64.0)) + 1;
  const auto y0 = static_cast<int32_t>(std::floor(static_cast<double>(box.yMin) / 64.0)) - 1;
  const auto y1 = static_cast<int32_t>(std::ceil(static_cast<double>(box.yMax) / 64.0)) + 1;
  out.width = std::min(x1 - x0, MAX_GLYPH_SIDE);
  out.height = std::min(y1 - y0, MAX_GLYPH_SIDE);
  out.left = x0;
  out.top = y1;

  pr::Path path;
  Decompose state{&path, static_cast<float>(x0), static_cast<float>(y1)};
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  if (FT_Outline_Decompose(&ft->glyph->outline, &funcs, &state) != 0) return GlyphBitmap{};
  if (state.open) path.close();
  const pr::FillRule rule = (ft->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) ? pr::FillRule::EvenOdd : pr::FillRule::NonZero;
  pr::MaskBlitter mask(0, 0, out.width, out.height);
  pr::fill_path(path, rule, true, pr::IRect{0, 0, out.width, out.height}, mask);
  out.pixels.assign(mask.pixels().begin(), mask.pixels().end());
  return out;
}

GlyphPages::GlyphPages(uint32_t page_size, AtlasSettings settings)
    : size_(std::clamp<uint32_t>(page_size, 64, 4096)), settings_(settings) {}

std::optional<GlyphPages::Placement> GlyphPages::place(const FontDatabase& fonts, FaceId face, uint32_t glyph,
                                                       float pixel_size) {
  if (!std::isfinite(pixel_size) || pixel_size <= 0.0F) return std::nullopt;
  const float raster = std::max(pixel_size, settings_.min_raster_px);
  const std::tuple<FaceId, uint32_t, int32_t> key{face, glyph, static_cast<int32_t>(std::lround(pixel_size * 64.0F))};
  if (auto it = placed_.find(key); it != placed_.end()) return it->second;
  GlyphBitmap b = rasterize_glyph(fonts, face, glyph, raster);
  std::optional<Placement> result;
  const auto w = static_cast<uint32_t>(b.width), h = static_cast<uint32_t>(b.height);
  if (w > 0 && h > 0 && w < size_ && h < size_) {
    Page* page = pages_.empty() ? nullptr : &pages_.back();
    if (page != nullptr && page->x + w > size_) {
      page->x = 0;
      page->y += page->shelf + 1;
      page->shelf = 0;
    }
    if (page == nullptr || page->y + h > size_) {
      pages_.emplace_back();
      page = &pages_.back();
      page->image.width = page->image.height = size_;
      page->image.rgba.assign(static_cast<std::size_t>(size_) * size_ * 4, 0);
    }
    for (uint32_t row = 0; row < h; ++row)
      for (uint32_t col = 0; col < w; ++col) {
        uint8_t* q = page->image.rgba.data() + ((static_cast<std::size_t>(page->y) + row) * size_ + page->x + col) * 4;
        const std::size_t i = static_cast<std::size_t>(row) * w + col;
        if (b.color) {
          std::copy_n(b.pixels.data() + i * 4, 4, q);
        } else {
          q[0] = q[1] = q[2] = 255;
          q[3] = b.pixels[i];
        }
      }
    const float k = pixel_size / b.raster_px;
    const float fs = static_cast<float>(size_);
    Placement p;
    p.page = static_cast<uint32_t>(pages_.size() - 1);
    p.u0 = static_cast<float>(page->x) / fs;
    p.v0 = static_cast<float>(page->y) / fs;
    p.u1 = static_cast<float>(page->x + w) / fs;
    p.v1 = static_cast<float>(page->y + h) / fs;
    p.left = static_cast<float>(b.left) * k;
    p.top = -static_cast<float>(b.top) * k;
    p.right = p.left + static_cast<float>(w) * k;
    p.bottom = p.top + static_cast<float>(h) * k;
    p.color = b.color;
    page->x += w + 1;
    page->shelf = std::max(page->shelf, h);
    ++page->revision;
    result = p;
  }
  placed_.emplace(key, result);
  return result;
}

RenderedText render_text(const FontDatabase& fonts, const TextLayout& layout, std::span<const TextRun> runs,
                         float pixels_per_unit, float world_per_unit, std::pair<float, float> anchor,
                         const AtlasSettings& settings) {
  RenderedText out;
  if (!std::isfinite(pixels_per_unit) || pixels_per_unit <= 0.0F) return out;

  // Rasterise each distinct (face, glyph, size) once; `slot_of` maps each
  // positioned glyph to its slot, so the quads need no second look-up.
  using Key = std::tuple<FaceId, uint32_t, int32_t>;
  struct Slot {
    GlyphBitmap bitmap;
    uint32_t x = 0, y = 0;
  };
  std::map<Key, uint32_t> slot_index;
  std::vector<Slot> slots;
  std::vector<uint32_t> slot_of;
  slot_of.reserve(layout.glyphs.size());
  for (const PositionedGlyph& g : layout.glyphs) {
    const float raster = std::max(g.font_size * pixels_per_unit, settings.min_raster_px);
    const Key key{g.face, g.glyph, static_cast<int32_t>(std::lround(raster * 64.0F))};
    auto [it, fresh] = slot_index.try_emplace(key, static_cast<uint32_t>(slots.size()));
    if (fresh) slots.push_back(Slot{rasterize_glyph(fonts, g.face, g.glyph, raster), 0, 0});
    slot_of.push_back(it->second);
  }

  // Shelf packing, tallest first, one pixel apart.
  std::vector<Slot*> packed;
  uint64_t area = 0;
  for (Slot& slot : slots)
    if (slot.bitmap.width > 0 && slot.bitmap.height > 0) {
      packed.push_back(&slot);
      area += static_cast<uint64_t>(slot.bitmap.width + 1) * static_cast<uint64_t>(slot.bitmap.height + 1);
    }
  std::stable_sort(packed.begin(), packed.end(), [](const Slot* a, const Slot* b) { return a->bitmap.height > b->bitmap.height; });
  uint32_t atlas_width = 64;
  while (static_cast<uint64_t>(atlas_width) * atlas_width < area && atlas_width < 4096) atlas_width *= 2;
  for (const Slot* s : packed) atlas_width = std::max(atlas_width, static_cast<uint32_t>(s->bitmap.width) + 1);
  uint32_t x = 0, y = 0, shelf = 0;
  for (Slot* s : packed) {
    const auto w = static_cast<uint32_t>(s->bitmap.width), h = static_cast<uint32_t>(s->bitmap.height);
    if (x + w > atlas_width) {
      x = 0;
      y += shelf + 1;
      shelf = 0;
    }
    s->x = x;
    s->y = y;
    x += w + 1;
    shelf = std::max(shelf, h);
  }
  out.atlas.width = atlas_width;
  out.atlas.height = packed.empty() ? 1 : y + shelf;
  out.atlas.rgba.assign(static_cast<std::size_t>(out.atlas.width) * out.atlas.height * 4, 0);
  for (const Slot* s : packed) {
    const GlyphBitmap& b = s->bitmap;
    const auto w = static_cast<std::size_t>(b.width);
    for (std::size_t row = 0; row < static_cast<std::size_t>(b.height); ++row) {
      uint8_t* q = out.atlas.rgba.data() + ((static_cast<std::size_t>(s->y) + row) * out.atlas.width + s->x) * 4;
      if (b.color) {
        std::copy_n(b.pixels.data() + row * w * 4, w * 4, q);
        continue;
      }
      const uint8_t* coverage = b.pixels.data() + row * w;
      for (std::size_t col = 0; col < w; ++col, q += 4) {
        q[0] = q[1] = q[2] = 255;
        q[3] = coverage[col];
      }
    }
  }

  // Quads: layout units -> physical pixels for placement, then world units.
  const float box_left = -layout.width * (0.5F + anchor.first);
  const float box_top = layout.height * (0.5F - anchor.second);
  const float world_per_px = world_per_unit / pixels_per_unit;
  const float aw = static_cast<float>(out.atlas.width), ah = static_cast<float>(out.atlas.height);
  out.mesh.positions.reserve(layout.glyphs.size() * 4);
  out.mesh.uvs.reserve(layout.glyphs.size() * 4);
  out.mesh.colors.reserve(layout.glyphs.size() * 4);
  out.mesh.indices.reserve(layout.glyphs.size() * 6);
  const TextStyle fallback;
  for (std::size_t gi = 0; gi < layout.glyphs.size(); ++gi) {
    const PositionedGlyph& g = layout.glyphs[gi];
    const Slot& s = slots[slot_of[gi]];
    const GlyphBitmap& b = s.bitmap;
    if (b.width == 0 || b.height == 0) continue;
    float pen_x = g.x * pixels_per_unit, pen_y = g.y * pixels_per_unit;  // physical px, y down
    if (settings.snap_origins) {
      pen_x = std::round(pen_x);
      pen_y = std::round(pen_y);
    }
    const float k = g.font_size * pixels_per_unit / b.raster_px;  // raster px -> physical px
    const float left = pen_x + static_cast<float>(b.left) * k, top = pen_y - static_cast<float>(b.top) * k;
    const float right = left + static_cast<float>(b.width) * k, bottom = top + static_cast<float>(b.height) * k;
    auto world_x = [&](float px) { return box_left * world_per_unit + px * world_per_px; };
    auto world_y = [&](float py) { return box_top * world_per_unit - py * world_per_px; };
    const TextStyle& style = g.run < runs.size() ? runs[g.run].style : fallback;
    const std::array<float, 4> color = b.color ? std::array<float, 4>{1, 1, 1, style.color[3]}
                                               : std::array<float, 4>{style.color[0], style.color[1], style.color[2], style.color[3]};
    const float u0 = static_cast<float>(s.x) / aw, v0 = static_cast<float>(s.y) / ah;
    const float u1 = static_cast<float>(s.x + static_cast<uint32_t>(b.width)) / aw;
    const float v1 = static_cast<float>(s.y + static_cast<uint32_t>(b.height)) / ah;
    const auto base = static_cast<uint32_t>(out.mesh.positions.size());
    out.mesh.positions.push_back({world_x(left), world_y(bottom), 0});
    out.mesh.positions.push_back({world_x(right), world_y(bottom), 0});
    out.mesh.positions.push_back({world_x(right), world_y(top), 0});
    out.mesh.positions.push_back({world_x(left), world_y(top), 0});
    out.mesh.uvs.push_back({u0, v1});
    out.mesh.uvs.push_back({u1, v1});
    out.mesh.uvs.push_back({u1, v0});
    out.mesh.uvs.push_back({u0, v0});
    for (int i = 0; i < 4; ++i) out.mesh.colors.push_back(color);
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) out.mesh.indices.push_back(base + i);
  }
  return out;
}

}  // namespace vorla_framework::font
