#include "vorla_framework/font/glyph_atlas.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "oracle.hpp"

namespace vorla_framework::font {
namespace {

// FreeType's own grey rasteriser on the same outline, placed like `bitmap`.
std::vector<uint8_t> freetype_coverage(uint32_t glyph, float pixel_size, const GlyphBitmap& bitmap) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<uint8_t> pixels(static_cast<std::size_t>(bitmap.width * bitmap.height), 0);
  if (FT_Init_FreeType(&library) != 0) return {};
  if (FT_New_Face(library, testing::DEJAVU_SANS, 0, &face) == 0 &&
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixel_size * 64)), 72, 72) == 0 &&
      FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
    FT_Outline_Translate(&face->glyph->outline, -bitmap.left * 64, -(bitmap.top - bitmap.height) * 64);
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(bitmap.height);
    target.width = static_cast<unsigned>(bitmap.width);
    target.pitch = bitmap.width;
    target.buffer = pixels.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(library, &face->glyph->outline, &target);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return pixels;
}

// The atlas and mesh of `render_text` worked out the plain way, glyph by
// glyph, from `rasterize_glyph`: the same shelf packing, texels and quads.
RenderedText plain_render(const FontDatabase& fonts, const TextLayout& layout, std::span<const TextRun> runs,
                          float pixels_per_unit, float world_per_unit, std::pair<float, float> anchor,
                          const AtlasSettings& settings) {
  struct Image {
    GlyphBitmap bitmap;
    uint32_t x = 0, y = 0;
  };
  std::map<std::tuple<FaceId, uint32_t, long>, std::size_t> index;
  std::vector<Image> images;
  std::vector<std::size_t> image_of;
  for (const PositionedGlyph& g : layout.glyphs) {
    const float raster = std::max(g.font_size * pixels_per_unit, settings.min_raster_px);
    const auto [it, fresh] = index.try_emplace({g.face, g.glyph, std::lround(raster * 64.0F)}, images.size());
    if (fresh) images.push_back({rasterize_glyph(fonts, g.face, g.glyph, raster)});
    image_of.push_back(it->second);
  }
  std::vector<std::size_t> order;
  uint64_t area = 0;
  for (std::size_t i = 0; i < images.size(); ++i)
    if (images[i].bitmap.width > 0 && images[i].bitmap.height > 0) {
      order.push_back(i);
      area += uint64_t(images[i].bitmap.width + 1) * uint64_t(images[i].bitmap.height + 1);
    }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return images[a].bitmap.height > images[b].bitmap.height; });
  RenderedText out;
  uint32_t& aw = out.atlas.width;
  for (aw = 64; uint64_t{aw} * aw < area && aw < 4096;) aw *= 2;
  for (std::size_t i : order) aw = std::max(aw, uint32_t(images[i].bitmap.width) + 1);
  uint32_t x = 0, y = 0, shelf = 0;
  for (std::size_t i : order) {
    const GlyphBitmap& b = images[i].bitmap;
    if (x + uint32_t(b.width) > aw) {
      x = 0;
      y += shelf + 1;
      shelf = 0;
    }
    images[i].x = x;
    images[i].y = y;
    x += uint32_t(b.width) + 1;
    shelf = std::max(shelf, uint32_t(b.height));
  }
  out.atlas.height = order.empty() ? 1 : y + shelf;
  out.atlas.rgba.assign(std::size_t{aw} * out.atlas.height * 4, 0);
  for (std::size_t i : order) {
    const GlyphBitmap& b = images[i].bitmap;
    for (int32_t r = 0; r < b.height; ++r)
      for (int32_t c = 0; c < b.width; ++c) {
        uint8_t* texel = &out.atlas.rgba[((images[i].y + uint32_t(r)) * std::size_t{aw} + images[i].x + uint32_t(c)) * 4];
        const std::size_t at = std::size_t(r) * std::size_t(b.width) + std::size_t(c);
        for (int ch = 0; ch < 4; ++ch) texel[ch] = b.color ? b.pixels[at * 4 + std::size_t(ch)] : ch < 3 ? 255 : b.pixels[at];
      }
  }
  const float box_left = -layout.width * (0.5F + anchor.first), box_top = layout.height * (0.5F - anchor.second);
  const float per_px = world_per_unit / pixels_per_unit;
  const float fw = float(aw), fh = float(out.atlas.height);
  const TextStyle fallback;
  for (std::size_t gi = 0; gi < layout.glyphs.size(); ++gi) {
    const PositionedGlyph& g = layout.glyphs[gi];
    const Image& image = images[image_of[gi]];
    const GlyphBitmap& b = image.bitmap;
    if (b.width == 0 || b.height == 0) continue;
    float pen_x = g.x * pixels_per_unit, pen_y = g.y * pixels_per_unit;
    if (settings.snap_origins) pen_x = std::round(pen_x), pen_y = std::round(pen_y);
    const float k = g.font_size * pixels_per_unit / b.raster_px;
    const float left = pen_x + float(b.left) * k, top = pen_y - float(b.top) * k;
    const float right = left + float(b.width) * k, bottom = top + float(b.height) * k;
    const float x0 = box_left * world_per_unit + left * per_px, x1 = box_left * world_per_unit + right * per_px;
    const float y0 = box_top * world_per_unit - bottom * per_px, y1 = box_top * world_per_unit - top * per_px;
    const float u0 = float(image.x) / fw, v0 = float(image.y) / fh;
    const float u1 = float(image.x + uint32_t(b.width)) / fw, v1 = float(image.y + uint32_t(b.height)) / fh;
    const auto base = uint32_t(out.mesh.positions.size());
    out.mesh.positions.insert(out.mesh.positions.end(), {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
    out.mesh.uvs.insert(out.mesh.uvs.end(), {{u0, v1}, {u1, v1}, {u1, v0}, {u0, v0}});
    const float* c = g.run < runs.size() ? runs[g.run].style.color : fallback.color;
    const std::array<float, 4> colour = b.color ? std::array<float, 4>{1, 1, 1, c[3]} : std::array<float, 4>{c[0], c[1], c[2], c[3]};
    out.mesh.colors.insert(out.mesh.colors.end(), 4, colour);
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) out.mesh.indices.push_back(base + i);
  }
  return out;
}

