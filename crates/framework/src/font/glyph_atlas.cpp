/*
 * Turns glyphs into pixels and textured quads. Outlines become one-byte coverage and colour
 * strikes become RGBA; both end up as RGBA texels in an atlas. There are two ways in: `GlyphPages`
 * keeps a cache of pages that grows glyph by glyph, while `render_text` builds one atlas and one
 * mesh for a whole layout, by rasterising the distinct glyphs, packing them, and then writing the
 * quads that need the packed coordinates. Bitmaps may be made larger than they are shown, and
 * `raster_px` records the size so that the quads can be scaled back.
 */
#include "vorla_framework/font/glyph_atlas.hpp"

#include "font/face_store.hpp"
#include FT_OUTLINE_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quon_raster/path_raster/fill.hpp"

namespace vorla_framework::font {
namespace {

namespace pr = quon_raster::path_raster;

// State handed through FreeType's outline callbacks. It turns 26.6 fixed-point coordinates with y
// up into pixels with y down, measured from the image's top left corner. With left = -1 and top =
// 12, the point (96, 640) is 1.5, 10 in pixels and lands at (2.5, 2).
struct Decompose {
  pr::Path* path;
  float left, top;
  bool open = false;
  float x(const FT_Vector* v) const { return static_cast<float>(v->x) / 64.0F - left; }
  float y(const FT_Vector* v) const { return top - static_cast<float>(v->y) / 64.0F; }
};

// FreeType reports no end of contour, so a new start closes the one before; rasterize() closes the
// last. The callbacks return 0 because any other value stops the decomposition.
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

// Takes a glyph from one of the face's fixed-size strikes as straight-alpha RGBA. The strike's
// size goes into `raster_px`, since it seldom equals the size asked for and the caller has to
// scale the quad. A face without strikes, or a glyph that is not a BGRA bitmap, gives an image
// without pixels.
GlyphBitmap color_bitmap(const Face& face, uint32_t glyph, float pixel_size) {
  GlyphBitmap out;
  FT_Face ft = face.ft;
  if (ft->num_fixed_sizes <= 0) return out;
  int best = 0;
  for (int i = 1; i < ft->num_fixed_sizes; ++i) {  // the smallest strike at least as big, else the biggest
    const auto have = ft->available_sizes[best].y_ppem, next = ft->available_sizes[i].y_ppem;
    const auto want = static_cast<FT_Pos>(pixel_size * 64.0F);
    // Sizes are in 1/64 px. With strikes 20, 32, 64 and 128, a wish for 40 climbs to 64 and stays
    // there; a wish for 200 ends at 128.
    if ((have < want && next > have) || (next >= want && next < have)) best = i;
  }
  if (FT_Select_Size(ft, best) != 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0) return out;
  const FT_Bitmap& bm = ft->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return out;
  // A bigger image is cut at the right and bottom; its scale does not change.
  out.width = std::min<int32_t>(static_cast<int32_t>(bm.width), MAX_GLYPH_SIDE);
  out.height = std::min<int32_t>(static_cast<int32_t>(bm.rows), MAX_GLYPH_SIDE);
  out.left = ft->glyph->bitmap_left;
  out.top = ft->glyph->bitmap_top;
  out.color = true;
  out.raster_px = static_cast<float>(ft->available_sizes[best].y_ppem) / 64.0F;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      // Rows are `pitch` bytes apart, which may be more than width * 4.
      const uint8_t* p = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch + x * 4;
      uint8_t* q = out.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)) * 4;
      const unsigned a = p[3];
      // FreeType's BGRA is premultiplied. With alpha 128, a stored 64 becomes (64 * 255 + 64) /
      // 128 = 128. Alpha 0 would divide by zero, and the min catches colours larger than their
      // alpha.
      auto unpremultiply = [a](uint8_t c) { return a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2) / a)); };
      // Red and blue change places here, BGRA to RGBA.
      q[0] = unpremultiply(p[2]);
      q[1] = unpremultiply(p[1]);
      q[2] = unpremultiply(p[0]);
      q[3] = static_cast<uint8_t>(a);
    }
  return out;
}

