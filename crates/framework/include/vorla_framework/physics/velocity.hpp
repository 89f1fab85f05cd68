#pragma once
// Release velocity of a pointer from its recent positions: a quadratic
// least-squares fit over the last 100 ms of samples, evaluated at the
// newest one. Zero when the pointer rested for more than 40 ms, when fewer
// than three usable samples exist, or when the fit is degenerate. A fixed
// ring of 20 samples; nothing allocates. Any thread.

#include <array>
#include <cstddef>
#include <optional>

namespace vorla_framework::physics {

struct VelocitySample {
  double time = 0;  // seconds, on one clock for all of a ring's samples
  float x = 0;
  float y = 0;
};

inline constexpr std::size_t VELOCITY_SAMPLES = 20;

// A ring of samples; `head` is the newest slot, a new sample goes to
// (head + 1) % 20.
struct VelocityRing {
  std::array<std::optional<VelocitySample>, VELOCITY_SAMPLES> slots{};
  std::size_t head = 0;

  void clear() {
    slots.fill(std::nullopt);
    head = 0;
  }
  void record(VelocitySample s) {
    head = (head + 1) % VELOCITY_SAMPLES;
    slots[head] = s;
  }
};

struct Velocity2 {
  float x = 0;
  float y = 0;
  friend constexpr bool operator==(Velocity2, Velocity2) = default;
};

// Logical pixels (the samples' unit) per second at time `now`.
Velocity2 estimate_velocity(const VelocityRing& ring, double now);

}  // namespace vorla_framework::physics
