// The runner end to end on the scripted backend: start-up, window creation,
// exit outcomes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "event_loop_bridge/config.hpp"
#include "support.hpp"

namespace event_loop_bridge::state {
namespace {

namespace sp = ecs::std_plugins;
namespace wn = windowing;
using testing::BridgeApp;

void reactive(BridgeApp& b) {
  const config::Reactive r{config::WaitDuration::max(), false, true, true};
  b.world().insert_resource(config::BridgeSettings{r, r});
}

void fail_with_three(ecs::MessageWriter<ecs::AppExit> exit) { exit.write(ecs::AppExit::error(3)); }

TEST(Runner, ClosingTheOnlyWindowExitsWithSuccess) {
  BridgeApp b(sp::ExitCondition::OnAllClosed, /*primary_window=*/true);
  reactive(b);
  int idles = 0;
  b.fake->on_idle([&](wn::FakeBackend& f) {
    if (idles++ > 0) return false;
    f.queue_window_event(wn::WindowId{1}, wn::CloseRequested{});
    return true;
  });
  EXPECT_EQ(b.app->run(), ecs::AppExit::success());
  EXPECT_EQ(idles, 1);
}

TEST(Runner, AFailingAppReturnsItsCode) {
  BridgeApp b(sp::ExitCondition::OnAllClosed, true);
  reactive(b);
  b.app->add_systems(ecs::Update, ecs::system<&fail_with_three>());
  EXPECT_EQ(b.app->run().code, 3);
}

TEST(Runner, ALoopThatEndsWithoutAnExitOutcomeIsAnError) {
  BridgeApp b(sp::ExitCondition::DontExit, true);
  reactive(b);
  testing::LogCapture logs("event_loop_bridge::state");
  // The fake loop fails once nothing is left to deliver.
  EXPECT_EQ(b.app->run(), ecs::AppExit::error(1));
  EXPECT_EQ(logs.count("error the windowing event loop failed: fake event loop would wait for ever"), 1u);
  EXPECT_EQ(logs.count("error Failed to receive an app exit code! This is a bug"), 1u);
}

// A backend whose loop fails at once without a word to the application, as
// a loop asked to run a second time does: nothing says it is exiting.
class SilentlyFailingBackend final : public wn::WindowingBackend {
 public:
  wn::EventLoopProxy create_proxy() override { return inner_.create_proxy(); }
  std::shared_ptr<wn::Clipboard> clipboard() override { return inner_.clipboard(); }
  wn::Result<void> run_app(wn::ApplicationHandler&) override {
    return base::Err{wn::Error{"the event loop has already run"}};
  }