// What the outline glyphs of one text share: the path's storage, and the
// face and size last set on FreeType, so a run of glyphs of one face and
// size sets it once.
struct OutlineScratch {
  pr::Path path;
  FT_Face sized_face = nullptr;
  FT_F26Dot6 sized = 0;
};

// Draws an outline glyph as one coverage byte per pixel, or passes a colour face on to
// color_bitmap(). A blank glyph such as a space, or one that fails to load, comes back without
// pixels. The face's FreeType size and glyph slot are overwritten although `face` is const, so
// calls on the same database must not run at the same time.
GlyphBitmap rasterize(const Face& face, uint32_t glyph, float pixel_size, OutlineScratch& scratch) {
  GlyphBitmap out;
  out.raster_px = pixel_size;
  if (!std::isfinite(pixel_size) || pixel_size <= 0.0F) return out;
  if (face.info.color) return color_bitmap(face, glyph, pixel_size);
  FT_Face ft = face.ft;
  const auto size = static_cast<FT_F26Dot6>(std::lround(std::min(pixel_size, 4096.0F) * 64.0F));
  if (scratch.sized_face != ft || scratch.sized != size) {
    // Cleared first, so that a failed size change is not taken for a size already set by the next
    // glyph.
    scratch.sized_face = nullptr;
    if (FT_Set_Char_Size(ft, 0, size, 72, 72) != 0) return out;
    scratch.sized_face = ft;
    scratch.sized = size;
  }
  // Without hinting the outline keeps its designed shape at any scale, which matters when the
  // bitmap is later drawn at another size.
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || ft->glyph->outline.n_points == 0) return out;
  FT_BBox box;
  FT_Outline_Get_CBox(&ft->glyph->outline, &box);
  // Rounds the box outwards to whole pixels and adds one pixel on each side. With xMin = -20 and
  // xMax = 650 in 1/64 px, x0 = -2 and x1 = 12, so the image is 14 wide.
  const auto x0 = static_cast<int32_t>(std::floor(static_cast<double>(box.xMin) / 64.0)) - 1;
  const auto x1 = static_cast<int32_t>(std::ceil(static_cast<double>(box.xMax) / 64.0)) + 1;
  const auto y0 = static_cast<int32_t>(std::floor(static_cast<double>(box.yMin) / 64.0)) - 1;
  const auto y1 = static_cast<int32_t>(std::ceil(static_cast<double>(box.yMax) / 64.0)) + 1;
  out.width = std::min(x1 - x0, MAX_GLYPH_SIDE);
  out.height = std::min(y1 - y0, MAX_GLYPH_SIDE);
  // Offsets from the pen position to the image's corner: `left` to the right, `top` upwards from
  // the baseline.
  out.left = x0;
  out.top = y1;

  pr::Path& path = scratch.path;
  // Drops the previous glyph's contours, as the path is shared through the scratch.
  path.reset();
  Decompose state{&path, static_cast<float>(x0), static_cast<float>(y1)};
  // Zeroed shift and delta make FreeType pass the coordinates on unchanged.
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  if (FT_Outline_Decompose(&ft->glyph->outline, &funcs, &state) != 0) return GlyphBitmap{};
  // An outline that drew nothing has no contour to close.
  if (state.open) path.close();
  const pr::FillRule rule = (ft->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) ? pr::FillRule::EvenOdd : pr::FillRule::NonZero;
  pr::MaskBlitter mask(0, 0, out.width, out.height);
  pr::fill_path(path, rule, true, pr::IRect{0, 0, out.width, out.height}, mask);
  out.pixels = std::move(mask).release_pixels();
  return out;
}

}  // namespace

GlyphBitmap rasterize_glyph(const FontDatabase& fonts, FaceId face_id, uint32_t glyph, float pixel_size) {
  // A fresh scratch sets the size anew on each call, since other calls may have changed it on the
  // face in the meantime.
  OutlineScratch scratch;
  return rasterize(fonts.impl().face(face_id), glyph, pixel_size, scratch);
}

