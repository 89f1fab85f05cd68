/*
 * Exercises scroll intents, the state kept beside the engine's scroll position, sticking to the
 * bottom, phase notifications, the wheel barrier and the plugin's startup checks. Each test builds
 * a headless world, starts it, writes intents or moves the position directly, and steps a manual
 * clock. Position and state must agree after an intent is applied, while a move made from outside
 * is first adopted and then clamped. Wake checks make sure that animated views keep the loop
 * running and resting ones let it sleep.
 */
#include "vorla_framework/widgets/scroll/scroll.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "scroll_world.hpp"

namespace vorla_framework::widgets::scroll {
namespace {

using testing::ScrollWorld;

// A view 300 high over 10 rows of 60: range (0, 300).
struct IntentCase {
  const char* name;
  std::vector<ScrollIntent> intents;  // e is filled in
  sp::Vec2 want;
};

TEST(ScrollIntents, ApplyAndClampInTheSameUpdate) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  // The view has no horizontal range, so x = 500 becomes 0; vertically -20 becomes 0 and 900
  // becomes 300. Durations of zero or NaN must finish in the same update and leave no animation
  // behind, and a NaN offset must not reach the stored position.
  const IntentCase cases[] = {
      {"x forced to 0, y clamped up", {ScrollIntent::jump({}, {500, -20})}, {0, 0}},
      {"beyond the range", {ScrollIntent::jump({}, {0, 900})}, {0, 300}},
      {"inside", {ScrollIntent::jump({}, {0, 120})}, {0, 120}},
      {"the later intent wins", {ScrollIntent::jump({}, {0, 50}), ScrollIntent::jump({}, {0, 80})}, {0, 80}},
      {"zero duration completes at once", {ScrollIntent::animate({}, {0, 200}, 0, Easing::Linear)}, {0, 200}},
      {"NaN duration completes at once", {ScrollIntent::animate({}, {0, 200}, NaN, Easing::Ease)}, {0, 200}},
      {"a NaN offset is 0", {ScrollIntent::jump({}, {0, NaN})}, {0, 0}},
  };
  for (const IntentCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld s;
    const auto v = s.scroll_view(200, 300, 10, 60);
    s.start();
    // Taken by value: the table is const and its owners are blank, because the view they refer to
    // is spawned anew for each case. Write order is kept, which the case with two jumps relies on.
    for (ScrollIntent i : c.intents) {
      i.owner = v.view;
      s.intent(i);
    }
    s.step(16);
    EXPECT_EQ(s.position(v.view), c.want);
    EXPECT_EQ(s.state(v.view).offset, c.want);
    EXPECT_EQ(s.state(v.view).max_offset, (sp::Vec2{0, 300}));
    EXPECT_EQ(s.state(v.view).viewport, (sp::Vec2{200, 300}));
    EXPECT_FALSE(s.state(v.view).animation);
  }
}

TEST(ScrollIntents, OvershootingEasingStaysInRange) {
  ScrollWorld s;
  const auto v = s.scroll_view(200, 300, 10, 60);
  s.start();
  // This easing runs past its end value before settling, so unclamped it would pass 300 on the
  // way. The 25 steps of 16 ms make 400 ms, enough to outlast the 0.3 s animation and check every
  // update in between.
  s.intent(ScrollIntent::animate(v.view, {0, 300}, 0.3F, Easing::EaseOutBack));
  s.step(16);
  for (int i = 0; i < 25; ++i) {
    s.step(16);
    EXPECT_LE(s.position(v.view).y, 300.0F);
    EXPECT_GE(s.position(v.view).y, 0.0F);
  }
  EXPECT_EQ(s.position(v.view).y, 300.0F);
}

TEST(ScrollIntents, AnAnimationInAnIdleAppRunsAtSixtyHertzThenStops) {
  ScrollWorld s;
  const auto v = s.scroll_view(200, 300, 10, 60);
  s.start();
  EXPECT_EQ(s.idle(5), 0) << "an idle view holds no wake";
  // The intent arrives with the first input after a long rest: that
  // update's delta (5 s) is time before the animation began.
  s.intent(ScrollIntent::animate(v.view, {0, 300}, 0.25F, Easing::Linear));
  s.step(5000);
  EXPECT_EQ(s.position(v.view).y, 0.0F) << "a motion does not advance by the update that started it";
  EXPECT_EQ(s.wake_ns<ScrollState>(), 16'666'667u);
  const int updates = s.idle(5);
  // 0.25 s at sixty updates a second is 15; the window leaves room for rounding and for the update
  // that finds the motion finished.
  EXPECT_GE(updates, 14);
  EXPECT_LE(updates, 17);
  EXPECT_EQ(s.position(v.view).y, 300.0F);
  EXPECT_FALSE(s.state(v.view).animation);
  EXPECT_FALSE(s.wake_ns<ScrollState>());
  EXPECT_EQ(s.idle(5), 0);
}

TEST(ScrollState, ExternalMovesAreAdoptedUnclampedThenClamped) {
  ScrollWorld s;
  // Without physics, which would pull the position back before the sync.
  const auto v = s.scroll_view(200, 300, 10, 60, false);
  s.start();
  s.intent(ScrollIntent::animate(v.view, {0, 300}, 1.0F, Easing::Linear));
  // Two short steps leave the one-second animation clearly unfinished, so its later absence can be
  // put down to the outside move.
  s.step(16);
  s.step(16);
  ASSERT_TRUE(s.state(v.view).animation);
  // 450 is past the range of 300 on purpose. The first update copies it into the state unchanged
  // and drops the animation; the clamp follows in the second, and position and state meet at 300.
  s.set_position(v.view, {0, 450});
  s.step(16);
  EXPECT_EQ(s.state(v.view).offset, (sp::Vec2{0, 450})) << "taken as it is";
  EXPECT_FALSE(s.state(v.view).animation) << "someone else's move stops the animation";
  s.step(16);
  EXPECT_EQ(s.position(v.view), (sp::Vec2{0, 300}));
  EXPECT_EQ(s.state(v.view).offset, (sp::Vec2{0, 300}));
}

TEST(ScrollState, RestingViewsWriteNothing) {
  ScrollWorld s;
  const auto v = s.scroll_view(200, 300, 10, 60);
  s.app.init_resource<testing::ChangeCount<ScrollState>>();
  s.app.init_resource<testing::ChangeCount<ScrollStateOwner>>();
  s.app.init_resource<testing::ChangeCount<sp::ScrollPosition>>();
  // Counting in the last schedule lets it see writes made by the systems earlier in the same
  // update.
  s.app.add_systems(ecs::Last, ecs::system<&testing::count_changes<ScrollState>>());
  s.app.add_systems(ecs::Last, ecs::system<&testing::count_changes<ScrollStateOwner>>());
  s.app.add_systems(ecs::Last, ecs::system<&testing::count_changes<sp::ScrollPosition>>());
  s.start();
  s.intent(ScrollIntent::jump(v.view, {0, 100}));
  s.step(16);
  // The jump must register once, which shows that the counter works before the zeros below are
  // relied on.
  EXPECT_EQ(s.world().resource<testing::ChangeCount<ScrollState>>().changed, 1);
  // Each count covers one update, so the zeros read afterwards describe the third quiet one, when
  // nothing from the jump is left to settle.
  for (int i = 0; i < 3; ++i) s.step(16);
  EXPECT_EQ(s.world().resource<testing::ChangeCount<ScrollState>>().changed, 0);
  EXPECT_EQ(s.world().resource<testing::ChangeCount<ScrollStateOwner>>().changed, 0);
  EXPECT_EQ(s.world().resource<testing::ChangeCount<sp::ScrollPosition>>().changed, 0);
}

TEST(StickToBottom, FollowsGrowthOnlyNearTheEnd) {
  struct Case {
    const char* name;
    float at;
    int rows_after;  // rows of 60 in a 300 view: range = rows * 60 - 300
    float want;
  };
  // With 800 of content the range is 500 and the threshold 8: 495 is 5 from the end and follows,
  // 491 is 9 away and stays. Twenty rows give 1200 - 300 = 900. Thirteen give 780 - 300 = 480,
  // below 495, so the position is cut back.
  const Case cases[] = {
      {"within the threshold", 495, 20, 900},  // old range 500 (800 of content)
      {"outside the threshold", 491, 20, 491},
      {"no growth", 495, 13, 480},  // shrinking: the clamp handles it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollWorld s;
    auto v = s.scroll_view(200, 300, 0, 60);
    s.world().insert(v.view, StickToBottom{8});
    sp::Node tall = ScrollWorld::block(200, 800);
    const ecs::Entity content = s.node(tall, v.view);
    s.start();
    s.step(16);  // the first layout counts as growth from nothing
    // The jump comes after the first layout has settled; earlier, the stick to the bottom would
    // compete with it for the starting position.
    s.intent(ScrollIntent::jump(v.view, {0, c.at}));
    s.step(16);
    ASSERT_EQ(s.position(v.view).y, c.at);
    s.world().get_mut<sp::Node>(content)->height = sp::Val::px(static_cast<float>(c.rows_after * 60));
    s.step(16);
    s.step(16);
    EXPECT_EQ(s.position(v.view).y, c.want);
  }
}

// ------------------------------------------------------------ notifications

struct Seen {
  std::vector<ScrollEvent> events;
};
// Keeps whole events, not just phases, so a test can also check delta, velocity and sizes.
void note_scroll(ecs::On<ScrollEvent> ev, ecs::ResMut<Seen> seen) { seen->events.push_back(ev.event()); }

struct NotifyWorld : ScrollWorld {
  ScrollWorld::View v;
  // The resource and the observer must be in place before start(), because the observer writes to
  // the resource whenever an event fires.
  NotifyWorld() {
    app.init_resource<Seen>();
    app.add_observer<&note_scroll>();
    v = scroll_view(200, 300, 10, 60);
    world().insert(v.view, ScrollNotify{});
    start();
  }
  // Hands over the phases in arrival order and empties the record, so each call reports what
  // happened since the one before.
  std::vector<ScrollPhase> take() {
    std::vector<ScrollPhase> out;
    for (const ScrollEvent& e : world().resource<Seen>().events) out.push_back(e.phase);
    world().resource_mut<Seen>()->events.clear();
    return out;
  }
};

TEST(ScrollNotifications, UndrivenMovesStartMoveAndEnd) {
  NotifyWorld s;
  using P = ScrollPhase;
  s.set_position(s.v.view, {0, 40});  // a wheel turn
  s.step(10);
  EXPECT_EQ(s.take(), std::vector<P>{P::Started});
  EXPECT_EQ(s.world().resource<Seen>().events.size(), 0u);
  EXPECT_EQ(s.wake_ns<ScrollNotify>(), 16'666'667u);
  // From 40 to 60 in a 10 ms step: a delta of 20 and a velocity of 20 / 0.01 = 2000 per second.
  // The starting move is reported as Started alone, without a Moved in the same update.
  s.set_position(s.v.view, {0, 60});
  s.step(10);
  ASSERT_EQ(s.world().resource<Seen>().events.size(), 1u);
  const ScrollEvent moved = s.world().resource<Seen>().events[0];
  EXPECT_EQ(moved.phase, P::Moved);
  EXPECT_EQ(moved.delta, (sp::Vec2{0, 20}));
  EXPECT_NEAR(moved.velocity.y, 2000.0F, 1.0F);
  EXPECT_EQ(moved.offset, (sp::Vec2{0, 60}));
  EXPECT_EQ(moved.max_offset, (sp::Vec2{0, 300}));
  EXPECT_EQ(moved.viewport, (sp::Vec2{200, 300}));
  s.take();
  // With no more input, the wake held by the notifier is what brings the update that notices the
  // stop and reports Ended. After that the wake is gone.
  EXPECT_EQ(s.idle(1), 1) << "one update to see the motion stop";
  EXPECT_EQ(s.take(), std::vector<P>{P::Ended});
  EXPECT_FALSE(s.wake_ns<ScrollNotify>());
}

TEST(ScrollNotifications, AHeldViewMovesEveryUpdateWithoutAWake) {
  NotifyWorld s;
  using P = ScrollPhase;
  // Holding counts as scrolling even though the position never changes: the first update reports
  // Started, later ones Moved with zero velocity. No wake is held, so these updates come from the
  // steps here. Release ends the phase in the next update.
  s.world().get_mut<ScrollPhysics>(s.v.view)->held = true;
  s.step(10);
  s.step(10);
  s.step(10);
  const auto events = s.world().resource<Seen>().events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].phase, P::Started);
  EXPECT_EQ(events[1].phase, P::Moved);
  EXPECT_EQ(events[2].velocity, (sp::Vec2{}));
  EXPECT_FALSE(s.wake_ns<ScrollNotify>());
  s.take();
  s.world().get_mut<ScrollPhysics>(s.v.view)->held = false;
  s.step(10);
  EXPECT_EQ(s.take(), std::vector<P>{P::Ended});
}

