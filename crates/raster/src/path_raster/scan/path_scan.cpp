/*
 * Fills a path without anti-aliasing by sampling each pixel row along its centre line. The path is
 * copied into an AnalyticPath, clamped and flattened to lines near the clip, then turned into
 * downward edges sorted by top. A sweep over the rows keeps the edges that cross the current
 * centre line, sorts their crossings by x and hands the blitter one run per filled gap.
 */
#include "quon_raster/path_raster/scan/path_scan.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "path_raster/analytic_path.hpp"
#include "path_raster/path_clip.hpp"

namespace quon_raster::path_raster::scan::path_scan {

using analytic_path::AnalyticPath;
using analytic_path::PathSegment;

namespace {

constexpr float FLATTEN_TOLERANCE = 1.0f / 16.0f;
// Indexed by the numeric value of PathVerb, so the entries must stay in that enum's order.
constexpr uint8_t VERB_CODES[5] = {0, 1, 2, 4, 5};

struct Edge {
  double top, bottom;  // top < bottom
  double x_at_top;
  double dxdy;
  int winding;
};

struct Crossing {
  double x;
  int winding;
};

}  // namespace

void fill_path_aliased(const Path& path, FillRule rule, const IRect& clip, Blitter& blitter) {
  const int64_t cl = clip.x, ct = clip.y;
  // The 64-bit sums cannot overflow for a clip near the int32 limit, and a negative size counts as
  // empty.
  const int64_t cr = cl + std::max(0, clip.width), cb = ct + std::max(0, clip.height);
  if (cl >= cr || ct >= cb) return;

  AnalyticPath apath;
  for (const PathVerb v : path.verbs()) apath.verbs.push_back(VERB_CODES[static_cast<uint8_t>(v)]);
  for (const Point& p : path.points()) {
    // One infinite or NaN coordinate drops the whole path, before anything is drawn.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    apath.points.push_back({p.x, p.y});
  }
  // Flatten and bring everything to within a pixel of the clip.
  const analytic_path::BoundsF box{static_cast<float>(cl) - 1.0f, static_cast<float>(ct) - 1.0f,
                                   static_cast<float>(cr) + 1.0f, static_cast<float>(cb) + 1.0f};
  const AnalyticPath lines = path_clip::clamp_to_box(apath, box, FLATTEN_TOLERANCE);

  std::vector<Edge> edges;
  for (const PathSegment& s : analytic_path::path_segments(lines)) {
    double x0 = s.pts[0].x, y0 = s.pts[0].y, x1 = s.pts[1].x, y1 = s.pts[1].y;
    // A horizontal line never crosses a centre line, and its slope would divide by zero.
    if (y0 == y1) continue;
    int winding = 1;
    if (y1 < y0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      winding = -1;
    }
    edges.push_back(Edge{y0, y1, x0, (x1 - x0) / (y1 - y0), winding});
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.top < b.top; });

  double top = edges.front().top, bottom = edges.front().bottom;
  for (const Edge& e : edges) bottom = std::max(bottom, e.bottom);
  const int64_t row_first = std::max<int64_t>(ct, static_cast<int64_t>(std::floor(top)));
  const int64_t row_last = std::min<int64_t>(cb, static_cast<int64_t>(std::ceil(bottom)));
  // With -1 any non-zero winding fills; with 1 only odd windings do. A winding of 2 is thus inside
  // for NonZero and a hole otherwise.
  const int mask = rule == FillRule::NonZero ? -1 : 1;

  std::vector<size_t> active;
  std::vector<Crossing> crossings;
  size_t next = 0;
  for (int64_t row = row_first; row < row_last; ++row) {
    const double yc = static_cast<double>(row) + 0.5;
    while (next < edges.size() && edges[next].top <= yc) active.push_back(next++);
    // An edge counts for top <= yc < bottom, so two edges that meet exactly on a centre line give
    // one crossing, not two.
    std::erase_if(active, [&](size_t i) { return edges[i].bottom <= yc; });
    crossings.clear();
    for (const size_t i : active) {
      const Edge& e = edges[i];
      if (e.top <= yc) crossings.push_back({e.x_at_top + (yc - e.top) * e.dxdy, e.winding});
    }
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].winding;
      if ((winding & mask) == 0) continue;
      // Pixels whose centre lies in [x_a, x_b).
      const int64_t first = std::max<int64_t>(cl, static_cast<int64_t>(std::ceil(crossings[i].x - 0.5)));
      // Crossings at 1.5 and 3.5 give 1 and 3, so pixels 1 and 2 are written. Neighbouring spans
      // round their shared crossing alike and so neither overlap nor leave a gap.
      const int64_t last = std::min<int64_t>(cr, static_cast<int64_t>(std::ceil(crossings[i + 1].x - 0.5)));
      if (first < last) {
        blitter.blit_h(static_cast<int32_t>(first), static_cast<int32_t>(row), static_cast<int32_t>(last - first));
      }
    }
  }
}

}  // namespace quon_raster::path_raster::scan::path_scan
