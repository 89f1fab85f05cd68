/*
 * Drives the path builder and fill_path and reads the results back from a MaskBlitter, which holds
 * coverage for a window given by origin and size. Each test builds a path, fills it under an
 * integer clip and compares single pixels with coverage worked out by hand. The cases cover
 * rejected geometry, both anti-aliasing modes and targets wider than one tile.
 */
#include "quon_raster/path_raster/fill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quon_raster::path_raster {
namespace {

Path rect(float l, float t, float r, float b) {
  Path p;
  p.move_to(l, t).line_to(r, t).line_to(r, b).line_to(l, b).close();
  return p;
}

TEST(Path, BuilderKeepsVerbsPointsAndBounds) {
  Path p;
  p.move_to(1, 2).line_to(5, -1).quad_to(7, 3, 2, 9).cubic_to(0, 0, -4, 1, 3, 3).close();
  EXPECT_EQ(p.verbs().size(), 5u);
  EXPECT_EQ(p.points().size(), 7u);
  const Rect b = p.bounds();
  // Bounds take in control points, not just the curve: -4 comes from the cubic's second control
  // point and 7 from the quad's.
  EXPECT_EQ(b.left, -4.0f);
  EXPECT_EQ(b.top, -1.0f);
  EXPECT_EQ(b.right, 7.0f);
  EXPECT_EQ(b.bottom, 9.0f);
  const Path moved = p.translated(10, 20);
  EXPECT_EQ(moved.bounds().left, 6.0f);
  EXPECT_EQ(moved.bounds().bottom, 29.0f);
  EXPECT_EQ(Path{}.bounds().right, 0.0f);
}

TEST(Fill, RejectsUnusablePaths) {
  const float inf = std::numeric_limits<float>::infinity();
  MaskBlitter m(0, 0, 16, 16);
  fill_path(rect(1, 1, inf, 5), FillRule::NonZero, true, IRect{0, 0, 16, 16}, m);
  fill_path(rect(1, 1, NAN, 5), FillRule::NonZero, true, IRect{0, 0, 16, 16}, m);
  fill_path(rect(1, 1, 9e37f, 5), FillRule::NonZero, false, IRect{0, 0, 16, 16}, m);
  fill_path(rect(1, 1, 1.0001f, 5), FillRule::NonZero, true, IRect{0, 0, 16, 16}, m);  // 1/10000 px wide
  fill_path(Path{}, FillRule::NonZero, true, IRect{0, 0, 16, 16}, m);
  // All five fills share one mask, so a zero count shows that none of them reached the blitter.
  EXPECT_EQ(m.calls(), 0u);
  fill_path(rect(1, 1, 1.01f, 5), FillRule::NonZero, true, IRect{0, 0, 16, 16}, m);  // thin but visible
  EXPECT_GT(m.calls(), 0u);
}

TEST(Fill, AntiAliasingSwitchesConverter) {
  MaskBlitter aa(0, 0, 8, 8), solid(0, 0, 8, 8);
  fill_path(rect(1.25f, 1.0f, 5.5f, 3.0f), FillRule::NonZero, true, IRect{0, 0, 8, 8}, aa);
  fill_path(rect(1.25f, 1.0f, 5.5f, 3.0f), FillRule::NonZero, false, IRect{0, 0, 8, 8}, solid);
  // Column 1 is covered from 1.25 to 2, and 0.75 * 256 = 192. Without anti-aliasing the pixel
  // centre decides: 1.5 is inside, while 5.5 lies on the right edge and counts as outside.
  EXPECT_EQ(aa.at(1, 1), 192);
  EXPECT_EQ(aa.at(5, 2), 128);
  EXPECT_EQ(solid.at(1, 1), 255);
  EXPECT_EQ(solid.at(5, 2), 0);
}

TEST(Fill, LargeTargetsAreTiledWithoutSeams) {
  // A band across the 8191-pixel tile seam, on a target far from the origin.
  for (const bool aa : {true, false}) {
    MaskBlitter m(100000 + 8150, 5, 100, 3);
    const IRect clip{100000, 0, 20000, 20};
    fill_path(rect(100000.0f + 8160.5f, 5.0f, 100000.0f + 8230.5f, 7.5f), FillRule::NonZero, aa, clip, m);
    for (int32_t x = 100000 + 8161; x < 100000 + 8230; ++x) {
      EXPECT_EQ(m.at(x, 5), 255) << x;
      EXPECT_EQ(m.at(x, 6), 255) << x;
      EXPECT_EQ(m.at(x, 7), aa ? 128 : 0) << x;
    }
    EXPECT_EQ(m.at(100000 + 8160, 5), aa ? 128 : 255);  // centre on the left edge: inside
    EXPECT_EQ(m.at(100000 + 8159, 5), 0);
  }
  // A target larger than one tile in both directions with a diagonal shape.
  MaskBlitter big(8180, 8180, 24, 24);
  Path tri;
  tri.move_to(8170, 8170).line_to(8210, 8170).line_to(8170, 8210).close();
  fill_path(tri, FillRule::NonZero, true, IRect{0, 0, 9000, 9000}, big);
  for (int32_t y = 8180; y < 8204; ++y) {
    for (int32_t x = 8180; x < 8204; ++x) {
      const int s = x + y - 2 * 8170;  // pixel's top-left distance from the corner
      // The slanted edge runs along s = 40 and a pixel spans s to s + 2, so s = 39 is cut in half
      // and gives 128.
      const uint8_t want = s + 2 <= 40 ? 255 : (s >= 40 ? 0 : 128);
      EXPECT_NEAR(big.at(x, y), want, 1) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace quon_raster::path_raster
