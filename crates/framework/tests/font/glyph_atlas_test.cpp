#include "vorla_framework/font/glyph_atlas.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdlib>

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
