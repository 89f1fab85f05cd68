#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/types.hpp"
#include "event_loop_bridge/windows.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/render/animation.hpp"
#include "vorla_framework/render/presentation.hpp"
#include "windowing/fake.hpp"

namespace vorla_framework::render {
namespace {

using namespace std::chrono_literals;

TEST(ForwardRedraws, EachRequestOnce) {
  using presentation::forward_redraws;
  presentation::ForwardedRedraws fwd;
  struct Step {
    presentation::RedrawRequests current;
    std::vector<uint64_t> expected;
  };
  const Step steps[] = {
      {{{1, 10}, {2, 20}}, {1, 2}},  // two windows in one step
      {{{1, 10}, {2, 20}}, {}},      // same values: nothing
      {{{1, 11}, {2, 20}}, {1}},     // a new value
      {{{2, 20}}, {}},               // window 1's request gone: forgotten
      {{{1, 11}, {2, 20}}, {1}},     // back with the same value: forwarded again
  };
  int i = 0;
  for (const Step& s : steps) {
    std::vector<uint64_t> targets;
    forward_redraws(s.current, fwd, targets);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, s.expected) << "step " << i++;
  }
}

TEST(PresentationEdge, OnePostPerTransition) {
  presentation::PresentationEdge edge;
  const std::optional<bool> pending[] = {false, true, true, true, false, true, std::nullopt, true};
  const bool posts[] = {false, true, false, false, false, true, false, true};
  for (size_t i = 0; i < std::size(pending); ++i) EXPECT_EQ(edge.should_post(pending[i]), posts[i]) << i;
}

// The bridge on a scripted event loop, the renderer's plugins and the core
// plugin: the real pieces the presentation path joins.
struct JoinedApp {
  std::unique_ptr<ecs::App> app = std::make_unique<ecs::App>();
  windowing::FakeBackend* fake = nullptr;
  int full_updates = 0;

  JoinedApp() {
    namespace sp = ecs::std_plugins;
    sp::WindowPlugin wp;
    wp.exit_condition = sp::ExitCondition::DontExit;
    wp.primary_window.reset();
    app->add_plugins(sp::TimePlugin{});
    app->add_plugins(sp::TransformPlugin{});
    app->add_plugins(sp::HierarchyPlugin{});
    app->add_plugins(sp::VisibilityPlugin{});
    app->add_plugins(sp::ImagePlugin{});
    app->add_plugins(sp::MeshPlugin{});
    app->add_plugins(sp::CameraPlugin{});
    app->add_plugins(sp::InputPlugin{});
    app->add_plugins(std::move(wp));
    auto* f = new windowing::FakeBackend();
    fake = f;
    app->add_plugins(event_loop_bridge::BridgePlugin([f] { return std::unique_ptr<windowing::WindowingBackend>(f); }));
    app->add_plugins(reactive_render::ReactiveRenderPlugins{});
    app->add_plugins(plugin::core::CorePlugin{});
  }
  ~JoinedApp() {
    if (auto* t = main().get_non_send<event_loop_bridge::windows::BridgeWindows>()) t->clear();
  }
  ecs::World& main() { return app->world(); }
  ecs::World& render() { return app->sub_app(reactive_render::ReactiveRenderApp)->world(); }
  void set_pending(uint64_t n) {
    (*main().resource<reactive_render::gpu::ReactiveGpuMetrics>().words)[presentation::PENDING_REDRAW_TARGET_COUNT_WORD]
        .store(n);
  }
  event_loop_bridge::config::ReactiveUpdatePacer& pacer() {
    return main().resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  }
};

TEST(RenderOnlyUpdate, ForwardsRendersAndKeepsTheRetryWhilePending) {
  JoinedApp j;
  (void)j.app->plugins_state();
  j.app->finish();
  j.app->cleanup();
  const ecs::Entity window = j.main().spawn_empty();
  j.main().resource<event_loop_bridge::WindowRedrawRequests>().add(window);
  j.pacer().set<animation::RenderAnimationPacing>(event_loop_bridge::config::WaitDuration::from_millis(1));

  j.set_pending(2);
  presentation::render_only_update(*j.app);
  EXPECT_EQ(j.render().resource<reactive_render::gpu::ReactiveWindowRedraws>().windows, std::set<ecs::Entity>{window});
  const auto* retry = j.pacer().get<presentation::PresentationRetryPacing>();
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->interval, presentation::PRESENTATION_RETRY_INTERVAL);
  EXPECT_TRUE(retry->render_only);
  EXPECT_EQ(retry->name, "vorla_framework::render::presentation::PresentationRetryPacing");
  EXPECT_FALSE(j.pacer().contains<animation::RenderAnimationPacing>());  // no animation runs

  j.set_pending(0);
  presentation::render_only_update(*j.app);
  EXPECT_FALSE(j.pacer().contains<presentation::PresentationRetryPacing>());
}

