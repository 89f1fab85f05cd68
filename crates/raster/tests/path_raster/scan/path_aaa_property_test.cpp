// Property tests of the analytic fill over random shapes: coverage against
// exact areas, the two accumulators against each other, and fill-rule
// identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "exact_area.hpp"
#include "path_raster/scan/path_aaa_walk.hpp"
#include "quon_raster/path_raster/scan/path_aaa.hpp"

namespace quon_raster::path_raster::scan::path_aaa {
namespace {

constexpr double PI = 3.14159265358979323846;

// A star-shaped (hence simple) polygon around (cx, cy).
Path random_star(std::mt19937& rng, float cx, float cy, float radius, bool clockwise) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Jittered angles keep every gap below pi, so each ray from the centre
  // meets the outline once: the polygon is simple.
  const int n = 4 + static_cast<int>(unit(rng) * 12);
  std::vector<double> angles(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) angles[static_cast<size_t>(i)] = (i + 0.8 * unit(rng)) * 2 * PI / n;
  if (!clockwise) std::reverse(angles.begin(), angles.end());
  Path p;
  for (int i = 0; i < n; ++i) {
    const double r = radius * (0.3 + 0.7 * unit(rng));
    const auto x = static_cast<float>(cx + r * std::cos(angles[static_cast<size_t>(i)]));
    const auto y = static_cast<float>(cy + r * std::sin(angles[static_cast<size_t>(i)]));
    if (i == 0) p.move_to(x, y);
    else p.line_to(x, y);
  }
  p.close();
  return p;
}

// An ellipse from quadratics or cubics (convex, so simple).
void add_ellipse(Path& p, std::mt19937& rng, float cx, float cy, float rx, float ry, bool cubic) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double rot = unit(rng) * PI;
  auto at = [&](double a, double scale) {
    const double x = rx * scale * std::cos(a), y = ry * scale * std::sin(a);
    return Point{static_cast<float>(cx + x * std::cos(rot) - y * std::sin(rot)),
                 static_cast<float>(cy + x * std::sin(rot) + y * std::cos(rot))};
  };
  const Point s = at(0, 1);
  p.move_to(s.x, s.y);
  if (cubic) {
    // Four quarter arcs; control points tangent at distance k.
    const double k = 0.5522847498;
    for (int i = 0; i < 4; ++i) {
      const double a0 = i * PI / 2, a1 = (i + 1) * PI / 2;
      auto pt = [&](double ex, double ey) {
        return Point{static_cast<float>(cx + ex * std::cos(rot) - ey * std::sin(rot)),
                     static_cast<float>(cy + ex * std::sin(rot) + ey * std::cos(rot))};
      };
      const Point c1 = pt(rx * (std::cos(a0) - k * std::sin(a0)), ry * (std::sin(a0) + k * std::cos(a0)));
      const Point c2 = pt(rx * (std::cos(a1) + k * std::sin(a1)), ry * (std::sin(a1) - k * std::cos(a1)));
      const Point e = at(a1, 1);
      p.cubic_to(c1.x, c1.y, c2.x, c2.y, e.x, e.y);
    }
  } else {
    for (int i = 0; i < 8; ++i) {
      const double a1 = (i + 1) * PI / 4, am = (i + 0.5) * PI / 4;
      const Point c = at(am, 1 / std::cos(PI / 8));
      const Point e = at(a1, 1);
      p.quad_to(c.x, c.y, e.x, e.y);
    }
  }
  p.close();
}

std::string describe(const Path& p) {
  std::string out;
  for (const Point& q : p.points()) out += "(" + std::to_string(q.x) + ", " + std::to_string(q.y) + ") ";
  return out;
}

struct Stats {
  int worst = 0;
  double sum = 0;
  size_t count = 0;
  void add(int d) {
    worst = std::max(worst, d);
    sum += d;
    ++count;
  }
  double mean() const { return count ? sum / static_cast<double>(count) : 0.0; }
  void merge(const Stats& o) {
    worst = std::max(worst, o.worst);
    sum += o.sum;
    count += o.count;
  }
};

