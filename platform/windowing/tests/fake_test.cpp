/*
 * Runs scripted handlers on the fake backend and checks the order of callbacks, the reason for
 * each wake-up, posted events and the record kept by fake windows. Tests steer a run from
 * about_to_wait, usually with a step counter, and from the idle hook, which can feed events when
 * the loop has nothing to do. Time is the loop's own clock, which jumps or is advanced by hand, so
 * deadlines can be compared exactly.
 */
#include "windowing/fake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace windowing {
namespace {

using namespace std::chrono_literals;

// Records the callbacks as text and lets each test script the loop.
struct Recorder : ApplicationHandler {
  std::vector<std::string> log;
  // Both hooks may stay empty; the overrides below test them before the call.
  std::function<void(ActiveEventLoop&)> on_about_to_wait;
  std::function<void(ActiveEventLoop&, WindowId, const WindowEvent&)> on_window_event;

  void new_events(ActiveEventLoop&, StartCause cause) override {
    // Indexed by the number of `cause.kind`, so the names must keep the enum's order and cover all
    // its values.
    static const char* names[] = {"resume_time", "wait_cancelled", "poll", "init"};
    log.push_back(std::string("new_events ") + names[static_cast<int>(cause.kind)]);
  }
  void resumed(ActiveEventLoop&) override { log.emplace_back("resumed"); }
  void suspended(ActiveEventLoop&) override { log.emplace_back("suspended"); }
  void window_event(ActiveEventLoop& loop, WindowId id, WindowEvent event) override {
    // Logs the event as its index in the WindowEvent variant. The expected strings depend on that
    // order: 27 is the redraw and 4 the destroyed event, and a new alternative in front of them
    // shifts both.
    log.push_back("window_event " + std::to_string(id.value) + " " + std::to_string(event.index()));
    if (on_window_event) on_window_event(loop, id, event);
  }
  void device_event(ActiveEventLoop&, DeviceId, const DeviceEvent&) override { log.emplace_back("device_event"); }
  void user_event(ActiveEventLoop&, uint32_t code) override { log.push_back("user_event " + std::to_string(code)); }
  void about_to_wait(ActiveEventLoop& loop) override {
    log.emplace_back("about_to_wait");
    if (on_about_to_wait) on_about_to_wait(loop);
  }
  void exiting(ActiveEventLoop&) override { log.emplace_back("exiting"); }
  void memory_warning(ActiveEventLoop&) override { log.emplace_back("memory_warning"); }
};

TEST(FakeBackend, IterationOrderRedrawRoundTripAndExit) {
  FakeBackend backend;
  Recorder app;
  std::shared_ptr<Window> window;
  int step = 0;
  app.on_about_to_wait = [&](ActiveEventLoop& loop) {
    if (step == 0) {
      window = loop.create_window({}).value();
      window->request_redraw();  // delivered in the next iteration
      // An endless wait, yet the run goes on, because the redraw already queued cancels it.
      loop.set_control_flow(ControlFlow::wait());
    } else {
      loop.exit();
    }
    ++step;
  };
  ASSERT_TRUE(backend.run_app(app).ok());
  // Two iterations: the first has no window event, the second starts as a cancelled wait and
  // brings the redraw of window 1. The exit asked for in its about_to_wait leads straight to
  // "exiting".
  const std::vector<std::string> expected = {
      "new_events init", "resumed", "about_to_wait",
      "new_events wait_cancelled", "window_event 1 27", "about_to_wait",
      "exiting"};
  EXPECT_EQ(app.log, expected);
  EXPECT_FALSE(backend.proxy_open());
  // Even a proxy created after the run is closed and reports that by returning false.
  EXPECT_FALSE(backend.create_proxy().send_event(0));
  EXPECT_FALSE(backend.run_app(app).ok());  // one run per loop
}

TEST(FakeBackend, TimedWaitJumpsToTheDeadlineAndIdleWaitEndsTheRun) {
  FakeBackend backend;
  Recorder app;
  const Instant start = backend.loop().now();
  int step = 0;
  app.on_about_to_wait = [&](ActiveEventLoop& loop) {
    // The first turn waits for a deadline 16 ms ahead, the second for ever. With no idle hook to
    // feed it, the fake ends the run with an error where a real loop would hang.
    if (step++ == 0) loop.set_control_flow(ControlFlow::wait_until(loop.now() + 16ms));
    else loop.set_control_flow(ControlFlow::wait());
  };
  const auto r = backend.run_app(app);
  ASSERT_FALSE(r.ok());  // waits for ever with nothing scripted
  ASSERT_EQ(backend.start_causes().size(), 2u);
  EXPECT_EQ(backend.start_causes()[1].kind, StartCause::Kind::ResumeTimeReached);
  // The cause carries the deadline that was asked for, and the clock stands exactly on it, which a
  // real sleep could not promise.
  EXPECT_EQ(backend.start_causes()[1].requested_resume, start + 16ms);
  EXPECT_EQ(backend.loop().now(), start + 16ms);
}

TEST(FakeBackend, EventBeforeDeadlineCancelsTheWaitWithItsRequestedResume) {
  FakeBackend backend;
  Recorder app;
  const Instant deadline = backend.loop().now() + 100ms;
  bool fed = false;
  app.on_about_to_wait = [&](ActiveEventLoop& loop) {
    if (fed) return loop.exit();
    loop.set_control_flow(ControlFlow::wait_until(deadline));
  };
  // Called when the loop would wait with nothing queued; returning true says that there is now
  // something to handle.
  backend.on_idle([&](FakeBackend& b) {
    fed = true;
    // Only 5 of the 100 ms pass, so the queued event and not the deadline ends the wait. The cause
    // still names the full deadline.
    b.loop().advance(5ms);
    b.queue_window_event(WindowId{9}, Focused{true});
    return true;
  });
  ASSERT_TRUE(backend.run_app(app).ok());
  ASSERT_EQ(backend.start_causes().size(), 2u);
  EXPECT_EQ(backend.start_causes()[1].kind, StartCause::Kind::WaitCancelled);
  EXPECT_EQ(backend.start_causes()[1].requested_resume, deadline);
}

TEST(FakeBackend, ProxyPostsFromAnotherThreadArriveInOrder) {
  FakeBackend backend;
  Recorder app;
  EventLoopProxy proxy = backend.create_proxy();
  // The worker has its own copy of the proxy and may post before the run starts or during it;
  // either way each send must succeed.
  std::jthread worker([proxy] {
    for (uint32_t c = 0; c < 4; ++c) EXPECT_TRUE(proxy.send_event(c));
  });
  // Waits for the other thread in real time, but at most 5 s per call.
  backend.on_idle([&](FakeBackend& b) { return b.wait_for_posted(5s); });
  app.on_about_to_wait = [&](ActiveEventLoop& loop) {
    // Counted afresh from the whole log, since one iteration may deliver several posts.
    // `rfind(text, 0) == 0` tests for a prefix.
    int users = 0;
    for (const auto& l : app.log) users += l.rfind("user_event", 0) == 0;
    if (users == 4) loop.exit();
  };
  ASSERT_TRUE(backend.run_app(app).ok());
  worker.join();
  std::vector<std::string> posted;
  for (const auto& l : app.log)
    if (l.rfind("user_event", 0) == 0) posted.push_back(l);
  EXPECT_EQ(posted, (std::vector<std::string>{"user_event 0", "user_event 1", "user_event 2", "user_event 3"}));
}

TEST(FakeWindow, RecordsCallsAndAppliesBehaviour) {
  FakeEventLoop loop;
  WindowAttributes attributes;
  attributes.max_inner_size = LogicalSize{1000, 500};
  auto window = loop.create_window(attributes).value();
  auto* fake = loop.window(window->id());
  ASSERT_NE(fake, nullptr);
  fake->behaviour().refused_grabs = {CursorGrabMode::Locked};
  // Each side is limited by itself: 1600 is cut to 1000, while 400 is below the maximum of 500 and
  // stays.
  EXPECT_EQ(window->request_inner_size(PhysicalSize{1600, 400}), (PhysicalSize{1000, 400}));
  EXPECT_FALSE(window->set_cursor_grab(CursorGrabMode::Locked).ok());
  EXPECT_TRUE(window->set_cursor_grab(CursorGrabMode::Confined).ok());
  window->set_title("Quon");
  // The refused grab is in the list too: calls are recorded whether or not they succeed.
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"request_inner_size(physical 1600x400)",
                                                      "set_cursor_grab(locked)", "set_cursor_grab(confined)",
                                                      "set_title(Quon)"}));
  // Redraw requests coalesce while one is pending, as on SDL.
  window->request_redraw();
  window->request_redraw();
  // The state counts both requests, the queue holds just one delivery.
  EXPECT_EQ(fake->state().redraw_requests, 2u);
  EXPECT_EQ(loop.queue().size(), 1u);

  // Copied first, because the id is still needed when the window is gone. `fake` must not be used
  // after the reset.
  const WindowId id = window->id();
  window.reset();
  EXPECT_EQ(loop.window(id), nullptr);
  ASSERT_EQ(loop.queue().size(), 2u);  // the redraw, then the destroyed event
  EXPECT_TRUE(std::holds_alternative<Destroyed>(std::get<FakeWindowDelivery>(loop.queue().back()).event));
}

