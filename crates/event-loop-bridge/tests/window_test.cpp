// The bridge on the SDL backend against a real X server (Xvfb under
// scripts/test-env): input posted with the X test extension reaches the
// world as engine messages, a resize and a close go through, exit outcomes
// come back, and an idle window costs no updates.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "event_loop_bridge/types.hpp"

// Xlib last: its macros (None, Bool, ...) clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None

namespace event_loop_bridge {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;

// What the world saw, shared with the test's helper thread.
struct Seen {
  // Guards the key list, the move count and the sizes, which the loop's thread writes while the
  // helper thread reads. The two atomics are accessed without it.
  std::mutex mutex;
  std::vector<std::pair<sp::KeyCode, sp::ButtonState>> keys;
  uint64_t cursor_moves = 0;
  std::vector<std::pair<float, float>> resized;
  // Zero until an update has found the primary window's handle.
  std::atomic<unsigned long> x_window{0};
  std::atomic<uint64_t> updates{0};
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};

// Runs in each full update, so its counter also tells the tests how often the application updated.
void observe(ecs::Res<SeenRes> res, ecs::MessageReader<sp::KeyboardInput> keys,
             ecs::MessageReader<sp::CursorMoved> moves, ecs::MessageReader<sp::WindowResized> resized,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  s.updates.fetch_add(1);
  std::lock_guard lock(s.mutex);
  keys.for_each([&](const sp::KeyboardInput& k) { s.keys.emplace_back(k.key_code, k.state); });
  s.cursor_moves += moves.len();
  // Taking the length does not read the messages. Without the clear, the next update would count
  // the same moves again.
  moves.clear();
  resized.for_each([&](const sp::WindowResized& r) { s.resized.emplace_back(r.width, r.height); });
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
}

// Control messages from the helper thread.
struct Control {
  enum Kind : uint8_t { StartPacing, StopPacing, Quit } kind = Quit;
};
// A tag type that names the pacer entry; setting and removing must use the same one.
struct Pace {};
void control(ecs::MessageReader<Control> in, ecs::ResMut<config::ReactiveUpdatePacer> pacer,
             ecs::MessageWriter<ecs::AppExit> exit) {
  in.for_each([&](const Control& c) {
    // An interval of 16 ms gives about 1000 / 16 = 62 updates a second.
    if (c.kind == Control::StartPacing) pacer->set<Pace>(config::WaitDuration::from_millis(16));
    if (c.kind == Control::StopPacing) pacer->remove<Pace>();
    if (c.kind == Control::Quit) exit.write(ecs::AppExit::success());
  });
}
void fail_with_five(ecs::MessageWriter<ecs::AppExit> exit) { exit.write(ecs::AppExit::error(5)); }

class RealWindow : public testing::RealWindowTest<Seen> {
 protected:
  void SetUp() override {
    app.add_plugins(sp::InputPlugin{});
    open_window("bridge window test");
    // A skip inside the helper returns from the helper alone, so the set-up has to stop here
    // itself.
    if (IsSkipped()) return;
    app.insert_resource(SeenRes{seen});
    app.add_systems(ecs::Update, ecs::system<&observe>());
  }
};

TEST_F(RealWindow, InputResizeAndCloseReachTheWorld) {
  // The application occupies the main thread until it exits, so the user's side is played from a
  // second thread with its own X connection.
  std::jthread driver([&] {
    if (!wait_for_window()) {
      failure = "the window never showed";
      return;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
      failure = "no connection to the X server";
      return;
    }
    const Window win = seen->x_window.load();
    const testing::Origin at = testing::focus_window(dpy, win);
    testing::move_to(dpy, at.x + 40, at.y + 30);
    // Two different points, so at least one is a real move wherever the pointer stood before.
    testing::move_to(dpy, at.x + 60, at.y + 50);
    testing::press_key(dpy, XK_a, true);
    testing::press_key(dpy, XK_a, false);
    if (!wait_for([](Seen& s) { return s.keys.size() >= 2 && s.cursor_moves >= 1; })) failure = "no input arrived";

    XResizeWindow(dpy, win, 400, 300);
    // Xlib buffers requests. Without the flush the resize could stay in the buffer while the wait
    // below runs out.
    XFlush(dpy);
    if (!wait_for([](Seen& s) {
          // Compares the last size alone, since other sizes may be reported before the requested
          // one.
          return !s.resized.empty() && s.resized.back() == std::pair<float, float>{400.0f, 300.0f};
        })) {
      failure += " no resize arrived";
    }

    // Close the way a window manager does: WM_DELETE_WINDOW.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here the application.
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);
  });
  const ecs::AppExit exit = app.run();
  // Joined before the failure text is read, because the helper thread writes it.
  driver.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(exit, ecs::AppExit::success());
  std::lock_guard lock(seen->mutex);
  ASSERT_GE(seen->keys.size(), 2u);
  EXPECT_EQ(seen->keys[0], (std::pair{sp::KeyCode::KeyA, sp::ButtonState::Pressed}));
  EXPECT_EQ(seen->keys[1], (std::pair{sp::KeyCode::KeyA, sp::ButtonState::Released}));
  EXPECT_GE(seen->cursor_moves, 1u);
}