// -------------------------------------------------------------- the barrier

struct Wheels {
  std::vector<ecs::Entity> at;
};
// Records the entity the event is at during each stage of its climb, not the original target, so
// the list shows the path taken.
void note_wheel(ecs::On<sp::Scroll> ev, ecs::ResMut<Wheels> w) { w->at.push_back(ev.entity()); }

TEST(ScrollBarrier, StopsPointerScrollFromReachingOuterViews) {
  ScrollWorld s;
  s.app.init_resource<Wheels>();
  s.app.add_observer<&note_wheel>();
  const auto outer = s.scroll_view(200, 300, 0, 60);
  const ecs::Entity barrier = s.node(ScrollWorld::block(200, 100), outer.view);
  s.world().insert(barrier, ScrollBarrier{});
  // The chain upwards is inner, barrier, outer. The barrier still receives the wheel itself and
  // stops it there, so the outer view must not appear in the record.
  const ecs::Entity inner = s.node(ScrollWorld::block(200, 50), barrier);
  s.start();
  sp::Scroll wheel;
  wheel.target = inner;
  // Observers run during the trigger call, so the path can be read without stepping the app.
  s.world().trigger(wheel);
  EXPECT_EQ(s.world().resource<Wheels>().at, (std::vector<ecs::Entity>{inner, barrier}));
}

TEST(ScrollPlugin, FinishNamesTheFirstMissingPlugin) {
  {
    ecs::App app;
    app.add_plugins(ScrollPlugin{});
    // Adding the plugin alone does not fail; the check runs when the runner is built. Several
    // needed plugins are absent here, and the message names the gesture one first.
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), "ScrollPlugin requires GesturePlugin");
  }
  {
    ecs::App app;
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::PickingPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(gesture::GesturePlugin{}).add_plugins(ScrollPlugin{});
    // With time, picking, core and gestures present, input focus is the requirement left to
    // report.
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(app),
                      "ScrollPlugin requires the engine's input-focus plugin: use the default plugin group or add "
                      "ecs::std_plugins::InputFocusPlugin explicitly");
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::scroll
