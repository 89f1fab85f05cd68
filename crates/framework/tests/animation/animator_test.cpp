/*
 * Checks a spring-shaped animation from the pure curve up to the stateful run. The first tests pin
 * how bounce maps to damping and how progress runs from 0 to exactly 1. The later ones drive
 * start_run and value_at with explicit times, so nothing depends on a real clock.
 */
#include "vorla_framework/animation/animator.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorla_framework::animation {
namespace {

TEST(Animator, DampingRatioFromBounce) {
  struct Row {
    float bounce, zeta;
  } rows[] = {{0.0F, 1.0F}, {0.97F, 0.05F}, {0.99F, 0.05F}, {-1.0F, 0.5F}, {0.3F, 0.7F}};
  for (const Row& r : rows) EXPECT_NEAR(damping_ratio(r.bounce), r.zeta, 1e-6) << "bounce " << r.bounce;
}

TEST(Animator, ShapedProgressEndsExactlyAtOneAndStartsAtZero) {
  for (float bounce : {0.0F, 0.2F, 0.5F, 0.97F, -1.0F, -4.0F}) {
    EXPECT_EQ(shaped_progress(bounce, 1.0), 1.0) << bounce;
    EXPECT_NEAR(shaped_progress(bounce, 0.0), 0.0, 1e-12) << bounce;
    // Just before the end the curve is already next to 1: no jump at the end.
    EXPECT_NEAR(shaped_progress(bounce, 0.999), 1.0, 0.01) << bounce;
  }
  // Critically damped at p = 0.5: 1 - (1 + pi) e^-pi + (1 + 2 pi) e^-2pi / 4.
  const double pi = std::acos(-1.0);
  // r_end is about 0.0136, what the plain curve still lacks at p = 1. Adding a quarter of it at
  // the middle gives about 0.824.
  const double r_end = (1 + 2 * pi) * std::exp(-2 * pi);
  EXPECT_NEAR(shaped_progress(0.0F, 0.5), 1 - (1 + pi) * std::exp(-pi) + r_end * 0.25, 1e-12);
  // A bouncy curve overshoots somewhere in the run.
  double peak = 0;
  for (int i = 0; i <= 100; ++i) peak = std::max(peak, shaped_progress(0.6F, i / 100.0));
  EXPECT_GT(peak, 1.0);
}

TEST(Animator, ValueAtTimes) {
  Animator a;
  a.duration = 0.2F;
  a.from = 0;
  a.to = 0;
  EXPECT_EQ(a.value_at(5.0), 0.0F) << "settled reads its goal";
  a.start_run(10.0, 1.0F);
  EXPECT_EQ(a.running, 1u);
  EXPECT_EQ(a.value_at(10.0), 0.0F);
  EXPECT_EQ(a.value_at(9.0), 0.0F) << "time before the start counts as the start";
  // In double, 10.2 - 10.0 lies just below 0.2 and 0.2F just above, so the comparison must absorb
  // that gap, as one in float does.
  EXPECT_EQ(a.value_at(10.2), 1.0F) << "elapsed equal to the duration yields to";
  EXPECT_TRUE(a.moving_at(10.1));
  EXPECT_FALSE(a.moving_at(10.2));

  Animator zero;
  zero.start_run(1.0, 0.7F);
  EXPECT_EQ(zero.value_at(1.0), 0.7F) << "duration 0 yields to at once";
}

TEST(Animator, GoalChangeMidRunReversesFromTheCurrentValue) {
  Animator a;
  a.duration = 1.0F;
  a.start_run(0.0, 1.0F);
  const float mid = a.value_at(0.3);
  ASSERT_GT(mid, 0.1F);
  a.start_run(0.3, 0.0F);
  EXPECT_EQ(a.from, mid);
  EXPECT_NEAR(a.value_at(0.3), mid, 1e-6);
  EXPECT_NEAR(a.value_at(0.31), mid, 0.02) << "no jump after the reversal";
  // The reversed run gets the full duration again: 0.3 + 1.0 = 1.3.
  EXPECT_EQ(a.value_at(1.3), 0.0F);
}

}  // namespace
}  // namespace vorla_framework::animation
