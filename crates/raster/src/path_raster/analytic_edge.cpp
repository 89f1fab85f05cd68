/*
 * Turns lines, quadratics and cubics into edges that run downwards, with x, slope and inverse
 * slope in fixed point. A curve becomes a chain of straight pieces held one at a time in the same
 * AnalyticEdge: its edge_from function sets up forward differences and loads the first piece, and
 * each later step call loads the next through retarget_line. The steps field tells whether pieces
 * remain, counting down to 0 for quadratics and up to 0 for cubics. Within a piece, advance_to
 * moves x to a new y.
 */
#include "path_raster/analytic_edge.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

namespace quon_raster::path_raster::analytic_edge {

using namespace analytic_fixed;

namespace {

// Magnitude estimate of a 2D vector: max + min/2.
int32_t approx_distance(int32_t dx, int32_t dy) {
  // The vector (30, 40) gives 40 + 15 = 55, against a true length of 50.
  const int32_t ax = wabs(dx);
  const int32_t ay = wabs(dy);
  return ay < ax ? wadd(ax, sar(ay, 1)) : wadd(ay, sar(ax, 1));
}

// (32 - leading zeros of d) >> 1, 0 for d = 0.
int half_bit_length(int32_t d) {
  const auto u = static_cast<uint32_t>(d);
  // Roughly the base-2 logarithm of the square root of d: 8 has four bits and gives 2.
  return (32 - std::countl_zero(u)) >> 1;
}

int32_t line_inv_slope_from_ratio(int32_t num, int32_t den) {
  return wabs(ratio_q16(num, den));
}

}  // namespace

// Returns false, with only the winding set, when both ends land on the same y after snapping.
// Winding is 1 for a line given downwards and -1 for one that had to be swapped.
bool edge_from_line(AnalyticEdge& e, float x0, float y0, float x1, float y1) {
  auto conv = [](float v) {
    const float scaled = (v * 4.0f) * 64.0f;
    return scaled_to_fixed(sat_f32_to_i32(scaled));
  };
  int32_t fx0 = conv(x0);
  int32_t fy0 = snap_quarter(conv(y0));
  int32_t fx1 = conv(x1);
  int32_t fy1 = snap_quarter(conv(y1));
  int8_t winding = 1;
  if (fy1 < fy0) {
    std::swap(fx0, fx1);
    std::swap(fy0, fy1);
    winding = -1;
  }
  e.winding = winding;
  if (fy0 == fy1) return false;

  const int32_t dx = wsub(fx1, fx0);
  const int32_t dy6 = sar(wsub(fy1, fy0), 10);
  // Slope is x travelled per unit of y. A line going 1 pixel across and 2 down has slope 0.5 and
  // inverse slope 2.0; the inverse carries no sign, and FIXED_MAX stands for a vertical edge.
  e.slope = ratio_q16(sar(dx, 10), dy6);
  e.x = e.top_x = fx0;
  e.y = e.top_y = fy0;
  e.bottom_y = fy1;
  if (sar(dx, 10) == 0 || e.slope == 0) {
    e.inv_slope = FIXED_MAX;
  } else {
    // Full Q16.16 magnitude; MIN's magnitude does not fit and takes the division.
    const int64_t m = std::llabs(static_cast<int64_t>(e.slope));
    e.inv_slope = m <= 1023 ? recip(static_cast<int32_t>(m))
                            : line_inv_slope_from_ratio(dy6, sar(dx, 10));
  }
  e.kind = EdgeKind::Line;
  e.steps = 0;
  return true;
}

// Loads one curve piece into the edge. The winding is negated, not set, because it already holds
// the curve's direction. The caller's slope stays valid after a swap, since exchanging both ends
// leaves dx/dy unchanged. A height below 1/64 pixel gives false.
bool retarget_line(AnalyticEdge& e, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t slope) {
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    e.winding = static_cast<int8_t>(-e.winding);
  }
  const int32_t dy = sar(wsub(y1, y0), 10);
  if (dy == 0) return false;
  e.x = e.top_x = x0;
  e.slope = slope;
  e.y = e.top_y = y0;
  e.bottom_y = y1;
  const int32_t dx6 = sar(wsub(x1, x0), 10);
  if (slope == 0 || dx6 == 0) {
    e.inv_slope = FIXED_MAX;
  } else {
    // The piece's slope in Q26.6: [0, 1023] gives 0 and [-1023, -1] gives 1.
    const int32_t m = wabs(sar(slope, 10));
    // Slopes below 16 pixels per row take recip: 0.5 is m = 32, whereas 20.0 is m = 1280 and is
    // divided.
    e.inv_slope = (m >= 0 && m <= 1023) ? recip(m) : line_inv_slope_from_ratio(dy, dx6);
  }
  return true;
}

