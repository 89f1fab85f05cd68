#include "quon_raster/path_raster/scan/path_aaa.hpp"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <memory>
#include <vector>

#include "path_raster/analytic_fixed.hpp"
#include "path_raster/path_clip.hpp"
#include "path_raster/scan/dense_coverage.hpp"
#include "path_raster/scan/path_aaa_walk.hpp"

namespace quon_raster::path_raster::scan::path_aaa {

using analytic_edge::AnalyticEdge;
using analytic_edge::NO_EDGE;
using analytic_path::AnalyticPath;
using analytic_path::BoundsF;
using analytic_path::EdgeList;
using namespace analytic_fixed;

namespace {

// Coordinates the converters take unchanged: scaled coordinates must stay
// below 2^21 (8192 pixels) so the shift into Q16.16 does not wrap.
constexpr float SAFE_COORD = 8191.0f;
// Curves spanning more than this many pixels can overflow the forward
// difference set-up even within range; such paths are flattened first.
constexpr float SAFE_CURVE_SPAN = 2048.0f;
// Flattening tolerance for paths that had to be brought into range.
constexpr float FLATTEN_TOLERANCE = 1.0f / 32.0f;

constexpr uint8_t VERB_CODES[5] = {0, 1, 2, 4, 5};

bool has_curve(const AnalyticPath& p) {
  return std::any_of(p.verbs.begin(), p.verbs.end(), [](uint8_t v) {
    return v == analytic_path::VERB_QUAD || v == analytic_path::VERB_CUBIC;
  });
}

void unlink(std::vector<AnalyticEdge>& edges, uint32_t e) {
  const uint32_t p = edges[e].prev;
  const uint32_t n = edges[e].next;
  edges[p].next = n;
  edges[n].prev = p;
}

void insert_after(std::vector<AnalyticEdge>& edges, uint32_t e, uint32_t after) {
  const uint32_t n = edges[after].next;
  edges[e].prev = after;
  edges[e].next = n;
  edges[after].next = e;
  edges[n].prev = e;
}

void relink_after(std::vector<AnalyticEdge>& edges, uint32_t e, uint32_t after) {
  if (edges[after].next == e || after == e) return;
  unlink(edges, e);
  insert_after(edges, e, after);
}

// Whether two edges will have swapped order one pixel row further down.
bool will_cross(const AnalyticEdge& left, const AnalyticEdge& right) {
  return sat_add(left.x, left.slope) > sat_add(right.x, right.slope);
}

int64_t x_minus_abs_slope(const AnalyticEdge& e) {
  const int64_t s = e.slope;
  return static_cast<int64_t>(e.x) - (s < 0 ? -s : s);
}

}  // namespace

bool to_analytic_path(const Path& path, FillRule rule, IntRect clip, AnalyticPath& out) {
  // The bounds carry any NaN or infinity of the points.
  const Rect b = path.bounds();
  if (!std::isfinite(b.left) || !std::isfinite(b.top) || !std::isfinite(b.right) || !std::isfinite(b.bottom)) {
    return false;
  }
  const auto verbs = path.verbs();
  out.verbs.resize(verbs.size());
  for (size_t i = 0; i < verbs.size(); ++i) out.verbs[i] = VERB_CODES[static_cast<uint8_t>(verbs[i])];
  const auto points = path.points();
  out.points.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) out.points[i] = {points[i].x, points[i].y};
  out.bounds = BoundsF{b.left, b.top, b.right, b.bottom};
  out.fill_rule = static_cast<uint8_t>(rule);

