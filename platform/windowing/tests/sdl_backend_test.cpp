// The SDL backend against a real X server (Xvfb under scripts/test-env).
// Input is posted with the X test extension, as a user's devices would.

#include "windowing/sdl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

// Xlib last: its macros (None, Bool, ...) clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "ecs/app/app.hpp"
#undef None

namespace windowing {
namespace {

using namespace std::chrono_literals;

// A handler driven by one function per iteration: `step(loop, n)` runs in
// `about_to_wait` of the n-th iteration; events are collected.
struct App : ApplicationHandler {
  std::function<void(ActiveEventLoop&, int)> step;
  std::vector<std::pair<WindowId, WindowEvent>> events;
  std::vector<uint32_t> users;
  std::vector<StartCause> causes;
  int iteration = 0;
  bool exited = false;

  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& [id, e] : events)
      if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }

  void new_events(ActiveEventLoop&, StartCause cause) override { causes.push_back(cause); }
  void resumed(ActiveEventLoop&) override {}
  void suspended(ActiveEventLoop&) override {}
  void window_event(ActiveEventLoop&, WindowId id, WindowEvent event) override { events.emplace_back(id, std::move(event)); }
  void device_event(ActiveEventLoop&, DeviceId, const DeviceEvent&) override {}
  void user_event(ActiveEventLoop&, uint32_t code) override { users.push_back(code); }
  void about_to_wait(ActiveEventLoop& loop) override { step(loop, iteration++); }
  void exiting(ActiveEventLoop&) override { exited = true; }
  void memory_warning(ActiveEventLoop&) override {}
};

class SdlBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    auto b = make_sdl_backend();
    ASSERT_TRUE(b.ok()) << b.error().message;
    backend = std::move(b).value();
  }
  // Pumps with short timed waits until `done` or 2 s pass.
  static void pump_until(ActiveEventLoop& loop, const std::function<bool()>& done) {
    if (done()) return;
    loop.set_control_flow(ControlFlow::wait_until(loop.now() + 10ms));
  }
  std::unique_ptr<WindowingBackend> backend;
};

TEST_F(SdlBackendTest, OneLoopPerProcess) {
  auto second = make_sdl_backend();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "an event loop already exists in this process");
}

TEST_F(SdlBackendTest, RedrawRequestsComeBackOncePerPendingRequest) {
  App app;
  std::shared_ptr<Window> window;
  size_t redraws_after_request = 0;
  app.step = [&](ActiveEventLoop& loop, int n) {
    if (n == 0) {
      WindowAttributes a;
      a.title = "redraw";
      a.inner_size.emplace(PhysicalSize{320, 200});
      window = loop.create_window(a).value();
      loop.set_control_flow(ControlFlow::wait_until(loop.now() + 200ms));
      return;
    }
    if (n == 1) {
      // Let the expose of the first map arrive, then ask twice.
      app.events.clear();
      window->request_redraw();
      window->request_redraw();
      loop.set_control_flow(ControlFlow::wait());  // must not sleep: a redraw is queued
      return;
    }
    redraws_after_request = app.of<RedrawRequested>().size();
    loop.exit();
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  EXPECT_TRUE(app.exited);
  EXPECT_EQ(redraws_after_request, 1u);
  EXPECT_EQ(app.causes[2].kind, StartCause::Kind::WaitCancelled);
}

// Maximising and restoring change the window's state at once and wake a
// loop that waits with a window event (SDL queues none of its own without a
// window manager); asking for the state the window is already in queues
// nothing.
TEST_F(SdlBackendTest, MaximiseAndRestoreWakeAWaitingLoop) {
  App app;
  std::shared_ptr<Window> window;
  struct Seen {
    bool maximized;
    size_t occluded_events;
    StartCause::Kind cause;
  };
  std::vector<Seen> seen;
  const std::vector<bool> asks = {true, false, false};
  app.step = [&](ActiveEventLoop& loop, int n) {
    if (n == 0) {
      WindowAttributes a;
      a.decorations = false;
      a.inner_size.emplace(PhysicalSize{200, 150});
      window = loop.create_window(a).value();
      loop.set_control_flow(ControlFlow::wait_until(loop.now() + 300ms));
      return;
    }
    if (n > 1) seen.push_back({window->is_maximized(), app.of<Occluded>().size(), app.causes.back().kind});
    if (static_cast<size_t>(n) > asks.size()) {
      loop.exit();
      return;
    }
    app.events.clear();
    window->set_maximized(asks[static_cast<size_t>(n) - 1]);
    loop.set_control_flow(ControlFlow::wait_until(loop.now() + 2s));
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].maximized);
  EXPECT_EQ(seen[0].occluded_events, 1u);
  EXPECT_EQ(seen[0].cause, StartCause::Kind::WaitCancelled);
  EXPECT_FALSE(seen[1].maximized);
  EXPECT_EQ(seen[1].occluded_events, 1u);
  EXPECT_EQ(seen[1].cause, StartCause::Kind::WaitCancelled);
  EXPECT_FALSE(seen[2].maximized);
  EXPECT_EQ(seen[2].occluded_events, 0u) << "restoring a restored window";
}