Stats compare(const MaskBlitter& m, const std::vector<testing::Polygon>& reference) {
  const auto exact = testing::exact_coverage(reference, m.left(), m.top(), m.width(), m.height());
  Stats s;
  for (int32_t y = 0; y < m.height(); ++y) {
    for (int32_t x = 0; x < m.width(); ++x) {
      const double want = 255.0 * exact[static_cast<size_t>(y * m.width() + x)];
      s.add(static_cast<int>(std::lround(std::fabs(m.at(m.left() + x, m.top() + y) - want))));
    }
  }
  return s;
}

TEST(FillAnalyticProperty, PolygonsMatchExactAreaOfTheirSnappedOutline) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<float> pos(20.0f, 44.0f), rad(2.0f, 19.0f);
  Stats all;
  for (int i = 0; i < 150; ++i) {
    const float cx = pos(rng), cy = pos(rng), r = rad(rng);
    const Path p = random_star(rng, cx, cy, r, i % 2 == 0);
    MaskBlitter m(0, 0, 64, 64);
    fill_path_analytic(p, i % 3 ? FillRule::NonZero : FillRule::EvenOdd, IRect{0, 0, 64, 64}, m);
    // Line ends snap to quarter rows (and x to 1/256): against that outline
    // the tolerance covers the fixed-point rounding of strip areas, the
    // crossing split of a strip and the flush snapping of values below 8 or
    // above 247.
    const Stats s = compare(m, testing::snapped(testing::flatten(p)));
    EXPECT_LE(s.worst, 24) << "shape " << i << ": " << describe(p);
    all.merge(s);
  }
  EXPECT_LE(all.mean(), 0.5);
  std::printf("polygons vs exact snapped area: mean %.3f worst %d\n", all.mean(), all.worst);
}

TEST(FillAnalyticProperty, PolygonsCrossingTheClipStayExactInside) {
  std::mt19937 rng(424242);
  std::uniform_real_distribution<float> pos(0.0f, 64.0f), rad(8.0f, 48.0f);
  Stats all;
  for (int i = 0; i < 100; ++i) {
    const float cx = pos(rng), cy = pos(rng), r = rad(rng);
    const Path p = random_star(rng, cx, cy, r, i % 2 == 0);
    MaskBlitter m(0, 0, 64, 64);
    fill_path_analytic(p, FillRule::NonZero, IRect{0, 0, 64, 64}, m);
    // Where an edge crosses the clip a new corner appears whose y snaps to a
    // quarter row too; compare with the unsnapped outline.
    const Stats s = compare(m, testing::flatten(p));
    EXPECT_LE(s.worst, 64) << "shape " << i << ": " << describe(p);
    all.merge(s);
  }
  EXPECT_LE(all.mean(), 1.0);
  std::printf("polygons crossing the clip vs exact area: mean %.3f worst %d\n", all.mean(), all.worst);
}

TEST(FillAnalyticProperty, CurvesStayNearTheirExactArea) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(20.0f, 44.0f), rad(3.0f, 19.0f);
  Stats all;
  for (int i = 0; i < 80; ++i) {
    Path p;
    const float cx = pos(rng), cy = pos(rng), rx = rad(rng), ry = rad(rng);
    add_ellipse(p, rng, cx, cy, rx, ry, i % 2 == 0);
    MaskBlitter m(0, 0, 64, 64);
    fill_path_analytic(p, FillRule::NonZero, IRect{0, 0, 64, 64}, m);
    // Curves become chords within 1/8 pixel, their ends on quarter rows.
    const Stats s = compare(m, testing::flatten(p, 256));
    EXPECT_LE(s.worst, 110) << "shape " << i;
    all.merge(s);
  }
  EXPECT_LE(all.mean(), 2.5);
  std::printf("curves vs exact area: mean %.3f worst %d\n", all.mean(), all.worst);
}

// Walks `p` with a forced accumulator over a 32 x 32 clip.
CoverageMask walk_with(const Path& p, FillRule rule, AccumulatorMode mode) {
  analytic_path::AnalyticPath ap;
  const IntRect clip{0, 0, 32, 32};
  EXPECT_TRUE(to_analytic_path(p, rule, clip, ap));
  const IntRect b = rounded_out(ap.bounds);
  CoverageMask mask(0, 0, 32, 32);
  CoverageAccumulator acc(mode, mask, b, clip);
  const bool contained = b.left >= 0 && b.top >= 0 && b.right <= 32 && b.bottom <= 32;
  walk_rows(ap, clip, acc, b.top, b.bottom, contained, mode == AccumulatorMode::Tile);
  acc.finish();
  return mask;
}

