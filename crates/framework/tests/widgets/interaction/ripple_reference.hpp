/*
 * Computes the alpha one pixel of the ripple should have, in double precision. alpha evaluates
 * distances at the pixel and its quad neighbours, turns the differences into an edge width, and
 * multiplies a soft rounded-rectangle mask by a soft disc. distances picks the corner radius and
 * one of two corner formulas; both return negative values inside the shape. Any change to the
 * shader's geometry has to be made here too, or the pixel tests stop agreeing.
 */
#pragma once
// The ripple fragment shader on the CPU, for the pixel tests: the same
// distances and masks per pixel centre, with the GPU's fine screen-space
// derivatives taken inside each 2 × 2 pixel quad.

#include <algorithm>
#include <array>
#include <cmath>

namespace vorla_framework::widgets::interaction::reference {

struct V2 {
  double x = 0, y = 0;
};

inline double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
inline double smoothstep(double a, double b, double x) {
  // Needs a and b to differ. The callers pass -w and w with w at least 0.0001, and x = 0 then
  // gives exactly 0.5, half coverage on the edge.
  const double t = clamp01((x - a) / (b - a));
  return t * t * (3.0 - 2.0 * t);
}

constexpr double ANCHOR = 0.86840694, TAIL_SPAN = 0.66025806, TAIL_END = 0.31182454, TAIL_B = 0.22008602;
constexpr double ARC_INSET = 0.07491139, ARC_SPAN = 0.39356319;
constexpr std::array<double, 4> ARC{0.41225282, 0.53665178, 0.15666132, 0.09921095};
constexpr double SQRT2 = 1.41421356, INV_SQRT2 = 0.70710678;

// Height and slope in units of the radius.
inline V2 profile(double e_n, V2 k, double s) {
  // The corner is symmetric apart from its tail lengths, so the work is done on the magnitude and
  // sigma puts the sign back on the slope.
  const double m = std::fabs(e_n);
  const double sigma = e_n >= 0 ? 1.0 : -1.0;
  V2 sm;
  if (m < ARC_SPAN) {
    const double q = m * m;
    // The second value is the derivative of the first; a change to the polynomial must be made in
    // both.
    sm = {ARC[0] + q * (ARC[1] + q * (ARC[2] + q * ARC[3])), sigma * m * (2 * ARC[1] + q * (4 * ARC[2] + 6 * q * ARC[3]))};
  } else {
    const double kappa = e_n >= 0 ? k.x : k.y;
    const double b = TAIL_B * kappa, c = TAIL_END;
    const double z = std::max(ANCHOR + kappa * TAIL_SPAN - SQRT2 * m, 0.0);
    // Solves c*t^3 - 3b*t^2 + 6b*t = z for t with three Newton steps. The start value is exact at
    // both ends, since the left side is 0 at t = 0 and 3b + c at t = 1. The floor on fd avoids
    // dividing by zero when b and t are 0.
    double t = z / (3 * b + c);
    for (int i = 0; i < 3; ++i) {
      const double f = ((c * t - 3 * b) * t + 6 * b) * t - z;
      const double fd = std::max((3 * c * t - 6 * b) * t + 6 * b, 1e-5);
      t = clamp01(t - f / fd);
    }
    const double fd = std::max((3 * c * t - 6 * b) * t + 6 * b, 1e-5);
    sm = {m + SQRT2 * ARC_INSET * t * t * t, sigma * (1 - 6 * ARC_INSET * t * t / fd)};
  }
  const double rho = std::sqrt(std::max(1 - m * m, 0.0));
  // A unit circle between two straight edges. They meet at m = 0.7071, where 1.4142 - 0.7071
  // equals m, so the height has no jump. s then blends from this circle (0) to the smooth curve
  // (1).
  const V2 circ = m >= INV_SQRT2 ? V2{m, sigma} : V2{SQRT2 - rho, e_n / std::max(rho, 1e-6)};
  return {circ.x + (sm.x - circ.x) * s, circ.y + (sm.y - circ.y) * s};
}

inline double continuous_corner(V2 p, V2 h, double radius, double s) {
  const double r = std::min(radius, std::min(h.x, h.y));
  const V2 local{h.x - std::fabs(p.x), h.y - std::fabs(p.y)};
  const V2 inner{std::max(local.x, 0.0), std::max(local.y, 0.0)};
  const V2 outer{std::min(local.x, 0.0), std::min(local.y, 0.0)};
  // Turns the corner by 45 degrees: e runs across the diagonal and t along it, so both edges
  // become the line t = |e|.
  const double e = (inner.x - inner.y) / SQRT2, t = (inner.x + inner.y) / SQRT2, m = std::fabs(e);
  const V2 k{clamp01((h.x / std::max(r, 1e-6) - ANCHOR) / TAIL_SPAN), clamp01((h.y / std::max(r, 1e-6) - ANCHOR) / TAIL_SPAN)};
  const double kappa = e >= 0 ? k.x : k.y;
  double g;
  // Past the end of the tail the edge is straight, and g reduces to minus the smaller inner
  // distance: (30, 4) gives -4. A zero radius always lands here, so the divisions by r below never
  // see 0.
  if (SQRT2 * m >= r * (ANCHOR + kappa * TAIL_SPAN)) {
    g = (m - t) / SQRT2;
  } else {
    const double e_n = e / r, t_n = t / r;
    V2 P = profile(e_n, k, s);
    // Moves once toward the nearest point of the curve, by at most half a radius, then measures
    // the distance to the tangent there.
    const double e2 = e_n + std::clamp((t_n - P.x) * P.y / (1 + P.y * P.y), -0.5, 0.5);
    P = profile(e2, k, s);
    g = -r * ((t_n - P.x) - (e_n - e2) * P.y) / std::sqrt(1 + P.y * P.y);
  }
  return std::max(g, -std::min(inner.x, inner.y)) + std::hypot(outer.x, outer.y);
}

inline double superellipse_corner(V2 p, V2 h, double r, double s) {
  const double p_full = 2 + 1.8 * s;
  const double f_full = 0.4142136 / (1.4142136 * (1 - std::pow(2.0, -1 / p_full)));
  // The share of the smoothing that fits beside the radius. With no room left, n falls back to 2
  // and the corner is a plain circle.
  const double room = clamp01((std::min(h.x, h.y) - r) / std::max((f_full - 1) * r, 1e-4));
  const double n = 2 + 1.8 * s * room;
  // Keeps the gap between the box corner and the curve at 0.4142 * r on the diagonal for any n.
  // For n = 2 this gives rho = r; for n = 1.1 it gives about 0.627 * r.
  const double rho = r * 0.4142136 / (1.4142136 * (1 - std::pow(2.0, -1 / n)));
  const V2 q{std::fabs(p.x) - h.x + rho, std::fabs(p.y) - h.y + rho};
  const double x = std::max(std::max(q.x, 0.0), 1e-6), y = std::max(std::max(q.y, 0.0), 1e-6);
  const double l = std::pow(std::pow(x, n) + std::pow(y, n), 1 / n);
  return l + std::min(std::max(q.x, q.y), 0.0) - rho;
}

struct Node {
  double width = 0, height = 0;
  std::array<double, 4> radii{};  // top-left, top-right, bottom-right, bottom-left
  double opacity = 1;
};
struct Uniform {
  double alpha = 1;
  V2 centre;
  double radius = 0;
  double smoothing = 0;
};

// The two distances at a point px from the node's top-left.
inline V2 distances(const Node& n, const Uniform& u, V2 p_tl) {
  const V2 half{n.width / 2, n.height / 2};
  const V2 p_c{p_tl.x - half.x, p_tl.y - half.y};
  double r = n.radii[0];
  if (p_c.x >= 0 && p_c.y < 0) r = n.radii[1];
  if (p_c.x >= 0 && p_c.y >= 0) r = n.radii[2];
  if (p_c.x < 0 && p_c.y >= 0) r = n.radii[3];
  const double short_half = std::min(half.x, half.y);
  r = std::min(r, short_half);
  // On a 100x40 node the limit is 20 - 0.01 = 19.99, so four radii of 20 count as a capsule and
  // four of 12 do not. One smaller radius is enough to keep the smoothing.
  const double full = std::max(short_half - 0.01, 0.0);
  bool capsule = true;
  for (double v : n.radii) capsule = capsule && v >= full;
  const double s = capsule ? 0.0 : u.smoothing;
  const double d_rect = s > 0 ? continuous_corner(p_c, half, r, s) : superellipse_corner(p_c, half, r, s);
  const double d_disc = std::hypot(p_tl.x - u.centre.x, p_tl.y - u.centre.y) - u.radius;
  return {d_rect, d_disc};
}

// The output alpha of pixel (x, y).
inline double alpha(const Node& n, const Uniform& u, int x, int y) {
  auto at = [&](int px, int py) { return distances(n, u, V2{px + 0.5, py + 0.5}); };
  // Clearing the lowest bit finds the quad's first column and row: pixels 4 and 5 both use the
  // difference between 5 and 4.
  const int x0 = x & ~1, y0 = y & ~1;
  const V2 here = at(x, y);
  const V2 dx = at(x0 + 1, y), dx0 = at(x0, y);
  const V2 dy = at(x, y0 + 1), dy0 = at(x, y0);
  // The floor keeps the edge width above zero where the distance does not change across the quad;
  // smoothstep would otherwise divide by zero.
  const double a = std::max(std::fabs(dx.x - dx0.x) + std::fabs(dy.x - dy0.x), 0.0001);
  const double b = std::max(std::fabs(dx.y - dx0.y) + std::fabs(dy.y - dy0.y), 0.0001);
  const double mask = 1 - smoothstep(-a, a, here.x);
  const double disc = 1 - smoothstep(-b, b, here.y);
  return u.alpha * disc * mask * n.opacity;
}

}  // namespace vorla_framework::widgets::interaction::reference
