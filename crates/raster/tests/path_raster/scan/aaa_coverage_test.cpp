#include "path_raster/scan/aaa_coverage.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "exact_area.hpp"
#include "path_raster/analytic_fixed.hpp"

namespace quon_raster::path_raster::scan::path_aaa {
namespace {

using analytic_fixed::FIXED_MAX;

constexpr int32_t px(double v) { return static_cast<int32_t>(v * 65536.0); }

std::vector<uint8_t> row_of(const CoverageMask& m, int32_t y, int32_t x0, int32_t x1) {
  std::vector<uint8_t> out;
  for (int32_t x = x0; x < x1; ++x) out.push_back(m.at(x, y));
  return out;
}

// A mask and accumulator over columns 0..15, rows 0..3.
struct Fixture {
  explicit Fixture(AccumulatorMode mode) : mask(0, 0, 16, 4), acc(mode, mask, IntRect{0, 0, 16, 4}, IntRect{0, 0, 16, 4}) {}
  StripContext strip(int32_t y, uint8_t full, bool crowded = false) {
    return StripContext{&acc, y, full, acc.mode() == AccumulatorMode::Tile, crowded};
  }
  CoverageMask mask;
  CoverageAccumulator acc;
};

TEST(TrapezoidRow, VerticalStripCoversPartialEnds) {
  for (const AccumulatorMode mode : {AccumulatorMode::Rows, AccumulatorMode::Tile}) {
    Fixture f(mode);
    cover_trapezoid_row(f.strip(1, 255), px(2.25), px(5.75), px(2.25), px(5.75), FIXED_MAX, FIXED_MAX);
    f.acc.finish();
    EXPECT_EQ(row_of(f.mask, 1, 1, 7), (std::vector<uint8_t>{0, 192, 255, 255, 192, 0}));
  }
}

TEST(TrapezoidRow, HalfStripAddsScaledCoverage) {
  for (const AccumulatorMode mode : {AccumulatorMode::Rows, AccumulatorMode::Tile}) {
    Fixture f(mode);
    cover_trapezoid_row(f.strip(1, 128), px(2.25), px(5.75), px(2.25), px(5.75), FIXED_MAX, FIXED_MAX);
    f.acc.finish();
    EXPECT_EQ(row_of(f.mask, 1, 2, 6), (std::vector<uint8_t>{96, 128, 128, 96}));
    // A second half strip of the same row adds up to the full value.
    Fixture g(mode);
    cover_trapezoid_row(g.strip(1, 128), px(2.25), px(5.75), px(2.25), px(5.75), FIXED_MAX, FIXED_MAX);
    cover_trapezoid_row(g.strip(1, 128), px(2.25), px(5.75), px(2.25), px(5.75), FIXED_MAX, FIXED_MAX);
    g.acc.finish();
    EXPECT_EQ(row_of(g.mask, 1, 2, 6), (std::vector<uint8_t>{192, 255, 255, 192}));
  }
}

TEST(TrapezoidRow, EmptyAndCrossingStrips) {
  Fixture f(AccumulatorMode::Tile);
  cover_trapezoid_row(f.strip(0, 255), px(6.0), px(5.0), px(6.0), px(5.0), FIXED_MAX, FIXED_MAX);  // ul > ur
  cover_trapezoid_row(f.strip(0, 255), px(3.0), px(3.0), px(3.0), px(3.0), FIXED_MAX, FIXED_MAX);  // zero width
  f.acc.finish();
  EXPECT_EQ(row_of(f.mask, 0, 0, 16), std::vector<uint8_t>(16, 0));

  // Left goes 2 -> 8, right goes 6 -> 4: they meet at the middle of the overlap (5).
  Fixture g(AccumulatorMode::Tile);
  cover_trapezoid_row(g.strip(0, 255), px(2.0), px(6.0), px(8.0), px(4.0), px(1.0 / 6), px(0.5));
  g.acc.finish();
  const auto got = row_of(g.mask, 0, 0, 10);
  // The covered region becomes the triangle (2,0) (6,0) (5,1); the edges'
  // own inverse slopes still shape the partial columns.
  EXPECT_EQ(got[1], 0);
  for (int x = 2; x <= 5; ++x) EXPECT_GT(got[static_cast<size_t>(x)], 0) << x;
  EXPECT_EQ(got[6], 0);
  EXPECT_EQ(got[8], 0);
}

TEST(TrapezoidRow, SlopedStripsMatchExactArea) {
  // Strips whose edges span one to several columns, against exact areas.
  struct Case {
    double ul, ur, ll, lr;
  };
  const Case cases[] = {
      {2.1, 9.5, 2.8, 9.9},    // one column each side
      {2.1, 9.5, 3.7, 11.2},   // two columns each side
      {1.2, 12.0, 5.9, 8.3},   // long shallow left edge, right edge going left
      {3.3, 4.1, 3.9, 4.6},    // both edges in shared columns
      {0.5, 7.25, 6.5, 13.75}, // very shallow parallel edges
  };
  for (const Case& c : cases) {
    auto inv = [](double top, double bottom) {
      const double d = std::abs(bottom - top);
      return d < 1.0 / 64 ? FIXED_MAX : static_cast<int32_t>(65536.0 / d);
    };
    Fixture f(AccumulatorMode::Tile);
    cover_trapezoid_row(f.strip(0, 255), px(c.ul), px(c.ur), px(c.ll), px(c.lr), inv(c.ul, c.ll), inv(c.ur, c.lr));
    f.acc.finish();
    const std::vector<testing::Polygon> poly{{{c.ul, 0}, {c.ur, 0}, {c.lr, 1}, {c.ll, 1}}};
    for (int32_t x = 0; x < 16; ++x) {
      const double want = 255.0 * testing::pixel_area(poly, x, 0);
      EXPECT_NEAR(f.mask.at(x, 0), want, 6.0) << "column " << x << " of " << c.ul << ".." << c.lr;
    }
  }
}

TEST(FatRect, CoversExactFractions) {
  CoverageMask m(0, 0, 10, 8);
  cover_fat_rect(m, 1.5f, 2.25f, 6.5f, 5.75f);
  const std::vector<uint8_t> edge{96, 192, 192, 192, 192, 96};
  const std::vector<uint8_t> mid{128, 255, 255, 255, 255, 128};
  EXPECT_EQ(row_of(m, 1, 1, 7), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(row_of(m, 2, 1, 7), edge);
  EXPECT_EQ(row_of(m, 3, 1, 7), mid);
  EXPECT_EQ(row_of(m, 4, 1, 7), mid);
  EXPECT_EQ(row_of(m, 5, 1, 7), edge);
  EXPECT_EQ(m.at(0, 3), 0);
  EXPECT_EQ(m.at(7, 3), 0);
}

TEST(RowsAccumulator, FlushSnapsNearEmptyAndNearFull) {
  Fixture f(AccumulatorMode::Rows);
  f.acc.add_span(2, 0, 3, 5);   // row of values below 8: nothing written
  f.acc.add_pixel(4, 1, 248);   // near full: written as 255
  f.acc.add_pixel(5, 1, 100);
  f.acc.add_values(7, 1, std::vector<uint8_t>{3, 200, 250});
  f.acc.finish();
  EXPECT_EQ(row_of(f.mask, 0, 0, 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(row_of(f.mask, 1, 3, 11), (std::vector<uint8_t>{0, 255, 100, 0, 0, 200, 255, 0}));
}

TEST(RowsAccumulator, AddsSaturateAndStayInsideTheRow) {
  Fixture f(AccumulatorMode::Rows);
  f.acc.add_span(0, 2, 16, 200);
  f.acc.add_span(4, 2, 4, 100);    // saturates at 255
  f.acc.add_span(14, 2, 4, 100);   // does not fit: dropped
  f.acc.add_pixel(-1, 2, 100);     // outside: dropped
  f.acc.add_values(-2, 2, std::vector<uint8_t>{40, 40, 40});  // clipped on the left
  f.acc.finish();
  const auto row = row_of(f.mask, 2, 0, 16);
  EXPECT_EQ(row[0], 240);
  EXPECT_EQ(row[1], 200);
  EXPECT_EQ(row[4], 255);
  EXPECT_EQ(row[7], 255);
  EXPECT_EQ(row[8], 200);
  EXPECT_EQ(row[15], 200);
}

TEST(TileAccumulator, AddsSaturateAndFinishCopiesOnlyTheClip) {
  CoverageMask mask(0, 0, 8, 8);
  CoverageAccumulator acc(AccumulatorMode::Tile, mask, IntRect{2, 2, 6, 6}, IntRect{0, 0, 5, 8});
  acc.tile_add(3, 3, 200);
  acc.tile_add(3, 3, 200);
  acc.tile_set(5, 3, 77);  // outside the clip: never copied
  acc.tile_add(100, 100, 1);  // outside the tile: ignored
  acc.finish();
  EXPECT_EQ(mask.at(3, 3), 255);
  EXPECT_EQ(mask.at(5, 3), 0);
}

}  // namespace
}  // namespace quon_raster::path_raster::scan::path_aaa