bool edge_from_quadratic(AnalyticEdge& e, const float (&pts)[6]) {
  int32_t x0 = to_scaled(pts[0]), y0 = to_scaled(pts[1]);
  const int32_t x1 = to_scaled(pts[2]), y1 = to_scaled(pts[3]);
  int32_t x2 = to_scaled(pts[4]), y2 = to_scaled(pts[5]);
  int8_t winding = 1;
  if (y2 < y0) {
    std::swap(x0, x2);
    std::swap(y0, y2);
    winding = -1;
  }
  e.winding = winding;
  if (sar(wadd(y0, 32), 6) == sar(wadd(y2, 32), 6)) return false;

  // (2 * p1 - p0 - p2) / 4 is how far the curve's midpoint lies from the chord's, which sets the
  // number of pieces. A distance of 256 gives d = 8, shift 2 and four pieces.
  const int32_t dx = sar(wsub(wsub(wmul(2, x1), x0), x2), 2);
  const int32_t dy = sar(wsub(wsub(wmul(2, y1), y0), y2), 2);
  const int32_t d = sar(wadd(approx_distance(dx, dy), 16), 5);
  int shift = half_bit_length(d);
  // The lower bound keeps shift - 1 from going negative below; the upper one caps the curve at 64
  // pieces, which still fits the int8_t steps.
  shift = std::clamp(shift, 1, 6);

  e.steps = static_cast<int8_t>(1 << shift);
  e.step_shift = static_cast<uint8_t>(shift - 1);

  auto coefficients = [shift](int32_t p0, int32_t p1, int32_t p2, int32_t& dv, int32_t& ddv) {
    const int32_t a = wshl(wadd(wsub(p0, wmul(2, p1)), p2), 9);
    const int32_t b = wshl(wsub(p1, p0), 10);
    // First and second forward differences, stored 2^(shift - 1) times too large to keep
    // precision; step_quadratic shifts that factor out through step_shift.
    dv = sar(wadd(b, sar(a, shift)), 2);
    ddv = sar(sar(a, shift - 1), 2);
  };
  coefficients(x0, x1, x2, e.q_dx, e.q_ddx);
  coefficients(y0, y1, y2, e.q_dy, e.q_ddy);
  e.q_x = scaled_to_fixed(x0);
  e.q_y = snap_quarter(scaled_to_fixed(y0));
  e.q_end_x = scaled_to_fixed(x2);
  e.q_end_y = snap_quarter(scaled_to_fixed(y2));
  e.snap_x = e.q_x;
  e.snap_y = e.q_y;
  e.kind = EdgeKind::Quadratic;
  return step_quadratic(e);
}

