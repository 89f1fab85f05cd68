/*
 * Checks antialiased path filling by comparing pixel coverage from 0 to 255 with values worked out
 * by hand or with a second way of drawing the same shape. Paths go through `fill_path_analytic`
 * into a `MaskBlitter`, whose pixels are read back, or into a `RecordingBlitter`, which keeps the
 * row calls themselves. One test instead drives `to_analytic_path`, `CoverageAccumulator` and
 * `walk_rows` directly, so that it can pick the accumulator for the same triangle. Tolerances
 * differ by test: exact where coverage is a simple fraction, looser where two routes round
 * differently.
 */
#include "quon_raster/path_raster/scan/path_aaa.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "path_raster/scan/path_aaa_walk.hpp"

namespace quon_raster::path_raster::scan::path_aaa {
namespace {

// Two rectangles from this helper wind the same way, so overlapping them adds their windings
// instead of cancelling them.
Path rect(float l, float t, float r, float b) {
  Path p;
  p.move_to(l, t).line_to(r, t).line_to(r, b).line_to(l, b).close();
  return p;
}

Path triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
  Path p;
  p.move_to(x0, y0).line_to(x1, y1).line_to(x2, y2).close();
  return p;
}

// Records every row call.
class RecordingBlitter final : public Blitter {
 public:
  struct Row {
    int32_t x, y;
    std::vector<uint8_t> values;
    std::vector<uint16_t> runs;
  };
  void blit_h(int32_t, int32_t, int32_t) override { ADD_FAILURE() << "no solid spans expected"; }
  void blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values, std::span<const uint16_t> runs) override {
    // A span does not own its elements, so both are copied to stay readable after the call
    // returns.
    rows.push_back(Row{x, y, {values.begin(), values.end()}, {runs.begin(), runs.end()}});
  }
  std::vector<Row> rows;
};

