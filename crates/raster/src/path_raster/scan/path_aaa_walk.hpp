#pragma once
// The row walk of the analytic fill: pairs left and right edges by the fill
// rule strip by strip (at most one pixel row high) and covers the trapezoid
// between each pair. Exposed for tests and for the fill entry.

#include <cstdint>

#include "path_raster/analytic_fixed.hpp"
#include "path_raster/analytic_path.hpp"
#include "path_raster/scan/aaa_coverage.hpp"
#include "path_raster/scan/dense_coverage.hpp"
#include "quon_raster/path_raster/path.hpp"

namespace quon_raster::path_raster::scan::path_aaa {

// Chooses the accumulator (tile, rows, or the fat-rectangle shortcut) for
// `path` within `fill_rect` and writes its coverage into `mask`.
void fill_coverage(const analytic_path::AnalyticPath& path, IntRect fill_rect, CoverageMask& mask);

// Walks the edges of `path` from row `start` to `stop` (pixel rows) inside
// `clip` (the fill rectangle), feeding `acc`. `contained`: the path's rounded
// bounds lie inside the clip; `tile`: `acc` is a Tile accumulator.
void walk_rows(const analytic_path::AnalyticPath& path, IntRect clip, CoverageAccumulator& acc,
               int32_t start, int32_t stop, bool contained, bool tile);

// The same walk over the whole fill rectangle of `sums`, adding each
// trapezoid's sides to its cells.
void walk_rows_dense(const analytic_path::AnalyticPath& path, DenseSums& sums);

// The path's bounds rounded outward (floor left/top, ceil right/bottom).
// Inline: every fill rounds its bounds, and for a small glyph the call cost
// more than the rounding.
inline IntRect rounded_out(const analytic_path::BoundsF& b) {
  using analytic_fixed::ceil_to_i32;
  using analytic_fixed::floor_to_i32;
  return IntRect{floor_to_i32(b.left), floor_to_i32(b.top), ceil_to_i32(b.right), ceil_to_i32(b.bottom)};
}

// Builds the analytic path of a rasteriser path, bringing it into the
// fixed-point range for `clip` when needed. False when the path has a
// non-finite coordinate (nothing to draw).
bool to_analytic_path(const Path& path, FillRule rule, IntRect clip, analytic_path::AnalyticPath& out);

}  // namespace quon_raster::path_raster::scan::path_aaa
