#pragma once
// The edge record of the analytic anti-aliased fill.
//
// An edge is one y-monotone piece of an outline (line, quadratic or cubic).
// At any time it exposes one straight line piece in Q16.16 whose top and
// bottom lie on quarter-pixel rows; a curve edge replaces its piece by the
// next one (forward differencing) once the row walk has passed its bottom.
// Edges live in one fill call's edge list and link to their neighbours by
// index. Nothing here reports errors: degenerate input gives `false`.

#include <cstdint>

#include "path_raster/analytic_fixed.hpp"

namespace quon_raster::path_raster::analytic_edge {

enum class EdgeKind : uint8_t { Line = 0, Quadratic = 1, Cubic = 2 };

inline constexpr uint32_t NO_EDGE = 0xFFFFFFFFu;

struct AnalyticEdge {
  uint32_t next = NO_EDGE;
  uint32_t prev = NO_EDGE;
  int32_t x = 0;          // x of the current piece at `y`
  int32_t slope = 0;      // dx/dy of the current piece
  int32_t top_x = 0;      // x at `top_y`
  int32_t y = 0;          // y at which `x` is valid
  int32_t top_y = 0;
  int32_t bottom_y = 0;
  int32_t inv_slope = 0;  // dy/dx for triangle areas; MAX when vertical or flat
  int32_t q_x = 0, q_y = 0;
  int32_t q_dx = 0, q_dy = 0;    // pre-scaled by 2^step_shift
  int32_t q_ddx = 0, q_ddy = 0;
  int32_t q_end_x = 0, q_end_y = 0;
  int32_t snap_x = 0, snap_y = 0;  // start of the current piece
  int32_t c_x = 0, c_y = 0;
  int32_t c_dx = 0, c_dy = 0, c_ddx = 0, c_ddy = 0, c_dddx = 0, c_dddy = 0;
  int32_t c_end_x = 0, c_end_y = 0;
  int8_t steps = 0;        // quadratic: steps left; cubic: minus the steps left; line: 0
  uint8_t step_shift = 0;  // quadratic: shift - 1; cubic: shift
  int8_t winding = 1;      // +1 downward in path order, -1 upward
  uint8_t cubic_shift = 0;
  EdgeKind kind = EdgeKind::Line;
};

// Line edge from pixel coordinates; false when its snapped height is zero.
bool edge_from_line(AnalyticEdge& e, float x0, float y0, float x1, float y1);

// Curve edges from y-monotone control points (pixel coordinates, x/y pairs);
// they produce their first line piece, false when none of non-zero height exists.
bool edge_from_quadratic(AnalyticEdge& e, const float (&pts)[6]);
bool edge_from_cubic(AnalyticEdge& e, const float (&pts)[8]);

// Replace the line piece by the next one; false when the curve ended
// without a further piece of non-zero height.
bool step_quadratic(AnalyticEdge& e);
bool step_cubic(AnalyticEdge& e);

// Re-initialise the line piece between two Q16.16 points with a given slope.
bool retarget_line(AnalyticEdge& e, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t slope);

// Move `x` to row `target` (Q16.16).
void advance_to(AnalyticEdge& e, int32_t target);

// Move down by a strip of 1, 1/2 or 1/4 pixel (shift 0, 1, 2).
inline void advance_part(AnalyticEdge& e, int32_t target, int shift) {
  e.y = target;
  e.x = analytic_fixed::wadd(e.x, analytic_fixed::sar(e.slope, shift));
}

}  // namespace quon_raster::path_raster::analytic_edge
