/*
 * Turns a path into y-monotone edges in two stages that share one EdgeList. build_edge_list walks
 * the segments, cuts curves where their y direction turns and stores the edges in path order,
 * which merge_vertical relies on because it looks at the last stored edge alone. link_edges then
 * sorts small keys and chains the records by index between two sentinels. It runs once, after the
 * last edge is in, since the sentinels go into the same vector.
 */
#include "path_raster/analytic_path.hpp"

#include <algorithm>
#include <cmath>

namespace quon_raster::path_raster::analytic_path {

using analytic_edge::AnalyticEdge;
using analytic_edge::EdgeKind;
using analytic_edge::NO_EDGE;
using namespace analytic_fixed;

namespace {


PointF lerp(PointF p, PointF q, float t) {
  return {(q.x - p.x) * t + p.x, (q.y - p.y) * t + p.y};
}

// de Casteljau split of a cubic at t into seven points.
void split_cubic(const PointF* src, float t, PointF* dst) {
  const PointF p01 = lerp(src[0], src[1], t);
  const PointF p12 = lerp(src[1], src[2], t);
  const PointF p23 = lerp(src[2], src[3], t);
  const PointF p012 = lerp(p01, p12, t);
  const PointF p123 = lerp(p12, p23, t);
  const PointF p0123 = lerp(p012, p123, t);
  dst[0] = src[0];
  dst[1] = p01;
  dst[2] = p012;
  dst[3] = p0123;
  dst[4] = p123;
  dst[5] = p23;
  dst[6] = src[3];
}

// The limit is just under 1/256 pixel in Q16.16; the 64-bit difference cannot overflow.
bool is_close(int32_t a, int32_t b) {
  const int64_t d = static_cast<int64_t>(a) - b;
  return d >= -255 && d <= 255;
}

// A curve whose current piece is vertical does not count, because later pieces may slope.
bool is_vertical_line(const AnalyticEdge& e) {
  return e.kind == EdgeKind::Line && e.steps == 0 && e.slope == 0;
}

// Folds a new vertical line into the previous one when they continue or
// cancel each other; true when `n` was absorbed.
bool merge_vertical(std::vector<AnalyticEdge>& edges, const AnalyticEdge& n) {
  if (edges.empty() || n.slope != 0) return false;
  AnalyticEdge& p = edges.back();
  if (!is_vertical_line(p) || p.x != n.x) return false;
  if (p.winding == n.winding) {
    // `n` ends where `p` begins, so `p` grows upward; `y` moves along with `top_y`, while `x`
    // stays valid because the line is vertical.
    if (p.top_y == n.bottom_y) {
      p.top_y = p.y = n.top_y;
      return true;
    }
    if (is_close(p.bottom_y, n.top_y)) {
      p.bottom_y = n.bottom_y;
      return true;
    }
    return false;
  }
  // Opposite windings cancel where the lines overlap, so only the uncovered rest survives. With a
  // shared top, `p` over rows 0..4 and `n` over 0..1 leave 1..4 with the winding of `p`; if `n` is
  // the longer one, the rest takes the winding of `n`.
  const bool tops = is_close(p.top_y, n.top_y);
  const bool bottoms = is_close(p.bottom_y, n.bottom_y);
  if (tops && bottoms) {
    edges.pop_back();
    return true;
  }
  if (tops) {
    if (n.bottom_y < p.bottom_y) {
      p.top_y = p.y = n.bottom_y;
    } else {
      // The old bottom becomes the new top, so it has to be read before the next line overwrites
      // it.
      p.top_y = p.y = p.bottom_y;
      p.bottom_y = n.bottom_y;
      p.winding = n.winding;
    }
    return true;
  }
  if (bottoms) {
    if (n.top_y > p.top_y) {
      p.bottom_y = n.top_y;
    } else {
      p.bottom_y = p.top_y;
      p.top_y = p.y = n.top_y;
      p.winding = n.winding;
    }
    return true;
  }
  return false;
}

AnalyticEdge sentinel(int32_t v) {
  AnalyticEdge s;
  s.x = s.top_x = v;
  s.top_y = s.bottom_y = v;
  s.slope = 0;
  s.y = 0;
  s.inv_slope = FIXED_MAX;
  s.winding = 1;
  s.steps = 0;
  s.kind = EdgeKind::Line;
  return s;
}

}  // namespace

std::vector<PathSegment> path_segments(const AnalyticPath& path) {
  std::vector<PathSegment> out;
  out.reserve(path.points.size() + 1);
  for_each_segment(path, [&out](const PathSegment& s) { out.push_back(s); });
  return out;
}

// Gives numer / denom only when it lies strictly between 0 and 1. Once the numerator is
// non-negative, one comparison rejects negative and zero denominators and ratios from 1 up: -1 /
// -4 gives 0.25, 3 / 2 gives nothing. NaN passes that comparison and is caught after the division,
// as is a quotient of 0.
std::optional<float> unit_ratio(float numer, float denom) {
  if (numer < 0) {
    numer = -numer;
    denom = -denom;
  }
  if (denom <= numer) return std::nullopt;  // also rejects denom == 0
  const float r = numer / denom;
  if (r == 0.0f || std::isnan(r)) return std::nullopt;
  return r;
}

Roots unit_quad_roots(float a, float b, float c) {
  Roots roots;
  auto keep = [&roots](std::optional<float> t) {
    if (t) roots.t[roots.count++] = *t;
  };
  if (a == 0.0f) {
    keep(unit_ratio(-c, b));
    return roots;
  }
  const double disc = static_cast<double>(b) * b - 4.0 * static_cast<double>(a) * c;
  if (disc < 0.0) return roots;
  const float r = static_cast<float>(std::sqrt(disc));
  if (!std::isfinite(r)) return roots;
  // `b` and `r` are combined with equal signs, so no digits cancel; the roots are then q / a and c
  // / q. For 8t^2 - 6t + 1, r is 2, q is 4, and the roots 0.5 and 0.25 are swapped into ascending
  // order.
  const float q = b < 0.0f ? (b - r) * -0.5f : (b + r) * -0.5f;
  keep(unit_ratio(q, a));
  keep(unit_ratio(c, q));
  if (roots.count == 2) {
    if (roots.t[0] > roots.t[1]) std::swap(roots.t[0], roots.t[1]);
    else if (roots.t[0] == roots.t[1]) roots.count = 1;
  }
  return roots;
}

PointList<5> split_quad_at_y_extremum(const std::array<PointF, 3>& p) {
  PointList<5> out;
  const float a = p[0].y, b = p[1].y, c = p[2].y;
  const float ab = a - b, bc = b - c;
  const bool opposite = ab != 0.0f && bc != 0.0f && ((ab < 0.0f) != (bc < 0.0f));
  if (ab == 0.0f || opposite) {
    // For y values 0, 4, 0 this is -4 / -8 = 0.5. The control points of both halves then take the
    // y of the split point, so neither half can overshoot it.
    const auto t = unit_ratio(ab, a - 2.0f * b + c);
    if (t) {
      const PointF p01 = lerp(p[0], p[1], *t);
      const PointF p12 = lerp(p[1], p[2], *t);
      const PointF p012 = lerp(p01, p12, *t);
      out.pts = {p[0], PointF{p01.x, p012.y}, p012, PointF{p12.x, p012.y}, p[2]};
      out.count = 5;
      return out;
    }
    // No usable split: the control point's y moves to the nearer end, which keeps the curve
    // monotone in y.
    out.pts[0] = p[0];
    out.pts[1] = p[1];
    out.pts[2] = p[2];
    out.pts[1].y = std::fabs(ab) < std::fabs(bc) ? a : c;
    out.count = 3;
    return out;
  }
  out.pts[0] = p[0];
  out.pts[1] = p[1];
  out.pts[2] = p[2];
  out.count = 3;
  return out;
}

CubicSplit split_cubic_at_y_extrema(const std::array<PointF, 4>& p) {
  CubicSplit out;
  const float a = p[0].y, b = p[1].y, c = p[2].y, d = p[3].y;
  // Coefficients of a third of dy/dt, whose roots are the turning points. y values 0, 1, 1, 0 give
  // 0, -2, 1 and the single root 0.5.
  const float qa = 3.0f * (b - c) + (d - a);
  const float qb = 2.0f * (a - 2.0f * b + c);
  const float qc = b - a;
  const Roots roots = unit_quad_roots(qa, qb, qc);
  PointF* dst = out.points.pts.data();
  if (roots.count == 0) {
    std::copy(p.begin(), p.end(), dst);
    out.points.count = 4;
    return out;
  }
  split_cubic(p.data(), roots.t[0], dst);
  if (roots.count == 1) {
    dst[2].y = dst[4].y = dst[3].y;
    out.points.count = 7;
    out.splits = 1;
    return out;
  }
  // The second root is restated relative to the part after the first split: 0.25 and 0.75 give 0.5
  // / 0.75, about 0.667.
  float t2 = (roots.t[1] - roots.t[0]) / (1.0f - roots.t[0]);
  t2 = std::clamp(t2, 0.0f, 1.0f);
  // split_cubic stores its fourth output before it reads its last input, so working in place would
  // lose the end point.
  const PointF second[4] = {dst[3], dst[4], dst[5], dst[6]};
  split_cubic(second, t2, dst + 3);
  dst[5].y = dst[7].y = dst[6].y;
  // Flattened only now, as the second split has just rewritten dst[4].
  dst[2].y = dst[4].y = dst[3].y;
  out.points.count = 10;
  out.splits = 2;
  return out;
}

EdgeList build_edge_list(const AnalyticPath& path) {
  EdgeList list;
  list.edges.reserve(path.points.size() + 4);
  for_each_segment(path, [&list](const PathSegment& s) {
    switch (s.kind) {
      case SegmentKind::Line: {
        AnalyticEdge e;
        if (analytic_edge::edge_from_line(e, s.pts[0].x, s.pts[0].y, s.pts[1].x, s.pts[1].y) &&
            !merge_vertical(list.edges, e)) {
          list.edges.push_back(e);
        }
        break;
      }
      case SegmentKind::Quadratic: {
        const PointList<5> parts = split_quad_at_y_extremum({s.pts[0], s.pts[1], s.pts[2]});
        for (uint32_t i = 0; i + 2 < parts.count; i += 2) {
          const float pts[6] = {parts.pts[i].x,     parts.pts[i].y,     parts.pts[i + 1].x,
                                parts.pts[i + 1].y, parts.pts[i + 2].x, parts.pts[i + 2].y};
          AnalyticEdge e;
          if (analytic_edge::edge_from_quadratic(e, pts)) list.edges.push_back(e);
        }
        break;
      }
      case SegmentKind::Cubic: {
        const CubicSplit parts = split_cubic_at_y_extrema(s.pts);
        for (uint32_t i = 0; i + 3 < parts.points.count; i += 3) {
          float pts[8];
          for (uint32_t k = 0; k < 4; ++k) {
            pts[2 * k] = parts.points.pts[i + k].x;
            pts[2 * k + 1] = parts.points.pts[i + k].y;
          }
          AnalyticEdge e;
          if (analytic_edge::edge_from_cubic(e, pts)) list.edges.push_back(e);
        }
        break;
      }
    }
  });
  return list;
}

void link_edges(EdgeList& list) {
  const auto n = static_cast<uint32_t>(list.edges.size());
  // Without edges no sentinels are added, so EdgeList::empty() stays true.
  if (n == 0) {
    list.head = list.tail = NO_EDGE;
    return;
  }
  // Sort compact keys rather than the records themselves.
  struct Key {
    int32_t top_y, x, slope;
    uint32_t index;
  };
  std::vector<Key> keys(n);
  for (uint32_t i = 0; i < n; ++i) {
    const AnalyticEdge& e = list.edges[i];
    keys[i] = Key{e.top_y, e.x, e.slope, i};
  }
  auto before = [](const Key& a, const Key& b) {
    if (a.top_y != b.top_y) return a.top_y < b.top_y;
    if (a.x != b.x) return a.x < b.x;
    return a.slope < b.slope;
  };
  if (n <= 64) {
    // Glyph contours are short: a stable insertion sort without allocation.
    for (uint32_t i = 1; i < n; ++i) {
      const Key v = keys[i];
      uint32_t k = i;
      // Stops at an equal key, so ties stay in path order.
      for (; k > 0 && before(v, keys[k - 1]); --k) keys[k] = keys[k - 1];
      keys[k] = v;
    }
  } else {
    std::stable_sort(keys.begin(), keys.end(), before);
  }
  list.edges.push_back(sentinel(FIXED_MIN));
  list.edges.push_back(sentinel(FIXED_MAX));
  list.head = n;
  list.tail = n + 1;
  uint32_t prev = list.head;
  for (const Key& key : keys) {
    const uint32_t idx = key.index;
    list.edges[prev].next = idx;
    list.edges[idx].prev = prev;
    prev = idx;
  }
  list.edges[prev].next = list.tail;
  list.edges[list.tail].prev = prev;
  list.edges[list.head].prev = NO_EDGE;
  list.edges[list.tail].next = NO_EDGE;
}

}  // namespace quon_raster::path_raster::analytic_path
