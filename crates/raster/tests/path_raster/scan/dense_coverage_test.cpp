#include "path_raster/scan/dense_coverage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "exact_area.hpp"
#include "quon_raster/path_raster/scan/path_aaa.hpp"

namespace quon_raster::path_raster::scan::path_aaa {
namespace {

constexpr int32_t ONE = 256;  // sub-pixel units per pixel

TEST(DenseSums, ClosedPolygonsResolveToTheirExactArea) {
  // Triangles and a quad spanning several rows and columns, both orientations.
  struct Case {
    std::vector<testing::DPoint> pts;
  };
  const Case cases[] = {
      {{{1.0, 1.0}, {9.5, 2.25}, {4.75, 7.0}}},
      {{{4.75, 7.0}, {9.5, 2.25}, {1.0, 1.0}}},
      {{{0.0, 0.0}, {11.0, 0.5}, {11.0, 0.75}}},              // a shallow sliver in one row
      {{{2.5, 0.25}, {3.0, 7.75}, {6.0, 7.5}, {8.75, 0.5}}},  // steep sides
  };
  for (const Case& c : cases) {
    DenseScratch scratch;
    DenseSums sums(scratch, IntRect{0, 0, 12, 8});
    ASSERT_TRUE(sums.ready());
    for (size_t i = 0; i < c.pts.size(); ++i) {
      const auto& a = c.pts[i];
      const auto& b = c.pts[(i + 1) % c.pts.size()];
      sums.line(static_cast<int32_t>(a.x * ONE), static_cast<int32_t>(a.y * ONE), static_cast<int32_t>(b.x * ONE),
                static_cast<int32_t>(b.y * ONE));
    }
    std::vector<uint8_t> out(12 * 8);
    int32_t lo = 0, hi = 0;
    sums.resolve(false, out.data(), lo, hi);
    const auto exact = testing::exact_coverage({c.pts}, 0, 0, 12, 8);
    for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], 255.0 * exact[k], 1.5) << "pixel " << k;
    // One orientation only: the sums keep a single sign.
    EXPECT_TRUE(lo >= -1 || hi <= 1) << lo << " " << hi;
    // The cells are left zeroed for the next fill.
    for (const int32_t v : scratch.cells) ASSERT_EQ(v, 0);
  }
}

TEST(DenseSums, VectorAndScalarResolveAgree) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int32_t> x(0, 37 * ONE), y(0, 9 * ONE);
  for (const bool snap : {false, true}) {
    DenseScratch a, b;
    // Two rows below the polygons stay empty.
    DenseSums sa(a, IntRect{3, 4, 40, 15}), sb(b, IntRect{3, 4, 40, 15});
    // Random closed polygons, so the sums cover the whole range of values.
    for (int poly = 0; poly < 6; ++poly) {
      const int32_t x0 = x(rng), y0 = y(rng);
      int32_t px = x0, py = y0;
      for (int i = 0; i < 5; ++i) {
        const int32_t qx = x(rng), qy = y(rng);
        sa.line(px, py, qx, qy);
        sb.line(px, py, qx, qy);
        px = qx;
        py = qy;
      }
      sa.line(px, py, x0, y0);
      sb.line(px, py, x0, y0);
    }
    // One byte past the pixels: the last row's final vector must stop at
    // the buffer's end.
    std::vector<uint8_t> va(37 * 11 + 1, 0xAB), vb(37 * 11 + 1, 0xAB);
    std::vector<uint8_t> ca(11, 2), cb(11, 2);
    int32_t lo_a = 0, hi_a = 0, lo_b = 0, hi_b = 0;
    sa.resolve(snap, va.data(), lo_a, hi_a, true, ca.data());
    sb.resolve(snap, vb.data(), lo_b, hi_b, false, cb.data());
    EXPECT_EQ(va, vb);
    EXPECT_EQ(va.back(), 0xAB);
    EXPECT_EQ(lo_a, lo_b);
    EXPECT_EQ(hi_a, hi_b);
    // Each row is flagged exactly when it has a covered pixel.
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(ca[9] + ca[10], 0);  // the rows below the polygons
    for (size_t r = 0; r < 11; ++r) {
      const bool any = std::any_of(va.begin() + static_cast<ptrdiff_t>(r * 37),
                                   va.begin() + static_cast<ptrdiff_t>((r + 1) * 37), [](uint8_t v) { return v != 0; });
      EXPECT_EQ(ca[r], any ? 1 : 0) << "row " << r;
    }
  }
}