TEST(FillAnalyticProperty, TileAndRowsAccumulatorsAgree) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> pos(8.0f, 24.0f), rad(2.0f, 14.0f);
  for (int i = 0; i < 120; ++i) {
    const float cx = pos(rng), cy = pos(rng), radius = rad(rng);
    Path p = random_star(rng, cx, cy, radius, i % 2 == 0);
    if (i % 3 == 0) {
      const float ex = pos(rng), ey = pos(rng), rx = rad(rng) / 2, ry = rad(rng) / 2;
      add_ellipse(p, rng, ex, ey, rx, ry, i % 2 == 1);
    }
    const FillRule rule = i % 4 == 0 ? FillRule::EvenOdd : FillRule::NonZero;
    const CoverageMask tile = walk_with(p, rule, AccumulatorMode::Tile);
    const CoverageMask rows = walk_with(p, rule, AccumulatorMode::Rows);
    for (size_t k = 0; k < tile.pixels.size(); ++k) {
      const int t = tile.pixels[k], r = rows.pixels[k];
      // Rows flush snaps values below 8 to 0 and above 247 to 255; partial
      // strips are truncated separately before they add up.
      EXPECT_LE(std::abs(t - r), 8) << "shape " << i << " pixel " << k << ": " << describe(p);
    }
  }
}

Path reversed(const Path& p) {
  // Reverses a polygon path made of one move, lines and a close.
  const auto pts = p.points();
  Path out;
  out.move_to(pts[0].x, pts[0].y);
  for (size_t i = pts.size() - 1; i >= 1; --i) out.line_to(pts[i].x, pts[i].y);
  out.close();
  return out;
}

Path concat(const Path& a, const Path& b) {
  Path out;
  for (const Path* p : {&a, &b}) {
    size_t pi = 0;
    const auto pts = p->points();
    for (const PathVerb v : p->verbs()) {
      if (v == PathVerb::Move) out.move_to(pts[pi].x, pts[pi].y), ++pi;
      else if (v == PathVerb::Line) out.line_to(pts[pi].x, pts[pi].y), ++pi;
      else if (v == PathVerb::Close) out.close();
    }
  }
  return out;
}

std::vector<uint8_t> fill(const Path& p, FillRule rule) {
  MaskBlitter m(0, 0, 48, 48);
  fill_path_analytic(p, rule, IRect{0, 0, 48, 48}, m);
  return {m.pixels().begin(), m.pixels().end()};
}

TEST(FillAnalyticProperty, FillRuleIdentities) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(14.0f, 34.0f), rad(3.0f, 13.0f);
  for (int i = 0; i < 60; ++i) {
    const float cx = pos(rng), cy = pos(rng), r = rad(rng);
    const Path a = random_star(rng, cx, cy, r, i % 2 == 0);
    // A simple shape fills the same under both rules, in both orientations.
    EXPECT_EQ(fill(a, FillRule::NonZero), fill(a, FillRule::EvenOdd)) << i;
    EXPECT_EQ(fill(a, FillRule::NonZero), fill(reversed(a), FillRule::NonZero)) << i;
    // A shape and its reverse cancel under both rules; drawn twice the same
    // way it vanishes under even-odd only.
    const std::vector<uint8_t> empty(48 * 48, 0);
    EXPECT_EQ(fill(concat(a, reversed(a)), FillRule::NonZero), empty) << i;
    EXPECT_EQ(fill(concat(a, reversed(a)), FillRule::EvenOdd), empty) << i;
    EXPECT_EQ(fill(concat(a, a), FillRule::EvenOdd), empty) << i;
    const auto once = fill(a, FillRule::NonZero);
    const auto twice = fill(concat(a, a), FillRule::NonZero);
    for (size_t k = 0; k < once.size(); ++k) EXPECT_LE(std::abs(once[k] - twice[k]), 8) << i << " pixel " << k;
  }
}

}  // namespace
}  // namespace quon_raster::path_raster::scan::path_aaa