GlyphPages::GlyphPages(uint32_t page_size, AtlasSettings settings)
    : size_(std::clamp<uint32_t>(page_size, 64, 4096)), settings_(settings) {}

// Returns the glyph's page, texture coordinates and quad relative to the pen, with y down,
// rasterising it on first use. Nothing is returned for an unusable size, a glyph without ink, or
// one that does not fit a page.
std::optional<GlyphPages::Placement> GlyphPages::place(const FontDatabase& fonts, FaceId face, uint32_t glyph,
                                                       float pixel_size) {
  if (!std::isfinite(pixel_size) || pixel_size <= 0.0F) return std::nullopt;
  const float raster = std::max(pixel_size, settings_.min_raster_px);
  // The key uses the requested size, not the raster size, because the stored quad is scaled to the
  // request. Sizes that round to the same 1/64 px share an entry, with the quad of whichever came
  // first.
  const std::tuple<FaceId, uint32_t, int32_t> key{face, glyph, static_cast<int32_t>(std::lround(pixel_size * 64.0F))};
  if (auto it = placed_.find(key); it != placed_.end()) return it->second;
  GlyphBitmap b = rasterize_glyph(fonts, face, glyph, raster);
  std::optional<Placement> result;
  const auto w = static_cast<uint32_t>(b.width), h = static_cast<uint32_t>(b.height);
  // Strictly smaller than the page: a 64 px wide glyph is refused on a 64 px page. This ensures
  // that a new shelf or page has room.
  if (w > 0 && h > 0 && w < size_ && h < size_) {
    Page* page = pages_.empty() ? nullptr : &pages_.back();
    // Only the last page is filled. A glyph too wide for the rest of the shelf starts a new one
    // below the tallest glyph so far, and one too tall for what remains starts a new page.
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
          // White texels with coverage as alpha, so the text colour can be multiplied in when
          // drawing.
          q[0] = q[1] = q[2] = 255;
          q[3] = b.pixels[i];
        }
      }
    // Scales raster pixels back to the requested size: drawn at 32 for a request of 8, k is 0.25
    // and a 20 px wide image gets a quad 5 px wide.
    const float k = pixel_size / b.raster_px;
    const float fs = static_cast<float>(size_);
    Placement p;
    p.page = static_cast<uint32_t>(pages_.size() - 1);
    p.u0 = static_cast<float>(page->x) / fs;
    p.v0 = static_cast<float>(page->y) / fs;
    p.u1 = static_cast<float>(page->x + w) / fs;
    p.v1 = static_cast<float>(page->y + h) / fs;
    p.left = static_cast<float>(b.left) * k;
    // `b.top` counts upwards from the baseline and the quad downwards, hence the sign.
    p.top = -static_cast<float>(b.top) * k;
    p.right = p.left + static_cast<float>(w) * k;
    p.bottom = p.top + static_cast<float>(h) * k;
    p.color = b.color;
    // Leaves one clear texel before the next glyph.
    page->x += w + 1;
    page->shelf = std::max(page->shelf, h);
    // Counts the glyphs written to this page, so a changed image can be told from an older copy.
    ++page->revision;
    result = p;
  }
  // Empty results are stored as well, so a space or an oversized glyph is not rasterised again
  // each time.
  placed_.emplace(key, result);
  return result;
}

