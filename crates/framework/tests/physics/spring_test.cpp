#include "vorla_framework/physics/spring.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorla_framework::physics {
namespace {

// The spring equation m x'' + c x' + k x = 0 integrated with classic
// Runge-Kutta at a fine step: the reference for the closed forms.
struct Reference {
  double x, v;
};
Reference integrate(SpringDescription s, double x0, double v0, double t_end) {
  const double m = s.mass, k = s.stiffness, c = s.damping;
  auto acc = [&](double x, double v) { return -(c * v + k * x) / m; };
  const double h = 1e-5;
  double x = x0, v = v0;
  const long steps = std::lround(t_end / h);
  for (long i = 0; i < steps; ++i) {
    const double k1x = v, k1v = acc(x, v);
    const double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
    const double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
    const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
    x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return {x, v};
}

TEST(SpringSimulation, ClosedFormsFollowTheSpringEquation) {
  struct Case {
    const char* name;
    SpringDescription spring;
    SpringRegime regime;
  };
  const Case cases[] = {
      {"critical", {1.0F, 100.0F, 20.0F}, SpringRegime::CriticallyDamped},  // c = 2 sqrt(mk) exactly
      {"overdamped", {1.0F, 100.0F, 35.0F}, SpringRegime::Overdamped},
      {"underdamped", {2.0F, 300.0F, 6.0F}, SpringRegime::Underdamped},
  };
  const float start = 240.0F, target = 40.0F, velocity = -900.0F;
  for (const Case& c : cases) {
    const SpringSimulation s = SpringSimulation::create(c.spring, start, target, velocity, 0.001F, 0.001F);
    EXPECT_EQ(s.regime(), c.regime) << c.name;
    // x(0) = start - target and x'(0) = the start velocity.
    EXPECT_FLOAT_EQ(s.position(0.0F), start) << c.name;
    EXPECT_FLOAT_EQ(s.velocity(0.0F), velocity) << c.name;
    for (float t : {0.05F, 0.125F, 0.3F, 0.5F}) {
      const Reference r = integrate(c.spring, start - target, velocity, t);
      // Within 1e-7 of the start distance (float output: compare against
      // the narrowed reference with one float step of slack).
      const double tol = std::max(1e-7 * (start - target), 4e-5);
      EXPECT_NEAR(s.position(t) - target, r.x, tol) << c.name << " x at " << t;
      EXPECT_NEAR(s.velocity(t), r.v, std::max(1e-7 * std::fabs(velocity), 1e-3)) << c.name << " v at " << t;
    }
  }
}

TEST(SpringSimulation, SettlingRules) {
  const SpringDescription critical{1.0F, 100.0F, 20.0F};
  // At rest on the target: settled from t = 0, always the target.
  const SpringSimulation rest = SpringSimulation::create(critical, 5.0F, 5.0F, 0.0F, 0.5F, 4.0F);
  EXPECT_TRUE(rest.is_done(0.0F));
  EXPECT_EQ(rest.position(0.0F), 5.0F);
  EXPECT_EQ(rest.position(3.0F), 5.0F);

  // Once settled the position snaps exactly onto the target; the velocity
  // is not forced to zero.
  const SpringSimulation moving = SpringSimulation::create(critical, 0.0F, 100.0F, 0.0F, 0.5F, 4.0F);
  EXPECT_FALSE(moving.is_done(0.1F));
  EXPECT_TRUE(moving.is_done(1.0F));
  EXPECT_EQ(moving.position(1.0F), 100.0F);
  EXPECT_NE(moving.velocity(1.0F), 0.0F);

  // Tolerances of zero never settle and never snap.
  const SpringSimulation strict = SpringSimulation::create(critical, 0.0F, 100.0F, 0.0F, 0.0F, 0.0F);
  EXPECT_FALSE(strict.is_done(5.0F));
  EXPECT_FALSE(strict.is_done(0.0F));

  // No damping: oscillates forever with constant amplitude.
  const SpringSimulation free = SpringSimulation::create({1.0F, 100.0F, 0.0F}, 10.0F, 0.0F, 0.0F, 0.5F, 4.0F);
  EXPECT_EQ(free.regime(), SpringRegime::Underdamped);
  for (float t = 0.0F; t < 60.0F; t += 0.7F) EXPECT_FALSE(free.is_done(t)) << t;
  EXPECT_NEAR(free.position(2.0F * 3.14159265F * 10.0F / 10.0F), 10.0F, 1e-3F);  // ten whole periods
}

}  // namespace
}  // namespace vorla_framework::physics