// The whole retry cycle through the bridge's loop: a presentation left
// pending wakes render-only updates every 100 ms until it is presented;
// then the loop sleeps with no further update.
TEST(PresentationRetry, PendingPresentationWakesRenderOnlyUpdatesUntilPresented) {
  JoinedApp j;
  auto diagnostics = [&] { return j.main().resource<event_loop_bridge::ReactiveUpdateDiagnostics>(); };
  auto wake = [](windowing::FakeBackend& f) {
    EXPECT_TRUE(f.create_proxy().send_event(static_cast<uint32_t>(event_loop_bridge::BridgeUserEvent::WakeUp)));
    return f.wait_for_posted(std::chrono::milliseconds(1000));
  };
  bool failed = false;
  uint64_t full_after_wake = 0, render_only_before = 0;
  int retries_seen = 0;
  std::optional<event_loop_bridge::ReactiveUpdateDiagnostics> at_sleep;
  j.fake->on_idle([&](windowing::FakeBackend& f) {
    if (j.app->plugins_state() != ecs::PluginsState::Cleaned) {
      // The GPU start-up runs on its own thread: give it time to end.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    }
    // A windowless app has no redraws to run its start-up updates: wake it
    // until an update runs that is not one of them.
    const auto d = diagnostics();
    if (d.full_updates == d.full_during_startup_forcing) return wake(f);
    if (!failed) {
      // Asleep: a frame fails to present. One full update (a wake-up) lets
      // the render schedule see it.
      failed = true;
      j.set_pending(1);
      full_after_wake = diagnostics().full_updates + 1;
      render_only_before = diagnostics().render_only_updates;
      return wake(f);
    }
    if (j.pacer().contains<presentation::PresentationRetryPacing>()) {
      // Retries are render-only updates: the full-update count stays.
      EXPECT_EQ(diagnostics().full_updates, full_after_wake);
      if (++retries_seen == 3) j.set_pending(0);
      return true;  // let the clock reach the retry deadline
    }
    at_sleep = diagnostics();
    return false;  // nothing paced: the loop would sleep for ever
  });
  (void)j.app->run();
  EXPECT_EQ(retries_seen, 3);
  ASSERT_TRUE(at_sleep);
  EXPECT_EQ(at_sleep->full_updates, full_after_wake);
  // The message's own render-only update, then one per retry deadline.
  EXPECT_GE(at_sleep->render_only_updates, render_only_before + 3);
}

TEST(UvAnimation, CreateRefusesBadFrames) {
  EXPECT_FALSE(animation::ReactiveUvAnimation::create({}, std::nullopt));
  for (double d : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    animation::UvFrame f;
    f.duration_s = d;
    EXPECT_FALSE(animation::ReactiveUvAnimation::create({f}, std::nullopt)) << d;
  }
}

animation::RenderUvAnimation three_frames(std::optional<uint32_t> repeat, animation::Clock::time_point t0) {
  std::vector<animation::UvFrame> frames(3);
  for (int i = 0; i < 3; ++i) {
    frames[i].tx = float(i);
    frames[i].duration_s = 0.1;
  }
  return animation::RenderUvAnimation::start(*animation::ReactiveUvAnimation::create(frames, repeat), t0);
}

TEST(UvAnimation, PlaybackCases) {
  const auto t0 = animation::Clock::time_point{} + 1000s;
  struct Case {
    std::optional<uint32_t> repeat;
    int runs;
    uint32_t index;
    bool finished;
  };
  const Case cases[] = {
      {std::nullopt, 3, 0, false},  // wraps to frame 0
      {std::nullopt, 7, 1, false},
      {1, 2, 2, false},
      {1, 3, 2, true},  // stops on its last frame
      {1, 9, 2, true},
      {0, 3, 2, true},  // 0 acts as 1: checked at the end of a pass
      {2, 5, 2, false},
      {2, 6, 2, true},
  };
  for (const Case& c : cases) {
    auto a = three_frames(c.repeat, t0);
    auto now = t0;
    for (int i = 0; i < c.runs; ++i) {
      now += 100ms;
      a.advance(now);
    }
    EXPECT_EQ(a.index, c.index) << c.runs;
    EXPECT_EQ(a.finished, c.finished) << c.runs;
  }

  // A long pause advances exactly one frame, timing restarted from now.
  auto a = three_frames(std::nullopt, t0);
  a.advance(t0 + 10s);
  EXPECT_EQ(a.index, 1u);
  EXPECT_EQ(a.next_deadline, t0 + 10s + 100ms);
  a.advance(t0 + 10s + 50ms);  // before the deadline: nothing
  EXPECT_EQ(a.index, 1u);

  // completed_passes saturates.
  auto sat = three_frames(std::nullopt, t0);
  sat.completed_passes = std::numeric_limits<uint32_t>::max();
  sat.index = 2;
  sat.advance(t0 + 1s);
  EXPECT_EQ(sat.completed_passes, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(sat.index, 0u);
}

TEST(UvAnimation, ApplyFrameWritesOnlyDifferences) {
  reactive_render::plan::ReactiveUvTransform t;
  animation::UvFrame f;
  EXPECT_FALSE(animation::apply_frame(t, f));
  f.tx = 0.5f;
  EXPECT_TRUE(animation::apply_frame(t, f));
  EXPECT_FALSE(animation::apply_frame(t, f));
  f.m00 = std::nanf("");
  EXPECT_TRUE(animation::apply_frame(t, f));
  EXPECT_TRUE(animation::apply_frame(t, f));  // NaN never equals

  // Surfaces: every image-region fill, offset from the translation and
  // size from the diagonal; other fills stay.
  namespace paint = reactive_render::surface::paint;
  reactive_render::surface::ReactiveSurface s;
  s.fills = {paint::Solid{}, paint::ImageRegion{}, paint::ImageRegion{}};
  animation::UvFrame g;
  EXPECT_FALSE(animation::apply_frame(s, g));  // already (0, 0) and (1, 1)
  g.tx = 0.25f;
  g.m11 = 0.5f;
  EXPECT_TRUE(animation::apply_frame(s, g));
  for (size_t i : {1, 2}) {
    const auto& r = std::get<paint::ImageRegion>(s.fills[i]);
    EXPECT_EQ(r.uv_min.x, 0.25f);
    EXPECT_EQ(r.uv_size.y, 0.5f);
  }
  EXPECT_FALSE(animation::apply_frame(s, g));
}

// Playback through the real pieces: extraction starts it on the render
// twin, render-only updates advance it and keep its render-only wake-up on
// the next frame's deadline, and the wake-up goes when it has finished.
TEST(UvAnimation, PlaysInTheRenderWorldAndWakesItsOwnUpdates) {
  using namespace std::chrono_literals;
  namespace paint = reactive_render::surface::paint;
  JoinedApp j;
  ecs::ManualRunner runner(*j.app);
  std::vector<animation::UvFrame> frames(2);
  frames[0].tx = 0.25f;
  frames[1].tx = 0.75f;
  for (auto& f : frames) f.duration_s = 0.01;
  const ecs::Entity e = j.main().spawn(*animation::ReactiveUvAnimation::create(frames, 1), ecs::SyncToRenderWorld{});
  runner.update();
  const auto* wake = j.pacer().get<animation::RenderAnimationPacing>();
  ASSERT_NE(wake, nullptr);  // counted from its first frame at once
  EXPECT_TRUE(wake->render_only);
  EXPECT_LE(wake->interval, event_loop_bridge::config::WaitDuration::from_millis(10));

  const ecs::Entity twin = j.main().get<ecs::RenderEntity>(e)->id;
  ASSERT_TRUE(j.render().has<animation::RenderUvAnimation>(twin));
  reactive_render::plan::ExtractedReactiveSurface surface;
  surface.surface.fills = {paint::ImageRegion{}};
  j.render().insert(twin, std::move(surface));
  auto offset = [&] {
    return std::get<paint::ImageRegion>(j.render().get<reactive_render::plan::ExtractedReactiveSurface>(twin)->surface.fills[0])
        .uv_min.x;
  };

  std::this_thread::sleep_for(15ms);
  presentation::render_only_update(*j.app);
  EXPECT_EQ(offset(), 0.75f);  // one frame on
  EXPECT_TRUE(j.render().resource<animation::ActiveRenderAnimations>().value);
  ASSERT_TRUE(j.pacer().contains<animation::RenderAnimationPacing>());

  std::this_thread::sleep_for(15ms);
  presentation::render_only_update(*j.app);  // its one pass is over
  EXPECT_EQ(offset(), 0.75f);                // the last frame stays shown
  EXPECT_FALSE(j.render().resource<animation::ActiveRenderAnimations>().value);
  EXPECT_FALSE(j.pacer().contains<animation::RenderAnimationPacing>());

  j.main().remove<animation::ReactiveUvAnimation>(e);
  runner.update();
  EXPECT_FALSE(j.render().has<animation::RenderUvAnimation>(twin));
}

TEST(UvAnimation, WakeAtTheNearestDeadline) {
  const auto t0 = animation::Clock::time_point{} + 1000s;
  auto a = three_frames(std::nullopt, t0), b = three_frames(std::nullopt, t0 + 30ms);
  EXPECT_EQ(animation::animation_wake({&a, &b}, t0 + 20ms), 80ms);
  EXPECT_EQ(animation::animation_wake({&a}, t0 + 200ms), 1ns);  // overdue: at once
  a.finished = true;
  EXPECT_EQ(animation::animation_wake({&a}, t0), std::nullopt);
}

}  // namespace
}  // namespace vorla_framework::render