// Bit for bit, so that -0 and 0 or a last-place rounding differ too.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

class GlyphAtlasTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fonts_ = new FontDatabase();
    ASSERT_GE(fonts_->load_system_fallbacks(), 4u);
  }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  static std::vector<TextRun> runs(const std::string& text, float size = 24.0F) {
    TextRun run{text, {}};
    run.style.family = "DejaVu Sans";
    run.style.font_size = size;
    run.style.color[0] = 0.25F;
    return {run};
  }
  static FontDatabase* fonts_;
};
FontDatabase* GlyphAtlasTest::fonts_ = nullptr;

// Coverage from our rasteriser equals FreeType's on the same outlines within
// the tolerance of the rasteriser's own cross-check: worst 112, under 0.1%
// of pixels above 64, and a mean of 3.0 where that check allows 2.5 (its
// bitmaps carry two more pixels of empty margin, which lowers the mean).
TEST_F(GlyphAtlasTest, CoverageMatchesFreeType) {
  const FaceId sans = *fonts_->query("DejaVu Sans", 400, Slant::Upright);
  double total = 0;
  int worst = 0;
  std::size_t pixels = 0, over_64 = 0;
  for (float size : {11.0F, 16.0F, 24.0F, 37.5F})
    for (char32_t cp : {U'Q', U'u', U'o', U'n', U'C', U'a', U'l', U'@', U'\u05D0'}) {
      const uint32_t glyph = fonts_->glyph_index(sans, cp);
      const GlyphBitmap ours = rasterize_glyph(*fonts_, sans, glyph, size);
      ASSERT_GT(ours.width, 2);
      ASSERT_FALSE(ours.color);
      const auto reference = freetype_coverage(glyph, size, ours);
      ASSERT_EQ(reference.size(), ours.pixels.size());
      int ink = 0;
      for (std::size_t i = 0; i < reference.size(); ++i) {
        const int d = std::abs(int{reference[i]} - int{ours.pixels[i]});
        total += d;
        worst = std::max(worst, d);
        over_64 += d > 64;
        ink += ours.pixels[i] > 0;
      }
      pixels += reference.size();
      EXPECT_GT(ink, 0) << "U+" << std::hex << uint32_t(cp) << " at " << size;
    }
  EXPECT_LE(total / static_cast<double>(pixels), 3.0);
  EXPECT_LE(worst, 112);
  EXPECT_LT(static_cast<double>(over_64), 0.001 * static_cast<double>(pixels));
  EXPECT_EQ(rasterize_glyph(*fonts_, sans, fonts_->glyph_index(sans, U' '), 24.0F).width, 0);  // no ink
}

