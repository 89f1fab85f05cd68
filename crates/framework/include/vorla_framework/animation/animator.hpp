#pragma once
// `Animator`: a spring-shaped tween whose value at any time is a closed
// formula of the clock, so a reader never caches it and a long sleep of the
// update loop jumps to where the clock says instead of replaying frames.
//
// The curve is a damped spring whose undamped period equals `duration`,
// reshaped so that it lands exactly on `to` at the end of the run:
// e(p) = (1 - R(2 pi p)) + R(2 pi) p^2, R the spring's remaining
// displacement. `bounce` 0 is critically damped; larger values overshoot
// more (damping ratio 1 - bounce, at least 0.05); negative values damp more
// (ratio 1 / (1 - bounce)).
//
// Usable as a component and as a field of other records.

#include <cstdint>

namespace vorla_framework::animation {

struct Animator {
  uint32_t running = 0;  // 1 while a run is in progress
  double start = 0;      // clock seconds at which the run began
  float duration = 0;    // seconds
  float from = 0;
  float to = 0;
  float bounce = 0;

  // The value at clock time `t` (seconds): `to` when settled or past the end.
  float value_at(double t) const;
  // Starts a run from the value at `now` toward `goal`; duration and bounce
  // stay as they are.
  void start_run(double now, float goal);
  // The run still moves at `now`.
  bool moving_at(double now) const;

  friend constexpr bool operator==(const Animator&, const Animator&) = default;
};

// The damping ratio a bounce gives.
float damping_ratio(float bounce);
// The reshaped spring progress e at run fraction p in [0, 1]; exactly 1 at 1.
double shaped_progress(float bounce, double p);

}  // namespace vorla_framework::animation