 private:
  wn::FakeBackend inner_;
};

// What was made from the platform windows (a renderer's window surfaces)
// goes while the loop still exists, once, however the loop ends: a loop
// that exits clears the world, one that fails without saying it is
// exiting keeps it.
TEST(Runner, PlatformObjectsGoWhileTheLoopExistsHoweverItEnds) {
  for (const bool silent_failure : {false, true}) {
    SCOPED_TRACE(silent_failure ? "the loop fails silently" : "the loop exits");
    ecs::App app;
    app.add_plugins(sp::WindowPlugin{});
    app.add_plugins(BridgePlugin([silent_failure]() -> std::unique_ptr<wn::WindowingBackend> {
      if (silent_failure) return std::make_unique<SilentlyFailingBackend>();
      return std::make_unique<wn::FakeBackend>();
    }));
    int released = 0;
    app.insert_resource(PlatformObjectReleasers{{[&] { ++released; }}});
    (void)app.run();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(app.world().contains_resource<PlatformObjectReleasers>(), silent_failure);
  }
}

// Idle after start-up: a handful of forced and redraw-driven updates, then
// none; the loop waits without a deadline.
TEST(Runner, AnIdleWindowStopsUpdating) {
  BridgeApp b(sp::ExitCondition::DontExit, true);
  reactive(b);
  std::optional<wn::ControlFlow> flow_at_idle;
  uint64_t updates_at_idle = 0;
  b.fake->on_idle([&](wn::FakeBackend& f) {
    flow_at_idle = f.loop().control_flow();
    updates_at_idle = b.world().resource<ReactiveUpdateDiagnostics>().full_updates;
    return false;
  });
  (void)b.app->run();
  // Five forced start-up updates plus the one the first redraw brings.
  EXPECT_EQ(flow_at_idle, wn::ControlFlow::wait());
  EXPECT_LE(updates_at_idle, 6u);
}

// A plugin whose start-up finishes on another thread posts nothing when it
// is done: the loop keeps looking instead of sleeping until input arrives.
struct SlowToGetReady : ecs::Plugin {
  std::shared_ptr<std::atomic<bool>> done;
  explicit SlowToGetReady(std::shared_ptr<std::atomic<bool>> d) : done(std::move(d)) {}
  void build(ecs::App&) override {}
  bool ready(ecs::App&) override { return done->load(); }
};

TEST(Runner, APluginThatIsNotReadyIsLookedAtAgainWithoutInput) {
  BridgeApp b(sp::ExitCondition::DontExit, false);
  reactive(b);
  auto done = std::make_shared<std::atomic<bool>>(false);
  b.app->add_plugins(SlowToGetReady(done));
  int idles = 0;
  std::optional<wn::ControlFlow> flow_while_waiting;
  b.fake->on_idle([&](wn::FakeBackend& f) {
    if (b.app->plugins_state() == ecs::PluginsState::Cleaned) return false;
    if (idles++ == 0) {
      flow_while_waiting = f.loop().control_flow();
      done->store(true);  // the other thread's start-up ends; nothing is posted
    }
    return idles < 100;
  });
  (void)b.app->run();
  EXPECT_EQ(b.app->plugins_state(), ecs::PluginsState::Cleaned);
  ASSERT_TRUE(flow_while_waiting);
  EXPECT_EQ(flow_while_waiting->kind, wn::ControlFlow::Kind::WaitUntil);
}

// A plugin whose start-up on another thread holds the plugin readiness
// until it is done.
struct AnnouncedStartUp : ecs::Plugin {
  std::shared_ptr<std::atomic<bool>> done;
  explicit AnnouncedStartUp(std::shared_ptr<std::atomic<bool>> d) : done(std::move(d)) {}
  void build(ecs::App& app) override {
    app.init_resource<ecs::PluginReadiness>();
    app.world().resource<ecs::PluginReadiness>().hold();
  }
  bool ready(ecs::App&) override { return done->load(); }
};

// The world goes with the loop: the count outlives it.
struct Updates {
  std::shared_ptr<uint64_t> count = std::make_shared<uint64_t>(0);
};
void count_update(ecs::Res<Updates> updates) { ++*updates->count; }

// The loop sleeps without a deadline and without requesting redraws while
// such a start-up runs; its release wakes the loop, which finishes the
// set-up and runs the application's first update.
TEST(Runner, AStartUpThatHoldsTheReadinessIsSleptThroughUntilItsReleaseWakesTheLoop) {
  BridgeApp b(sp::ExitCondition::DontExit, true);
  reactive(b);
  auto done = std::make_shared<std::atomic<bool>>(false);
  b.app->add_plugins(AnnouncedStartUp(done));
  const Updates updates;
  b.app->insert_resource(updates);
  b.app->add_systems(ecs::Update, ecs::system<&count_update>());
  ecs::PluginReadiness readiness = b.world().resource<ecs::PluginReadiness>();
  std::vector<wn::ControlFlow> flows_while_adding;
  uint64_t iterations_while_adding = 0;
  bool woken = false;
  std::jthread start_up;
  b.fake->on_idle([&](wn::FakeBackend& f) {
    if (b.app->plugins_state() == ecs::PluginsState::Cleaned) return false;
    flows_while_adding.push_back(f.loop().control_flow());
    if (!start_up.joinable()) {
      iterations_while_adding = f.iterations();
      start_up = std::jthread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done->store(true);
        readiness.release();
      });
    }
    woken = f.wait_for_posted(std::chrono::seconds(10));
    return woken;
  });
  (void)b.app->run();
  if (start_up.joinable()) start_up.join();
  EXPECT_TRUE(woken) << "the release posted nothing";
  EXPECT_EQ(b.app->plugins_state(), ecs::PluginsState::Cleaned);
  // One sleep, which only the release ended.
  EXPECT_EQ(flows_while_adding, std::vector<wn::ControlFlow>{wn::ControlFlow::wait()});
  // The window's start-up iterations; a loop that polls runs many more.
  EXPECT_LE(iterations_while_adding, 8u);
  EXPECT_GE(*updates.count, 1u);
  EXPECT_FALSE(readiness.wake_pending()) << "the runner left its wake-up behind";
}

