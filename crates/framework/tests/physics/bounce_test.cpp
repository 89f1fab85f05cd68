/*
 * Checks the motion of scrolled content near its bounds: whether it decays by friction, springs
 * back, or decays first and hands over to a spring. Plans are tested for that choice, the moment
 * of the hand-off and the speed carried over. Whole simulations are then sampled over time to see
 * where and when they come to rest.
 */
#include "vorla_framework/physics/bounce.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorla_framework::physics {
namespace {

// The scroll layer's spring-back spring and tolerances.
constexpr SpringDescription BACK{0.5F, 100.0F, 15.55635F};

SpringPlan plan(float p, float v, float lo = 0.0F, float hi = 500.0F) {
  return spring_plan(p, v, lo, hi, BACK, 1.0F, 20.0F);
}

TEST(SpringPlan, ChoosesDecaySpringOrHandOff) {
  struct Case {
    const char* name;
    float p, v;
    bool spring;
    bool delayed;
    float target;
  };
  // The choice follows from where friction alone would stop. From 300 at 3000 that is 300 + 3000 /
  // 2.0024805, about 1798, beyond 500, so a delayed spring takes over. Content already on or past
  // a bound gets its spring with no delay.
  const Case cases[] = {
      {"at rest inside", 200, 0, false, false, 0},
      {"below the range", -10, 0, true, false, 0},
      {"above the range", 530, 0, true, false, 500},
      {"stops inside, fast", 10, 900, false, false, 0},   // rests at 459.4
      {"stops inside, back", 490, -900, false, false, 0},  // rests at 40.6
      {"passes the end", 300, 3000, true, true, 500},
      {"passes the start", 100, -3000, true, true, 0},
      {"at the end moving out", 500, 10, true, false, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpringPlan s = plan(c.p, c.v);
    EXPECT_EQ(s.spring.has_value(), c.spring);
    EXPECT_EQ(s.delay > 0.0F, c.delayed);
    if (s.spring) {
      EXPECT_EQ(s.spring->target(), c.target);
    }
    EXPECT_EQ(s.decay_base, 0.135F);
    EXPECT_EQ(s.decay_factor, -2.0024805F);
    EXPECT_EQ(s.start_position, c.p);
    EXPECT_EQ(s.start_velocity, c.v);
  }
}

TEST(SpringPlan, HandOffHappensWhereTheDecayReachesTheBound) {
  // Friction loses 2.0024805 of speed per unit travelled, so after the 200 units to the bound
  // about 3000 - 400.5 = 2599.5 remains, reached after roughly 0.072 s.
  const SpringPlan s = plan(300, 3000);
  // The decay law at the delay puts the content exactly on the bound.
  const double at = 300 + 3000 / 2.0024805 * (1 - std::pow(0.135, s.delay));
  EXPECT_NEAR(at, 500.0, 1e-3);
  EXPECT_NEAR(s.spring->velocity(0), 3000 * std::pow(0.135, s.delay), 0.5);
  // Just before the hand-off the plan is still decaying, just after it is
  // the spring leaving the bound outward.
  EXPECT_NEAR(s.position(s.delay - 1e-4F), 500.0F, 0.5F);
  EXPECT_GT(s.position(s.delay + 0.01F), 500.0F);
  EXPECT_FALSE(s.is_done(s.delay / 2)) << "a decay that hands over is never done";
}

TEST(SpringPlan, HandOffVelocityIsCapped) {
  // One unit from the bound, friction removes only about 2 of the 100000, so the limit of 5000
  // decides the spring's speed; the sign is kept.
  const SpringPlan up = plan(499, 100000);
  EXPECT_EQ(up.spring->velocity(0), 5000.0F);
  const SpringPlan down = plan(1, -100000);
  EXPECT_EQ(down.spring->velocity(0), -5000.0F);
}

TEST(BounceSimulation, SpringsBackAndSettlesOnTheBound) {
  const BounceSimulation b = BounceSimulation::create(-40, 0, 0, 600, BACK, 1.0F, 20.0F);
  EXPECT_EQ(b.position(0), -40.0F);
  float t = 0;
  float last = -40;
  // The limit of 5 s ends the loop even if the spring never settles, and the assertion after it
  // then fails.
  while (!b.is_done(t) && t < 5) {
    t += 1.0F / 60;
    const float p = b.position(t);
    EXPECT_GE(p, last - 1e-3F) << "a ratio of 1.1 does not swing back at t=" << t;
    last = p;
  }
  ASSERT_TRUE(b.is_done(t));
  EXPECT_LT(t, 1.5F);
  EXPECT_EQ(b.position(t), 0.0F) << "settled positions are exactly the bound";
}

TEST(BounceSimulation, FrictionEndsBySpeedAlone) {
  // Friction would stop this at about 299.8, well inside 0 to 600, so no spring takes part.
  const BounceSimulation b = BounceSimulation::create(100, 400, 0, 600, BACK, 1.0F, 20.0F);
  EXPECT_FALSE(b.is_done(0));
  // 400 * 0.135^t < 20 from t = ln(0.05) / ln(0.135) = 1.496 s.
  EXPECT_FALSE(b.is_done(1.45F));
  EXPECT_TRUE(b.is_done(1.55F));
  EXPECT_NEAR(b.position(30), 100 + 400 / 2.0024805, 1e-2);
  EXPECT_NEAR(b.velocity(1), 400 * 0.135, 1e-2);
}

}  // namespace
}  // namespace vorla_framework::physics