  const bool in_range = b.left >= -SAFE_COORD && b.top >= -SAFE_COORD && b.right <= SAFE_COORD &&
                        b.bottom <= SAFE_COORD;
  const bool long_curves = (b.right - b.left > SAFE_CURVE_SPAN || b.bottom - b.top > SAFE_CURVE_SPAN) &&
                           has_curve(out);
  // The walk is exact only for paths inside its clip: at the left and right
  // sides it clamps edge positions but keeps each edge's own slope for the
  // partial pixels (misjudging the column next to a side an edge crosses),
  // and edges that end above the first row would still be counted, in list
  // order, in the first strip. Paths reaching past the clip are therefore
  // cut to it first: pieces beyond a side become vertical lines on that side,
  // pieces above or below become horizontal (no edge), and the coverage
  // inside stays the same.
  const bool outside_clip = b.left < static_cast<float>(clip.left) || b.right > static_cast<float>(clip.right) ||
                            b.top < static_cast<float>(clip.top) || b.bottom > static_cast<float>(clip.bottom);
  if (in_range && !long_curves && !outside_clip) return true;
  const BoundsF box{static_cast<float>(clip.left), static_cast<float>(clip.top), static_cast<float>(clip.right),
                    static_cast<float>(clip.bottom)};
  out = path_clip::clamp_to_box(out, box, FLATTEN_TOLERANCE, SAFE_CURVE_SPAN);
  return true;
}

