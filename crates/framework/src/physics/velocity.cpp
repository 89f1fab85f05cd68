#include "vorla_framework/physics/velocity.hpp"

#include <cmath>

namespace vorla_framework::physics {

namespace {

// A pointer that has not moved for this long has stopped.
constexpr double REST_SECONDS = 0.04;
// Samples older than this (against the newest) are left out; the extra
// microsecond keeps a sample of exactly 100 ms in spite of rounding.
constexpr double HORIZON_SECONDS = 0.100001;
// Samples further apart than this break the run.
constexpr double GAP_SECONDS = 0.04;

double det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

Velocity2 estimate_velocity(const VelocityRing& ring, double now) {
  const std::optional<VelocitySample>& newest = ring.slots[ring.head];
  if (!newest || now - newest->time > REST_SECONDS) return {};

  double t[VELOCITY_SAMPLES];
  double xs[VELOCITY_SAMPLES];
  double ys[VELOCITY_SAMPLES];
  std::size_t n = 0;
  double previous = newest->time;
  std::size_t index = ring.head;
  while (n < VELOCITY_SAMPLES) {
    const std::optional<VelocitySample>& s = ring.slots[index];
    if (!s) break;
    const double age = newest->time - s->time;
    if (age > HORIZON_SECONDS || std::fabs(previous - s->time) > GAP_SECONDS) break;
    t[n] = -age * 1000.0;  // milliseconds, zero or negative
    xs[n] = s->x;
    ys[n] = s->y;
    previous = s->time;
    ++n;
    index = (index + VELOCITY_SAMPLES - 1) % VELOCITY_SAMPLES;
  }
  if (n < 3) return {};

  // Normal equations of x(t) = a + b t + c t^2 (unweighted).
  double s[5] = {};
  double rx[3] = {};
  double ry[3] = {};
  for (std::size_t i = 0; i < n; ++i) {
    double p = 1;
    for (double& sk : s) {
      sk += p;
      p *= t[i];
    }
    rx[0] += xs[i];
    rx[1] += xs[i] * t[i];
    rx[2] += xs[i] * t[i] * t[i];
    ry[0] += ys[i];
    ry[1] += ys[i] * t[i];
    ry[2] += ys[i] * t[i] * t[i];
  }
  const double m[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
  const double det = det3(m);
  if (!(std::fabs(det) >= 1e-12)) return {};
  // Cramer's rule for the linear coefficient b: the middle column replaced.
  auto slope = [&](const double r[3]) {
    const double mb[3][3] = {{s[0], r[0], s[2]}, {s[1], r[1], s[3]}, {s[2], r[2], s[4]}};
    return det3(mb) / det;
  };
  return {static_cast<float>(slope(rx) * 1000.0), static_cast<float>(slope(ry) * 1000.0)};
}

}  // namespace vorla_framework::physics
