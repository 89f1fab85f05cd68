#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "event_loop_bridge/config.hpp"
#include "support.hpp"

namespace event_loop_bridge::state {
namespace {

using namespace std::chrono_literals;
using config::WaitDuration;
using testing::BridgeApp;
using windowing::ControlFlow;

namespace sp = ecs::std_plugins;

struct Updates {
  uint64_t n = 0;
};
void count_update(ecs::ResMut<Updates> u) { u->n += 1; }
void ask_full_update(ecs::ResMut<ecs::RenderOnlyUpdateRequest> r) { r->requested = true; }
void exit_with_seven(ecs::MessageWriter<ecs::AppExit> exit) { exit.write(ecs::AppExit::error(7)); }

struct Transition {};
struct PresentationRetry {};

class UpdateStep : public ::testing::Test {
 protected:
  void SetUp() override {
    b.world().insert_resource(Updates{});
    b.app->add_systems(ecs::Update, ecs::system<&count_update>());
    b.finish();
    s = std::make_unique<BridgeLoopState>(*b.app);
    // A running application: start-up forcing over, one update behind it.
    s->startup_forced_updates = 0;
    s->app_updated = true;
    s->lifecycle = s->previous_lifecycle = Lifecycle::Running;
    loop().set_now(windowing::Instant{} + 100s);
  }
  windowing::FakeEventLoop& loop() { return b.loop(); }
  ecs::World& w() { return b.world(); }
  uint64_t updates() { return w().resource<Updates>().n; }
  const ReactiveUpdateDiagnostics& diag() { return w().resource<ReactiveUpdateDiagnostics>(); }
  config::ReactiveUpdatePacer& pacer() { return w().resource<config::ReactiveUpdatePacer>(); }
  // Reactive for both focus states, with the current cadence already seen.
  void reactive(WaitDuration wait) {
    const config::Reactive r{wait, false, true, true};
    w().insert_resource(config::BridgeSettings{r, r});
    s->current_cadence = r;
  }
  void step() { reactive_update_step(*s, loop()); }
  void render_only_available(uint64_t* runs) {
    w().init_resource<ecs::RenderOnlyUpdateRequest>();
    w().insert_resource(ecs::RenderOnlyUpdate{false, [runs](ecs::App&) { ++*runs; }});
  }