namespace {

// A distinct glyph of one text, rasterised, and its place in the text's atlas.
struct Slot {
  GlyphBitmap bitmap;
  uint32_t x = 0, y = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  bool inked() const { return bitmap.width > 0 && bitmap.height > 0; }
};

// Slot numbers by (face, glyph, raster size in 1/64 px): open addressing
// with linear probing, kept at most half full.
class SlotTable {
 public:
  // The key's slot, or `next` (and true) when the key is new.
  std::pair<uint32_t, bool> find_or_add(FaceId face, uint32_t glyph, int32_t size, uint32_t next) {
    // Grows before the search, so there is always an empty entry to end the probing, even on the
    // first call with no entries at all. The 33rd key finds (32 + 1) * 2 > 64 and doubles the
    // table to 128.
    if ((count_ + 1) * 2 > entries_.size()) grow();
    // Works as a remainder because the entry count is a power of two: 64, then doubled.
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = hash(face, glyph, size) & mask;; i = (i + 1) & mask) {
      Entry& e = entries_[i];
      if (e.slot == EMPTY) {
        e = Entry{face, glyph, size, next};
        ++count_;
        return {next, true};
      }
      // All three parts are compared, so keys with equal hashes only cost extra steps.
      if (e.glyph == glyph && e.face == face && e.size == size) return {e.slot, false};
    }
  }

 private:
  // Marks a free entry, so no real slot may have this number.
  static constexpr uint32_t EMPTY = UINT32_MAX;
  struct Entry {
    FaceId face = 0;
    uint32_t glyph = 0;
    int32_t size = 0;
    uint32_t slot = EMPTY;
  };
  static std::size_t hash(FaceId face, uint32_t glyph, int32_t size) {
    const uint64_t k = (uint64_t{glyph} | (uint64_t{face} << 32)) ^ (uint64_t{static_cast<uint32_t>(size)} << 20);
    const uint64_t h = k * 0x9E3779B97F4A7C15ULL;
    // Folds the high half into the low bits, which are the ones the mask keeps.
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  void grow() {
    std::vector<Entry> old = std::exchange(entries_, std::vector<Entry>(std::max<std::size_t>(64, entries_.size() * 2)));
    const std::size_t mask = entries_.size() - 1;
    // Old keys are known to be distinct, so each goes to the first free entry without comparing.
    // Slot numbers do not change.
    for (const Entry& e : old) {
      if (e.slot == EMPTY) continue;
      std::size_t i = hash(e.face, e.glyph, e.size) & mask;
      while (entries_[i].slot != EMPTY) i = (i + 1) & mask;
      entries_[i] = e;
    }
  }
  std::vector<Entry> entries_;
  std::size_t count_ = 0;
};

// The text's distinct glyphs, each rasterised once, in order of first use;
// `slot_of` maps each positioned glyph to its slot, `quads` counts the
// positioned glyphs with ink.
struct TextSlots {
  std::vector<Slot> slots;
  std::vector<uint32_t> slot_of;
  std::size_t quads = 0;
};

// Maps every positioned glyph to a slot and rasterises each distinct one when first met. Keys use
// the size after the minimum is applied: with a minimum of 32 and 2 pixels per unit, font sizes 10
// and 12 both raster at 32 and share one bitmap, which build_mesh() scales for each.
TextSlots rasterize_slots(const FontDatabase& fonts, const TextLayout& layout, float pixels_per_unit,
                          const AtlasSettings& settings) {
  TextSlots out;
  SlotTable table;
  OutlineScratch scratch;
  out.slot_of.resize(layout.glyphs.size());
  // Runs of glyphs share a size: its raster size and key are worked out once per run.
  float size = std::numeric_limits<float>::quiet_NaN(), raster = 0;
  int32_t raster_key = 0;
  for (std::size_t gi = 0; gi < layout.glyphs.size(); ++gi) {
    const PositionedGlyph& g = layout.glyphs[gi];
    // The starting NaN equals nothing, so the first glyph always computes the size.
    if (!(g.font_size == size)) {
      size = g.font_size;
      raster = std::max(g.font_size * pixels_per_unit, settings.min_raster_px);
      raster_key = static_cast<int32_t>(std::lround(raster * 64.0F));
    }
    const auto [slot, fresh] = table.find_or_add(g.face, g.glyph, raster_key, static_cast<uint32_t>(out.slots.size()));
    // The table has just recorded `slots.size()` as the new number, so the slot must be appended
    // before the next lookup.
    if (fresh) out.slots.push_back(Slot{rasterize(fonts.impl().face(g.face), g.glyph, raster, scratch)});
    out.slot_of[gi] = slot;
    // Must count by the same test as build_mesh(), which sizes its arrays from this and writes
    // without further checks.
    out.quads += out.slots[slot].inked();
  }
  return out;
}

// One row of coverage as white texels with the coverage as alpha.
void expand_coverage(const uint8_t* coverage, std::size_t n, uint8_t* rgba) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i white = _mm_set1_epi32(0x00FFFFFF);
  // Sixteen coverage bytes become 64 bytes of texels. A row of 29 takes one such step, one step of
  // eight, and five single texels. Interleaving with zero below moves each byte up to the alpha
  // position.
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i));
    const __m128i lo = _mm_unpacklo_epi8(zero, c), hi = _mm_unpackhi_epi8(zero, c);  // coverage << 8
    auto* q = reinterpret_cast<__m128i*>(rgba + i * 4);
    _mm_storeu_si128(q + 0, _mm_or_si128(white, _mm_unpacklo_epi16(zero, lo)));  // coverage << 24
    _mm_storeu_si128(q + 1, _mm_or_si128(white, _mm_unpackhi_epi16(zero, lo)));
    _mm_storeu_si128(q + 2, _mm_or_si128(white, _mm_unpacklo_epi16(zero, hi)));
    _mm_storeu_si128(q + 3, _mm_or_si128(white, _mm_unpackhi_epi16(zero, hi)));
  }
  if (i + 8 <= n) {
    // Loads just eight bytes, so it does not read past the end of the row.
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coverage + i));
    const __m128i lo = _mm_unpacklo_epi8(zero, c);
    auto* q = reinterpret_cast<__m128i*>(rgba + i * 4);
    _mm_storeu_si128(q + 0, _mm_or_si128(white, _mm_unpacklo_epi16(zero, lo)));
    _mm_storeu_si128(q + 1, _mm_or_si128(white, _mm_unpackhi_epi16(zero, lo)));
    i += 8;
  }