TEST_F(SdlBackendTest, TimedWaitNeverEndsEarly) {
  App app;
  Instant deadline;
  app.step = [&](ActiveEventLoop& loop, int n) {
    if (n == 0) {
      deadline = loop.now() + 30ms + 300us;  // not a whole millisecond
      loop.set_control_flow(ControlFlow::wait_until(deadline));
      return;
    }
    loop.exit();
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  ASSERT_EQ(app.causes.size(), 2u);
  EXPECT_EQ(app.causes[1].kind, StartCause::Kind::ResumeTimeReached);
  EXPECT_EQ(app.causes[1].requested_resume, deadline);
  EXPECT_GE(app.causes[1].start, deadline);
}

TEST_F(SdlBackendTest, ProxyWakesAWaitFromAnotherThreadAndFailsAfterTheEnd) {
  App app;
  EventLoopProxy proxy = backend->create_proxy();
  std::jthread poster;
  app.step = [&](ActiveEventLoop& loop, int n) {
    if (n == 0) {
      poster = std::jthread([proxy] {
        std::this_thread::sleep_for(20ms);
        for (uint32_t c : {2u, 0u, 3u}) EXPECT_TRUE(proxy.send_event(c));
      });
      loop.set_control_flow(ControlFlow::wait());
      return;
    }
    if (app.users.size() == 3) loop.exit();
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  poster.join();
  EXPECT_EQ(app.users, (std::vector<uint32_t>{2, 0, 3}));
  EXPECT_EQ(app.causes[1].kind, StartCause::Kind::WaitCancelled);
  EXPECT_FALSE(proxy.send_event(1));
}

TEST_F(SdlBackendTest, ClipboardCallsFromAnotherThreadAreServedByTheLoop) {
  const std::shared_ptr<Clipboard> clipboard = backend->clipboard();
  ASSERT_TRUE(clipboard->set_text("set before the loop"));  // the loop's own thread: direct
  auto before = clipboard->text();
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(*before, std::optional<std::string>("set before the loop"));

  const EventLoopProxy proxy = backend->create_proxy();
  std::string got = "nothing";
  std::jthread reader;
  App app;
  app.step = [&](ActiveEventLoop& loop, int n) {
    if (n == 0) {
      reader = std::jthread([&] {
        auto w = clipboard->set_text("Grüße from a worker");
        auto r = clipboard->text();
        got = !w ? w.error().message : !r ? r.error().message : r->value_or("no text");
        (void)proxy.send_event(1);  // tell the loop the worker is done
      });
    }
    if (!app.users.empty()) loop.exit();
    // No timed wake: only the clipboard's own wake can serve the worker.
    loop.set_control_flow(ControlFlow::wait());
  };
  ASSERT_TRUE(backend->run_app(app));
  reader.join();
  EXPECT_EQ(got, "Grüße from a worker");
  // After the loop: calls from other threads fail at once.
  std::jthread([&] {
    auto r = clipboard->text();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "clipboard: the event loop has ended");
  }).join();
}

TEST_F(SdlBackendTest, MonitorsOfTheScreen) {
  App app;
  std::vector<MonitorHandle> monitors;
  std::optional<MonitorHandle> primary;
  app.step = [&](ActiveEventLoop& loop, int) {
    monitors = loop.available_monitors();
    primary = loop.primary_monitor();
    loop.exit();
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  ASSERT_FALSE(monitors.empty());
  ASSERT_TRUE(primary);
  EXPECT_EQ(*primary, monitors.front());
  EXPECT_GT(primary->size().width, 0u);
  EXPECT_FALSE(primary->video_modes().empty());
  EXPECT_GT(primary->scale_factor(), 0.0);
}

// Pointer, keys and a resize through the X server reach the handler as the
// layer's events, in physical pixels of the window.
TEST_F(SdlBackendTest, InputFromTheXServerArrivesAsWindowEvents) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  App app;
  std::shared_ptr<Window> window;
  int phase = 0;
  Instant started;
  app.step = [&](ActiveEventLoop& loop, int n) {
    if (n == 0) {
      started = loop.now();
      WindowAttributes a;
      a.title = "input";
      a.position = PhysicalPosition{100, 80};
      a.inner_size.emplace(PhysicalSize{400, 300});
      window = loop.create_window(a).value();
    }
    if (loop.now() - started > 3s) return loop.exit();  // the checks below report what is missing
    loop.set_control_flow(ControlFlow::wait_until(loop.now() + 10ms));
    if (phase == 0 && !app.of<RedrawRequested>().empty()) {  // mapped and exposed
      phase = 1;
    }
    if (phase == 1 && app.of<CursorMoved>().empty() && n % 10 == 0) {
      // Until the window reports the pointer (it may still be settling
      // when the first motion comes), move it in from outside again.
      XTestFakeMotionEvent(x, -1, 10, 10, CurrentTime);
      XTestFakeMotionEvent(x, -1, 100 + 25, 80 + 40, CurrentTime);
      XFlush(x);
    } else if (phase == 1 && !app.of<CursorMoved>().empty()) {
      const ::KeyCode a = XKeysymToKeycode(x, XK_a);
      XTestFakeKeyEvent(x, a, True, CurrentTime);
      XTestFakeKeyEvent(x, a, False, CurrentTime);
      XTestFakeButtonEvent(x, 1, True, CurrentTime);
      XTestFakeButtonEvent(x, 1, False, 100);  // the server holds it 100 ms
      XFlush(x);
      // Busy while both arrive: SDL reads them together, and only the
      // server's own times keep them apart.
      std::this_thread::sleep_for(400ms);
      phase = 2;
    } else if (phase == 2 && app.of<KeyboardInput>().size() >= 2 && app.of<MouseInput>().size() >= 2) {
      window->request_inner_size(PhysicalSize{500, 320});
      phase = 3;
    } else if (phase == 3) {
      for (const Resized& r : app.of<Resized>())
        if (r.size == PhysicalSize{500, 320}) return loop.exit();
    }
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  XCloseDisplay(x);

  const auto moves = app.of<CursorMoved>();
  std::string seen;
  for (const auto& [id, e] : app.events) seen += std::to_string(e.index()) + " ";
  ASSERT_FALSE(moves.empty()) << seen;
  EXPECT_EQ(moves.back().x, 25.0);
  EXPECT_EQ(moves.back().y, 40.0);
  EXPECT_FALSE(app.of<CursorEntered>().empty());

  const auto keys = app.of<KeyboardInput>();
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0].event.physical_key, PhysicalKey::of(KeyCode::KeyA));
  EXPECT_EQ(keys[0].event.logical_key, LogicalKey::character("a"));
  EXPECT_EQ(keys[0].event.text, "a");
  EXPECT_EQ(keys[0].event.state, ElementState::Pressed);
  EXPECT_EQ(keys[1].event.state, ElementState::Released);
  EXPECT_FALSE(keys[1].event.text);

  const auto buttons = app.of<MouseInput>();
  ASSERT_GE(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].button.kind, MouseButtonKind::Left);
  EXPECT_EQ(buttons[0].state, ElementState::Pressed);
  ASSERT_TRUE(buttons[0].time && buttons[1].time);
  EXPECT_GE(*buttons[1].time - *buttons[0].time, 100ms);
  // Motion carries the server's time too, on the buttons' clock: the move
  // came before the press.
  ASSERT_TRUE(moves.back().time);
  EXPECT_LE(*moves.back().time, *buttons[0].time);

  bool resized = false;
  for (const Resized& r : app.of<Resized>()) resized |= r.size == PhysicalSize{500, 320};
  EXPECT_TRUE(resized);
  EXPECT_EQ(window->inner_size(), (PhysicalSize{500, 320}));
}