TEST(Runner, StartUpCreatesTheWindowWithItsScaleAndBootstrapCallbacks) {
  BridgeApp b(sp::ExitCondition::DontExit, false);
  reactive(b);
  b.finish();
  std::vector<std::string> calls;
  b.world().insert_resource(WindowBootstrap{
      [&](ecs::Entity, const sp::RawHandleWrapper&) { calls.push_back("before"); },
      [&](ecs::Entity, const sp::RawHandleWrapper&) { calls.push_back("after"); }});
  BridgeLoopState s(*b.app);
  sp::Window w;
  w.resolution.physical_width = 100;
  w.resolution.physical_height = 50;
  w.visible = false;
  const ecs::Entity e = b.world().spawn(w);
  s.resume_application(b.loop());
  auto* native = b.loop().window(wn::WindowId{1});
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"before"}));  // hidden: no after-show
  EXPECT_FALSE(native->state().visible);
  EXPECT_EQ(b.world().resource<ecs::Messages<sp::WindowCreated>>().len(), 1u);
  EXPECT_NE(b.world().get<CachedWindow>(e), nullptr);
  EXPECT_NE(b.world().get<sp::RawHandleWrapper>(e), nullptr);
  // Its accessibility adapter exists; the service asking for the tree sets the flag.
  auto adapter = b.loop().accessibility_adapter(wn::WindowId{1});
  ASSERT_NE(adapter, nullptr);
  EXPECT_FALSE(b.world().resource<sp::AccessibilityRequested>().get());
  adapter->activate();
  EXPECT_TRUE(b.world().resource<sp::AccessibilityRequested>().get());

  // A second pass for the same entity creates nothing.
  s.receive_user_event(b.loop(), BridgeUserEvent::WindowAdded);
  EXPECT_EQ(b.loop().windows().size(), 1u);
  EXPECT_EQ(b.world().resource<ecs::Messages<sp::WindowCreated>>().len(), 1u);
}

TEST(LoopEntries, WaitElapsedAndExternalEpoch) {
  BridgeApp b;
  b.finish();
  BridgeLoopState s(*b.app);
  auto& loop = b.loop();
  loop.set_now(wn::Instant{} + std::chrono::seconds(10));
  using K = wn::StartCause::Kind;
  s.begin_loop_iteration(loop, {K::WaitCancelled, loop.now(), std::nullopt});
  EXPECT_FALSE(s.wait_elapsed);
  s.begin_loop_iteration(loop, {K::WaitCancelled, loop.now(), loop.now()});
  EXPECT_TRUE(s.wait_elapsed);
  s.begin_loop_iteration(loop, {K::WaitCancelled, loop.now(), loop.now() + std::chrono::seconds(1)});
  EXPECT_FALSE(s.wait_elapsed);
  for (K k : {K::ResumeTimeReached, K::Poll, K::Init}) {
    s.begin_loop_iteration(loop, {k, loop.now(), std::nullopt});
    EXPECT_TRUE(s.wait_elapsed);
  }
  for (int i = 0; i < 3; ++i) s.receive_user_event(loop, BridgeUserEvent::ExternalMessagesReady);
  EXPECT_EQ(b.world().resource<ecs::ExternalMessageEpoch>().value, 3u);
  EXPECT_TRUE(s.external_messages_received);

  s.record_device_event(wn::DeviceMouseMotion{1.5, -2.25});
  ASSERT_EQ(s.window_events.size(), 1u);
  EXPECT_EQ(std::get<sp::MouseMotion>(s.window_events[0]).delta, (sp::Vec2{1.5f, -2.25f}));
  EXPECT_TRUE(s.device_event_received);
}

struct SlowPlugin : ecs::Plugin {
  std::shared_ptr<bool> ready_now = std::make_shared<bool>(false);
  void build(ecs::App&) override {}
  bool ready(ecs::App&) override { return *ready_now; }
};

TEST(LoopEntries, PluginsNotReadyRetryEachIterationWithAfterShowAndRedrawOnceSetUp) {
  BridgeApp b;
  SlowPlugin slow;
  auto ready_now = slow.ready_now;
  b.app->add_plugins(std::move(slow));
  int after = 0;
  b.world().insert_resource(WindowBootstrap{nullptr, [&](ecs::Entity, const sp::RawHandleWrapper&) { ++after; }});
  sp::Window visible;
  b.world().spawn(visible, sp::RawHandleWrapper{1, 2});
  BridgeLoopState s(*b.app);
  auto& loop = b.loop();
  using K = wn::StartCause::Kind;
  s.begin_loop_iteration(loop, {K::Poll, loop.now(), std::nullopt});
  EXPECT_EQ(after, 1);
  // Nothing to draw yet: a redraw would only start the next iteration.
  EXPECT_FALSE(s.redraw_requested);
  EXPECT_NE(b.app->plugins_state(), ecs::PluginsState::Cleaned);

  *ready_now = true;
  s.begin_loop_iteration(loop, {K::Poll, loop.now(), std::nullopt});
  EXPECT_EQ(after, 3);  // before and after finishing the set-up
  EXPECT_EQ(b.app->plugins_state(), ecs::PluginsState::Cleaned);
  EXPECT_TRUE(s.redraw_requested);

  // Set up: no more after-show calls or redraws of its own.
  s.redraw_requested = false;
  s.begin_loop_iteration(loop, {K::Poll, loop.now(), std::nullopt});
  EXPECT_EQ(after, 3);
  EXPECT_FALSE(s.redraw_requested);
}

}  // namespace
}  // namespace event_loop_bridge::state