#endif
  for (; i < n; ++i) {
    // R, G, B 255 and A the coverage, as one store.
    const uint32_t texel = std::endian::native == std::endian::little ? 0x00FFFFFFU | (uint32_t{coverage[i]} << 24)
                                                                      : 0xFFFFFF00U | coverage[i];
    std::memcpy(rgba + i * 4, &texel, 4);
  }
}

// Shelf packing, tallest first, one pixel apart, into an atlas at least 64
// wide and square-ish; sets each slot's place and texture coordinates.
GlyphAtlasImage pack_atlas(std::vector<Slot>& slots) {
  // Pointers into `slots`, which must not grow while they are in use.
  std::vector<Slot*> packed;
  uint64_t area = 0;
  for (Slot& slot : slots)
    if (slot.inked()) {
      packed.push_back(&slot);
      // Counts the one-pixel gap with each glyph, in 64 bits as many large glyphs could overflow
      // 32.
      area += static_cast<uint64_t>(slot.bitmap.width + 1) * static_cast<uint64_t>(slot.bitmap.height + 1);
    }
  // Similar heights side by side waste less of a shelf. The stable sort keeps first-use order
  // among equals, so the same text packs the same way.
  std::stable_sort(packed.begin(), packed.end(), [](const Slot* a, const Slot* b) { return a->bitmap.height > b->bitmap.height; });
  // Doubles until the square holds the area: 10000 gives 128, as 64 * 64 is too small. The loop
  // after it widens the atlas for its widest glyph, so the final width need not be a power of two.
  uint32_t atlas_width = 64;
  while (static_cast<uint64_t>(atlas_width) * atlas_width < area && atlas_width < 4096) atlas_width *= 2;
  for (const Slot* s : packed) atlas_width = std::max(atlas_width, static_cast<uint32_t>(s->bitmap.width) + 1);
  uint32_t x = 0, y = 0, shelf = 0;
  for (Slot* s : packed) {
    const auto w = static_cast<uint32_t>(s->bitmap.width), h = static_cast<uint32_t>(s->bitmap.height);
    // In a 64 wide atlas, glyphs of 30x20, 30x18 and 10x12 go to x = 0 and 31, and the third, at
    // 62 + 10 > 64, to a new shelf at y = 21. The height becomes 21 + 12 = 33.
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
  GlyphAtlasImage atlas;
  atlas.width = atlas_width;
  // Known only after all glyphs are placed, which is why pixels and texture coordinates wait for a
  // second pass. Text without ink gets one clear row, so the texture is never zero high.
  atlas.height = packed.empty() ? 1 : y + shelf;
  atlas.rgba.assign(static_cast<std::size_t>(atlas.width) * atlas.height * 4, 0);
  const float aw = static_cast<float>(atlas.width), ah = static_cast<float>(atlas.height);
  for (Slot* s : packed) {
    const GlyphBitmap& b = s->bitmap;
    const auto w = static_cast<std::size_t>(b.width);
    for (std::size_t row = 0; row < static_cast<std::size_t>(b.height); ++row) {
      uint8_t* q = atlas.rgba.data() + ((static_cast<std::size_t>(s->y) + row) * atlas.width + s->x) * 4;
      if (b.color) std::copy_n(b.pixels.data() + row * w * 4, w * 4, q);
      else expand_coverage(b.pixels.data() + row * w, w, q);
    }
    s->u0 = static_cast<float>(s->x) / aw;
    s->v0 = static_cast<float>(s->y) / ah;
    s->u1 = static_cast<float>(s->x + static_cast<uint32_t>(b.width)) / aw;
    s->v1 = static_cast<float>(s->y + static_cast<uint32_t>(b.height)) / ah;
  }
  return atlas;
}

// std::round (halves away from zero) without the library call: below 2^23
// truncating through int32 is exact, and from there on floats are whole.
float round_half_away(float v) {
  // Written as a negation so that NaN is returned here too, before the cast to int32, which would
  // be undefined for it.
  if (!(std::fabs(v) < 8388608.0F)) return v;
  const float t = static_cast<float>(static_cast<int32_t>(v));
  // 2.5 truncates to 2 and steps to 3, -2.5 goes to -3. Comparing the remainder avoids adding 0.5
  // first, which would lift 0.49999997 to 1. The outer copysign keeps the sign of zero.
  return std::copysign(std::fabs(v - t) >= 0.5F ? t + std::copysign(1.0F, v) : t, v);
}

// Where the quads go: layout units -> physical pixels -> world units.
struct MeshFrame {
  float pixels_per_unit, origin_x, origin_y, world_per_px;
  bool snap;
  float world_x(float px) const { return origin_x + px * world_per_px; }
  // Subtracts because layout and pixel y run down while world y runs up.
  float world_y(float py) const { return origin_y - py * world_per_px; }
};

// A quad per positioned glyph with ink, written in place: corners
// bottom-left, bottom-right, top-right, top-left; triangles 0 1 2, 0 2 3.
TextMesh build_mesh(const TextLayout& layout, std::span<const TextRun> runs, const TextSlots& text,
                    const MeshFrame& frame) {
  TextMesh mesh;
  // Sized once for the inked glyphs; the pointers below then advance in step with no further
  // allocation.
  mesh.positions.resize(text.quads * 4);
  mesh.uvs.resize(text.quads * 4);
  mesh.colors.resize(text.quads * 4);
  mesh.indices.resize(text.quads * 6);
  auto* position = mesh.positions.data();
  auto* uv = mesh.uvs.data();
  auto* color = mesh.colors.data();
  uint32_t* index = mesh.indices.data();
  const TextStyle fallback;
  uint32_t base = 0;
  for (std::size_t gi = 0; gi < layout.glyphs.size(); ++gi) {
    const Slot& s = text.slots[text.slot_of[gi]];
    if (!s.inked()) continue;
    const PositionedGlyph& g = layout.glyphs[gi];
    const GlyphBitmap& b = s.bitmap;
    float pen_x = g.x * frame.pixels_per_unit, pen_y = g.y * frame.pixels_per_unit;  // physical px, y down
    // Snaps the pen and not the quad's edges, so the glyph keeps its size. When k is 1 the
    // bitmap's offsets are whole pixels and its texels stay on the pixel grid set from the
    // layout's origin.
    if (frame.snap) {
      pen_x = round_half_away(pen_x);
      pen_y = round_half_away(pen_y);
    }
    // Font size 10 at 2 pixels per unit with a raster of 32 gives 20 / 32 = 0.625, so a 16 px
    // bitmap is drawn 10 px wide. Glyphs without ink were skipped above, before this division.
    const float k = g.font_size * frame.pixels_per_unit / b.raster_px;  // raster px -> physical px
    const float left = pen_x + static_cast<float>(b.left) * k, top = pen_y - static_cast<float>(b.top) * k;
    const float right = left + static_cast<float>(b.width) * k, bottom = top + static_cast<float>(b.height) * k;
    const float x0 = frame.world_x(left), x1 = frame.world_x(right);
    const float y0 = frame.world_y(bottom), y1 = frame.world_y(top);
    position[0] = {x0, y0, 0};
    position[1] = {x1, y0, 0};
    position[2] = {x1, y1, 0};
    position[3] = {x0, y1, 0};
    // Image rows run down, so the bottom corners take v1 and the top ones v0.
    uv[0] = {s.u0, s.v1};
    uv[1] = {s.u1, s.v1};
    uv[2] = {s.u1, s.v0};
    uv[3] = {s.u0, s.v0};
    // A run number beyond `runs` falls back to a default style instead of reading out of range.
    const TextStyle& style = g.run < runs.size() ? runs[g.run].style : fallback;
    // Colour glyphs keep their own colours and take only the opacity from the style.
    const std::array<float, 4> c = b.color ? std::array<float, 4>{1, 1, 1, style.color[3]}
                                           : std::array<float, 4>{style.color[0], style.color[1], style.color[2], style.color[3]};
    color[0] = color[1] = color[2] = color[3] = c;
    index[0] = base;
    index[1] = base + 1;
    index[2] = base + 2;
    index[3] = base;
    index[4] = base + 2;
    index[5] = base + 3;
    position += 4;
    uv += 4;
    color += 4;
    index += 6;
    base += 4;
  }
  return mesh;
}

}  // namespace

