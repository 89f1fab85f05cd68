/*
 * Runs the scroll physics against a hand-driven clock and compares position, child shift, held
 * wake and installed simulation after each update. Tests set a position or install a simulation
 * directly, then step a fixed time or let the on-demand loop run until no wake is held. Clamp mode
 * must stop at the range, while bounce mode lets the position leave it, shifts the content to show
 * that, and springs back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/testing/log_capture.hpp"

#include "scroll_world.hpp"
#include "vorla_framework/physics/bounce.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"
#include "vorla_framework/widgets/scrollbar/scrollbar.hpp"

namespace vorla_framework::widgets::scroll {
namespace {

using testing::ScrollWorld;

// A 300-high view over 900 of content (range 600) with a plain child, a
// scrollbar child and physics in the given edge mode; no scroll state, so
// the physics alone decides the position.
struct PhysicsWorld : ScrollWorld {
  ScrollWorld::View v;
  ecs::Entity bar;
  explicit PhysicsWorld(ScrollEdgeMode mode) {
    v = scroll_view(200, 300, 15, 60);
    world().remove<ScrollStateOwner>(v.view);
    world().get_mut<ScrollPhysics>(v.view)->edge_mode = mode;
    world().insert(v.rows[0], sp::UiTransform{});
    sp::Node bar_style = block(8, 300);
    // Absolute placement keeps the bar out of the column flow, so its 300 does not add to the 900
    // of content and the range stays 600.
    bar_style.position_type = sp::PositionType::Absolute;
    bar = node(bar_style, v.view);
    world().insert(bar, sp::UiTransform{}, scrollbar::ScrollbarState{});
    start();
    // Together with the update inside start(), this gives the test body a view that is already
    // laid out, so the range is known before a position is set.
    step(16);
  }
  ScrollPhysics& physics() { return *world().get_mut<ScrollPhysics>(v.view); }
  sp::Val shift(ecs::Entity e) { return world().get<sp::UiTransform>(e)->translation_y; }
};

// The scroll layer's debug messages while alive.
class SettleLines {
 public:
  std::vector<std::string> lines() const { return capture_.messages(); }

 private:
  base::testing::LogCapture capture_{{"vorla_framework::widgets::scroll"}, base::log::Level::debug};
};

TEST(ScrollPhysics, ASimulationDoneInsideTheRangeStaysAndSaysSo) {
  // Capture must begin before the world runs, and the exact comparison at the end also proves that
  // setup logs nothing at this target.
  SettleLines log;
  PhysicsWorld s(ScrollEdgeMode::Clamp);
  s.set_position(s.v.view, {0, 100});
  // The tween starts at the position just set and covers 150 in 0.25 s, so two steps of 125 ms end
  // it exactly at 250, well inside the range of 600.
  s.physics().install(nullptr, std::make_unique<ScrollTween>(100.0F, 250.0F, 0.25F, Easing::Linear));
  s.step(125);
  s.step(125);
  EXPECT_EQ(s.position(s.v.view).y, 250.0F);
  EXPECT_FALSE(s.physics().simulation);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"scroll fling settled: pos=(0, 250) after 0.250s (mode=Clamp)"});
}

TEST(ScrollPhysics, ClampEndsATweenAtTheRange) {
  PhysicsWorld s(ScrollEdgeMode::Clamp);
  s.set_position(s.v.view, {0, 100});
  // 800 in one second: 180 after 100 ms, 500 after 500 ms. At 700 ms the tween asks for 660, which
  // is cut to 600, and the simulation is dropped with 300 ms still to run.
  s.physics().install(nullptr, std::make_unique<ScrollTween>(100.0F, 900.0F, 1.0F, Easing::Linear));
  s.step(100);
  EXPECT_NEAR(s.position(s.v.view).y, 180.0F, 0.01F);
  EXPECT_EQ(s.wake_ns<ScrollPhysics>(), 16'666'667u);
  s.step(400);
  EXPECT_NEAR(s.position(s.v.view).y, 500.0F, 0.01F);
  s.step(200);
  EXPECT_EQ(s.position(s.v.view).y, 600.0F);
  EXPECT_FALSE(s.physics().simulation) << "the axis ends at the range";
  // The wake outlives the update that ended the motion; one more update sees no movement and
  // releases it.
  EXPECT_EQ(s.idle(1), 1) << "one update finds it at rest";
  EXPECT_FALSE(s.wake_ns<ScrollPhysics>());
}

TEST(ScrollPhysics, ClampPullsBackAtOnceWithoutAWake) {
  PhysicsWorld s(ScrollEdgeMode::Clamp);
  s.set_position(s.v.view, {0, 700});
  // Clamp mode corrects 700 to 600 within a single update and installs no motion, hence no wake to
  // hold.
  s.step(16);
  EXPECT_EQ(s.position(s.v.view).y, 600.0F);
  EXPECT_FALSE(s.wake_ns<ScrollPhysics>());
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val{}) << "no overscroll shift in clamp mode";
}

TEST(ScrollPhysics, BounceSpringsBackAndUnshiftsTheContent) {
  PhysicsWorld s(ScrollEdgeMode::Bounce);
  s.set_position(s.v.view, {0, -40});
  s.step(16);
  // Fatal on failure, because the next check dereferences the simulation. Just the y axis left its
  // range, so x gets no spring.
  ASSERT_TRUE(s.physics().simulation);
  EXPECT_FALSE(s.physics().simulation->x);
  EXPECT_EQ(s.position(s.v.view).y, -40.0F) << "not moved in the update that installs the spring";
  // The shift is the negated overscroll: a position of -40 moves the rows down by 40. The
  // scrollbar child is exempt, although it has the same parent and a transform of its own.
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val::px(40)) << "content shown pulled past its start";
  EXPECT_EQ(s.shift(s.bar), sp::Val{}) << "scrollbars stay";
  EXPECT_EQ(s.wake_ns<ScrollPhysics>(), 16'666'667u);
  float last = -40;
  const int updates = s.idle(3);
  // At sixty updates a second these bounds allow a return of roughly 0.2 to 1.5 s, so neither a
  // snap nor an endless spring passes.
  EXPECT_GT(updates, 10);
  EXPECT_LT(updates, 90);
  EXPECT_EQ(s.position(s.v.view).y, 0.0F);
  EXPECT_GE(s.position(s.v.view).y, last);
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val::px(0)) << "the last shift resets the children";
  EXPECT_EQ(s.physics().overscroll, (sp::Vec2{}));
  EXPECT_FALSE(s.physics().simulation);
  EXPECT_EQ(s.idle(3), 0);
}

TEST(ScrollPhysics, AHeldOverscrollStaysShiftedAndAsksNoWakeAtRest) {
  PhysicsWorld s(ScrollEdgeMode::Bounce);
  // Holding has to be set before the update that sees the overscroll, otherwise that update would
  // install a spring.
  s.physics().held = true;
  s.set_position(s.v.view, {0, -40});
  s.step(16);
  EXPECT_FALSE(s.physics().simulation) << "held content is not pulled back";
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val::px(40));
  EXPECT_EQ(s.idle(5), 1) << "one update sees the shift hold still, then the loop rests";
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val::px(40));
  // Letting go is input of its own: the spring takes over from there.
  s.physics().held = false;
  s.step(16);
  EXPECT_TRUE(s.physics().simulation);
}

TEST(ScrollPhysics, SwitchingToClampUnshifts) {
  PhysicsWorld s(ScrollEdgeMode::Bounce);
  s.physics().held = true;
  // 640 is 40 past the end at 600, so the rows move up by 40. The view is still held when the mode
  // changes, so the reset comes from the mode and not from a release.
  s.set_position(s.v.view, {0, 640});
  s.step(16);
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val::px(-40));
  s.physics().edge_mode = ScrollEdgeMode::Clamp;
  s.step(16);
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val::px(0));
}

// A fling as a drag handler would install it.
class Fling final : public ScrollSimulation {
 public:
  // The spring range runs from 0 to hi, matching the view's own scroll range, so a fling that
  // overshoots hi is drawn back to it.
  Fling(float p, float v, float hi)
      : sim_(physics::BounceSimulation::create(p, v, 0, hi, {0.5F, 100.0F, 15.55635F}, 1.0F, 20.0F)) {}
  float position(float t) const override { return sim_.position(t); }
  float velocity(float t) const override { return sim_.velocity(t); }
  bool is_done(float t) const override { return sim_.is_done(t); }

 private:
  physics::BounceSimulation sim_;
};

TEST(ScrollPhysics, AFlingHoldsItsWakeOnlyWhileItRuns) {
  PhysicsWorld s(ScrollEdgeMode::Bounce);
  s.set_position(s.v.view, {0, 300});
  s.physics().install(nullptr, std::make_unique<Fling>(300.0F, 3000.0F, 600.0F));
  // The loop below tests the wake before its first update, so one has to be requested by hand or
  // it would not run at all.
  request_physics_wake(*s.world().resource_mut<Pacer>());
  float furthest = 0;
  int updates = 0;
  // The cap of 600 updates, ten seconds at this step, turns a fling that never settles into a
  // failure instead of a hang.
  while (s.wake_ns<ScrollPhysics>() && updates < 600) {
    s.step_ns(16'666'667);
    furthest = std::max(furthest, s.position(s.v.view).y);
    ++updates;
  }
  EXPECT_GT(furthest, 600.0F) << "the fling carries past the end before the spring catches it";
  EXPECT_EQ(s.position(s.v.view).y, 600.0F);
  EXPECT_EQ(s.shift(s.v.rows[0]), sp::Val::px(0));
  EXPECT_LT(updates, 600);
  EXPECT_EQ(s.idle(5), 0);
}

TEST(ScrollPhysics, AnUnsizedNodeRunsItsTweenUnclamped) {
  ScrollWorld s;
  const auto v = s.scroll_view(200, 300, 2, 60);
  // A node that is not displayed gets a computed size of zero. Clamping to a range derived from
  // that would pin the position at 0, so the tween is expected to reach its full 900.
  s.world().get_mut<sp::Node>(v.view)->display = sp::Display::None;
  s.start();
  s.step(16);
  ASSERT_EQ(s.world().get<sp::ComputedNode>(v.view)->size, (sp::Vec2{}));
  s.world().get_mut<ScrollPhysics>(v.view)->install(nullptr,
                                                     std::make_unique<ScrollTween>(0.0F, 900.0F, 0.5F, Easing::Linear));
  request_physics_wake(*s.world().resource_mut<Pacer>());
  s.idle(2);
  EXPECT_EQ(s.position(v.view).y, 900.0F);
}

}  // namespace
}  // namespace vorla_framework::widgets::scroll