// A transparent window gets a visual with alpha (depth 32); others keep
// the screen's default depth.
TEST_F(SdlBackendTest, TransparentWindowsHaveAnAlphaVisual) {
  App app;
  std::vector<int> depths;
  app.step = [&](ActiveEventLoop& loop, int) {
    for (bool transparent : {true, false}) {
      WindowAttributes a;
      a.transparent = transparent;
      auto window = loop.create_window(a).value();
      const RawHandles h = window->raw_handles().value();
      XWindowAttributes attributes;
      XGetWindowAttributes(reinterpret_cast<Display*>(h.display), static_cast<::Window>(h.window), &attributes);
      depths.push_back(attributes.depth);
    }
    loop.exit();
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  EXPECT_EQ(depths, (std::vector<int>{32, 24}));
}

// A window manager that moves the window for us grabs the pointer, so the
// release of the press that started the move goes to it. The next press
// still arrives, though SDL never saw the button come up.
TEST_F(SdlBackendTest, APressAfterAReleaseTakenByAnotherClientArrives) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  App app;
  std::shared_ptr<Window> window;
  int phase = 0;
  Instant started;
  app.step = [&](ActiveEventLoop& loop, int n) {
    if (n == 0) {
      started = loop.now();
      WindowAttributes a;
      a.position = PhysicalPosition{100, 80};
      a.inner_size.emplace(PhysicalSize{300, 200});
      window = loop.create_window(a).value();
    }
    if (loop.now() - started > 3s) return loop.exit();  // the checks below report what is missing
    loop.set_control_flow(ControlFlow::wait_until(loop.now() + 10ms));
    if (phase == 0 && !app.of<RedrawRequested>().empty()) phase = 1;
    if (phase == 1 && app.of<CursorMoved>().empty() && n % 10 == 0) {
      XTestFakeMotionEvent(x, -1, 10, 10, CurrentTime);
      XTestFakeMotionEvent(x, -1, 100 + 30, 80 + 20, CurrentTime);
      XFlush(x);
    } else if (phase == 1 && !app.of<CursorMoved>().empty()) {
      XTestFakeButtonEvent(x, 1, True, CurrentTime);
      XSync(x, False);
      phase = 2;
    } else if (phase == 2 && !app.of<MouseInput>().empty()) {
      // The window hands the pointer over for a move; this client takes
      // it (once the window let its own grab go) as a window manager
      // would, and sees the release.
      (void)window->drag_window();
      int grabbed = GrabNotViewable;
      for (int i = 0; i < 100 && grabbed != GrabSuccess; ++i) {
        grabbed = XGrabPointer(x, DefaultRootWindow(x), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                               GrabModeAsync, 0, 0, CurrentTime);
        if (grabbed != GrabSuccess) std::this_thread::sleep_for(5ms);
      }
      XTestFakeButtonEvent(x, 1, False, CurrentTime);
      XUngrabPointer(x, CurrentTime);
      XTestFakeButtonEvent(x, 1, True, CurrentTime);
      XTestFakeButtonEvent(x, 1, False, CurrentTime);
      XSync(x, False);
      phase = 3;
    } else if (phase == 3 && app.of<MouseInput>().size() >= 3) {
      return loop.exit();
    }
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  XCloseDisplay(x);
  std::vector<ElementState> states;
  for (const MouseInput& m : app.of<MouseInput>()) states.push_back(m.state);
  EXPECT_EQ(states, (std::vector<ElementState>{ElementState::Pressed, ElementState::Pressed, ElementState::Released}));
}

// The decorations decide the window's Motif frame hint even on a server
// where no window manager ever ran (none does on Xvfb here), so one started
// later leaves a frameless window frameless; no window is made transient
// for the root window. A later switch rewrites the hint.
TEST_F(SdlBackendTest, FrameHintsWithoutAWindowManager) {
  App app;
  std::vector<std::string> seen;
  app.step = [&](ActiveEventLoop& loop, int) {
    const auto describe = [&](const Window& window) {
      const RawHandles h = window.raw_handles().value();
      auto* display = reinterpret_cast<Display*>(h.display);
      const auto xwindow = static_cast<::Window>(h.window);
      XSync(display, False);
      // Looked up without creating it: the window's creation must have.
      const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", True);
      std::string text = "motif:none";
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (motif != 0 && XGetWindowProperty(display, xwindow, motif, 0, 5, False, AnyPropertyType, &type, &format,
                                           &count, &after, &data) == Success && data != nullptr) {
        const auto* v = reinterpret_cast<const long*>(data);
        if (count == 5) text = "motif:" + std::to_string(v[0]) + "," + std::to_string(v[2]);
        XFree(data);
      }
      ::Window owner = 0;
      text += XGetTransientForHint(display, xwindow, &owner) != 0 ? " transient" : " top-level";
      return text;
    };
    for (bool decorations : {false, true}) {
      WindowAttributes a;
      a.decorations = decorations;
      a.inner_size.emplace(PhysicalSize{200, 150});
      auto window = loop.create_window(a).value();
      seen.push_back(describe(*window));
      window->set_decorations(!decorations);
      seen.push_back(describe(*window));
    }
    loop.exit();
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"motif:2,0 top-level", "motif:2,1 top-level", "motif:2,1 top-level",
                                            "motif:2,0 top-level"}));
}

TEST_F(SdlBackendTest, CursorsGrabAndVisibility) {
  App app;
  std::vector<std::string> failures;
  app.step = [&](ActiveEventLoop& loop, int) {
    WindowAttributes a;
    a.inner_size.emplace(PhysicalSize{200, 200});
    auto window = loop.create_window(a).value();
    auto image = CustomCursorImage::from_rgba(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16, 3, 5);
    auto cursor = loop.create_custom_cursor(image.value());
    if (!cursor.ok()) failures.push_back(cursor.error().message);
    else window->set_cursor(cursor.value());
    window->set_cursor(CursorIcon::Pointer);
    window->set_cursor_visible(false);
    if (auto r = window->set_cursor_grab(CursorGrabMode::None); !r.ok()) failures.push_back(r.error().message);
    auto handles = window->raw_handles();
    if (!handles.ok() || handles.value().window == 0) failures.push_back("no raw handles");
    loop.exit();
  };
  ASSERT_TRUE(backend->run_app(app).ok());
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace windowing
