/*
 * Solves the damped spring m x'' + c x' + k x = 0 in closed form, where x is the displacement from
 * the target. create picks one of three regimes by the discriminant and stores the constants; the
 * other methods evaluate them at a time t, without stepping or changing state. What a_, b_, c1_
 * and c2_ hold depends on the regime, so create, displacement and derivative have to change
 * together.
 */
#include "vorla_framework/physics/spring.hpp"

#include <cmath>

namespace vorla_framework::physics {

SpringSimulation SpringSimulation::create(SpringDescription spring, float start, float target, float velocity,
                                          float position_tolerance, float velocity_tolerance) {
  const double m = spring.mass;
  const double k = spring.stiffness;
  const double c = spring.damping;
  const double x0 = static_cast<double>(start) - static_cast<double>(target);
  const double u = velocity;
  const double d = c * c - 4.0 * m * k;
  SpringSimulation s;
  if (d > 0) {
    s.regime_ = SpringRegime::Overdamped;
    const double r1 = (-c - std::sqrt(d)) / (2.0 * m);
    const double r2 = k / (m * r1);  // r1 * r2 = k / m, without cancellation
    s.a_ = r1;
    s.b_ = r2;
    // Solves c1 + c2 = x0 and c1 * r1 + c2 * r2 = u. Mass 1, stiffness 4, damping 5, x0 = 3 and u
    // = 0 give r1 = -4, r2 = -1, c2 = 4 and c1 = -1.
    s.c2_ = (u - x0 * r1) / (r2 - r1);
    s.c1_ = x0 - s.c2_;
  } else if (d < 0) {
    s.regime_ = SpringRegime::Underdamped;
    const double w = std::sqrt(-d) / (2.0 * m);
    const double r = -c / (2.0 * m);
    // Here a_ is the angular frequency and b_ the decay rate: mass 1, stiffness 25 and damping 6
    // give 4 and -3.
    s.a_ = w;
    s.b_ = r;
    s.c1_ = x0;
    s.c2_ = (u - x0 * r) / w;
  } else {  // zero, and also a NaN discriminant
    s.regime_ = SpringRegime::CriticallyDamped;
    const double r = -c / (2.0 * m);
    s.a_ = r;
    s.c1_ = x0;
    s.c2_ = u - x0 * r;
  }
  s.position_tolerance_ = position_tolerance;
  s.velocity_tolerance_ = velocity_tolerance;
  s.target_ = target;
  return s;
}

double SpringSimulation::displacement(double t) const {
  switch (regime_) {
    case SpringRegime::Overdamped:
      return c1_ * std::exp(a_ * t) + c2_ * std::exp(b_ * t);
    case SpringRegime::Underdamped:
      return std::exp(b_ * t) * (c1_ * std::cos(a_ * t) + c2_ * std::sin(a_ * t));
    case SpringRegime::CriticallyDamped:
    default:
      return (c1_ + c2_ * t) * std::exp(a_ * t);
  }
}

double SpringSimulation::derivative(double t) const {
  switch (regime_) {
    case SpringRegime::Overdamped:
      return c1_ * a_ * std::exp(a_ * t) + c2_ * b_ * std::exp(b_ * t);
    case SpringRegime::Underdamped: {
      const double w = a_;
      const double r = b_;
      return std::exp(r * t) * ((c1_ * r + c2_ * w) * std::cos(w * t) + (c2_ * r - c1_ * w) * std::sin(w * t));
    }
    case SpringRegime::CriticallyDamped:
    default:
      return (c2_ + a_ * (c1_ + c2_ * t)) * std::exp(a_ * t);
  }
}

bool SpringSimulation::is_done(float t) const {
  const double x = displacement(t);
  const double v = derivative(t);
  // Both limits are needed: a spring swinging through its target has no displacement but is still
  // fast.
  return std::fabs(x) < position_tolerance_ && std::fabs(v) < velocity_tolerance_;
}

float SpringSimulation::position(float t) const {
  if (is_done(t)) return target_;
  return static_cast<float>(static_cast<double>(target_) + displacement(t));
}

float SpringSimulation::velocity(float t) const { return static_cast<float>(derivative(t)); }

}  // namespace vorla_framework::physics