namespace {

// Whether `edge` will have crossed the active edge before it one row
// further down (the head sentinel has no edge before it and never counts).
// Declared inline: it runs once per active edge and strip, and GCC 12 at -O2
// otherwise keeps it out of line.
inline bool crosses_previous(const std::vector<AnalyticEdge>& edges, const AnalyticEdge& edge) {
  const uint32_t p = edge.prev;
  return p != NO_EDGE && edges[p].prev != NO_EDGE && will_cross(edges[p], edge);
}

// What stays fixed through the walk. The positions that move from strip to
// strip (y, the next stop, the first edge not yet active) are the caller's
// locals, so they stay in registers.
struct RowWalk {
  std::vector<AnalyticEdge>& edges;
  uint32_t head;
  uint32_t tail;
  int32_t left_bound;
  int32_t right_bound;
  int32_t winding_mask;
  bool check_crossings;
  StripContext& strip;  // the cover calls' target, with the strip's row and height
};

// One strip [y, next_y): a row, half a row or a quarter (`shift` 0, 1 or 2),
// the heights an edge advances by its slope shifted right; `full_raw` is the
// strip's height in coverage units (255 for a row).
struct StripSpan {
  int32_t next_y;
  int shift;
  int64_t full_raw;
};

// Advances the edges that start by row `y` to it; returns the first stop
// below it.
int32_t enter_first_row(const RowWalk& w, int32_t y) {
  std::vector<AnalyticEdge>& edges = w.edges;
  int32_t next_stop = FIXED_MAX;
  uint32_t e = edges[w.head].next;
  while (e != w.tail && edges[e].top_y <= y) {
    analytic_edge::advance_to(edges[e], y);
    if (edges[e].bottom_y > y) next_stop = std::min(next_stop, edges[e].bottom_y);
    e = edges[e].next;
  }
  return std::min(next_stop, edges[e].top_y);
}

// The strip from y to `next_y` (the next stop or row boundary, below y).
StripSpan strip_span(int32_t y, int32_t next_y) {
  StripSpan s{next_y, 0, 0};
  const int32_t dy = wsub(s.next_y, y);
  if (dy & 0x4000) {
    s.next_y = wadd(y, 0x4000);
    s.shift = 2;
  } else if (dy & 0x8000) {
    s.shift = 1;
  }
  s.full_raw = (static_cast<int64_t>(wsub(s.next_y, y)) * 255 + 0x8000) >> 16;
  return s;
}

// Pairs the active edges by the fill rule, covers the strip [y, s.next_y)
// between each pair and advances every edge to the strip's bottom (a curve
// onto its next piece, an ended edge out of the list). Sets the next stop;
// returns the first edge below the active ones.
uint32_t cover_strip(const RowWalk& w, int32_t y, const StripSpan& s, int32_t& next_stop) {
  std::vector<AnalyticEdge>& edges = w.edges;
  const int32_t next_y = s.next_y;
  const int32_t left_bound = w.left_bound;
  const int32_t right_bound = w.right_bound;
  StripContext& strip = w.strip;
  strip.y = sar(y, 16);
  strip.top = y;
  strip.bottom = next_y;
  strip.full = static_cast<uint8_t>(std::clamp<int64_t>(s.full_raw, 0, 255));
  next_stop = FIXED_MAX;
  int32_t winding = 0;
  bool in_interval = false;
  uint32_t left_edge = w.head;
  int32_t left_x = left_bound;
  int32_t left_dl = 0;
  int32_t prev_right = sar(left_bound, 16);
  int32_t prev_x = edges[w.head].x;

  uint32_t e = edges[w.head].next;
  while (e != w.tail && edges[e].top_y <= y) {
    AnalyticEdge& edge = edges[e];
    const uint32_t following = edge.next;
    winding = wadd(winding, edge.winding);
    const bool in = (winding & w.winding_mask) != 0;
    if (in && !in_interval) {
      left_x = std::max(edge.x, left_bound);
      left_dl = edge.inv_slope;
      left_edge = e;
      analytic_edge::advance_part(edge, next_y, s.shift);
    } else if (in_interval && !in) {
      const int32_t rite = std::min(edge.x, right_bound);
      analytic_edge::advance_part(edge, next_y, s.shift);
      const int32_t next_left = std::max(edges[left_edge].x, left_bound);
      const int32_t next_rite = std::min(edge.x, right_bound);
      bool crowded = false;
      if (s.full_raw >= 255) {
        crowded = prev_right > sar(left_x, 16) || prev_right > sar(edges[left_edge].x, 16);
        if (!crowded && following != NO_EDGE) {
          const AnalyticEdge& n = edges[following];
          crowded = n.top_y < next_y && static_cast<int64_t>(sat_add(edge.x, FIXED_ONE)) >= x_minus_abs_slope(n);
        }
      }
      strip.crowded = crowded;
      cover_trapezoid_row(strip, left_x, rite, next_left, next_rite, left_dl, edge.inv_slope);
      prev_right = fixed_ceil_to_int(std::max(rite, edge.x));
    } else {
      analytic_edge::advance_part(edge, next_y, s.shift);
    }
    in_interval = in;

    // A curve whose piece ends within the strip moves on to its next piece.
    while (edge.bottom_y <= next_y && edge.steps != 0) {
      bool stepped;
      if (edge.steps > 0) {
        edge.snap_x = edge.x;
        edge.snap_y = edge.y;
        stepped = analytic_edge::step_quadratic(edge);
      } else {
        edge.c_x = edge.x;
        edge.snap_y = edge.y;
        stepped = analytic_edge::step_cubic(edge);
      }
      if (!stepped) break;
    }

    if (edge.bottom_y <= next_y) {
      unlink(edges, e);
    } else {
      next_stop = std::min(next_stop, edge.bottom_y);
      if (edge.x < prev_x) {
        // Keep the active list sorted by x: move the edge back.
        uint32_t p = edge.prev;
        while (edges[p].prev != NO_EDGE && edges[p].x > edge.x) p = edges[p].prev;
        relink_after(edges, e, p);
      } else {
        prev_x = edge.x;
      }
      if (w.check_crossings && crosses_previous(edges, edge)) next_stop = wadd(next_y, 0x4000);
    }
    e = following;
  }

  if (in_interval) {
    // Close the open interval at the right bound.
    const AnalyticEdge& le = edges[left_edge];
    bool crowded = false;
    if (s.full_raw >= 255 && le.prev != NO_EDGE && le.top_y < next_y) {
      crowded = static_cast<int64_t>(sat_add(edges[le.prev].x, FIXED_ONE)) >= x_minus_abs_slope(le);
    }
    strip.crowded = crowded;
    cover_trapezoid_row(strip, left_x, right_bound, std::max(le.x, left_bound), right_bound, left_dl, 0);
  }
  return e;
}

// Admits the edges from `e` on that start at y and already sit in x order
// after the active ones.
void admit_in_order(const RowWalk& w, uint32_t e, int32_t y, int32_t& next_stop) {
  const std::vector<AnalyticEdge>& edges = w.edges;
  uint32_t n = e;
  while (n != w.tail && edges[n].top_y <= y) {
    if (crosses_previous(edges, edges[n])) next_stop = wadd(y, 0x4000);
    if (edges[n].bottom_y > y) next_stop = std::min(next_stop, edges[n].bottom_y);
    n = edges[n].next;
  }
  next_stop = std::min(next_stop, edges[n].top_y);
}

// Admits the edges from `e` on that start at y left of active ones: each
// moves to its place by x, searched from where the one before it went.
void admit_out_of_order(const RowWalk& w, uint32_t e, int32_t y, int32_t& next_stop) {
  std::vector<AnalyticEdge>& edges = w.edges;
  uint32_t start_edge = edges[e].prev;
  while (edges[start_edge].prev != NO_EDGE && edges[start_edge].x > edges[e].x) {
    start_edge = edges[start_edge].prev;
  }
  uint32_t n = e;
  while (n != w.tail && edges[n].top_y <= y) {
    const uint32_t following = edges[n].next;
    for (;;) {
      const uint32_t sn = edges[start_edge].next;
      if (sn == n || sn == NO_EDGE || edges[sn].x >= edges[n].x) break;
      start_edge = sn;
    }
    if (edges[start_edge].next != n) relink_after(edges, n, start_edge);
    if (crosses_previous(edges, edges[n])) next_stop = wadd(y, 0x4000);
    const uint32_t s = edges[n].next;
    if (s != NO_EDGE && edges[s].next != NO_EDGE && will_cross(edges[n], edges[s])) next_stop = wadd(y, 0x4000);
    if (edges[n].bottom_y > y) next_stop = std::min(next_stop, edges[n].bottom_y);
    start_edge = n;
    n = following;
  }
  next_stop = std::min(next_stop, edges[n].top_y);
}

// Makes the edges from `e` on that start at y active, lowering the next
// stop to where they end or cross and to where the next edge starts.
void admit_edges(const RowWalk& w, uint32_t e, int32_t y, int32_t& next_stop) {
  const std::vector<AnalyticEdge>& edges = w.edges;
  if (edges[e].top_y > y) {
    next_stop = std::min(next_stop, edges[e].top_y);
  } else if (edges[edges[e].prev].x <= edges[e].x) {
    admit_in_order(w, e, y, next_stop);
  } else {
    admit_out_of_order(w, e, y, next_stop);
  }
}

// Covers `path` with the fat-rectangle shortcut when it is an axis-aligned
// rectangle at least three columns wide; false (nothing written) otherwise.
bool is_axis_rect(const AnalyticPath& path) {
  const auto& pts = path.points;
  if (has_curve(path) || pts.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % 4];
    if (a.x != b.x && a.y != b.y) return false;
  }
  return true;
}