TEST_F(GlyphAtlasTest, MeshHasOneTintedQuadPerInkedGlyph) {
  const auto text = runs("Quon Call");
  const TextLayout layout = layout_text(*fonts_, text, {});
  const float world = 0.001F;
  const RenderedText r = render_text(*fonts_, layout, text, 2.0F, world, {-0.5F, 0.5F});
  ASSERT_EQ(r.mesh.positions.size(), 8u * 4u);  // nine glyphs, the space has no ink
  EXPECT_EQ(r.mesh.indices.size(), 8u * 6u);
  EXPECT_EQ(r.atlas.rgba.size(), std::size_t{r.atlas.width} * r.atlas.height * 4);
  for (const auto& c : r.mesh.colors) EXPECT_EQ(c, (std::array<float, 4>{0.25F, 1, 1, 1}));
  // The top-left anchor puts the laid-out box right of and below the origin
  // (a glyph image's one-pixel margin may reach past it).
  const float margin = 1.5F * world / 2.0F;
  for (const auto& p : r.mesh.positions) {
    EXPECT_GE(p[0], -margin);
    EXPECT_LE(p[0], layout.width * world + margin);
    EXPECT_LE(p[1], margin);
    EXPECT_GE(p[1], -layout.height * world - margin);
  }
  // The two "l" glyphs share one atlas image.
  const std::size_t l1 = 6 * 4, l2 = 7 * 4;
  EXPECT_EQ(r.mesh.uvs[l1], r.mesh.uvs[l2]);
  EXPECT_NE(r.mesh.positions[l1][0], r.mesh.positions[l2][0]);
  // Every quad samples ink.
  int inked = 0;
  for (std::size_t i = 3; i < r.atlas.rgba.size(); i += 4) inked += r.atlas.rgba[i] > 0;
  EXPECT_GT(inked, 100);
}

