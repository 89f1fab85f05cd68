#pragma once
// From a device-space path to the sorted, doubly linked list of y-monotone
// analytic edges that the row walk consumes.
//
// Contours close implicitly; curves are split where their y direction turns;
// consecutive vertical lines that continue or cancel each other are merged
// before they reach the list. Edges are not clipped here.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "path_raster/analytic_edge.hpp"

namespace quon_raster::path_raster::analytic_path {

// Verb codes of an AnalyticPath.
enum AnalyticVerb : uint8_t { VERB_MOVE = 0, VERB_LINE = 1, VERB_QUAD = 2, VERB_CUBIC = 4, VERB_CLOSE = 5 };

struct PointF {
  float x = 0.0f;
  float y = 0.0f;
};

struct BoundsF {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

struct AnalyticPath {
  std::vector<uint8_t> verbs;   // AnalyticVerb codes
  std::vector<PointF> points;   // device pixels
  BoundsF bounds;
  uint8_t fill_rule = 0;        // 0 non-zero winding, 1 even-odd
};

enum class SegmentKind : uint32_t { Line = 0, Quadratic = 1, Cubic = 3 };

struct PathSegment {
  SegmentKind kind = SegmentKind::Line;
  std::array<PointF, 4> pts{};  // 2, 3 or 4 used; the first is the current point
};

// Calls fn(const PathSegment&) for the segments of every contour, closing
// each contour with a line when its end differs from its start (IEEE
// inequality, so a NaN coordinate always closes). A verb whose points are
// missing ends the walk; a path without a move starts at (0, 0).
template <class Fn>
void for_each_segment(const AnalyticPath& path, Fn&& fn) {
  PointF start{}, cur{};
  bool has_segment = false;
  size_t pi = 0;
  const size_t np = path.points.size();
  auto close_line = [&] {
    if (has_segment && (cur.x != start.x || cur.y != start.y)) {
      PathSegment s;
      s.kind = SegmentKind::Line;
      s.pts[0] = cur;
      s.pts[1] = start;
      fn(s);
    }
  };
  for (const uint8_t verb : path.verbs) {
    switch (verb) {
      case VERB_MOVE:
        close_line();
        if (pi + 1 > np) return;
        start = cur = path.points[pi++];
        has_segment = false;
        break;
      case VERB_LINE:
      case VERB_QUAD:
      case VERB_CUBIC: {
        const size_t n = verb == VERB_LINE ? 1 : verb == VERB_QUAD ? 2 : 3;
        if (pi + n > np) {
          close_line();
          return;
        }
        PathSegment s;
        s.kind = verb == VERB_LINE ? SegmentKind::Line : verb == VERB_QUAD ? SegmentKind::Quadratic : SegmentKind::Cubic;
        s.pts[0] = cur;
        for (size_t i = 0; i < n; ++i) s.pts[i + 1] = path.points[pi + i];
        pi += n;
        cur = s.pts[n];
        fn(s);
        has_segment = true;
        break;
      }
      case VERB_CLOSE:
        close_line();
        has_segment = false;
        cur = start;
        break;
      default:
        break;  // unknown codes carry no points
    }
  }
  close_line();
}

// The segments as a list.
std::vector<PathSegment> path_segments(const AnalyticPath& path);

// Up to ten points with a count.
template <size_t N>
struct PointList {
  std::array<PointF, N> pts{};
  uint32_t count = 0;
};

PointList<5> split_quad_at_y_extremum(const std::array<PointF, 3>& p);

struct CubicSplit {
  PointList<10> points;
  uint32_t splits = 0;
};
CubicSplit split_cubic_at_y_extrema(const std::array<PointF, 4>& p);

struct Roots {
  std::array<float, 2> t{};
  uint32_t count = 0;
};
Roots unit_quad_roots(float a, float b, float c);
std::optional<float> unit_ratio(float numer, float denom);

struct EdgeList {
  std::vector<analytic_edge::AnalyticEdge> edges;  // after linking: head at n, tail at n + 1
  uint32_t head = analytic_edge::NO_EDGE;
  uint32_t tail = analytic_edge::NO_EDGE;

  bool empty() const { return head == analytic_edge::NO_EDGE; }
};

// Edges in path order (not yet linked).
EdgeList build_edge_list(const AnalyticPath& path);

// Sorts by top_y, x, slope (stable), appends the head and tail sentinels and
// chains them. A list without edges stays empty (nothing to fill).
void link_edges(EdgeList& list);

}  // namespace quon_raster::path_raster::analytic_path