bool cover_if_fat_rect(const AnalyticPath& path, IntRect fill_rect, CoverageMask& mask) {
  if (!is_axis_rect(path)) return false;
  const auto& pts = path.points;
  float l = pts[0].x, t = pts[0].y, r = pts[0].x, b = pts[0].y;
  for (const auto& p : pts) {
    l = std::min(l, p.x);
    t = std::min(t, p.y);
    r = std::max(r, p.x);
    b = std::max(b, p.y);
  }
  l = std::max(l, static_cast<float>(fill_rect.left));
  t = std::max(t, static_cast<float>(fill_rect.top));
  r = std::min(r, static_cast<float>(fill_rect.right));
  b = std::min(b, static_cast<float>(fill_rect.bottom));
  if (!(l < r) || !(t < b)) return true;
  if (static_cast<int64_t>(ceil_to_i32(r)) - floor_to_i32(l) <= 2) return false;
  cover_fat_rect(mask, l, t, r, b);
  return true;
}

// A fill's buffers, kept from fill to fill on a thread.
struct FillScratch {
  AnalyticPath path;
  CoverageMask mask;
  DenseScratch dense;
  std::vector<uint8_t> covered;  // per mask row, whether it has coverage (dense fills)
};

// Whether any of `width` bytes is non-zero.
bool any_coverage(const uint8_t* px, int32_t width) {
  uint64_t any = 0;
  int32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    uint64_t w;
    std::memcpy(&w, px + i, 8);
    any |= w;
  }
  for (; i < width; ++i) any |= px[i];
  return any != 0;
}

