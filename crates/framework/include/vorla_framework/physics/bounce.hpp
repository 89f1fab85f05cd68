#pragma once
// Fling and spring-back for one scroll axis.
//
// A fling decays exponentially: velocity v * 0.135^t, so 13.5 % of the
// speed is left after one second, and position p + v / 2.0024805 *
// (1 - 0.135^t), resting at p + v / 2.0024805 (2.0024805 = -ln 0.135).
// `spring_plan` turns a start position and velocity into a plan: decay
// only; decay until the content reaches the bound its fling would pass,
// then a spring held at that bound carrying the decayed velocity (at most
// 5000 in magnitude); or, when the start lies outside [lo, hi], a spring to
// the nearer bound at once. The springs are `SpringSimulation`s.
//
// `BounceSimulation` is that plan evaluated over time, t in seconds since
// it was made. Positions are not clamped to the bounds. Pure values; no
// allocation; inputs are not validated (finite numbers, lo <= hi). Any
// thread.

#include <optional>

#include "vorla_framework/physics/spring.hpp"

namespace vorla_framework::physics {

inline constexpr float FLING_DECAY_BASE = 0.135F;
inline constexpr float FLING_DECAY_FACTOR = -2.0024805F;  // ln 0.135
// The fastest velocity a spring takes over from a fling.
inline constexpr float FLING_HANDOFF_LIMIT = 5000.0F;

struct SpringPlan {
  // Seconds of decay before the spring takes over (0: it starts at once).
  float delay = 0.0F;
  // None: decay only.
  std::optional<SpringSimulation> spring;
  float decay_base = FLING_DECAY_BASE;
  float decay_factor = FLING_DECAY_FACTOR;
  float start_position = 0.0F;
  float start_velocity = 0.0F;
  float position_tolerance = 0.0F;
  float velocity_tolerance = 0.0F;

  float position(float t) const;
  float velocity(float t) const;
  // Spring phase: the spring has settled (its position is then exactly its
  // target). Decay only: slower than the velocity tolerance. A decay that
  // will hand over to a spring is never done.
  bool is_done(float t) const;
};

SpringPlan spring_plan(float position, float velocity, float lo, float hi, SpringDescription spring,
                       float position_tolerance, float velocity_tolerance);

class BounceSimulation {
 public:
  static BounceSimulation create(float position, float velocity, float lower, float upper, SpringDescription spring,
                                 float distance_tolerance, float velocity_tolerance) {
    return BounceSimulation(
        spring_plan(position, velocity, lower, upper, spring, distance_tolerance, velocity_tolerance));
  }

  float position(float t) const { return plan_.position(t); }
  float velocity(float t) const { return plan_.velocity(t); }
  bool is_done(float t) const { return plan_.is_done(t); }
  const SpringPlan& plan() const { return plan_; }

 private:
  explicit BounceSimulation(SpringPlan plan) : plan_(plan) {}
  SpringPlan plan_;
};

}  // namespace vorla_framework::physics