TEST(DenseSums, RectanglesBeyondTheCellLimitAreRefused) {
  DenseScratch scratch;
  EXPECT_FALSE(DenseSums(scratch, IntRect{0, 0, 4000, 4000}).ready());
  EXPECT_TRUE(scratch.cells.empty());
}

// Contours whose coverage the summed winding misstates: the fill must still
// pair edges by the rule.
TEST(DenseFill, OverlapsOfEitherSignFallBackToTheRuleExactFill) {
  Path opposite;  // two squares of opposite orientation meeting mid-column 5
  opposite.move_to(2, 2).line_to(5.5f, 2).line_to(5.5f, 8).line_to(2, 8).close();
  opposite.move_to(5.5f, 2).line_to(5.5f, 8).line_to(9, 8).line_to(9, 2).close();
  Path nested;  // a square inside a larger one, same orientation
  nested.move_to(1, 1).line_to(10, 1).line_to(10, 9).line_to(1, 9).close();
  nested.move_to(3.5f, 3).line_to(6, 3).line_to(6, 6).line_to(3.5f, 6).close();
  for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    MaskBlitter m(0, 0, 12, 10);
    fill_path_analytic(opposite, rule, IRect{0, 0, 12, 10}, m);
    for (int32_t y = 2; y < 8; ++y) {
      EXPECT_EQ(m.at(5, y), 255) << y;  // half of each square
      EXPECT_EQ(m.at(1, y), 0);
    }
    MaskBlitter n(0, 0, 12, 10);
    fill_path_analytic(nested, rule, IRect{0, 0, 12, 10}, n);
    const bool even_odd = rule == FillRule::EvenOdd;
    EXPECT_EQ(n.at(4, 4), even_odd ? 0 : 255);
    EXPECT_EQ(n.at(3, 4), even_odd ? 128 : 255);  // the inner square's half column
    EXPECT_EQ(n.at(8, 4), 255);
  }
}

// Fills the same path again (into a mask of its own) from every row call.
class NestingBlitter final : public Blitter {
 public:
  NestingBlitter(const Path& inner, MaskBlitter& out) : inner_(inner), out_(out) {}
  void blit_h(int32_t, int32_t, int32_t) override { ADD_FAILURE() << "no solid spans expected"; }
  void blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values, std::span<const uint16_t> runs) override {
    nest();
    out_.blit_anti_h(x, y, values, runs);
  }
  void blit_coverage_row(int32_t x, int32_t y, std::span<const uint8_t> coverage) override {
    nest();
    out_.blit_coverage_row(x, y, coverage);
  }

 private:
  void nest() {
    MaskBlitter scratch(0, 0, 64, 64);
    fill_path_analytic(inner_, FillRule::NonZero, IRect{0, 0, 64, 64}, scratch);
  }
  const Path& inner_;
  MaskBlitter& out_;
};

TEST(DenseFill, FillsStartedFromTheBlitterLeaveTheOuterFillIntact) {
  Path outer;
  outer.move_to(2.3f, 1.2f).line_to(29.6f, 6.7f).line_to(11.1f, 27.4f).close();
  Path inner;  // larger, so it would outgrow buffers the outer fill still reads
  inner.move_to(0.5f, 0.5f).line_to(63.0f, 10.0f).line_to(20.0f, 63.0f).close();
  MaskBlitter plain(0, 0, 32, 32), nested(0, 0, 32, 32);
  fill_path_analytic(outer, FillRule::NonZero, IRect{0, 0, 32, 32}, plain);
  NestingBlitter blitter(inner, nested);
  fill_path_analytic(outer, FillRule::NonZero, IRect{0, 0, 32, 32}, blitter);
  EXPECT_EQ(std::vector<uint8_t>(nested.pixels().begin(), nested.pixels().end()),
            std::vector<uint8_t>(plain.pixels().begin(), plain.pixels().end()));
}

}  // namespace
}  // namespace quon_raster::path_raster::scan::path_aaa