// Marks the thread's scratch as in use for one fill.
class ScratchClaim {
 public:
  explicit ScratchClaim(bool* busy) : busy_(busy) {
    if (busy_ != nullptr) *busy_ = true;
  }
  ~ScratchClaim() {
    if (busy_ != nullptr) *busy_ = false;
  }
  ScratchClaim(const ScratchClaim&) = delete;
  ScratchClaim& operator=(const ScratchClaim&) = delete;

 private:
  bool* busy_;
};

// Whether the fill takes the one-row accumulator (which snaps rounding
// residue) rather than the tile: wide or large bounds.
bool uses_row_accumulator(const IntRect& bounds) {
  const int64_t width = static_cast<int64_t>(bounds.right) - bounds.left;
  const int64_t height = static_cast<int64_t>(bounds.bottom) - bounds.top;
  return width > 32 || ((width + 3) & ~int64_t{3}) * height > 1024;
}

}  // namespace

namespace {

void walk_strips(const AnalyticPath& path, IntRect clip, StripContext& strip, int32_t start, int32_t stop,
                 bool contained) {
  const bool tile = strip.tile;
  EdgeList list = analytic_path::build_edge_list(path);
  analytic_path::link_edges(list);
  if (list.empty()) return;

  if (!contained) {
    start = std::max(start, clip.top);
    stop = std::min(stop, clip.bottom);
  }
  int32_t left_bound = wshl(clip.left, 16);
  int32_t right_bound = wshl(clip.right, 16);
  if (tile) {
    left_bound = std::max(left_bound, wshl(floor_to_i32(path.bounds.left), 16));
    right_bound = std::min(right_bound, wshl(ceil_to_i32(path.bounds.right), 16));
  }
  const int64_t span_rows = std::max<int64_t>(0, 2 * (static_cast<int64_t>(stop) - start));
  const int32_t winding_mask = (static_cast<int32_t>(path.fill_rule) - 1) | 1;
  const bool check_crossings = static_cast<int64_t>(path.points.size()) <= span_rows;
  const RowWalk w{list.edges, list.head, list.tail, left_bound, right_bound, winding_mask, check_crossings, strip};
  std::vector<AnalyticEdge>& edges = list.edges;
  edges[w.head].x = edges[w.head].top_x = left_bound;
  edges[w.tail].x = edges[w.tail].top_x = right_bound;
  int32_t y = std::max(edges[edges[w.head].next].top_y, wshl(start, 16));
  int32_t next_stop = enter_first_row(w, y);
  const int32_t stop_y = wshl(stop, 16);
  for (;;) {
    const int32_t next_y = std::min<int32_t>(next_stop, wadd(fixed_floor(y), FIXED_ONE));
    if (next_y <= y) return;  // cannot happen with snapped edges; never loop in place
    const StripSpan s = strip_span(y, next_y);
    const uint32_t e = cover_strip(w, y, s, next_stop);
    y = s.next_y;
    if (y >= stop_y) return;
    admit_edges(w, e, y, next_stop);
  }
}

}  // namespace

