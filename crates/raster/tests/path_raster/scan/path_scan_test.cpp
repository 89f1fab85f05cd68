/*
 * Checks path filling without antialiasing, where a pixel is either 255 or 0 depending on whether
 * its centre lies inside the path. The tests draw through `fill_path_aliased` into a `MaskBlitter`
 * and read pixels back, covering edge ties, fill rules, clipping, curves and extreme coordinates.
 */
#include "quon_raster/path_raster/scan/path_scan.hpp"

#include <gtest/gtest.h>

namespace quon_raster::path_raster::scan::path_scan {
namespace {

TEST(FillAliased, CoversPixelsWhoseCentreIsInside) {
  Path p;
  p.move_to(1.5f, 1.2f).line_to(6.5f, 1.2f).line_to(6.5f, 4.6f).line_to(1.5f, 4.6f).close();
  MaskBlitter m(0, 0, 10, 10);
  fill_path_aliased(p, FillRule::NonZero, IRect{0, 0, 10, 10}, m);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      // Centres x + 0.5 in [1.5, 6.5) and y + 0.5 in [1.2, 4.6).
      const bool inside = x >= 1 && x <= 5 && y >= 1 && y <= 4;
      // Column 1 has its centre at 1.5, exactly on the left edge, and is filled; column 6 has its
      // centre at 6.5, on the right edge, and is not.
      EXPECT_EQ(m.at(x, y), inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(FillAliased, FillRulesAndClipping) {
  // Two nested squares drawn the same way: a hole only under even-odd.
  Path p;
  p.move_to(0, 0).line_to(12, 0).line_to(12, 12).line_to(0, 12).close();
  p.move_to(4, 4).line_to(8, 4).line_to(8, 8).line_to(4, 8).close();
  MaskBlitter nz(0, 0, 12, 12), eo(0, 0, 12, 12);
  fill_path_aliased(p, FillRule::NonZero, IRect{0, 0, 12, 12}, nz);
  fill_path_aliased(p, FillRule::EvenOdd, IRect{0, 0, 12, 12}, eo);
  // Pixel (5, 5) lies in both squares and has winding 2, while (2, 5) lies only in the outer one
  // with winding 1.
  EXPECT_EQ(nz.at(5, 5), 255);
  EXPECT_EQ(eo.at(5, 5), 0);
  EXPECT_EQ(eo.at(2, 5), 255);
  // Only the clip receives spans.
  MaskBlitter clipped(0, 0, 12, 12);
  // The clip is x, y, width, height, so it keeps columns 3 to 6 and rows 2 to 6; the probes sit
  // just inside and just outside.
  fill_path_aliased(p, FillRule::NonZero, IRect{3, 2, 4, 5}, clipped);
  EXPECT_EQ(clipped.at(2, 3), 0);
  EXPECT_EQ(clipped.at(3, 3), 255);
  EXPECT_EQ(clipped.at(6, 6), 255);
  EXPECT_EQ(clipped.at(7, 6), 0);
  EXPECT_EQ(clipped.at(3, 7), 0);
}

TEST(FillAliased, CurvesAndHugeCoordinates) {
  Path circle;
  circle.move_to(20, 10).quad_to(20, 20, 10, 20).quad_to(0, 20, 0, 10).quad_to(0, 0, 10, 0).quad_to(20, 0, 20, 10).close();
  MaskBlitter m(0, 0, 24, 24);
  fill_path_aliased(circle, FillRule::NonZero, IRect{0, 0, 24, 24}, m);
  EXPECT_EQ(m.at(10, 10), 255);
  EXPECT_EQ(m.at(0, 0), 0);
  EXPECT_EQ(m.at(19, 10), 255);
  Path huge;
  // These corners are finite floats but far beyond the int32 range, and the product of two of them
  // overflows a float.
  huge.move_to(-3e30f, -3e30f).line_to(3e30f, -3e30f).line_to(3e30f, 3e30f).line_to(-3e30f, 3e30f).close();
  MaskBlitter h(0, 0, 8, 8);
  fill_path_aliased(huge, FillRule::NonZero, IRect{0, 0, 8, 8}, h);
  for (const uint8_t v : h.pixels()) EXPECT_EQ(v, 255);
}

}  // namespace
}  // namespace quon_raster::path_raster::scan::path_scan