TEST(FakeBackend, RedrawOfADestroyedWindowIsDropped) {
  FakeBackend backend;
  Recorder app;
  std::shared_ptr<Window> window;
  int step = 0;
  app.on_about_to_wait = [&](ActiveEventLoop& loop) {
    if (step++ == 0) {
      window = loop.create_window({}).value();
      window->request_redraw();
      // Drops the last reference while the redraw is still queued, so the loop meets a delivery
      // for a window that no longer exists.
      window.reset();
    } else {
      loop.exit();
    }
  };
  ASSERT_TRUE(backend.run_app(app).ok());
  // Entries 0 to 3 are init, resumed, about_to_wait and the second new_events, so entry 4 is the
  // first window event.
  EXPECT_EQ(app.log[4], "window_event 1 4");  // destroyed only
  EXPECT_EQ(app.log[5], "about_to_wait");
}

TEST(CustomCursorImage, ChecksSizeDataAndHotspot) {
  // A 2x3 image needs 24 bytes, and the hotspot (1, 2) is its last pixel. Refused below are 23
  // bytes, an empty image, and a hotspot x of 2, which equals the width and so lies just outside.
  EXPECT_TRUE(CustomCursorImage::from_rgba(std::vector<uint8_t>(2 * 3 * 4), 2, 3, 1, 2).ok());
  EXPECT_FALSE(CustomCursorImage::from_rgba(std::vector<uint8_t>(2 * 3 * 4 - 1), 2, 3, 0, 0).ok());
  EXPECT_FALSE(CustomCursorImage::from_rgba({}, 0, 0, 0, 0).ok());
  EXPECT_FALSE(CustomCursorImage::from_rgba(std::vector<uint8_t>(2 * 3 * 4), 2, 3, 2, 0).ok());
}

}  // namespace
}  // namespace windowing