// The atlas and mesh equal the plain glyph-by-glyph build exactly: texels
// (the last row and column of each image included), quads, texture
// coordinates, colours and index order. The cases cover glyphs without ink,
// repeated glyphs, two sizes and colours, colour glyphs, images wide enough
// for whole vectors of texels, glyphs drawn below the minimum raster size,
// pen origins halfway between pixels (snapped away from zero) and runs
// missing from `runs`.
TEST_F(GlyphAtlasTest, AtlasAndMeshMatchThePlainBuild) {
  std::vector<TextRun> text = runs("Quon Call, mmm WWW \U0001F600 gg", 17.0F);
  text.push_back(runs(" big Wm\u00E9 \U0001F44D", 41.0F)[0]);
  text[1].style.color[1] = 0.5F;
  text[1].style.color[3] = 0.75F;
  const TextLayout wrapped = [&] {
    LayoutParams params;
    params.max_width = 160.0F;
    params.wrap = Wrap::WordOrGlyph;
    return layout_text(*fonts_, text, params);
  }();
  // Pens at whole, half and fractional pixels on both sides of zero; the
  // last glyph names a run that `runs` lacks.
  TextLayout halves;
  const FaceId sans = *fonts_->query("DejaVu Sans", 400, Slant::Upright);
  const float pens[] = {-2.5F, -1.5F, -0.5F, -0.25F, 0.5F, 1.5F, 2.5F, 3.49F, 10.0F};
  for (float pen : pens) halves.glyphs.push_back({sans, fonts_->glyph_index(sans, U'W'), pen * 9.0F, -pen, 20.0F});
  halves.glyphs.back().run = 7;
  halves.width = 90.0F;
  halves.height = 30.0F;
  struct Case {
    const char* name;
    const TextLayout* layout;
    float pixels_per_unit;
    std::pair<float, float> anchor;
    AtlasSettings settings;
  };
  const Case cases[] = {
      {"wrapped, 1 px per unit", &wrapped, 1.0F, {0, 0}, {}},
      {"wrapped, 2 px per unit, top left", &wrapped, 2.0F, {-0.5F, 0.5F}, {}},
      {"wrapped, unsnapped, no minimum", &wrapped, 1.37F, {0.25F, 0}, {0.0F, false}},
      {"half pixels, snapped", &halves, 1.0F, {0, 0}, {0.0F, true}},
      {"half pixels, scaled by 1/9", &halves, 1.0F / 9.0F, {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedText got = render_text(*fonts_, *c.layout, text, c.pixels_per_unit, 0.01F, c.anchor, c.settings);
    const RenderedText want = plain_render(*fonts_, *c.layout, text, c.pixels_per_unit, 0.01F, c.anchor, c.settings);
    ASSERT_GT(want.mesh.positions.size(), 0u);
    EXPECT_EQ(got.atlas.width, want.atlas.width);
    EXPECT_EQ(got.atlas.height, want.atlas.height);
    EXPECT_TRUE(same_bits(got.atlas.rgba, want.atlas.rgba));
    EXPECT_TRUE(same_bits(got.mesh.positions, want.mesh.positions));
    EXPECT_TRUE(same_bits(got.mesh.uvs, want.mesh.uvs));
    EXPECT_TRUE(same_bits(got.mesh.colors, want.mesh.colors));
    EXPECT_EQ(got.mesh.indices, want.mesh.indices);
  }
}

TEST_F(GlyphAtlasTest, SmallTextIsRasterisedAtTheMinimumSize) {
  const auto text = runs("l", 8.0F);
  const TextLayout layout = layout_text(*fonts_, text, {});
  const RenderedText small = render_text(*fonts_, layout, text, 1.0F, 1.0F, {0, 0});
  const RenderedText sharp = render_text(*fonts_, layout, text, 1.0F, 1.0F, {0, 0}, AtlasSettings{0.0F, true});
  ASSERT_EQ(small.mesh.positions.size(), 4u);
  ASSERT_EQ(sharp.mesh.positions.size(), 4u);
  EXPECT_GT(small.atlas.height, sharp.atlas.height);  // rasterised at 24 px, not 8
  // Both quads stand about as tall as an 8 px "l" (its margin scales with it).
  const float tall = small.mesh.positions[2][1] - small.mesh.positions[0][1];
  EXPECT_NEAR(tall, sharp.mesh.positions[2][1] - sharp.mesh.positions[0][1], 2.5F);
}

// Typing known glyphs adds nothing: one page, unchanged, however long the
// text grows; a new glyph goes onto the same page.
TEST_F(GlyphAtlasTest, SharedPagesGrowOnlyForNewGlyphs) {
  GlyphPages pages(256);
  const FaceId sans = *fonts_->query("DejaVu Sans", 400, Slant::Upright);
  auto type = [&](const std::string& text) {
    const auto layout = layout_text(*fonts_, runs(text, 16.0F), {});
    for (const auto& g : layout.glyphs) (void)pages.place(*fonts_, g.face, g.glyph, g.font_size);
  };
  type("hello");
  ASSERT_EQ(pages.page_count(), 1u);
  const uint64_t revision = pages.page_revision(0);
  for (int i = 0; i < 50; ++i) type("hello hello hello");
  EXPECT_EQ(pages.page_count(), 1u);
  EXPECT_EQ(pages.page_revision(0), revision);
  type("world");
  EXPECT_EQ(pages.page_count(), 1u);
  EXPECT_GT(pages.page_revision(0), revision);
  EXPECT_FALSE(pages.place(*fonts_, sans, fonts_->glyph_index(sans, U' '), 16.0F));  // no ink
  // The same glyph keeps its place.
  const auto a = pages.place(*fonts_, sans, fonts_->glyph_index(sans, U'h'), 16.0F);
  const auto b = pages.place(*fonts_, sans, fonts_->glyph_index(sans, U'h'), 16.0F);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->u0, b->u0);
  EXPECT_LT(a->top, 0.0F);  // ink above the baseline
  // A full page opens the next one.
  for (uint32_t gid = 36; gid < 400; ++gid) (void)pages.place(*fonts_, sans, gid, 40.0F);
  EXPECT_GT(pages.page_count(), 1u);
}

TEST_F(GlyphAtlasTest, ColourEmojiStaysUntinted) {
  auto text = runs("\U0001F600");
  const TextLayout layout = layout_text(*fonts_, text, {});
  ASSERT_EQ(layout.glyphs.size(), 1u);
  if (!fonts_->info(layout.glyphs[0].face).color) GTEST_SKIP() << "no colour emoji font installed";
  text[0].style.color[3] = 0.5F;
  const RenderedText r = render_text(*fonts_, layout, text, 1.0F, 1.0F, {0, 0});
  ASSERT_EQ(r.mesh.colors.size(), 4u);
  EXPECT_EQ(r.mesh.colors[0], (std::array<float, 4>{1, 1, 1, 0.5F}));
  bool coloured = false;  // some texel is neither white nor grey
  for (std::size_t i = 0; i + 3 < r.atlas.rgba.size(); i += 4)
    coloured |= r.atlas.rgba[i + 3] > 0 && (r.atlas.rgba[i] != r.atlas.rgba[i + 1] || r.atlas.rgba[i + 1] != r.atlas.rgba[i + 2]);
  EXPECT_TRUE(coloured);
}

}  // namespace
}  // namespace vorla_framework::font