void walk_rows(const AnalyticPath& path, IntRect clip, CoverageAccumulator& acc, int32_t start,
               int32_t stop, bool contained, bool tile) {
  StripContext strip;
  strip.acc = &acc;
  strip.tile = tile;
  walk_strips(path, clip, strip, start, stop, contained);
}

void walk_rows_dense(const AnalyticPath& path, DenseSums& sums) {
  const IntRect clip = sums.rect();
  const IntRect bounds = rounded_out(path.bounds);
  const bool contained = bounds.left >= clip.left && bounds.top >= clip.top && bounds.right <= clip.right &&
                         bounds.bottom <= clip.bottom;
  StripContext strip;
  strip.dense = &sums;
  walk_strips(path, clip, strip, bounds.top, bounds.bottom, contained);
}

void fill_coverage(const AnalyticPath& path, IntRect fill_rect, CoverageMask& mask) {
  const IntRect bounds = rounded_out(path.bounds);
  if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) return;
  const bool contained = bounds.left >= fill_rect.left && bounds.top >= fill_rect.top &&
                         bounds.right <= fill_rect.right && bounds.bottom <= fill_rect.bottom;
  if (uses_row_accumulator(bounds)) {
    CoverageAccumulator acc(AccumulatorMode::Rows, mask, bounds, fill_rect);
    walk_rows(path, fill_rect, acc, bounds.top, bounds.bottom, contained, false);
    acc.finish();
    return;
  }

  if (cover_if_fat_rect(path, fill_rect, mask)) return;

  CoverageAccumulator acc(AccumulatorMode::Tile, mask, bounds, fill_rect);
  walk_rows(path, fill_rect, acc, bounds.top, bounds.bottom, contained, true);
  acc.finish();
}

