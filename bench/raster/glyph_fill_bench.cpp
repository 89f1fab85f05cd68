// Glyph fills per second: a paragraph of DejaVu Sans glyphs at 16 and 48 px
// through the analytic anti-aliased fill, beside FreeType's grey rasteriser
// (FT_Outline_Render) on the same outlines in the same run. The combined
// benchmark reports `vs_freetype`, our glyph rate divided by FreeType's
// (above 1 means faster).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "glyphs.hpp"
#include "quon_raster/path_raster/fill.hpp"

namespace {

using namespace quon_raster;
using path_raster::FillRule;
using path_raster::IRect;
using path_raster::MaskBlitter;

// Repeated letters are not merged: each character that loads gets its own outline and buffers, so
// the glyph mix follows the frequencies of real text.
constexpr const char* PARAGRAPH =
    "Quon Call keeps every conversation close: start a call, share your screen, and "
    "invite up to twenty-four people. Audio stays clear on weak networks, video adapts "
    "to the bandwidth you have, and nothing leaves your device unencrypted.";

// Everything both rasterisers need for one glyph, prepared ahead of timing. `outline` owns
// nothing: it points into ft_points and into the tag and contour arrays of `glyph`, so those must
// neither be resized nor destroyed while it is in use.
struct PreparedGlyph {
  testing::Glyph glyph;
  std::vector<FT_Vector> ft_points;
  FT_Outline outline{};
  std::vector<uint8_t> ft_pixels;
  std::unique_ptr<MaskBlitter> ours;
};

struct Paragraph {
  FT_Library library = nullptr;
  std::vector<PreparedGlyph> glyphs;

  // Works in two passes: load the glyphs, then build the FreeType outlines and pixel buffers.
  // Pointers are taken only in the second pass, when `glyphs` has its final size and no longer
  // reallocates.
  explicit Paragraph(uint32_t size) {
    FT_Init_FreeType(&library);
    auto source = testing::GlyphSource::open();
    // Leaves `glyphs` empty, which the benchmarks take as the sign that the font is missing. The
    // destructor still releases the library.
    if (!source) return;
    const std::string text = PARAGRAPH;
    float pen = 0.0f;
    for (const char c : text) {
      PreparedGlyph g;
      // Vary the sub-pixel position as running text does.
      pen += 0.37f;
      // Only the fraction of the pen is passed on: the first three characters get 0.37, 0.74 and
      // 0.11 (from 1.11). The pen moves even for a character that fails to load. The cast to
      // unsigned char keeps bytes above 127 from turning negative.
      if (!source->load(static_cast<unsigned char>(c), size, pen - static_cast<float>(static_cast<int>(pen)), 0.0f,
                        g.glyph)) {
        continue;
      }
      glyphs.push_back(std::move(g));
    }
    for (PreparedGlyph& g : glyphs) {
      // The loaded points are a flat x, y, x, y list, so there are half as many FT_Vector entries
      // as numbers.
      g.ft_points.resize(g.glyph.ft_points.size() / 2);
      for (size_t i = 0; i < g.ft_points.size(); ++i) {
        g.ft_points[i].x = g.glyph.ft_points[2 * i];
        g.ft_points[i].y = g.glyph.ft_points[2 * i + 1];
      }
      g.outline.n_points = static_cast<short>(g.ft_points.size());
      g.outline.n_contours = static_cast<short>(g.glyph.ft_contours.size());
      g.outline.points = g.ft_points.data();
      g.outline.tags = g.glyph.ft_tags.data();
      g.outline.contours = g.glyph.ft_contours.data();
      // One byte per pixel with no row padding, matching the pitch set in fill_freetype.
      g.ft_pixels.assign(static_cast<size_t>(g.glyph.width) * static_cast<size_t>(g.glyph.height), 0);
      g.ours = std::make_unique<MaskBlitter>(0, 0, g.glyph.width, g.glyph.height);
    }
  }
  ~Paragraph() { FT_Done_FreeType(library); }
  // A copy would release the same library handle twice, and its outlines would still point into
  // the original's arrays.
  Paragraph(const Paragraph&) = delete;
  Paragraph& operator=(const Paragraph&) = delete;

