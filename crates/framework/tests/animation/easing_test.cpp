/*
 * Checks the easing curves as pure functions from time to progress. The list of kinds drives the
 * test of both ends, a table pins single points inside the range, and the last test covers input
 * outside 0 to 1 and a kind that matches no curve.
 */
#include "vorla_framework/animation/easing.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::animation {
namespace {

// Kept by hand: a kind missing here skips the check of its ends.
constexpr Easing::Kind ALL[] = {Easing::Linear,      Easing::EaseInQuad,     Easing::EaseOutQuad,
                                Easing::Smoothstep,  Easing::EaseInCubic,    Easing::EaseOutCubic,
                                Easing::EaseInOutCubic, Easing::Ease,        Easing::EaseOutBack};

TEST(Easing, EveryCurveRunsFromZeroToOne) {
  for (Easing::Kind k : ALL) {
    EXPECT_NEAR(Easing(k).apply(0.0F), 0.0F, 1e-6F) << int(k);
    EXPECT_NEAR(Easing(k).apply(1.0F), 1.0F, 1e-6F) << int(k);
  }
}

TEST(Easing, KnownValues) {
  struct Case {
    Easing::Kind kind;
    float t;
    float expected;
    float tolerance;
  };
  // Worked points: Smoothstep at 0.25 is 3 * 0.0625 - 2 * 0.015625 = 0.15625, and EaseInOutCubic
  // at 0.75 is 1 - 4 * 0.25^3 = 0.9375.
  const Case cases[] = {
      {Easing::Linear, 0.3F, 0.3F, 1e-7F},
      {Easing::EaseInQuad, 0.5F, 0.25F, 1e-7F},
      {Easing::EaseOutQuad, 0.5F, 0.75F, 1e-7F},
      {Easing::Smoothstep, 0.5F, 0.5F, 1e-7F},
      {Easing::Smoothstep, 0.25F, 0.15625F, 1e-7F},
      {Easing::EaseInCubic, 0.5F, 0.125F, 1e-7F},
      {Easing::EaseOutCubic, 0.5F, 0.875F, 1e-7F},
      {Easing::EaseInOutCubic, 0.5F, 0.5F, 1e-7F},
      {Easing::EaseInOutCubic, 0.25F, 0.0625F, 1e-7F},
      {Easing::EaseInOutCubic, 0.75F, 0.9375F, 1e-7F},
      // The common "ease" timing curve: about 0.802 at the middle; its
      // bisection stops within 0.001 of x, so allow for that.
      {Easing::Ease, 0.5F, 0.8024F, 0.002F},
      {Easing::Ease, 0.25F, 0.4094F, 0.003F},
      // Overshoot before settling.
      {Easing::EaseOutBack, 0.8F, 1.0465F, 1e-4F},
      {Easing::EaseOutBack, 0.9F, 1.0143F, 1e-4F},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Easing(c.kind).apply(c.t), c.expected, c.tolerance) << int(c.kind) << " at " << c.t;
  }
}

TEST(Easing, EaseClampsOutsideTheRangeAndAnUnknownKindIsLinear) {
  EXPECT_EQ(Easing(Easing::Ease).apply(-0.5F), 0.0F);
  EXPECT_EQ(Easing(Easing::Ease).apply(1.5F), 1.0F);
  EXPECT_EQ(Easing(static_cast<Easing::Kind>(42)).apply(0.37F), 0.37F);
  // Monotonic between the ends.
  float last = 0.0F;
  for (int i = 1; i <= 100; ++i) {
    const float v = Easing(Easing::Ease).apply(static_cast<float>(i) / 100.0F);
    // Neighbours are solved separately, each with its own bisection error, so a tiny step back is
    // allowed.
    EXPECT_GE(v, last - 0.002F) << i;
    last = v;
  }
}

}  // namespace
}  // namespace vorla_framework::animation