void fill_path_analytic(const Path& path, FillRule rule, const IRect& clip, Blitter& blitter) {
  // The converters represent at most +-8192 pixels and the mask is at most
  // 8191 x 8191 pixels; the clip is cut to both.
  constexpr int64_t LIMIT = 8191;
  const int64_t cl = std::max<int64_t>(clip.x, -LIMIT);
  const int64_t ct = std::max<int64_t>(clip.y, -LIMIT);
  const int64_t cr = std::min({static_cast<int64_t>(clip.x) + std::max(0, clip.width), LIMIT, cl + LIMIT});
  const int64_t cb = std::min({static_cast<int64_t>(clip.y) + std::max(0, clip.height), LIMIT, ct + LIMIT});
  if (cl >= cr || ct >= cb) return;
  const IntRect safe_clip{static_cast<int32_t>(cl), static_cast<int32_t>(ct), static_cast<int32_t>(cr),
                          static_cast<int32_t>(cb)};

  // One fill at a time uses the thread's buffers; a fill started from a
  // blitter callback gets buffers of its own.
  thread_local FillScratch shared;
  thread_local bool shared_busy = false;
  const bool nested = shared_busy;
  // On the heap, not in an optional: an empty optional of the scratch is
  // 168 bytes that every fill zeroed with rep stos, about 10 ns of a 16 px
  // glyph's 450.
  std::unique_ptr<FillScratch> own;
  if (nested) own = std::make_unique<FillScratch>();
  FillScratch& scratch = nested ? *own : shared;
  const ScratchClaim claim(nested ? nullptr : &shared_busy);

  // A path inside the clip with no long curve is summed as it is; others
  // (and four-point paths, which may be fat rectangles) are rewritten first.
  const Rect pb = path.bounds();
  if (!std::isfinite(pb.left) || !std::isfinite(pb.top) || !std::isfinite(pb.right) || !std::isfinite(pb.bottom)) {
    return;
  }
  const bool inside = pb.left >= static_cast<float>(safe_clip.left) && pb.right <= static_cast<float>(safe_clip.right) &&
                      pb.top >= static_cast<float>(safe_clip.top) && pb.bottom <= static_cast<float>(safe_clip.bottom);
  const bool long_curves = (pb.right - pb.left > SAFE_CURVE_SPAN || pb.bottom - pb.top > SAFE_CURVE_SPAN) &&
                           std::any_of(path.verbs().begin(), path.verbs().end(), [](PathVerb v) {
                             return v == PathVerb::Quad || v == PathVerb::Cubic;
                           });
  const bool as_is = inside && !long_curves && path.points().size() != 4;
  AnalyticPath& apath = scratch.path;
  if (!as_is && !to_analytic_path(path, rule, safe_clip, apath)) return;

  const IntRect b = rounded_out(as_is ? BoundsF{pb.left, pb.top, pb.right, pb.bottom} : apath.bounds);
  const IntRect fill_rect{std::max(b.left, safe_clip.left), std::max(b.top, safe_clip.top),
                          std::min(b.right, safe_clip.right), std::min(b.bottom, safe_clip.bottom)};
  if (fill_rect.left >= fill_rect.right || fill_rect.top >= fill_rect.bottom) return;

  const int32_t width = fill_rect.right - fill_rect.left;
  const int32_t height = fill_rect.bottom - fill_rect.top;
  CoverageMask& mask = scratch.mask;
  mask.left = fill_rect.left;
  mask.top = fill_rect.top;
  mask.width = width;
  mask.height = height;
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The dense sums cover every path but a fat rectangle, unless overlapping
  // contours or the path's size rule them out; the row walk does the rest.
  bool filled = false;
  if (!as_is && !uses_row_accumulator(b) && is_axis_rect(apath)) {
    mask.pixels.assign(area, 0);
    filled = cover_if_fat_rect(apath, fill_rect, mask);
  }
  // Rows with coverage, when the dense sums flagged them.
  const uint8_t* covered = nullptr;
  if (!filled) {
    // Every byte of the area is written; the buffers only ever grow.
    if (mask.pixels.size() < area) mask.pixels.resize(area);
    if (scratch.covered.size() < static_cast<size_t>(height)) scratch.covered.resize(static_cast<size_t>(height));
    covered = scratch.covered.data();
    filled = as_is ? dense_fill(path, fill_rect, uses_row_accumulator(b), scratch.dense, mask.pixels.data(),
                                scratch.covered.data())
                   : dense_fill(apath, fill_rect, uses_row_accumulator(b), scratch.dense, mask.pixels.data(),
                                scratch.covered.data());
  }
  // The walk takes the rewritten form (a plain copy for a path inside).
  if (!filled && as_is && !to_analytic_path(path, rule, safe_clip, apath)) return;
  if (!filled) {
    // Overlapping contours: the walk pairs edges by the fill rule, and its
    // trapezoids, disjoint, add up in the same cells.
    DenseSums sums(scratch.dense, fill_rect);
    if (sums.ready()) {
      walk_rows_dense(apath, sums);
      int32_t lo = 0, hi = 0;
      sums.resolve(uses_row_accumulator(b), mask.pixels.data(), lo, hi, true, scratch.covered.data());
    } else {
      mask.pixels.assign(area, 0);
      fill_coverage(apath, fill_rect, mask);
      covered = nullptr;
    }
  }

  if (covered != nullptr) {
    // One call for the fill's rows: a call per row took some 3 % of a 16 px
    // glyph's fill.
    blitter.blit_coverage_rows(fill_rect.left, fill_rect.top, width,
                               std::span<const uint8_t>(mask.pixels.data(), area),
                               std::span<const uint8_t>(covered, static_cast<size_t>(height)));
    return;
  }
  for (int32_t row = 0; row < height; ++row) {
    // Rows without coverage are skipped.
    const uint8_t* px = mask.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
    if (!any_coverage(px, width)) continue;
    blitter.blit_coverage_row(fill_rect.left, fill_rect.top + row,
                              std::span<const uint8_t>(px, static_cast<size_t>(width)));
  }
}

}  // namespace quon_raster::path_raster::scan::path_aaa