TEST(FillAnalytic, SquareAtHalfPixelsIsAFatRectangle) {
  MaskBlitter mask(0, 0, 20, 20);
  fill_path_analytic(rect(2.5f, 2.5f, 12.5f, 12.5f), FillRule::NonZero, IRect{0, 0, 1000, 1000}, mask);
  for (int32_t y = 2; y <= 12; ++y) {
    for (int32_t x = 2; x <= 12; ++x) {
      const bool edge_x = x == 2 || x == 12, edge_y = y == 2 || y == 12;
      // The outline cuts its border pixels in half: an edge pixel is covered 0.5 (127.5, stored as
      // 128) and a corner pixel 0.5 * 0.5 = 0.25 (63.75, stored as 64).
      const uint8_t want = edge_x && edge_y ? 64 : (edge_x || edge_y ? 128 : 255);
      EXPECT_EQ(mask.at(x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(mask.at(1, 5), 0);
  EXPECT_EQ(mask.at(13, 5), 0);
}

TEST(FillAnalytic, WalkedSquareMatchesFatRectangle) {
  // The same square as a five-point path skips the fat-rectangle shortcut.
  Path p;
  p.move_to(2.5f, 2.5f).line_to(7.5f, 2.5f).line_to(12.5f, 2.5f).line_to(12.5f, 12.5f).line_to(2.5f, 12.5f).close();
  MaskBlitter walked(0, 0, 20, 20), fat(0, 0, 20, 20);
  fill_path_analytic(p, FillRule::NonZero, IRect{0, 0, 20, 20}, walked);
  fill_path_analytic(rect(2.5f, 2.5f, 12.5f, 12.5f), FillRule::NonZero, IRect{0, 0, 20, 20}, fat);
  for (int32_t y = 0; y < 20; ++y) {
    // The two routes may round differently, so one step of difference is accepted.
    for (int32_t x = 0; x < 20; ++x) EXPECT_NEAR(walked.at(x, y), fat.at(x, y), 1) << x << "," << y;
  }
}

// Whether the walk left rounding residue that a row flush would have snapped.
bool has_unsnapped(const MaskBlitter& m) {
  for (const uint8_t v : m.pixels()) {
    // Exact 0 and 255 are left out of both bands, since a snapped value ends up there.
    if ((v >= 1 && v <= 7) || (v >= 248 && v <= 254)) return true;
  }
  return false;
}

TEST(FillAnalytic, RowsAccumulatorSnapsPartialStripsTileDoesNot) {
  // 40 pixels wide: Rows accumulator. The apex rows are built from quarter
  // strips and get snapped on flush.
  MaskBlitter wide(0, 0, 64, 40);
  fill_path_analytic(triangle(1.0f, 30.3f, 41.0f, 30.3f, 21.0f, 1.2f), FillRule::NonZero, IRect{0, 0, 64, 40}, wide);
  for (int32_t x = 0; x < 64; ++x) {
    // The apex at y = 1.2 covers only the lower 0.8 of row 1, and the base at 30.3 only the upper
    // 0.3 of row 30.
    for (const int32_t y : {1, 30}) {  // rows with partial strips
      const uint8_t v = wide.at(x, y);
      EXPECT_FALSE((v >= 1 && v <= 7) || (v >= 248 && v <= 254)) << x << "," << y << " = " << int{v};
    }
  }
  // Within 32 x 32 the tile accumulates and keeps every exact value.
  MaskBlitter small(0, 0, 32, 32);
  // This triangle is 30 pixels wide, from x = 1 to 31, so it fits the tile.
  fill_path_analytic(triangle(1.0f, 30.3f, 31.0f, 30.3f, 16.0f, 1.2f), FillRule::NonZero, IRect{0, 0, 32, 32}, small);
  EXPECT_TRUE(has_unsnapped(small));
}

TEST(FillAnalytic, TileAndRowsAccumulatorsAgree) {
  const Path tri = triangle(2.3f, 20.7f, 27.9f, 14.1f, 9.6f, 1.4f);
  AccumulatorMode modes[] = {AccumulatorMode::Tile, AccumulatorMode::Rows};
  std::vector<CoverageMask> masks;
  for (const AccumulatorMode mode : modes) {
    analytic_path::AnalyticPath ap;
    // The bounds read next come from this conversion, so a failure has to end the test here.
    ASSERT_TRUE(to_analytic_path(tri, FillRule::NonZero, IntRect{0, 0, 32, 32}, ap));
    const IntRect bounds = rounded_out(ap.bounds);
    // A later `emplace_back` may move the masks, so this reference must not outlive its loop pass;
    // the accumulator that uses it is also gone by then.
    CoverageMask& mask = masks.emplace_back(0, 0, 32, 32);
    CoverageAccumulator acc(mode, mask, bounds, IntRect{0, 0, 32, 32});
    // The last argument follows the mode and is true only for the tile.
    walk_rows(ap, IntRect{0, 0, 32, 32}, acc, bounds.top, bounds.bottom, true, mode == AccumulatorMode::Tile);
    acc.finish();
  }
  int differing = 0;
  for (size_t i = 0; i < masks[0].pixels.size(); ++i) {
    const int t = masks[0].pixels[i], r = masks[1].pixels[i];
    // Snapping moves a value by at most 7 (7 to 0, or 248 to 255), so a bound of 8 leaves one step
    // for rounding.
    EXPECT_LE(std::abs(t - r), 8) << "pixel " << i;
    differing += t != r;
  }
  EXPECT_LT(differing, 40);
}

TEST(FillAnalytic, EvenOddDoubleSquareIsEmpty) {
  Path twice = rect(3.0f, 3.0f, 9.5f, 9.5f);
  // The second contour repeats the first in the same direction, giving winding 2 inside: filled
  // under non-zero, empty under even-odd.
  twice.move_to(3.0f, 3.0f).line_to(9.5f, 3.0f).line_to(9.5f, 9.5f).line_to(3.0f, 9.5f).close();
  RecordingBlitter eo;
  fill_path_analytic(twice, FillRule::EvenOdd, IRect{0, 0, 16, 16}, eo);
  // Even a row of zero coverage would be recorded and fail here.
  EXPECT_TRUE(eo.rows.empty());
  MaskBlitter nz(0, 0, 16, 16), once(0, 0, 16, 16);
  fill_path_analytic(twice, FillRule::NonZero, IRect{0, 0, 16, 16}, nz);
  Path single = rect(3.0f, 3.0f, 9.5f, 9.5f);
  // The extra contour runs out and back along y = 0 and encloses no area, so the expected pixels
  // stay those of one square.
  single.move_to(0, 0).line_to(1, 0).line_to(0, 0).close();  // more points: walked, like `twice`
  fill_path_analytic(single, FillRule::NonZero, IRect{0, 0, 16, 16}, once);
  EXPECT_EQ(nz.at(5, 5), 255);
  EXPECT_EQ(nz.at(9, 5), 128);
  for (int32_t y = 0; y < 16; ++y) {
    // Winding 2 must not count coverage twice: column 9 is half covered and has to stay 128, not
    // grow to 255.
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(nz.at(x, y), once.at(x, y)) << x << "," << y;
  }
}

TEST(FillAnalytic, OutsideTheClipDrawsNothing) {
  RecordingBlitter rec;
  fill_path_analytic(triangle(50, 50, 60, 50, 55, 58), FillRule::NonZero, IRect{0, 0, 40, 40}, rec);
  fill_path_analytic(triangle(-30, 5, -20, 5, -25, 15), FillRule::NonZero, IRect{0, 0, 40, 40}, rec);
  fill_path_analytic(Path{}, FillRule::NonZero, IRect{0, 0, 40, 40}, rec);
  // This triangle would be visible, but the clip has zero width.
  fill_path_analytic(triangle(1, 1, 9, 1, 5, 9), FillRule::NonZero, IRect{0, 0, 0, 40}, rec);
  EXPECT_TRUE(rec.rows.empty());
}

TEST(FillAnalytic, OnlyCoveredRowsReachTheBlitterAsWholeRows) {
  // Two squares with an empty gap of rows between them.
  Path p = rect(2.0f, 1.0f, 8.5f, 3.0f);
  p.move_to(2.0f, 6.0f).line_to(8.5f, 6.0f).line_to(8.5f, 8.0f).line_to(2.0f, 8.0f).close();
  RecordingBlitter rec;
  fill_path_analytic(p, FillRule::NonZero, IRect{0, 0, 20, 20}, rec);
  std::vector<int32_t> ys;
  for (const auto& row : rec.rows) {
    ys.push_back(row.y);
    EXPECT_EQ(row.x, 2);
    // The span from 2 to 8.5 touches pixels 2 to 8, which is seven values; the runs hold one entry
    // more for the closing zero. Both sizes are asserted before the indexing below.
    ASSERT_EQ(row.values.size(), 7u);
    ASSERT_EQ(row.runs.size(), 8u);
    // Maximal runs: six full pixels, then one half pixel.
    EXPECT_EQ(row.runs[0], 6);
    EXPECT_EQ(row.values[0], 255);
    // Runs and values are indexed by pixel offset, not by run number: after a run of 6 at index 0,
    // the next run starts at index 6.
    EXPECT_EQ(row.runs[6], 1);
    EXPECT_EQ(row.values[6], 128);
    EXPECT_EQ(row.runs[7], 0);
  }
  // Rows 3 to 5 get no call, and the covered rows arrive once each from top to bottom.
  EXPECT_EQ(ys, (std::vector<int32_t>{1, 2, 6, 7}));
}

TEST(FillAnalytic, HugeCoordinatesDoNotWrapIntoView) {
  // A rectangle far larger than the fixed-point range covers the whole clip.
  MaskBlitter m(0, 0, 32, 8);
  Path huge;
  // Only the bottom edge at y = 5.5 crosses the clip, so row 4 is full, row 5 half and row 6
  // empty.
  huge.move_to(-1.0e6f, -3.0e5f).line_to(2.0e7f, -3.0e5f).line_to(2.0e7f, 5.5f).line_to(-1.0e6f, 5.5f).close();
  fill_path_analytic(huge, FillRule::NonZero, IRect{0, 0, 32, 8}, m);
  for (int32_t x = 0; x < 32; ++x) {
    EXPECT_EQ(m.at(x, 4), 255);
    EXPECT_EQ(m.at(x, 5), 128);
    EXPECT_EQ(m.at(x, 6), 0);
  }
  // A thin sliver beyond +8192 must not reappear at -8192 or near 0.
  MaskBlitter n(0, 0, 32, 8);
  Path far;
  far.move_to(8200.0f, 1.0f).line_to(8300.0f, 1.0f).line_to(8300.0f, 6.0f).close();
  fill_path_analytic(far, FillRule::NonZero, IRect{0, 0, 32, 8}, n);
  // Counting calls is stricter than looking for blank pixels.
  EXPECT_EQ(n.calls(), 0u);
}

TEST(FillAnalytic, NonFiniteCoordinatesDrawNothing) {
  RecordingBlitter rec;
  // One bad coordinate discards the whole path; the edge between the two finite points must not
  // leave partial coverage.
  fill_path_analytic(triangle(1, 1, NAN, 1, 5, 9), FillRule::NonZero, IRect{0, 0, 16, 16}, rec);
  fill_path_analytic(triangle(1, 1, INFINITY, 1, 5, 9), FillRule::NonZero, IRect{0, 0, 16, 16}, rec);
  EXPECT_TRUE(rec.rows.empty());
}

TEST(FillAnalytic, CurvesFillLikeTheirPolygon) {
  // A circle of radius 10 from four cubics: total coverage matches pi r^2.
  const float c = 0.5522847f * 10.0f;
  Path circle;
  // The control points lie c = 5.52 along the tangents at the quarter points, the usual cubic
  // approximation of a quarter circle.
  circle.move_to(30, 20)
      .cubic_to(30, 20 + c, 20 + c, 30, 20, 30)
      .cubic_to(20 - c, 30, 10, 20 + c, 10, 20)
      .cubic_to(10, 20 - c, 20 - c, 10, 20, 10)
      .cubic_to(20 + c, 10, 30, 20 - c, 30, 20)
      .close();
  Path quads;  // the same circle from eight quadratics
  const double pi = 3.14159265358979;
  quads.move_to(30, 20);
  for (int i = 0; i < 8; ++i) {
    // A quadratic's control point is where the tangents at its ends meet: halfway in angle, at
    // radius 10 / cos(22.5°), about 10.82.
    const double a0 = i * pi / 4, a1 = (i + 1) * pi / 4, am = (a0 + a1) / 2, r = 10 / std::cos(pi / 8);
    quads.quad_to(static_cast<float>(20 + r * std::cos(am)), static_cast<float>(20 + r * std::sin(am)),
                  static_cast<float>(20 + 10 * std::cos(a1)), static_cast<float>(20 + 10 * std::sin(a1)));
  }
  quads.close();
  for (const Path* p : {&circle, &quads}) {
    MaskBlitter m(0, 0, 40, 40);
    fill_path_analytic(*p, FillRule::NonZero, IRect{0, 0, 40, 40}, m);
    double total = 0;
    // A full pixel adds 1, so the sum is an area in pixels, to be compared with about 314.16.
    for (const uint8_t v : m.pixels()) total += v / 255.0;
    // Curves are drawn as chords, which lie inside a convex outline: a
    // little area is lost, none is added.
    EXPECT_NEAR(total, pi * 100, 10.0);
    EXPECT_LE(total, pi * 100 + 0.5);
    EXPECT_EQ(m.at(20, 20), 255);
    // The corner of this pixel nearest the centre is (11, 11), about 12.7 away and so outside
    // radius 10.
    EXPECT_EQ(m.at(10, 10), 0);
  }
}

}  // namespace
}  // namespace quon_raster::path_raster::scan::path_aaa
