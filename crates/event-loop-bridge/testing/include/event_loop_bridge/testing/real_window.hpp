#pragma once

// A real window for tests: SDL on an X server (Xvfb under scripts/test-env),
// driven from a helper thread with the X test extension while the app's
// loop runs on the test's thread.
//
// One windowing loop per process: each test runs in its own process under
// CTest; run directly, tests after the first skip.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "ecs/app/external.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "windowing/sdl.hpp"

// Xlib's display, without Xlib's macros.
struct _XDisplay;

namespace event_loop_bridge::testing {

using Display = ::_XDisplay;
using KeySym = unsigned long;

// Where a window's top-left corner sits on the root window.
struct Origin {
  int x = 0;
  int y = 0;
};

// Finds where `window` sits on the root window and gives it keyboard focus.
Origin focus_window(Display* dpy, unsigned long window);
// Moves the pointer to (x, y) of the root window. With a `server_delay` the
// X server waits that long before it takes the motion (and whatever this
// display sends after it), so inputs sent together keep that spacing in the
// server's own times however this process is scheduled.
void move_to(Display* dpy, int x, int y, std::chrono::milliseconds server_delay = {});
// Presses or releases pointer button `button` (1 is the primary one), after
// `server_delay` as for `move_to`.
void press_button(Display* dpy, unsigned button, bool down, std::chrono::milliseconds server_delay = {});
// Presses or releases the key that types `sym`.
void press_key(Display* dpy, KeySym sym, bool down);
// Presses the keys of `chord` in order, holds them `hold`, releases them in
// reverse order and waits `after`.
void tap_keys(Display* dpy, std::initializer_list<KeySym> chord, std::chrono::milliseconds hold,
              std::chrono::milliseconds after);

// Ends the app's run when the driver writes one.
struct Quit {};

// A fixture around one app with a real primary window. `Seen` is what the
// world saw, shared with the driver thread: it has a `mutex`, an atomic
// `updates` count and the atomic `x_window` handle; an atomic `pacer_keys`
// (the paced wake-ups the pacer holds) is checked after the rest when
// present.
template <class Seen>
class RealWindowTest : public ::testing::Test {
 protected:
  // Skips the test without an X display or a windowing loop. Otherwise adds
  // the primary window titled `title` (320 x 240 unless told) and the
  // bridge, updating only on demand, never on a timer.
  // Callers check IsSkipped() after it.
  void open_window(const std::string& title, bool decorations = true, uint32_t width = 320, uint32_t height = 240) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    auto made = windowing::make_sdl_backend();
    if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
    backend = std::move(made).value();
    ecs::std_plugins::WindowPlugin wp;
    wp.primary_window->title = title;
    wp.primary_window->resolution.physical_width = width;
    wp.primary_window->resolution.physical_height = height;
    wp.primary_window->decorations = decorations;
    app.add_plugins(std::move(wp));
    app.add_plugins(BridgePlugin([this] { return std::move(backend); }));
    const config::Reactive on_demand{config::WaitDuration::max(), false, true, true};
    app.insert_resource(config::BridgeSettings{on_demand, on_demand});
  }

  // The `Quit` message the driver ends the run with.
  void add_quit() {
    external::add_external_message<Quit>(app, 4);
    app.add_systems(ecs::Update, ecs::system<&quit>().after(ecs::ExternalMessageSystems::Import));
    quit_writer = app.world().template resource<ecs::ExternalMessageWriter<Quit>>();
  }

  // Polls `done` (under the lock) every 10 ms for up to `limit`.
  bool wait_for(const std::function<bool(Seen&)>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(seen->mutex);
        if (done(*seen)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool wait_for_window() {
    return wait_for([](Seen& s) { return s.x_window.load() != 0; });
  }
  // Waits until no update ran for 500 ms (at most 10 s).
  void settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t last = seen->updates.load();
    while (std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const uint64_t now = seen->updates.load();
      if (now == last && now > 0) return;
      last = now;
    }
  }

  // Runs the app; on a driver thread, once the window shows, opens the
  // display, focuses the window and runs `before`, `drive` (with the
  // window's origin on the root window) and, the display closed, `after`.
  // Then the window rests 2 s (four half-periods of a caret's blink): it
  // must run no update and hold no paced wake-up. The driver quits the app.
  void run_driven(const std::function<void(Display*, int, int)>& drive, const std::function<void()>& before,
                  const std::function<void()>& after);

  std::unique_ptr<windowing::WindowingBackend> backend;
  ecs::App app;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::optional<ecs::ExternalMessageWriter<Quit>> quit_writer;
  std::string failure;
  uint64_t idle_updates = 0;
  size_t held_keys = 0;
  Origin origin;

 private:
  static void quit(ecs::MessageReader<Quit> in, ecs::MessageWriter<ecs::AppExit> exit) {
    if (!in.is_empty()) exit.write(ecs::AppExit::success());
    in.clear();
  }
};

// Opens the default display; null when there is none.
Display* open_display();
void close_display(Display* dpy);

template <class Seen>
void RealWindowTest<Seen>::run_driven(const std::function<void(Display*, int, int)>& drive,
                                      const std::function<void()>& before, const std::function<void()>& after) {
  std::jthread driver([&] {
    if (!wait_for_window()) {
      failure = "the window never showed";
      quit_writer->write(Quit{});
      return;
    }
    Display* dpy = open_display();
    if (dpy == nullptr) {
      failure = "no connection to the X server";
      quit_writer->write(Quit{});
      return;
    }
    origin = focus_window(dpy, seen->x_window.load());
    before();
    drive(dpy, origin.x, origin.y);
    close_display(dpy);
    after();
    const uint64_t start = seen->updates.load();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    idle_updates = seen->updates.load() - start;
    if constexpr (requires(Seen& s) { s.pacer_keys.load(); }) held_keys = seen->pacer_keys.load();
    quit_writer->write(Quit{});
  });
  EXPECT_EQ(app.run(), ecs::AppExit::success());
  driver.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(idle_updates, 0u) << "an idle window ran updates";
  EXPECT_EQ(held_keys, 0u) << "the pacer still holds a wake-up";
}

}  // namespace event_loop_bridge::testing