// Loads the next piece that has some height and returns false once none is left. The start (sx,
// sy) stays fixed during the loop, so a piece too flat to use is merged into the one after it.
bool step_quadratic(AnalyticEdge& e) {
  const int32_t sx = e.snap_x;
  const int32_t sy = e.snap_y;
  bool success = false;
  int32_t end_x = sx;
  int32_t end_y = sy;
  auto piece_slope = [&](int32_t nx, int32_t ey) {
    const int32_t dy6 = sar(wsub(ey, sy), 10);
    return dy6 != 0 ? ratio_q16(sar(wsub(nx, sx), 10), dy6) : FIXED_MAX;
  };
  do {
    e.steps = static_cast<int8_t>(e.steps - 1);
    int32_t nx, ny, slope;
    if (e.steps > 0) {
      const int shift = e.step_shift;
      nx = wadd(e.q_x, sar(e.q_dx, shift));
      ny = wadd(e.q_y, sar(e.q_dy, shift));
      const int32_t rise = wabs(sar(e.q_dy, shift));
      const int64_t run64 = std::llabs(static_cast<int64_t>(e.q_dx));
      const int64_t rise64 = std::llabs(static_cast<int64_t>(e.q_dy));
      if (rise >= 0x20000 && run64 < 64 * rise64) {
        // Steep piece rising two pixels or more: end it on a whole pixel row.
        const int32_t dy6 = sar(wsub(ny, sy), 10);
        slope = dy6 != 0 ? ratio_q16(sar(wsub(nx, sx), 10), dy6) : FIXED_MAX;
        end_y = std::min(e.q_end_y, fixed_floor(wadd(ny, 0x8000)));
        // Slides x back along the slope to match the rounded y: a piece ending at (10, 5.25) with
        // slope 2.0 ends at (9.5, 5) instead.
        end_x = wsub(nx, low32((static_cast<int64_t>(slope) * wsub(ny, end_y)) >> 16));
      } else {
        end_y = std::min(e.q_end_y, snap_quarter(ny));
        end_x = nx;
        slope = piece_slope(nx, end_y);
      }
      e.q_dx = wadd(e.q_dx, e.q_ddx);
      e.q_dy = wadd(e.q_dy, e.q_ddy);
    } else {
      nx = end_x = e.q_end_x;
      ny = end_y = e.q_end_y;
      slope = piece_slope(nx, end_y);
    }
    if (slope != FIXED_MAX) success = retarget_line(e, sx, sy, end_x, end_y, slope);
    // The unsnapped point is kept for the next difference step, so rounding of piece ends does not
    // build up along the curve.
    e.q_x = nx;
    e.q_y = ny;
  } while (e.steps > 0 && !success);
  e.snap_x = end_x;
  e.snap_y = end_y;
  return success;
}

bool edge_from_cubic(AnalyticEdge& e, const float (&pts)[8]) {
  int32_t x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = to_scaled(pts[2 * i]);
    y[i] = to_scaled(pts[2 * i + 1]);
  }
  int8_t winding = 1;
  if (y[3] < y[0]) {
    std::swap(x[0], x[3]);
    std::swap(x[1], x[2]);
    std::swap(y[0], y[3]);
    std::swap(y[1], y[2]);
    winding = -1;
  }
  e.winding = winding;
  if (sar(wadd(y[0], 32), 6) == sar(wadd(y[3], 32), 6)) return false;

  auto deviation = [](const int32_t (&v)[4]) {
    // 19/512 approximates 1/27. The two values measure how far the curve at t = 1/3 and t = 2/3
    // lies from its first and second control points.
    const int32_t e1 = sar(wmul(wadd(wadd(wsub(wmul(8, v[0]), wmul(15, v[1])), wmul(6, v[2])), v[3]), 19), 9);
    const int32_t e2 = sar(wmul(wadd(wsub(wadd(v[0], wmul(6, v[1])), wmul(15, v[2])), wmul(8, v[3])), 19), 9);
    return std::max(wabs(e1), wabs(e2));
  };
  const int32_t dist = approx_distance(deviation(x), deviation(y));
  const int32_t d = sar(wadd(dist, 16), 5);
  const int shift = std::min(half_bit_length(d), 5) + 1;

  e.steps = static_cast<int8_t>(-(1 << shift));
  e.step_shift = static_cast<uint8_t>(shift);
  int up;
  // From 1008 on, d is at least 32 and shift at least 4, so shift - 4 cannot go negative. In both
  // branches, up - cubic_shift equals 10 - shift, which gives the steps the same scale.
  if (dist < 1008) {
    e.cubic_shift = 0;
    up = 10 - shift;
  } else {
    e.cubic_shift = static_cast<uint8_t>(shift - 4);
    up = 6;
  }

  auto coefficients = [shift, up](const int32_t (&v)[4], int32_t& dv, int32_t& ddv, int32_t& dddv) {
    const int32_t b = wshl(wmul(3, wsub(v[1], v[0])), up);
    const int32_t c = wshl(wmul(3, wadd(wsub(v[0], wmul(2, v[1])), v[2])), up);
    const int32_t dd = wshl(wsub(wadd(v[3], wmul(3, wsub(v[1], v[2]))), v[0]), up);
    dv = sar(wadd(wadd(b, sar(c, shift)), sar(dd, 2 * shift)), 2);
    const int32_t d3 = sar(wmul(3, dd), shift - 1);
    ddv = sar(wadd(wmul(2, c), d3), 2);
    dddv = sar(d3, 2);
  };
  coefficients(x, e.c_dx, e.c_ddx, e.c_dddx);
  coefficients(y, e.c_dy, e.c_ddy, e.c_dddy);
  e.c_x = scaled_to_fixed(x[0]);
  e.c_y = snap_quarter(scaled_to_fixed(y[0]));
  e.c_end_x = scaled_to_fixed(x[3]);
  e.c_end_y = snap_quarter(scaled_to_fixed(y[3]));
  e.snap_y = e.c_y;
  e.kind = EdgeKind::Cubic;
  return step_cubic(e);
}

