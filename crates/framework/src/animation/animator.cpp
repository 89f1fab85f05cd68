#include "vorla_framework/animation/animator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vorla_framework::animation {
namespace {

// The spring's remaining displacement at phase x (zeta never exceeds 1).
double remaining(double zeta, double x) {
  if (std::abs(zeta - 1.0) < 1e-4) return (1.0 + x) * std::exp(-x);
  const double s = std::sqrt(1.0 - zeta * zeta);
  return (std::cos(s * x) + (zeta / s) * std::sin(s * x)) * std::exp(-zeta * x);
}

}  // namespace

float damping_ratio(float bounce) {
  if (bounce >= 0.0F) return std::min(1.0F, std::max(0.05F, 1.0F - bounce));
  return 1.0F / (1.0F - bounce);
}

float Animator::value_at(double t) const {
  if (running != 1) return to;
  const float elapsed = static_cast<float>(std::max(t - start, 0.0));
  if (!(elapsed < duration)) return to;
  const double p = std::min(1.0, static_cast<double>(elapsed) /
                                     static_cast<double>(std::max(duration, std::numeric_limits<float>::min())));
  return static_cast<float>(from + (to - from) * shaped_progress(bounce, p));
}

double shaped_progress(float bounce, double p) {
  // The correction term cancels the remaining error at the end; rounding
  // could still leave 1 - R + R a hair off, so the end is pinned.
  if (p >= 1.0) return 1.0;
  const double zeta = damping_ratio(bounce);
  constexpr double TAU = 2.0 * std::numbers::pi;
  return (1.0 - remaining(zeta, TAU * p)) + remaining(zeta, TAU) * p * p;
}

void Animator::start_run(double now, float goal) {
  from = value_at(now);
  to = goal;
  start = now;
  running = 1;
}

bool Animator::moving_at(double now) const {
  return running == 1 && duration > static_cast<float>(std::max(now - start, 0.0));
}

}  // namespace vorla_framework::animation
