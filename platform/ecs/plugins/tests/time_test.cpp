/*
 * Checks the frame clock, the fixed-step schedule and the Timer type with exact durations. TimeApp
 * replaces real time with a ManualClock, and update_after moves that clock and then runs one
 * update, so each delta is known. A system in FixedUpdate counts its runs, which shows how many
 * steps an update took.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "support.hpp"

namespace ecs::std_plugins {
namespace {

using testing::ManualClock;
using testing::ms;

struct FixedSteps {
  int n = 0;
};
void count_fixed_step(ResMut<FixedSteps> s) { s->n += 1; }

struct TimeApp {
  App app;
  ManualClock clock;
  std::unique_ptr<ManualRunner> runner;
  TimeApp() {
    app.add_plugins(TimePlugin{});
    clock.install(app);
    app.init_resource<FixedSteps>();
    app.add_systems(FixedUpdate, system<&count_fixed_step>());
    runner = std::make_unique<ManualRunner>(app);
  }
  void update_after(Duration d) {
    clock.advance(d);
    runner->update();
  }
  const Time<>& time() { return app.world().resource<Time<>>(); }
  int fixed_steps() { return app.world().resource<FixedSteps>().n; }
};

TEST(Time, RealDeltaIsNotClampedAndFrameCountWraps) {
  TimeApp t;
  t.update_after(ms(0));
  EXPECT_EQ(t.time().delta(), Duration::zero()) << "the first update has no previous sample";
  t.update_after(std::chrono::seconds(30));
  EXPECT_EQ(t.time().delta(), std::chrono::seconds(30)) << "an idle gap is a long delta, not a clamped one";
  EXPECT_DOUBLE_EQ(t.time().elapsed_secs_f64(), 30.0);
  EXPECT_EQ(t.app.world().resource<FrameCount>().value, 2u);

  // Starts from the largest 32-bit value, so the next increment wraps to 0.
  t.app.world().resource<FrameCount>().value = 0xFFFFFFFFu;
  t.update_after(ms(1));
  EXPECT_EQ(t.app.world().resource<FrameCount>().value, 0u);
}

TEST(Time, FixedStepsAt64HzCappedPerUpdate) {
  struct Case {
    long long delta_ms;
    int steps;
  };
  // 15.625 ms per step; leftovers carry over; a long gap consumes 0.25 s.
  const Case cases[] = {{15, 0}, {1, 1}, {31, 2}, {10'000, 16}, {0, 0}};
  TimeApp t;
  // The first update only sets the baseline, as it has no earlier sample to measure from.
  t.update_after(ms(0));
  int total = 0;
  // 15 ms is short of a step; 1 more gives 16, one step with 0.375 left; 31 more gives two steps
  // with 0.125 left. The 10 s gap counts as 250 ms, which is 16 steps.
  for (const Case& c : cases) {
    t.update_after(ms(c.delta_ms));
    total += c.steps;
    EXPECT_EQ(t.fixed_steps(), total) << "after a delta of " << c.delta_ms << " ms";
  }
  // Fixed time advances by whole steps only: 19 * 15.625 = 296.875 ms.
  EXPECT_EQ(t.app.world().resource<Time<Fixed>>().elapsed(), Duration(15'625'000) * total);
}

TEST(Timer, OnceAndRepeating) {
  Timer once(ms(100), TimerMode::Once);
  once.tick(ms(60));
  EXPECT_FALSE(once.finished());
  EXPECT_EQ(once.remaining(), ms(40));
  once.tick(ms(60));
  EXPECT_TRUE(once.finished());
  EXPECT_TRUE(once.just_finished());
  // 120 ms have gone into a 100 ms timer; the remainder stops at zero.
  EXPECT_EQ(once.remaining(), Duration::zero());
  once.tick(ms(10));
  EXPECT_TRUE(once.finished()) << "a once-timer stays finished";
  EXPECT_FALSE(once.just_finished());

  Timer rep(ms(100), TimerMode::Repeating);
  rep.tick(ms(250));
  // 250 ms hold two full rounds of 100 and leave 50.
  EXPECT_EQ(rep.times_finished_this_tick(), 2u);
  EXPECT_EQ(rep.elapsed(), ms(50));
  rep.tick(ms(10));
  EXPECT_FALSE(rep.finished());

  Timer zero(Duration::zero(), TimerMode::Repeating);
  zero.tick(ms(5));
  EXPECT_EQ(zero.times_finished_this_tick(), 1u) << "a zero-length repeating timer must not divide by zero";
}

}  // namespace
}  // namespace ecs::std_plugins