  void fill_ours() {
    for (PreparedGlyph& g : glyphs) {
      // The clip rectangle equals the area the glyph's MaskBlitter was made for, so the two sizes
      // must change together.
      path_raster::fill_path(g.glyph.path, FillRule::NonZero, true, IRect{0, 0, g.glyph.width, g.glyph.height}, *g.ours);
      benchmark::DoNotOptimize(g.ours->pixels().data());
    }
  }

  void fill_freetype() {
    for (PreparedGlyph& g : glyphs) {
      // Only this small descriptor is rebuilt per glyph; the pixels it refers to were allocated in
      // the constructor, which keeps allocation of the target out of the timing.
      FT_Bitmap bitmap{};
      bitmap.rows = static_cast<unsigned>(g.glyph.height);
      bitmap.width = static_cast<unsigned>(g.glyph.width);
      bitmap.pitch = g.glyph.width;
      bitmap.buffer = g.ft_pixels.data();
      bitmap.num_grays = 256;
      bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
      FT_Raster_Params params{};
      params.target = &bitmap;
      params.source = &g.outline;
      // Asks for grey coverage instead of a monochrome fill, to match the anti-aliased output on
      // our side.
      params.flags = FT_RASTER_FLAG_AA;
      FT_Outline_Render(library, &g.outline, &params);
      benchmark::DoNotOptimize(g.ft_pixels.data());
    }
  }
};

void BM_AnalyticFill(benchmark::State& state) {
  Paragraph p(static_cast<uint32_t>(state.range(0)));
  if (p.glyphs.empty()) {
    state.SkipWithError("DejaVu Sans not installed");
    return;
  }
  for (auto _ : state) p.fill_ours();
  // One iteration fills the whole paragraph, so items are glyphs and the library's items per
  // second is the glyph rate.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.glyphs.size()));
}

void BM_FreeTypeRender(benchmark::State& state) {
  Paragraph p(static_cast<uint32_t>(state.range(0)));
  if (p.glyphs.empty()) {
    state.SkipWithError("DejaVu Sans not installed");
    return;
  }
  for (auto _ : state) p.fill_freetype();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.glyphs.size()));
}

// Both rasterisers alternate within each iteration, so the ratio compares
// them under the same conditions.
void BM_AnalyticVsFreeType(benchmark::State& state) {
  Paragraph p(static_cast<uint32_t>(state.range(0)));
  if (p.glyphs.empty()) {
    state.SkipWithError("DejaVu Sans not installed");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, freetype{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    p.fill_ours();
    // One reading ends our interval and starts FreeType's, so no work falls between the two.
    const auto t1 = Clock::now();
    p.fill_freetype();
    const auto t2 = Clock::now();
    ours += t1 - t0;
    freetype += t2 - t1;
  }
  // The glyph count is the same for both rates and cancels in vs_freetype, which comes down to
  // FreeType's time over ours: 3 ms against 2 ms gives 1.5.
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(p.glyphs.size());
  const double ours_rate = n / std::chrono::duration<double>(ours).count();
  const double ft_rate = n / std::chrono::duration<double>(freetype).count();
  state.counters["ours_glyphs_per_s"] = ours_rate;
  state.counters["freetype_glyphs_per_s"] = ft_rate;
  state.counters["vs_freetype"] = ours_rate / ft_rate;
}

// The argument is the glyph size in pixels, read back through state.range(0). All three benchmarks
// take the same sizes so that their rows can be compared.
BENCHMARK(BM_AnalyticFill)->Arg(16)->Arg(48);
BENCHMARK(BM_FreeTypeRender)->Arg(16)->Arg(48);
BENCHMARK(BM_AnalyticVsFreeType)->Arg(16)->Arg(48);

}  // namespace

BENCHMARK_MAIN();