TEST_F(RealWindow, AFailingAppExitsWithItsCode) {
  // The very first update asks for the exit, so no helper thread is needed to end the run.
  app.add_systems(ecs::Update, ecs::system<&fail_with_five>());
  EXPECT_EQ(app.run().code, 5);
}

// The fixture's application already holds the event loop. The second one must fail while the
// plugin is being added, before anything runs.
TEST_F(RealWindow, ASecondEventLoopInOneProcessStopsStartUp) {
  ecs::App other;
  QUON_EXPECT_PANIC(other.add_plugins(BridgePlugin{}), "Failed to build event loop");
}

// Ctrl-C while the loop sleeps without a deadline: the interrupt handler's
// thread posts WakeUp, the update that follows sees the exit request.
TEST_F(RealWindow, CtrlCWakesTheSleepingLoopAndExits) {
  app.add_plugins(ecs::TerminalInterruptPlugin{});
  std::jthread interrupter([&] {
    wait_for_window();
    std::this_thread::sleep_for(500ms);  // the loop is asleep by now
    ::kill(::getpid(), SIGINT);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(app.run(), ecs::AppExit::success());
  interrupter.join();
  // The bound covers waiting for the window and the half second of sleep. A loop that was not
  // woken would stay asleep and miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A voluntary switch is counted when a thread blocks, so each wake that goes back to sleep adds
// one. This exposes wakes that run no update. Returns 0 if the thread has ended and its file
// cannot be opened.
uint64_t voluntary_switches(const std::string& task) {
  std::ifstream in("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matching at position 0 keeps out the nonvoluntary line, which contains the same text further
    // on. The prefix is 24 characters long, and the number parser skips the blank after it.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
  }
  return 0;
}
// On Linux the main thread's id equals the process id, so this works from the driver thread too.
uint64_t voluntary_switches_of_main_thread() { return voluntary_switches(std::to_string(::getpid())); }
// Every thread of the process but the calling one (the test's driver).
uint64_t voluntary_switches_of_other_threads() {
  uint64_t sum = 0;
  // The caller is left out because its own sleeps between two samples would be counted. The main
  // thread is included.
  const std::string self = std::to_string(::gettid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename().string();
    if (tid != self) sum += voluntary_switches(tid);
  }
  return sum;
}

TEST_F(RealWindow, AnIdleWindowRunsNoUpdatesAndAPacedWakeRunsAtSixtyHertz) {
  external::add_external_message<Control>(app, 16);
  // Running after the import lets the message be handled in the update it woke. Otherwise it could
  // wait for a next update that an idle loop never starts.
  app.add_systems(ecs::Update, ecs::system<&control>().after(ecs::ExternalMessageSystems::Import));
  // Fetched before the run starts, as the world belongs to the main thread from then on.
  auto writer = app.world().resource<ecs::ExternalMessageWriter<Control>>();
  // Plain integers are enough: the driver writes them and the main thread reads them after the
  // join.
  uint64_t idle_updates = 0, idle_switches = 0, process_switches = 0, paced = 0, after_stop = 0;
  std::jthread driver([&] {
    wait_for_window();
    std::this_thread::sleep_for(1s);  // start-up settles
    const uint64_t u0 = seen->updates.load(), c0 = voluntary_switches_of_main_thread();
    const uint64_t o0 = voluntary_switches_of_other_threads();
    std::this_thread::sleep_for(5s);
    idle_updates = seen->updates.load() - u0;
    idle_switches = voluntary_switches_of_main_thread() - c0;
    process_switches = voluntary_switches_of_other_threads() - o0;

    writer.write(Control{Control::StartPacing});
    // Lets the update that handles the message, and the change of cadence, fall before the first
    // sample.
    std::this_thread::sleep_for(200ms);
    const uint64_t p0 = seen->updates.load();
    std::this_thread::sleep_for(1s);
    paced = seen->updates.load() - p0;

    writer.write(Control{Control::StopPacing});
    // The update that handles the stop message must not count as one made after it.
    std::this_thread::sleep_for(200ms);
    const uint64_t s0 = seen->updates.load();
    std::this_thread::sleep_for(1s);
    after_stop = seen->updates.load() - s0;
    writer.write(Control{Control::Quit});
  });
  EXPECT_EQ(app.run(), ecs::AppExit::success());
  driver.join();
  EXPECT_EQ(idle_updates, 0u);
  EXPECT_LE(idle_switches, 2u);
  EXPECT_LE(process_switches, 5u);
  // About 62 updates are expected in the second; the range leaves room for timer and scheduling
  // delays.
  EXPECT_GE(paced, 45u);
  EXPECT_LE(paced, 75u);
  EXPECT_EQ(after_stop, 0u);
  std::printf(
      "idle 5 s: %llu updates, %llu voluntary switches of the main thread, %llu of the whole process; paced 1 s: "
      "%llu updates; after removal: %llu\n",
      (unsigned long long)idle_updates, (unsigned long long)idle_switches, (unsigned long long)process_switches,
      (unsigned long long)paced, (unsigned long long)after_stop);
}

}  // namespace
}  // namespace event_loop_bridge
