/*
 * Checks clamp_to_box, which confines a path to a box while preserving the area it covers there.
 * The tests feed it hand-built verb and point arrays, then inspect the returned points, bounds and
 * verbs. Area is compared with an independent sampled estimate, curve handling with and without
 * the optional last argument, and extreme coordinates against a limit on output size.
 */
#include "path_raster/path_clip.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quon_raster::path_raster::path_clip {
namespace {

using analytic_path::AnalyticPath;
using analytic_path::BoundsF;
using analytic_path::PointF;

// Signed area (shoelace) of the closed polylines, contour by contour.
double polyline_area(const AnalyticPath& p) {
  double area = 0;
  for (const auto& s : analytic_path::path_segments(p)) {
    EXPECT_EQ(s.kind, analytic_path::SegmentKind::Line);
    // Each segment adds twice the signed area of its triangle with the origin. The sum is an area
    // just when the segments of each contour form a closed loop, and its sign follows the
    // orientation.
    area += static_cast<double>(s.pts[0].x) * s.pts[1].y - static_cast<double>(s.pts[1].x) * s.pts[0].y;
  }
  return area / 2;
}

TEST(ClampToBox, KeepsAreaInsideAndPointsOnTheBox) {
  // A triangle sticking out of the box on three sides.
  AnalyticPath p;
  p.verbs = {analytic_path::VERB_MOVE, analytic_path::VERB_LINE, analytic_path::VERB_LINE, analytic_path::VERB_CLOSE};
  p.points = {PointF{-100, 5}, PointF{50, -40}, PointF{40, 30}};
  const BoundsF box{0, 0, 20, 20};
  const AnalyticPath out = clamp_to_box(p, box, 0.05f);
  for (const PointF& q : out.points) {
    EXPECT_GE(q.x, 0.0f);
    EXPECT_LE(q.x, 20.0f);
    EXPECT_GE(q.y, 0.0f);
    EXPECT_LE(q.y, 20.0f);
  }
  EXPECT_GE(out.bounds.left, 0.0f);
  EXPECT_LE(out.bounds.right, 20.0f);
  // The part of the triangle inside the box: area by fine sampling.
  double inside = 0;
  const auto in_triangle = [&](double x, double y) {
    auto side = [](double ax, double ay, double bx, double by, double px, double py) {
      return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    const double d1 = side(-100, 5, 50, -40, x, y), d2 = side(50, -40, 40, 30, x, y), d3 = side(40, 30, -100, 5, x, y);
    // Accepts three equal signs of either kind, so the test works for both vertex orders.
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
  };
  for (int i = 0; i < 400; ++i) {
    // Samples sit 1/20 apart across the 20 x 20 box, so each one stands for 1/400 of a square
    // unit.
    for (int k = 0; k < 400; ++k) inside += in_triangle((i + 0.5) / 20.0, (k + 0.5) / 20.0) ? 1.0 / 400.0 : 0.0;
  }
  EXPECT_NEAR(std::fabs(polyline_area(out)), inside, 0.5);
}

TEST(ClampToBox, KeepsShortCurvesInsideAndFlattensTheRest) {
  AnalyticPath p;
  p.verbs = {analytic_path::VERB_MOVE, analytic_path::VERB_QUAD, analytic_path::VERB_CUBIC, analytic_path::VERB_CLOSE};
  p.points = {PointF{2, 2}, PointF{10, 0.5f}, PointF{18, 2}, PointF{40, 10}, PointF{30, 30}, PointF{2, 18}};
  const AnalyticPath kept = clamp_to_box(p, BoundsF{0, 0, 20, 20}, 0.05f, 2048.0f);
  // Stops the test here if the output is too short, because verbs[1] is read next.
  ASSERT_GE(kept.verbs.size(), 3u);
  EXPECT_EQ(kept.verbs[1], analytic_path::VERB_QUAD);  // inside: unchanged
  // Starts at 2 to skip the kept quad; the cubic has control points outside the box and must come
  // back as something else.
  for (size_t i = 2; i < kept.verbs.size(); ++i) EXPECT_NE(kept.verbs[i], analytic_path::VERB_CUBIC);
  const AnalyticPath flat = clamp_to_box(p, BoundsF{0, 0, 20, 20}, 0.05f);
  for (const uint8_t v : flat.verbs) EXPECT_TRUE(v == analytic_path::VERB_MOVE || v == analytic_path::VERB_LINE);
}

TEST(ClampToBox, HugeCurvesStayWithinTheWorkBudget) {
  AnalyticPath p;
  p.verbs = {analytic_path::VERB_MOVE, analytic_path::VERB_CUBIC, analytic_path::VERB_CLOSE};
  // These values are finite, but squaring one overflows a float, so careless length or error
  // estimates would turn into infinity or NaN.
  p.points = {PointF{-3e37f, 5}, PointF{3e37f, -3e37f}, PointF{-3e37f, 3e37f}, PointF{3e37f, 10}};
  const AnalyticPath out = clamp_to_box(p, BoundsF{0, 0, 64, 64}, 0.03f);
  EXPECT_LE(out.points.size(), static_cast<size_t>(MAX_FLATTENED_LINES) * 5 + 8);
  for (const PointF& q : out.points) EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
}

}  // namespace
}  // namespace quon_raster::path_raster::path_clip
