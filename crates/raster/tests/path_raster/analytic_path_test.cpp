/*
 * Follows a path on its way to a sorted edge list: path_segments turns verbs into closed contours,
 * the split helpers cut curves where y turns back, build_edge_list makes the edges, and link_edges
 * threads them in order between a head and a tail entry. The root finders are tested on their own
 * with small equations. link_edges has to run before the list is walked.
 */
#include "path_raster/analytic_path.hpp"

#include <gtest/gtest.h>

namespace quon_raster::path_raster::analytic_path {
namespace {

using analytic_edge::NO_EDGE;

// Verbs and points are not checked against each other, so a test can pass too few points on
// purpose.
AnalyticPath make(std::initializer_list<uint8_t> verbs, std::initializer_list<PointF> pts) {
  AnalyticPath p;
  p.verbs = verbs;
  p.points = pts;
  return p;
}

TEST(PathSegments, ClosesContoursImplicitly) {
  // Last point equal to the first: no closing line.
  auto closed = path_segments(make({VERB_MOVE, VERB_LINE, VERB_LINE, VERB_LINE}, {{0, 0}, {4, 0}, {4, 4}, {0, 0}}));
  EXPECT_EQ(closed.size(), 3u);
  // Last point differs: a closing line back to the start.
  auto open = path_segments(make({VERB_MOVE, VERB_LINE, VERB_LINE}, {{0, 0}, {4, 0}, {4, 4}}));
  ASSERT_EQ(open.size(), 3u);
  // The added line runs from (4, 4) back to (0, 0).
  EXPECT_EQ(open[2].pts[0].x, 4.0f);
  EXPECT_EQ(open[2].pts[1].y, 0.0f);
  // A move after an open contour closes it first.
  auto two = path_segments(
      make({VERB_MOVE, VERB_LINE, VERB_LINE, VERB_MOVE, VERB_LINE}, {{0, 0}, {4, 0}, {4, 4}, {10, 10}, {12, 10}}));
  // Two drawn lines and a closing one, then one drawn line and its closing one. Each closing line
  // returns to the start of its own contour: x = 0 for the first, x = 10 for the second.
  ASSERT_EQ(two.size(), 5u);
  EXPECT_EQ(two[2].pts[1].x, 0.0f);
  EXPECT_EQ(two[4].pts[1].x, 10.0f);
  // Without a move the path starts at the origin; missing points end the walk.
  auto no_move = path_segments(make({VERB_LINE, VERB_LINE, VERB_CUBIC}, {{3, 0}, {3, 3}}));
  // The cubic finds no points left and adds nothing. What remains is (0,0) to (3,0), (3,0) to
  // (3,3) and the closing line.
  ASSERT_EQ(no_move.size(), 3u);
  EXPECT_EQ(no_move[0].pts[0].x, 0.0f);
}

TEST(QuadSplit, SplitsAtTheExtremumWithFlatControls) {
  const PointList<5> out = split_quad_at_y_extremum({PointF{0, 0}, PointF{5, 10}, PointF{10, 0}});
  // Two quadratics share their middle point, hence five points and not six. The curve peaks at t =
  // 0.5 with y = 5, and both new control points get that y so that neither half rises past the
  // joint.
  ASSERT_EQ(out.count, 5u);
  EXPECT_FLOAT_EQ(out.pts[2].x, 5.0f);
  EXPECT_FLOAT_EQ(out.pts[2].y, 5.0f);
  EXPECT_FLOAT_EQ(out.pts[1].x, 2.5f);
  EXPECT_FLOAT_EQ(out.pts[1].y, 5.0f);
  EXPECT_FLOAT_EQ(out.pts[3].x, 7.5f);
  EXPECT_FLOAT_EQ(out.pts[3].y, 5.0f);
  // Already monotone: unchanged.
  const PointList<5> mono = split_quad_at_y_extremum({PointF{0, 0}, PointF{5, 3}, PointF{10, 8}});
  EXPECT_EQ(mono.count, 3u);
  EXPECT_EQ(mono.pts[1].y, 3.0f);
}

TEST(CubicSplit, TwoExtremaGiveThreeMonotoneCubics) {
  const CubicSplit out = split_cubic_at_y_extrema({PointF{0, 0}, PointF{3, 10}, PointF{6, -10}, PointF{9, 0}});
  EXPECT_EQ(out.splits, 2u);
  ASSERT_EQ(out.points.count, 10u);
  // Neighbouring cubics share an end point, so the three pieces start at points 0, 3 and 6 of the
  // ten.
  for (uint32_t i = 0; i + 3 < 10; i += 3) {
    const auto* p = &out.points.pts[i];
    const bool down = p[0].y <= p[1].y && p[1].y <= p[2].y && p[2].y <= p[3].y;
    const bool up = p[0].y >= p[1].y && p[1].y >= p[2].y && p[2].y >= p[3].y;
    EXPECT_TRUE(down || up) << "piece " << i / 3;
  }
  // Points 3 and 6 are the joints. The control point beside each has the same y, which makes the
  // curve level at the extremum.
  EXPECT_EQ(out.points.pts[2].y, out.points.pts[3].y);
  EXPECT_EQ(out.points.pts[7].y, out.points.pts[6].y);
  const CubicSplit none = split_cubic_at_y_extrema({PointF{0, 0}, PointF{1, 1}, PointF{2, 2}, PointF{3, 3}});
  EXPECT_EQ(none.splits, 0u);
  EXPECT_EQ(none.points.count, 4u);
}

TEST(Roots, UnitRatioAndQuadRoots) {
  EXPECT_EQ(unit_ratio(1, 2), 0.5f);
  EXPECT_EQ(unit_ratio(-1, -4), 0.25f);
  // Only ratios strictly between 0 and 1 count, as a split at either end would cut off an empty
  // piece.
  EXPECT_FALSE(unit_ratio(2, 1));
  EXPECT_FALSE(unit_ratio(0, 1));
  EXPECT_FALSE(unit_ratio(1, 0));
  // (t - 0.25)(t - 0.75) = t^2 - t + 0.1875
  const Roots r = unit_quad_roots(1.0f, -1.0f, 0.1875f);
  ASSERT_EQ(r.count, 2u);
  EXPECT_FLOAT_EQ(r.t[0], 0.25f);
  EXPECT_FLOAT_EQ(r.t[1], 0.75f);
  EXPECT_EQ(unit_quad_roots(1.0f, 0.0f, 1.0f).count, 0u);  // negative discriminant
  // With a = 0 the equation is linear, 2t - 1 = 0, and has the single root 0.5.
  EXPECT_EQ(unit_quad_roots(0.0f, 2.0f, -1.0f).count, 1u);
}

// Counts the edges between head and tail, leaving both out. The list must already be linked.
uint32_t count_linked(const EdgeList& list) {
  uint32_t n = 0;
  for (uint32_t e = list.edges[list.head].next; e != list.tail; e = list.edges[e].next) ++n;
  return n;
}

TEST(EdgeList, VerticalLinesCancelOrJoin) {
  // Down 0..5 then back up at x = 3: they cancel.
  EdgeList cancel = build_edge_list(make({VERB_MOVE, VERB_LINE, VERB_LINE}, {{3, 0}, {3, 5}, {3, 0}}));
  EXPECT_TRUE(cancel.edges.empty());
  // Linking a list without edges must work too and leave it recognisably empty.
  link_edges(cancel);
  EXPECT_TRUE(cancel.empty());
  // Down 0..5 then 5..8 in the same direction: one edge 0..8.
  AnalyticPath join = make({VERB_MOVE, VERB_LINE, VERB_LINE, VERB_LINE}, {{3, 0}, {3, 5}, {3, 8}, {6, 8}});
  EdgeList joined = build_edge_list(join);
  ASSERT_FALSE(joined.edges.empty());
  EXPECT_EQ(joined.edges[0].top_y, 0);
  // The parts 0..5 and 5..8 share x and direction and become one edge. The level line to (6, 8)
  // adds none.
  EXPECT_EQ(joined.edges[0].bottom_y, 8 << 16);
  EXPECT_EQ(joined.edges.size(), 2u);  // plus the closing diagonal
}

TEST(EdgeList, SortsByTopThenXThenSlopeStably) {
  // Two contours whose edges share top_y and x; slopes differ on one pair.
  AnalyticPath p = make({VERB_MOVE, VERB_LINE, VERB_LINE, VERB_MOVE, VERB_LINE, VERB_LINE},
                        {{0, 0}, {4, 8}, {-4, 8}, {0, 0}, {2, 8}, {-2, 8}});
  EdgeList list = build_edge_list(p);
  // Each triangle has one level side, which makes no edge, so two remain from each. Their slopes
  // are 0.5 and -0.5, then 0.25 and -0.25, and the walk must meet them in rising order.
  ASSERT_EQ(list.edges.size(), 4u);
  link_edges(list);
  ASSERT_EQ(count_linked(list), 4u);
  int32_t last_slope = analytic_fixed::FIXED_MIN;
  for (uint32_t e = list.edges[list.head].next; e != list.tail; e = list.edges[e].next) {
    EXPECT_GE(list.edges[e].slope, last_slope);
    last_slope = list.edges[e].slope;
    // Checks the backward link as well, since a wrong prev would not show in a forward walk.
    EXPECT_EQ(list.edges[list.edges[e].next].prev, e);
  }
  EXPECT_EQ(list.edges[list.head].prev, NO_EDGE);
  EXPECT_EQ(list.edges[list.tail].next, NO_EDGE);
  // The extreme values place head before and tail after any real edge.
  EXPECT_EQ(list.edges[list.head].x, analytic_fixed::FIXED_MIN);
  EXPECT_EQ(list.edges[list.tail].top_y, analytic_fixed::FIXED_MAX);

  // Identical keys keep build order.
  AnalyticPath same = make({VERB_MOVE, VERB_LINE, VERB_MOVE, VERB_LINE, VERB_LINE},
                           {{0, 0}, {1, 4}, {0, 0}, {1, 4}, {9, 9}});
  EdgeList s = build_edge_list(same);
  link_edges(s);
  const uint32_t first = s.edges[s.head].next;
  const uint32_t second = s.edges[first].next;
  // Three edges lie on the line from (0, 0) to (1, 4): the first contour's line, its closing line
  // back, and the second contour's line. With equal keys, only their index can tell whether the
  // sort kept their order.
  EXPECT_EQ(s.edges[first].slope, s.edges[second].slope);
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace quon_raster::path_raster::analytic_path
