/*
 * Maps progress t to an eased value on the curve that kind selects. The polynomial curves are
 * computed straight from t and do not clamp it. Ease follows a cubic Bezier given by a parameter
 * s, so it first searches for the s whose x is t and then returns y there.
 */
#include "vorla_framework/animation/easing.hpp"

#include <cmath>
#include <limits>

namespace vorla_framework::animation {

namespace {

// The x and y polynomials of the Bezier with control points (0.25, 0.1) and
// (0.25, 1.0), end points (0, 0) and (1, 1).
template <class F>
F bezier_x(F s) {
  return F(0.75) * (1 - s) * (1 - s) * s + F(0.75) * (1 - s) * s * s + s * s * s;
}
template <class F>
F bezier_y(F s) {
  return F(0.3) * (1 - s) * (1 - s) * s + F(3) * (1 - s) * s * s + s * s * s;
}

// Single precision first; a result that is not finite is evaluated again in
// double precision and clamped into the float range.
template <class Poly32, class Poly64>
float evaluate(float s, Poly32 p32, Poly64 p64) {
  const float v = p32(s);
  if (std::isfinite(v)) return v;
  const double wide = p64(static_cast<double>(s));
  constexpr double LIMIT = std::numeric_limits<float>::max();
  if (std::isnan(wide)) return v;
  return static_cast<float>(wide < -LIMIT ? -LIMIT : (wide > LIMIT ? LIMIT : wide));
}

float ease(float t) {
  if (t <= 0.0F) return 0.0F;
  if (t >= 1.0F) return 1.0F;
  float lo = 0.0F;
  float hi = 1.0F;
  float s = 0.5F;
  // Bisection works because x rises steadily with s. For t = 0.5, s = 0.5 gives x = 0.3125, so lo
  // becomes 0.5; s = 0.75 gives 0.5625, so hi becomes 0.75.
  for (int i = 0; i < 64; ++i) {
    s = (lo + hi) * 0.5F;
    const float x = evaluate(s, bezier_x<float>, bezier_x<double>);
    if (std::fabs(x - t) < 0.001F) break;
    if (t > x) {
      lo = s;
    } else {
      hi = s;
    }
  }
  return evaluate(s, bezier_y<float>, bezier_y<double>);
}

}  // namespace

float Easing::apply(float t) const {
  switch (kind) {
    case EaseInQuad:
      return t * t;
    case EaseOutQuad:
      return 1.0F - (1.0F - t) * (1.0F - t);
    case Smoothstep:
      return t * t * (3.0F - 2.0F * t);
    case EaseInCubic:
      return t * t * t;
    case EaseOutCubic: {
      const float u = 1.0F - t;
      return 1.0F - u * u * u;
    }
    case EaseInOutCubic: {
      // Both halves give 0.5 at t = 0.5, so the curve has no jump.
      if (t < 0.5F) return 4.0F * t * t * t;
      const float u = 2.0F - 2.0F * t;
      return 1.0F - u * u * u / 2.0F;
    }
    case Ease:
      return ease(t);
    case EaseOutBack: {
      const float a = t - 1.0F;
      // Overshoots before settling at 1: t = 0.5 gives about 1.088.
      return 1.0F + 2.70158F * a * a * a + 1.70158F * a * a;
    }
    case Linear:
    default:
      return t;
  }
}

}  // namespace vorla_framework::animation
