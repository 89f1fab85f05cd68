/*
 * Rewrites a path segment by segment so that its points land inside a box. A segment first opens a
 * new polyline if it does not continue the last one; then lines are chopped at the box sides, and
 * curves are either passed through or halved recursively until a chord will do, which takes the
 * same line route. Clamping happens at the moment a point is emitted, while the position used for
 * continuity stays unclamped. The work is done in double and narrowed to float on output.
 */
#include "path_raster/path_clip.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quon_raster::path_raster::path_clip {

using analytic_path::AnalyticPath;
using analytic_path::BoundsF;
using analytic_path::PathSegment;
using analytic_path::PointF;
using analytic_path::SegmentKind;

namespace {

struct P {
  double x, y;
};

P mid(P a, P b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

// Halving stops here even if the tolerance is not met, so one curve yields at most 2^16 chords.
constexpr int MAX_DEPTH = 16;

// Holds the output path while segments are fed in order. take() moves that path out, so it has to
// be the last call on the object.
class Clamper {
 public:
  Clamper(BoundsF box, double tolerance, double keep_within)
      : box_(box),
        tol_(tolerance),
        keep_within_(keep_within),
        cull_{box.left - 1.0, box.top - 1.0, box.right + 1.0, box.bottom + 1.0} {}

  void segment(const PathSegment& s) {
    const P p0{s.pts[0].x, s.pts[0].y};
    start_at(p0);
    switch (s.kind) {
      case SegmentKind::Line:
        line(p0, P{s.pts[1].x, s.pts[1].y});
        break;
      case SegmentKind::Quadratic: {
        const std::array<P, 3> q{p0, P{s.pts[1].x, s.pts[1].y}, P{s.pts[2].x, s.pts[2].y}};
        if (keep(q)) emit_curve(analytic_path::VERB_QUAD, q);
        else quad(q, 0);
        break;
      }
      case SegmentKind::Cubic: {
        const std::array<P, 4> c{p0, P{s.pts[1].x, s.pts[1].y}, P{s.pts[2].x, s.pts[2].y}, P{s.pts[3].x, s.pts[3].y}};
        if (keep(c)) emit_curve(analytic_path::VERB_CUBIC, c);
        else cubic(c, 0);
        break;
      }
    }
  }

  AnalyticPath take(uint8_t fill_rule) {
    out_.fill_rule = fill_rule;
    if (!out_.points.empty()) {
      // The box is recomputed from the clamped points, including control points of kept curves,
      // because the input's bounds no longer apply.
      BoundsF b{out_.points[0].x, out_.points[0].y, out_.points[0].x, out_.points[0].y};
      for (const PointF& p : out_.points) {
        b.left = std::min(b.left, p.x);
        b.top = std::min(b.top, p.y);
        b.right = std::max(b.right, p.x);
        b.bottom = std::max(b.bottom, p.y);
      }
      out_.bounds = b;
    }
    return std::move(out_);
  }

 private:
  // Starts a new polyline unless the segment continues the previous one.
  void start_at(P p) {
    // The comparison uses the unclamped end: two different points outside the box may clamp to the
    // same place, yet they are still a break in the path.
    if (has_last_ && p.x == last_.x && p.y == last_.y) return;
    out_.verbs.push_back(analytic_path::VERB_MOVE);
    out_.points.push_back(clamp(p));
    has_last_ = true;
    last_ = p;
  }

  PointF clamp(P p) const {
    return PointF{static_cast<float>(std::clamp(p.x, static_cast<double>(box_.left), static_cast<double>(box_.right))),
                  static_cast<float>(std::clamp(p.y, static_cast<double>(box_.top), static_cast<double>(box_.bottom)))};
  }

  void emit(P p) {
    out_.verbs.push_back(analytic_path::VERB_LINE);
    out_.points.push_back(clamp(p));
  }

  // Clamping just the two ends would change the slope of a line that leaves the box, so it is
  // first cut at the sides. With x from -10 to 30 and a box from 0 to 20, the cuts are at t = 0.25
  // and 0.75, and the last piece runs straight along x = 20.
  void line(P a, P b) {
    ++lines_;
    std::array<double, 4> ts{};
    size_t n = 0;
    auto cross = [&](double a0, double b0, double side) {
      // Strict comparisons skip an end that lies exactly on the side and lines parallel to it, so
      // b0 - a0 is never zero here.
      if ((a0 < side && b0 > side) || (a0 > side && b0 < side)) ts[n++] = (side - a0) / (b0 - a0);
    };
    cross(a.x, b.x, box_.left);
    cross(a.x, b.x, box_.right);
    cross(a.y, b.y, box_.top);
    cross(a.y, b.y, box_.bottom);
    // At most four crossings: insertion sort.
    for (size_t i = 1; i < n; ++i) {
      for (size_t k = i; k > 0 && ts[k - 1] > ts[k]; --k) std::swap(ts[k - 1], ts[k]);
    }
    for (size_t i = 0; i < n; ++i) emit(P{a.x + (b.x - a.x) * ts[i], a.y + (b.y - a.y) * ts[i]});
    emit(b);
    last_ = b;
  }

  // Whether the control box of the points can reach the box at all.
  template <size_t N>
  bool may_touch(const std::array<P, N>& p) const {
    double l = p[0].x, r = p[0].x, t = p[0].y, bt = p[0].y;
    for (const P& q : p) {
      l = std::min(l, q.x);
      r = std::max(r, q.x);
      t = std::min(t, q.y);
      bt = std::max(bt, q.y);
    }
    return !(r < cull_[0] || l > cull_[2] || bt < cull_[1] || t > cull_[3]);
  }

  // When the budget is used up, a curve piece still ends in its chord, so the outline stays
  // connected.
  bool out_of_budget() const { return lines_ >= MAX_FLATTENED_LINES; }

  // Whether a curve may pass through unchanged: inside the box and short.
  template <size_t N>
  bool keep(const std::array<P, N>& p) const {
    if (keep_within_ <= 0) return false;
    double l = p[0].x, r = p[0].x, t = p[0].y, bt = p[0].y;
    for (const P& q : p) {
      l = std::min(l, q.x);
      r = std::max(r, q.x);
      t = std::min(t, q.y);
      bt = std::max(bt, q.y);
    }
    // The controls enclose the curve, so testing them is enough to know that the curve needs no
    // clamping.
    return l >= box_.left && r <= box_.right && t >= box_.top && bt <= box_.bottom && r - l <= keep_within_ &&
           bt - t <= keep_within_;
  }

  template <size_t N>
  void emit_curve(uint8_t verb, const std::array<P, N>& p) {
    out_.verbs.push_back(verb);
    // Point 0 is skipped because it is already the current end of the output.
    for (size_t i = 1; i < N; ++i) out_.points.push_back(PointF{static_cast<float>(p[i].x), static_cast<float>(p[i].y)});
    last_ = p[N - 1];
  }

  void quad(const std::array<P, 3>& p, int depth) {
    // A quadratic strays from its chord by at most a quarter of its second difference. Halving the
    // curve divides this by four: 4 pixels become 1, then 0.25.
    const double dev = std::max(std::fabs(p[0].x - 2 * p[1].x + p[2].x), std::fabs(p[0].y - 2 * p[1].y + p[2].y)) / 4;
    if (depth >= MAX_DEPTH || dev <= tol_ || !may_touch(p) || out_of_budget()) {
      line(p[0], p[2]);
      return;
    }
    const P p01 = mid(p[0], p[1]), p12 = mid(p[1], p[2]), m = mid(p01, p12);
    quad({p[0], p01, m}, depth + 1);
    quad({m, p12, p[2]}, depth + 1);
  }

  void cubic(const std::array<P, 4>& p, int depth) {
    const double d1 = std::max(std::fabs(p[0].x - 2 * p[1].x + p[2].x), std::fabs(p[0].y - 2 * p[1].y + p[2].y));
    const double d2 = std::max(std::fabs(p[1].x - 2 * p[2].x + p[3].x), std::fabs(p[1].y - 2 * p[2].y + p[3].y));
    // The second derivative is at most 6 times the larger second difference, and the distance from
    // the chord is at most an eighth of that, hence 0.75. The bound is per axis.
    const double dev = 0.75 * std::max(d1, d2);
    if (depth >= MAX_DEPTH || dev <= tol_ || !may_touch(p) || out_of_budget()) {
      line(p[0], p[3]);
      return;
    }
    const P p01 = mid(p[0], p[1]), p12 = mid(p[1], p[2]), p23 = mid(p[2], p[3]);
    const P p012 = mid(p01, p12), p123 = mid(p12, p23), m = mid(p012, p123);
    cubic({p[0], p01, p012, m}, depth + 1);
    cubic({m, p123, p23, p[3]}, depth + 1);
  }

  BoundsF box_;
  double tol_;
  double keep_within_;
  std::array<double, 4> cull_;
  AnalyticPath out_;
  P last_{0, 0};
  bool has_last_ = false;
  uint32_t lines_ = 0;
};

}  // namespace

AnalyticPath clamp_to_box(const AnalyticPath& path, BoundsF box, float tolerance, float keep_curves_within) {
  Clamper clamper(box, tolerance, keep_curves_within);
  for (const PathSegment& s : analytic_path::path_segments(path)) clamper.segment(s);
  return clamper.take(path.fill_rule);
}

}  // namespace quon_raster::path_raster::path_clip