RenderedText render_text(const FontDatabase& fonts, const TextLayout& layout, std::span<const TextRun> runs,
                         float pixels_per_unit, float world_per_unit, std::pair<float, float> anchor,
                         const AtlasSettings& settings) {
  RenderedText out;
  // Returns an empty result; the scale is divided by further down.
  if (!std::isfinite(pixels_per_unit) || pixels_per_unit <= 0.0F) return out;
  TextSlots text = rasterize_slots(fonts, layout, pixels_per_unit, settings);
  // Must come before build_mesh(), which copies the texture coordinates that packing writes into
  // the slots.
  out.atlas = pack_atlas(text.slots);
  // The anchor is a fraction of the box measured from its centre, with y up. (0, 0) centres the
  // text on the origin. For a 200 x 40 box, (-0.5, 0.5) gives left 0 and top 0, and (0.5, -0.5)
  // gives left -200 and top 40.
  const float box_left = -layout.width * (0.5F + anchor.first);
  const float box_top = layout.height * (0.5F - anchor.second);
  // The origin is the box's top left corner in world units. With 0.01 world units per layout unit
  // and 2 pixels per unit, a pixel is 0.005 world units.
  const MeshFrame frame{pixels_per_unit, box_left * world_per_unit, box_top * world_per_unit,
                        world_per_unit / pixels_per_unit, settings.snap_origins};
  out.mesh = build_mesh(layout, runs, text, frame);
  return out;
}

}  // namespace vorla_framework::font
