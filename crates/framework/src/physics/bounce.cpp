/*
 * Plans the motion of a flung position between two bounds: it decays exponentially until it
 * reaches a bound, where a spring takes over. A start outside the bounds goes to the spring
 * directly, and a fling that comes to rest inside gets none. The plan is computed once; position,
 * velocity and is_done then evaluate it for a time t since the start.
 */
#include "vorla_framework/physics/bounce.hpp"

#include <algorithm>
#include <cmath>

namespace vorla_framework::physics {

namespace {

constexpr double DECAY_RATE = 2.0024805;  // -ln 0.135, as the plan states it

double decay_position(double p, double v, double t) { return p + v / DECAY_RATE * (1.0 - std::exp(-DECAY_RATE * t)); }
double decay_velocity(double v, double t) { return v * std::exp(-DECAY_RATE * t); }

}  // namespace

SpringPlan spring_plan(float position, float velocity, float lo, float hi, SpringDescription spring,
                       float position_tolerance, float velocity_tolerance) {
  SpringPlan plan;
  plan.start_position = position;
  plan.start_velocity = velocity;
  plan.position_tolerance = position_tolerance;
  plan.velocity_tolerance = velocity_tolerance;
  auto spring_to = [&](float from, float bound, float v) {
    return SpringSimulation::create(spring, from, bound, v, position_tolerance, velocity_tolerance);
  };
  if (position < lo) {
    plan.spring = spring_to(position, lo, velocity);
    return plan;
  }
  if (position > hi) {
    plan.spring = spring_to(position, hi, velocity);
    return plan;
  }
  const double p = position;
  const double v = velocity;
  // Limit of decay_position for large t: a velocity of 2002.4805 from 0 comes to rest at 1000.
  const double rest = p + v / DECAY_RATE;
  // The time the decaying fling takes to cover `distance` (same sign as v).
  auto reach_time = [&](double distance) {
    if (distance == 0.0) return 0.0;
    // Inverts decay_position. The logarithm's argument stays above 0 because rest lies beyond the
    // bound. At v = 2002.4805 a distance of 500 gives ln 0.5 / -2.0024805, about 0.346 s.
    return std::log(1.0 - distance * DECAY_RATE / v) / -DECAY_RATE;
  };
  if (v > 0 && rest > hi) {
    const double t = reach_time(static_cast<double>(hi) - p);
    const double at = std::min(decay_velocity(v, t), static_cast<double>(FLING_HANDOFF_LIMIT));
    plan.delay = static_cast<float>(t);
    // Starts at its own target, so the capped speed alone carries it past the bound and back.
    plan.spring = spring_to(hi, hi, static_cast<float>(at));
  } else if (v < 0 && rest < lo) {
    const double t = reach_time(static_cast<double>(lo) - p);
    const double at = std::max(decay_velocity(v, t), -static_cast<double>(FLING_HANDOFF_LIMIT));
    plan.delay = static_cast<float>(t);
    plan.spring = spring_to(lo, lo, static_cast<float>(at));
  }
  return plan;
}

float SpringPlan::position(float t) const {
  if (spring && t >= delay) return spring->position(t - delay);
  return static_cast<float>(decay_position(start_position, start_velocity, t));
}

float SpringPlan::velocity(float t) const {
  if (spring && t >= delay) return spring->velocity(t - delay);
  return static_cast<float>(decay_velocity(start_velocity, t));
}

bool SpringPlan::is_done(float t) const {
  // A fling still on its way to the bound is not done, however slow it is.
  if (spring) return t >= delay && spring->is_done(t - delay);
  return std::fabs(decay_velocity(start_velocity, t)) < static_cast<double>(velocity_tolerance);
}

}  // namespace vorla_framework::physics
