#pragma once
// A damped spring solved in closed form: built once from a description, a
// start, a target, a start velocity and two settle tolerances, it answers
// position, velocity and whether it has settled at any time since the
// start. Nothing is integrated step by step, so the answers do not depend
// on the frame rate.
//
// Inputs are not validated: callers pass a positive, finite mass and
// stiffness and a finite, non-negative damping. Everything is evaluated in
// double precision and narrowed to float at the interface. A plain value;
// any thread.

#include <cstdint>

namespace vorla_framework::physics {

struct SpringDescription {
  float mass = 1.0F;
  float stiffness = 100.0F;
  float damping = 20.0F;
};

enum class SpringRegime : std::uint8_t { CriticallyDamped = 0, Overdamped = 1, Underdamped = 2 };

class SpringSimulation {
 public:
  // Start and target in the caller's units, velocity in units per second.
  static SpringSimulation create(SpringDescription spring, float start, float target, float velocity,
                                 float position_tolerance, float velocity_tolerance);

  // The position `t` seconds after the start; exactly the target once
  // settled.
  float position(float t) const;
  // The velocity at `t`; not forced to zero after settling.
  float velocity(float t) const;
  // |displacement| < position tolerance and |velocity| < velocity tolerance,
  // both strict (a NaN is never settled).
  bool is_done(float t) const;

  SpringRegime regime() const { return regime_; }
  float target() const { return target_; }

 private:
  double displacement(double t) const;
  double derivative(double t) const;

  SpringRegime regime_ = SpringRegime::CriticallyDamped;
  // Critically damped: r, c1, c2. Overdamped: r1, r2, c1, c2. Underdamped:
  // w (angular frequency), r (decay rate), c1, c2.
  double a_ = 0, b_ = 0, c1_ = 0, c2_ = 0;
  float position_tolerance_ = 0;
  float velocity_tolerance_ = 0;
  float target_ = 0;
};

}  // namespace vorla_framework::physics
