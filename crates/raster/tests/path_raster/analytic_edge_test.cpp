/*
 * Checks how edges are built from lines, quadratics and cubics and how they move downward, in
 * 16.16 fixed point with their ends snapped to quarter rows. A builder returns false when snapping
 * leaves no height; otherwise it fills the AnalyticEdge that the advance and step functions then
 * change in place. For the longer curves, walk_pieces does the stepping up to the last piece.
 */
#include "path_raster/analytic_edge.hpp"

#include <gtest/gtest.h>

namespace quon_raster::path_raster::analytic_edge {
namespace {

using namespace analytic_fixed;

// Pixels to 16.16: 1.25 becomes 81920. Fractions finer than 1/65536 are cut off.
constexpr int32_t px(double v) { return static_cast<int32_t>(v * 65536.0); }

TEST(AnalyticEdgeLine, SnapsEndsToQuarterRows) {
  AnalyticEdge e;
  EXPECT_FALSE(edge_from_line(e, 0.3f, 1.01f, 5.0f, 1.12f));  // both ends snap to 1.0

  AnalyticEdge v;
  // The ends lie a thousandth apart but on either side of a rounding boundary, so the edge becomes
  // a full quarter row high.
  ASSERT_TRUE(edge_from_line(v, 0.0f, 1.124f, 0.0f, 1.125f));  // 1.125 rounds up
  EXPECT_EQ(v.top_y, px(1.0));
  EXPECT_EQ(v.bottom_y, px(1.25));
  EXPECT_EQ(v.slope, 0);
  // A vertical line has no finite inverse slope, and the largest value stands for it.
  EXPECT_EQ(v.inv_slope, FIXED_MAX);
  EXPECT_EQ(v.winding, 1);
  EXPECT_EQ(v.kind, EdgeKind::Line);
}

TEST(AnalyticEdgeLine, UpwardLineWindsNegativeAndKeepsTopX) {
  AnalyticEdge e;
  ASSERT_TRUE(edge_from_line(e, 4.0f, 10.0f, 2.0f, 2.0f));
  EXPECT_EQ(e.winding, -1);
  EXPECT_EQ(e.top_y, px(2.0));
  EXPECT_EQ(e.bottom_y, px(10.0));
  EXPECT_EQ(e.x, px(2.0));
  EXPECT_EQ(e.top_x, px(2.0));
  EXPECT_EQ(e.slope, px(0.25));
  // Slope above 1023: the inverse slope comes from the division dy / dx.
  EXPECT_EQ(e.inv_slope, px(4.0));
}

TEST(AnalyticEdgeLine, SmallSlopeUsesTableForInverse) {
  AnalyticEdge e;
  // The slope is 0.25 / 100, about 163 in 16.16, which is small enough for the reciprocal table.
  ASSERT_TRUE(edge_from_line(e, 0.0f, 0.0f, 0.25f, 100.0f));
  EXPECT_GT(e.slope, 0);
  EXPECT_LE(e.slope, 1023);
  EXPECT_EQ(e.inv_slope, recip(e.slope));
}

TEST(AnalyticEdgeLine, RetargetIndexesTableWithDot6Slope) {
  AnalyticEdge e;
  // Dropping ten bits takes the 16.16 slope to 26.6. That leaves 0 for 500 but -1 for -500, so the
  // two signs find different table entries: 0, and one of magnitude 4194304.
  ASSERT_TRUE(retarget_line(e, 0, 0, px(0.5), px(100.0), 500));
  EXPECT_EQ(e.inv_slope, 0);
  ASSERT_TRUE(retarget_line(e, px(0.5), 0, 0, px(100.0), -500));
  EXPECT_EQ(e.inv_slope, 4194304);
  // Ends given bottom first are swapped and the winding flips.
  AnalyticEdge f;
  ASSERT_TRUE(retarget_line(f, 0, px(3.0), 0, px(1.0), 0));
  EXPECT_EQ(f.top_y, px(1.0));
  EXPECT_EQ(f.winding, -1);
  EXPECT_FALSE(retarget_line(f, 0, px(1.0), 0, px(1.0) + 100, 0));  // rise below 1/64
}

// The slope is exactly 1, so x has to equal y after each move. The 2 passed to advance_part
// matches its quarter-row step, as 1/4 is 1 >> 2.
TEST(AnalyticEdgeLine, AdvanceToAndAdvancePart) {
  AnalyticEdge e;
  ASSERT_TRUE(edge_from_line(e, 0.0f, 0.0f, 8.0f, 8.0f));
  advance_to(e, px(1.0));  // one whole row: x += slope
  EXPECT_EQ(e.x, px(1.0));
  advance_to(e, px(3.5));
  EXPECT_EQ(e.x, px(3.5));
  advance_part(e, px(3.75), 2);
  EXPECT_EQ(e.x, px(3.75));
  EXPECT_EQ(e.y, px(3.75));
}

TEST(AnalyticEdgeQuadratic, StraightCurveUsesOneSubdivision) {
  AnalyticEdge e;
  const float pts[6] = {0.0f, 0.0f, 2.0f, 5.0f, 4.0f, 10.0f};  // d = 0
  ASSERT_TRUE(edge_from_quadratic(e, pts));
  EXPECT_EQ(e.step_shift, 0);
  EXPECT_EQ(e.steps, 1);  // two steps, the first consumed by set-up
  EXPECT_EQ(e.top_y, 0);
  // At t = 0.5 the curve is at (2, 5), where the first of the two pieces ends and the second
  // starts.
  EXPECT_EQ(e.bottom_y, px(5.0));
  ASSERT_TRUE(step_quadratic(e));
  EXPECT_EQ(e.steps, 0);
  EXPECT_EQ(e.bottom_y, px(10.0));
  EXPECT_EQ(e.x, px(2.0));
}

// Steps a curve edge to its end, checking that pieces are contiguous and downward.
template <class Step>
int32_t walk_pieces(AnalyticEdge& e, Step step, int32_t& pieces) {
  // Starts at one because the builder has already set up the first piece.
  pieces = 1;
  int32_t last_bottom = e.bottom_y;
  EXPECT_LT(e.top_y, e.bottom_y);
  for (;;) {
    // Quadratics count steps down from a positive number and cubics start below zero, so only zero
    // can mean the end for both.
    if (e.steps == 0) break;
    // The product needs 64 bits: a slope of 0.5 over two rows is 32768 * 131072 = 2^32, which the
    // shift brings back to 65536, or 1.0.
    e.snap_x = e.c_x = e.top_x + static_cast<int32_t>((static_cast<int64_t>(e.slope) * (e.bottom_y - e.top_y)) >> 16);
    e.snap_y = e.bottom_y;
    if (!step(e)) break;
    ++pieces;
    EXPECT_LT(e.top_y, e.bottom_y);
    // A piece may begin at or below the previous bottom, but never above it, as rows would then be
    // covered twice.
    EXPECT_GE(e.top_y, last_bottom);
    last_bottom = e.bottom_y;
  }
  return last_bottom;
}

TEST(AnalyticEdgeQuadratic, PiecesAreDownwardAndEndAtTheEnd) {
  AnalyticEdge e;
  const float pts[6] = {1.3f, 2.1f, 30.0f, 9.0f, 3.0f, 40.6f};
  ASSERT_TRUE(edge_from_quadratic(e, pts));
  EXPECT_EQ(e.kind, EdgeKind::Quadratic);
  int32_t pieces = 0;
  const int32_t bottom = walk_pieces(e, step_quadratic, pieces);
  // 40.6 snaps to 40.5, so the last piece has to stop there and not at the unsnapped end.
  EXPECT_EQ(bottom, snap_quarter(scaled_to_fixed(to_scaled(40.6f))));
  EXPECT_GT(pieces, 4);
}

TEST(AnalyticEdgeCubic, OvershootIsPinnedAndEndsExactly) {
  // Monotone in y but with control points that make the differences overshoot.
  AnalyticEdge e;
  const float pts[8] = {0.0f, 0.0f, 50.0f, 0.0f, -40.0f, 20.0f, 10.0f, 20.0f};
  ASSERT_TRUE(edge_from_cubic(e, pts));
  EXPECT_EQ(e.kind, EdgeKind::Cubic);
  EXPECT_LT(e.steps, 0);
  int32_t pieces = 0;
  const int32_t bottom = walk_pieces(e, step_cubic, pieces);
  EXPECT_EQ(bottom, e.c_end_y);
  EXPECT_EQ(bottom, px(20.0));
}

TEST(AnalyticEdgeCubic, ReversedCubicWindsUpward) {
  AnalyticEdge e;
  const float pts[8] = {0.0f, 10.0f, 1.0f, 7.0f, 2.0f, 3.0f, 3.0f, 0.0f};
  ASSERT_TRUE(edge_from_cubic(e, pts));
  EXPECT_EQ(e.winding, -1);
  EXPECT_EQ(e.top_y, 0);
  // All four y values snap to 1.0, so no edge is left.
  const float flat[8] = {0.0f, 1.0f, 1.0f, 1.05f, 2.0f, 1.02f, 3.0f, 1.1f};
  AnalyticEdge f;
  EXPECT_FALSE(edge_from_cubic(f, flat));
}

}  // namespace
}  // namespace quon_raster::path_raster::analytic_edge