  BridgeApp b;
  std::unique_ptr<BridgeLoopState> s;
};

TEST(RenderOnlyCandidate, Table) {
  struct Row {
    bool r, t, paced, render_only;
  };
  const Row rows[] = {
      {true, true, true, false},  {true, true, false, true},  {true, false, false, true}, {true, false, true, true},
      {false, true, false, true}, {false, true, true, false}, {false, false, false, false}, {false, false, true, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(render_only_candidate(row.r, row.t, row.paced), row.render_only)
        << "R=" << row.r << " T=" << row.t << " paced=" << row.paced;
  }
}

TEST_F(UpdateStep, IdleWithLargestWaitRunsNothingAndWaitsWithoutDeadline) {
  reactive(WaitDuration::max());
  loop().set_control_flow(ControlFlow::poll());
  step();
  EXPECT_EQ(updates(), 0u);
  EXPECT_EQ(diag().full_updates, 0u);
  // Nothing is scheduled and the previous control flow stands.
  EXPECT_EQ(loop().control_flow(), ControlFlow::poll());
  EXPECT_FALSE(s->scheduled_wake.has_value());

  // A cadence change (from the default) with the largest wait overflows: wait for ever.
  s->current_cadence = config::Continuous{};
  step();
  EXPECT_EQ(loop().control_flow(), ControlFlow::wait());
  EXPECT_FALSE(s->scheduled_wake.has_value());
  EXPECT_EQ(updates(), 0u);
}

TEST_F(UpdateStep, PacedEntryKeepsAFixedCadenceFromThePreviousDeadline) {
  reactive(WaitDuration::max());
  pacer().set<Transition>(WaitDuration::from_millis(16));
  const windowing::Instant t0 = loop().now();
  step();  // the entry appeared: a cadence change, no update yet
  EXPECT_EQ(updates(), 0u);
  EXPECT_EQ(loop().control_flow(), ControlFlow::wait_until(t0 + 16ms));
  ASSERT_EQ(loop().queue().size(), 0u);  // no window to redraw

  // Timed wakes, each a little late: deadlines stay on the 16 ms grid.
  for (int i = 1; i <= 3; ++i) {
    loop().set_now(t0 + i * 16ms + 3ms);
    s->wait_elapsed = true;
    step();
    EXPECT_EQ(updates(), uint64_t(i));
    EXPECT_EQ(loop().control_flow(), ControlFlow::wait_until(t0 + (i + 1) * 16ms)) << i;
    EXPECT_EQ(diag().full_with_elapsed_wait, uint64_t(i));
  }
  // An update that overran the interval: poll and restart the cadence now.
  loop().set_now(t0 + 100ms);
  s->wait_elapsed = true;
  step();
  EXPECT_EQ(loop().control_flow(), ControlFlow::poll());
  EXPECT_EQ(s->scheduled_wake, loop().now());

  // The owner removes its entry: a cadence change back to waiting for ever.
  pacer().remove<Transition>();
  s->wait_elapsed = false;
  s->window_event_received = true;
  step();
  EXPECT_EQ(loop().control_flow(), ControlFlow::wait());
}

// The update a timed wake held back for a redraw runs later in another
// iteration; the deadline the wake scheduled stands, so the 16 ms grid holds.
TEST_F(UpdateStep, AnUpdateBetweenTimedWakesKeepsThePendingDeadline) {
  reactive(WaitDuration::max());
  pacer().set<Transition>(WaitDuration::from_millis(16));
  s->current_cadence = config::Reactive{WaitDuration::from_millis(16), false, true, true};
  const windowing::Instant t0 = loop().now();
  s->scheduled_wake = t0;
  s->wait_elapsed = true;
  step();
  ASSERT_EQ(loop().control_flow(), ControlFlow::wait_until(t0 + 16ms));
  loop().set_now(t0 + 2ms);
  s->wait_elapsed = false;
  s->window_event_received = true;  // the redraw (or any input) comes back
  step();
  EXPECT_EQ(updates(), 2u);
  EXPECT_EQ(loop().control_flow(), ControlFlow::wait_until(t0 + 16ms));
  EXPECT_EQ(s->scheduled_wake, t0 + 16ms);
}

TEST_F(UpdateStep, RenderOnlyEntryIsServedByARenderOnlyUpdate) {
  uint64_t runs = 0;
  render_only_available(&runs);
  reactive(WaitDuration::from_millis(100));
  pacer().set<PresentationRetry>(WaitDuration::from_millis(100), true);
  s->current_cadence = config::Reactive{WaitDuration::from_millis(100), false, true, true};
  s->wait_elapsed = true;
  const windowing::Instant start = loop().now();
  step();
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(updates(), 0u);
  EXPECT_EQ(diag().render_only_updates, 1u);
  EXPECT_FALSE(s->wait_elapsed);
  EXPECT_EQ(loop().control_flow(), ControlFlow::wait_until(start + 100ms));

  // A pending full-update entry turns every timed wake into a full update.
  pacer().set<Transition>(WaitDuration::from_millis(100), false);
  s->wait_elapsed = true;
  step();
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(updates(), 1u);
}

TEST_F(UpdateStep, RenderOnlyDeclinedWithoutTheResourceFallsBackToAFullUpdate) {
  reactive(WaitDuration::from_millis(100));
  pacer().set<PresentationRetry>(WaitDuration::from_millis(100), true);
  s->wait_elapsed = true;
  step();
  EXPECT_EQ(diag().render_only_declined, 1u);
  EXPECT_EQ(diag().full_updates, 1u);
  EXPECT_EQ(updates(), 1u);
}

TEST_F(UpdateStep, RenderOnlyRequestLeavesAPendingFullDeadlineStanding) {
  uint64_t runs = 0;
  render_only_available(&runs);
  reactive(WaitDuration::from_millis(16));
  pacer().set<Transition>(WaitDuration::from_millis(16));
  const ControlFlow pending = ControlFlow::wait_until(loop().now() + 7ms);
  loop().set_control_flow(pending);
  s->render_only_redraw_requested = true;
  step();
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(updates(), 0u);
  EXPECT_EQ(loop().control_flow(), pending);
  EXPECT_FALSE(s->render_only_redraw_requested);
}

// The pass a redraw woke sees a full-update deadline that fell due while it
// handled its events: the due wake runs the full update rather than the
// render-only one the pictures asked for, and keeps the cadence's grid.
TEST_F(UpdateStep, ADeadlineThatFellDueDuringThePassRunsTheFullUpdate) {
  uint64_t runs = 0;
  render_only_available(&runs);
  reactive(WaitDuration::from_millis(16));
  pacer().set<Transition>(WaitDuration::from_millis(16));
  const windowing::Instant due = loop().now() - 5ms;
  s->scheduled_wake = due;
  s->wait_elapsed = false;
  s->render_only_redraw_requested = true;
  step();
  EXPECT_EQ(runs, 0u);
  EXPECT_EQ(updates(), 1u);
  EXPECT_EQ(loop().control_flow(), ControlFlow::wait_until(due + 16ms));
}

TEST_F(UpdateStep, InputOrOtherBuffersMakeARenderOnlyCandidateFull) {
  uint64_t runs = 0;
  render_only_available(&runs);
  reactive(WaitDuration::max());
  s->render_only_redraw_requested = true;
  s->external_messages_received = true;
  step();
  EXPECT_EQ(runs, 0u);
  EXPECT_EQ(updates(), 1u);
  EXPECT_EQ(diag().full_with_external_messages, 1u);
  EXPECT_EQ(diag().full_with_render_only_request, 1u);
  // A render-only system asking for a full update declines the attempt.
  b.app->add_systems(ecs::RenderOnly, ecs::system<&ask_full_update>());
  s->render_only_redraw_requested = true;
  step();
  EXPECT_EQ(runs, 0u);
  EXPECT_EQ(diag().render_only_declined, 1u);
  EXPECT_EQ(updates(), 2u);
}

// Mouse motion a cadence does not wake on waits for the next full update:
// a redraw that arrives meanwhile stays render-only, unless the cadence
// wakes on device events.
TEST_F(UpdateStep, HeldDeviceMotionLeavesARedrawRenderOnly) {
  struct Case {
    const char* name;
    bool wake_on_device_events;
    uint64_t render_only, full;
  };
  const Case cases[] = {
      {"cadence without device wakes", false, 1, 0},
      {"cadence waking on device events", true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t runs = 0;
    render_only_available(&runs);
    const config::Reactive r{WaitDuration::max(), c.wake_on_device_events, true, true};
    w().insert_resource(config::BridgeSettings{r, r});
    s->current_cadence = r;
    const uint64_t before = updates();
    for (int i = 0; i < 3; ++i) s->record_device_event(windowing::DeviceMouseMotion{1.0, 2.0});
    s->render_only_redraw_requested = true;
    step();
    EXPECT_EQ(runs, c.render_only);
    EXPECT_EQ(updates() - before, c.full);
    // The motions reach the application with its next full update.
    EXPECT_EQ(s->window_events.size(), c.full == 0 ? 3u : 0u);
  }
}

TEST_F(UpdateStep, SuspendedNeverUpdatesOnInputAndKeepsTheRedrawRequest) {
  reactive(WaitDuration::max());
  s->lifecycle = s->previous_lifecycle = Lifecycle::Suspended;
  s->window_event_received = true;
  s->redraw_requested = true;
  step();
  EXPECT_EQ(updates(), 0u);
  EXPECT_TRUE(s->redraw_requested);
}

TEST_F(UpdateStep, WillResumeForcesOneFullUpdateThatAnnouncesRunning) {
  reactive(WaitDuration::max());
  s->lifecycle = Lifecycle::WillResume;
  s->previous_lifecycle = Lifecycle::Idle;
  step();
  EXPECT_EQ(s->lifecycle, Lifecycle::Running);
  EXPECT_EQ(updates(), 1u);
  EXPECT_EQ(diag().full_while_not_running, 0u);
  const auto& m = w().resource<ecs::Messages<sp::AppLifecycle>>();
  ASSERT_EQ(m.len(), 1u);
  EXPECT_EQ(m.peek_oldest()->message.kind, Lifecycle::Running);
}

TEST_F(UpdateStep, ForcedStartUpUpdatesAreFullUntilTheLast) {
  uint64_t runs = 0;
  render_only_available(&runs);
  reactive(WaitDuration::max());
  s->startup_forced_updates = 5;
  for (int i = 0; i < 5; ++i) {
    s->render_only_redraw_requested = true;
    step();
  }
  // Four full (the count is still above zero after each decrease), then a
  // render-only one.
  EXPECT_EQ(updates(), 4u);
  EXPECT_EQ(diag().full_during_startup_forcing, 4u);
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(s->startup_forced_updates, 0u);
}

TEST_F(UpdateStep, PluginsNotCleanedUpForwardButDoNotUpdate) {
  BridgeApp fresh;  // plugins added, never finished
  fresh.world().insert_resource(Updates{});
  fresh.app->add_systems(ecs::Update, ecs::system<&count_update>());
  BridgeLoopState st(*fresh.app);
  st.window_events.emplace_back(sp::WindowFocused{ecs::Entity::PLACEHOLDER, true});
  reactive_update_step(st, fresh.loop());
  EXPECT_EQ(fresh.world().resource<Updates>().n, 0u);
  EXPECT_EQ(fresh.world().resource<ReactiveUpdateDiagnostics>().full_updates, 1u);
  EXPECT_EQ(fresh.world().resource<ecs::Messages<sp::WindowFocused>>().len(), 1u);
  EXPECT_TRUE(st.window_events.empty());
}

// A plugin getting ready on another thread (the GPU start-up) outlasts the
// forced start-up updates, and every redraw request is a render-only
// candidate: the first update after the set-up is still a full one, and
// render-only ones serve the redraws after it.
TEST_F(UpdateStep, FirstUpdateAfterASlowSetUpIsFull) {
  BridgeApp fresh;  // plugins added, not finished yet
  fresh.world().insert_resource(Updates{});
  fresh.app->add_systems(ecs::Update, ecs::system<&count_update>());
  uint64_t runs = 0;
  fresh.world().init_resource<ecs::RenderOnlyUpdateRequest>();
  fresh.world().insert_resource(ecs::RenderOnlyUpdate{false, [&runs](ecs::App&) { ++runs; }});
  const config::Reactive r{WaitDuration::max(), false, true, true};
  fresh.world().insert_resource(config::BridgeSettings{r, r});
  BridgeLoopState st(*fresh.app);
  st.current_cadence = r;
  st.lifecycle = st.previous_lifecycle = Lifecycle::Running;
  const auto updates_of = [&] { return fresh.world().resource<Updates>().n; };
  const auto redraw = [&] {
    st.render_only_redraw_requested = true;
    reactive_update_step(st, fresh.loop());
  };
  for (int i = 0; i < 7; ++i) redraw();
  EXPECT_EQ(st.startup_forced_updates, 0u);
  EXPECT_EQ(updates_of(), 0u);
  const uint64_t runs_before = runs;

  fresh.finish();
  redraw();
  EXPECT_EQ(updates_of(), 1u) << "the first update after the set-up";
  EXPECT_EQ(runs, runs_before);
  redraw();
  redraw();
  EXPECT_EQ(updates_of(), 1u);
  EXPECT_EQ(runs, runs_before + 2);
}

TEST_F(UpdateStep, ExitRequestedDuringTheUpdateEndsTheLoopInTheSameCall) {
  b.app->add_systems(ecs::Update, ecs::system<&exit_with_seven>());
  reactive(WaitDuration::max());
  s->user_event_received = true;
  step();
  ASSERT_TRUE(s->requested_exit.has_value());
  EXPECT_EQ(s->requested_exit->code, 7);
  EXPECT_TRUE(loop().exiting());
}

TEST_F(UpdateStep, RetainedCloseRequestAsksEveryWindowForARedraw) {
  reactive(WaitDuration::max());
  const ecs::Entity e = testing::spawn_window(*s, loop());
  auto* fake = loop().window(windowing::WindowId{1});
  ASSERT_NE(fake, nullptr);
  w().resource<ecs::Messages<sp::WindowCloseRequested>>().write(sp::WindowCloseRequested{e});
  s->ran_update_since_last_redraw = false;
  s->user_event_received = true;
  fake->clear_calls();
  step();
  EXPECT_EQ(fake->state().redraw_requests, 1u);
}

// The update after the first one waits for the windows to redraw; the
// redraw event coming back through the intake runs it at once, so the app
// never stalls after its first update.
TEST_F(UpdateStep, VisibleWindowHoldsUpdatesUntilItsRedrawComesBack) {
  reactive(WaitDuration::max());
  testing::spawn_window(*s, loop());
  auto* fake = loop().window(windowing::WindowId{1});
  s->user_event_received = true;
  step();
  EXPECT_EQ(updates(), 1u);
  EXPECT_TRUE(s->ran_update_since_last_redraw);

  // Another wake before the window redrew: held, a redraw is asked for.
  loop().queue().clear();
  s->user_event_received = true;
  step();
  EXPECT_EQ(updates(), 1u);
  EXPECT_EQ(fake->state().redraw_requests, 1u);
  ASSERT_EQ(loop().queue().size(), 1u);

  // The redraw arrives: the held update runs before the entry returns.
  s->intake_window_event(loop(), windowing::WindowId{1}, windowing::RedrawRequested{});
  EXPECT_EQ(updates(), 2u);
  EXPECT_EQ(w().resource<WindowRedrawRequests>().count(testing::window_table(w()).entity_for({1}).value()), 1u);
}

}  // namespace
}  // namespace event_loop_bridge::state
