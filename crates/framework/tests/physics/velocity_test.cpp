#include "vorla_framework/physics/velocity.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::physics {
namespace {

VelocityRing ring_of(std::initializer_list<VelocitySample> samples) {
  VelocityRing r;
  for (const VelocitySample& s : samples) r.record(s);
  return r;
}

TEST(EstimateVelocity, Cases) {
  // A steady drag of 500 px/s right and 250 px/s up, sampled every 8 ms.
  VelocityRing steady;
  for (int i = 0; i < 30; ++i) {
    const double t = 1.0 + i * 0.008;
    steady.record({t, static_cast<float>(500.0 * (t - 1.0)), static_cast<float>(-250.0 * (t - 1.0))});
  }
  const double last = 1.0 + 29 * 0.008;
  struct Case {
    const char* name;
    VelocityRing ring;
    double now;
    Velocity2 expected;
    float tolerance;
  };
  const Case cases[] = {
      {"steady drag", steady, last, {500.0F, -250.0F}, 0.05F},
      {"read 39 ms later", steady, last + 0.039, {500.0F, -250.0F}, 0.05F},
      {"rested more than 40 ms", steady, last + 0.0401, {}, 0.0F},
      {"empty ring", VelocityRing{}, 1.0, {}, 0.0F},
      {"two samples", ring_of({{1.0, 0, 0}, {1.01, 10, 0}}), 1.01, {}, 0.0F},
      // Three samples at one instant: the normal equations are singular
      // (|det| < 1e-12), which gives zero rather than a division by zero.
      {"degenerate fit", ring_of({{1.0, 0, 0}, {1.0, 5, 0}, {1.0, 9, 0}}), 1.0, {}, 0.0F},
      // A gap over 40 ms breaks the run: only the last two count.
      {"gap", ring_of({{1.0, 0, 0}, {1.01, 10, 0}, {1.1, 100, 0}, {1.11, 110, 0}}), 1.11, {}, 0.0F},
      // Accelerating (x = 1000 t^2 from t0): the quadratic fit gives the
      // slope at the newest sample, 2000 t.
      {"quadratic", ring_of({{1.00, 0.0F, 0}, {1.01, 0.1F, 0}, {1.02, 0.4F, 0}, {1.03, 0.9F, 0}}), 1.03,
       {60.0F, 0.0F}, 0.01F},
  };
  for (const Case& c : cases) {
    const Velocity2 v = estimate_velocity(c.ring, c.now);
    EXPECT_NEAR(v.x, c.expected.x, c.tolerance) << c.name;
    EXPECT_NEAR(v.y, c.expected.y, c.tolerance) << c.name;
  }
}

TEST(EstimateVelocity, OnlyTheLastHundredMillisecondsCount) {
  // Slow for a long time, then fast for the last 100 ms.
  VelocityRing r;
  double t = 1.0;
  float x = 0;
  for (int i = 0; i < 10; ++i, t += 0.01) {
    x += 0.1F;
    r.record({t, x, 0});
  }
  for (int i = 0; i < 11; ++i, t += 0.01) {
    x += 10.0F;
    r.record({t, x, 0});
  }
  EXPECT_NEAR(estimate_velocity(r, t - 0.01).x, 1000.0F, 0.5F);
}

}  // namespace
}  // namespace vorla_framework::physics
