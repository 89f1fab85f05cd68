/*
 * Measures pixel coverage by geometry instead of sampling: curves become chords, polygons are
 * clipped to a rectangle in four half-plane passes, and a cross-product sum gives the area.
 * flatten supplies the polygons, snapped can move their vertices onto a coarser grid, and
 * exact_coverage clips them to a row before pixel_area handles each pixel.
 */
#include "exact_area.hpp"

#include <algorithm>
#include <cmath>

namespace quon_raster::testing {

using path_raster::Path;
using path_raster::PathVerb;
using path_raster::Point;

std::vector<Polygon> flatten(const Path& path, int segments_per_curve) {
  std::vector<Polygon> out;
  Polygon cur;
  DPoint last{0, 0};
  DPoint start{0, 0};
  // Ends the current contour. A lone point is dropped, and a call with nothing collected does no
  // harm, so Move, Close and the end of the path can all use it.
  auto finish = [&] {
    if (cur.size() >= 2) out.push_back(cur);
    cur.clear();
  };
  // Next unread point. It is not checked against the size, so the path must hold as many points as
  // its verbs consume.
  size_t pi = 0;
  const auto pts = path.points();
  auto pt = [&](size_t i) { return DPoint{pts[i].x, pts[i].y}; };
  for (const PathVerb v : path.verbs()) {
    switch (v) {
      case PathVerb::Move:
        finish();
        start = last = pt(pi++);
        cur.push_back(start);
        break;
      case PathVerb::Line:
        // After a Close the contour is empty and last is back at its start, so drawing without a
        // new Move resumes from there.
        if (cur.empty()) cur.push_back(last);
        last = pt(pi++);
        cur.push_back(last);
        break;
      case PathVerb::Quad: {
        if (cur.empty()) cur.push_back(last);
        const DPoint p0 = last, p1 = pt(pi), p2 = pt(pi + 1);
        pi += 2;
        for (int i = 1; i <= segments_per_curve; ++i) {
          // The final step has t = 1 and u = 0, so the curve ends exactly on its end point and the
          // next segment joins without a gap.
          const double t = static_cast<double>(i) / segments_per_curve, u = 1 - t;
          cur.push_back({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
        }
        last = p2;
        break;
      }
      case PathVerb::Cubic: {
        if (cur.empty()) cur.push_back(last);
        const DPoint p0 = last, p1 = pt(pi), p2 = pt(pi + 1), p3 = pt(pi + 2);
        pi += 3;
        for (int i = 1; i <= segments_per_curve; ++i) {
          const double t = static_cast<double>(i) / segments_per_curve, u = 1 - t;
          const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
          cur.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
        }
        last = p3;
        break;
      }
      case PathVerb::Close:
        finish();
        last = start;
        break;
    }
  }
  finish();
  return out;
}

namespace {

// Sutherland-Hodgman against one half-plane.
template <class Inside, class Cut>
void clip_edge(const Polygon& in, Polygon& out, Inside inside, Cut cut) {
  // The output is cleared before the input is read, so the two must be different vectors.
  out.clear();
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const DPoint& a = in[i];
    const DPoint& b = in[(i + 1) % n];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    // cut runs only when one end is inside and the other is not. The two ends then differ in the
    // clipped coordinate, and the division in cut_x or cut_y never has a zero divisor.
    if (ia != ib) out.push_back(cut(a, b));
  }
}

// Half the sum of cross products around the ring. The square (0,0), (1,0), (1,1), (0,1) gives +1
// and the reverse order -1; fewer than three points give 0.
double signed_area(const Polygon& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const DPoint& a = p[i];
    const DPoint& b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s * 0.5;
}

Polygon clip_rect(const Polygon& poly, double l, double t, double r, double b) {
  Polygon a = poly, c;
  auto cut_x = [](double x) {
    return [x](const DPoint& p, const DPoint& q) { return DPoint{x, p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x)}; };
  };
  auto cut_y = [](double y) {
    return [y](const DPoint& p, const DPoint& q) { return DPoint{p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y), y}; };
  };
  // The passes alternate between the two buffers, so after the fourth the result is back in a.
  clip_edge(a, c, [l](const DPoint& p) { return p.x >= l; }, cut_x(l));
  clip_edge(c, a, [r](const DPoint& p) { return p.x <= r; }, cut_x(r));
  clip_edge(a, c, [t](const DPoint& p) { return p.y >= t; }, cut_y(t));
  clip_edge(c, a, [b](const DPoint& p) { return p.y <= b; }, cut_y(b));
  return a;
}

}  // namespace

double pixel_area(const std::vector<Polygon>& polys, int32_t px, int32_t py) {
  double sum = 0;
  // Signs are kept until the sum is complete, so a hole wound the other way subtracts from its
  // outer contour.
  for (const Polygon& p : polys) sum += signed_area(clip_rect(p, px, py, px + 1.0, py + 1.0));
  return std::fabs(sum);
}

std::vector<double> exact_coverage(const std::vector<Polygon>& polys, int32_t left, int32_t top, int32_t width,
                                   int32_t height) {
  std::vector<double> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0);
  for (int32_t r = 0; r < height; ++r) {
    // Clip to the row first so each pixel clips a short polygon.
    std::vector<Polygon> row;
    for (const Polygon& p : polys) {
      // The huge x limits leave only the row's top and bottom to cut. Pieces with fewer than three
      // points have no area and are skipped.
      Polygon c = clip_rect(p, -1e30, top + r, 1e30, top + r + 1.0);
      if (c.size() >= 3) row.push_back(std::move(c));
    }
    for (int32_t c = 0; c < width; ++c) {
      out[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)] =
          row.empty() ? 0.0 : pixel_area(row, left + c, top + r);
    }
  }
  return out;
}

std::vector<Polygon> snapped(const std::vector<Polygon>& polys) {
  std::vector<Polygon> out = polys;
  for (Polygon& p : out) {
    for (DPoint& q : p) {
      // 1.125 * 4 + 0.5 is 5, which gives 1.25. The cast to float first drops the precision a
      // single-precision input would not have.
      q.y = std::floor(static_cast<float>(q.y) * 4.0 + 0.5) / 4.0;
      // Truncation goes towards zero: 1.999 * 256 is about 511.7, which becomes 511 / 256.
      q.x = std::trunc(static_cast<double>(static_cast<float>(q.x) * 256.0f)) / 256.0;
    }
  }
  return out;
}

}  // namespace quon_raster::testing