bool step_cubic(AnalyticEdge& e) {
  bool success = false;
  do {
    e.steps = static_cast<int8_t>(e.steps + 1);
    int32_t nx, ny;
    if (e.steps < 0) {
      nx = wadd(e.c_x, sar(e.c_dx, e.cubic_shift));
      ny = wadd(e.c_y, sar(e.c_dy, e.cubic_shift));
      // Order matters: the position has used the old first difference, which now takes the old
      // second difference before that one grows.
      e.c_dx = wadd(e.c_dx, sar(e.c_ddx, e.step_shift));
      e.c_dy = wadd(e.c_dy, sar(e.c_ddy, e.step_shift));
      e.c_ddx = wadd(e.c_ddx, e.c_dddx);
      e.c_ddy = wadd(e.c_ddy, e.c_dddy);
    } else {
      nx = e.c_end_x;
      ny = e.c_end_y;
    }
    ny = std::max(ny, e.c_y);  // y never goes back up
    int32_t end_y = snap_quarter(ny);
    // Snapping can pass the curve's end; the piece is then cut there and steps set to 0, making it
    // the last.
    if (e.c_end_y < end_y) {
      end_y = e.c_end_y;
      e.steps = 0;
    }
    const int32_t dy6 = sar(wsub(end_y, e.snap_y), 10);
    const int32_t slope = dy6 == 0 ? FIXED_MAX : wide_ratio(sar(wsub(nx, e.c_x), 10), dy6);
    // A piece without height needs no test here, as retarget_line rejects it. Unlike in
    // step_quadratic, the next piece then starts from the new x.
    success = retarget_line(e, e.c_x, e.snap_y, nx, end_y, slope);
    e.c_x = nx;
    e.c_y = ny;
    e.snap_y = end_y;
  } while (e.steps < 0 && !success);
  return success;
}

void advance_to(AnalyticEdge& e, int32_t target) {
  if (target == wadd(e.y, FIXED_ONE)) {
    e.x = wadd(e.x, e.slope);
  } else if (target != e.y) {
    // Other distances are measured from the top of the piece, so earlier rounding is not carried
    // along. With top (3, 2), slope 0.5 and target 4.5, x is 4.25. The product needs 64 bits
    // before the shift.
    const int64_t prod = static_cast<int64_t>(e.slope) * static_cast<int64_t>(wsub(target, e.top_y));
    e.x = wadd(e.top_x, low32(prod >> 16));
  }
  e.y = target;
}

}  // namespace quon_raster::path_raster::analytic_edge
