// Rasterises DejaVu Sans glyph outlines at 8 to 48 pixels and compares the
// coverage with FreeType's grey rasteriser on the same outlines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "glyphs.hpp"
#include "quon_raster/path_raster/fill.hpp"

namespace quon_raster::path_raster::scan::path_aaa {
namespace {

TEST(GlyphCrossCheck, MatchesFreeTypeGreyRasteriser) {
  auto source = testing::GlyphSource::open();
  if (!source) GTEST_SKIP() << "DejaVu Sans not installed (fonts-dejavu-core)";
  const std::string text = "Quon Call joins 24 people; the quick brown fox jumps over a lazy dog (ßéŁ?!).";
  const float offsets[][2] = {{0.0f, 0.0f}, {0.3f, 0.55f}, {0.71f, 0.17f}};
  double total_diff = 0;
  int worst = 0;
  size_t over_64 = 0;
  size_t total_pixels = 0;
  for (const uint32_t size : {8u, 11u, 16u, 24u, 33u, 48u}) {
    for (size_t i = 0; i < text.size(); ++i) {
      // Decode UTF-8 (the test string only has 1- and 2-byte sequences).
      uint32_t cp = static_cast<unsigned char>(text[i]);
      if (cp >= 0xC0) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
      for (const auto& off : offsets) {
        testing::Glyph g;
        if (!source->load(cp, size, off[0], off[1], g)) continue;
        const std::vector<uint8_t> ref = source->render_freetype(g);
        MaskBlitter ours(0, 0, g.width, g.height);
        fill_path(g.path, FillRule::NonZero, true, IRect{0, 0, g.width, g.height}, ours);
        std::vector<int> diff(ref.size());
        for (size_t k = 0; k < ref.size(); ++k) {
          diff[k] = std::abs(static_cast<int>(ref[k]) - static_cast<int>(ours.pixels()[k]));
          total_diff += diff[k];
          worst = std::max(worst, diff[k]);
        }
        total_pixels += ref.size();
        for (const int d : diff) over_64 += d > 64;
      }
    }
  }
  ASSERT_GT(total_pixels, 0u);
  const double mean = total_diff / static_cast<double>(total_pixels);
  // Straight edges agree closely (see the polygon property tests); the
  // difference comes from curves, which the converter flattens to chords
  // within 1/8 pixel (ends on quarter rows), while FreeType flattens more
  // finely. Measured here: mean 1.36, worst 49, no pixel above 64.
  EXPECT_LE(mean, 2.5);
  EXPECT_LE(worst, 112);
  EXPECT_LT(static_cast<double>(over_64), 0.001 * static_cast<double>(total_pixels));
  std::printf("glyph cross-check: mean %.3f, worst %d, %zu of %zu pixels above 64\n", mean, worst, over_64, total_pixels);
  RecordProperty("mean_abs_diff", std::to_string(mean));
}

}  // namespace
}  // namespace quon_raster::path_raster::scan::path_aaa
