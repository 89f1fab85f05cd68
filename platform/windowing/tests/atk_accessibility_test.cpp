// A screen reader's view of a window: an AT-SPI client (python3-pyatspi)
// reads the window node and its child through the accessibility bus.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "base/testing/command_output.hpp"
#include "ecs/app/app.hpp"
#include "windowing/sdl.hpp"

namespace windowing {
namespace {

using namespace std::chrono_literals;

// Runs the client script against the process `pid` and blocks until it has ended. Standard error
// is merged into the output, so a Python traceback shows up in the failed check's message.
std::string run_client(pid_t pid, int& status) {
  const std::string cmd = std::string("/usr/bin/python3 ") + QUON_WINDOWING_TEST_DIR + "/atspi_read_tree.py " +
                          std::to_string(pid) + " 2>&1";
  return base::testing::command_output(cmd, &status);
}

// Only about_to_wait does anything. `step` must be set before the loop runs, since calling an
// empty std::function throws.
struct App : ApplicationHandler {
  std::function<void(ActiveEventLoop&)> step;
  void new_events(ActiveEventLoop&, StartCause) override {}
  void resumed(ActiveEventLoop&) override {}
  void suspended(ActiveEventLoop&) override {}
  void window_event(ActiveEventLoop&, WindowId, WindowEvent) override {}
  void device_event(ActiveEventLoop&, DeviceId, const DeviceEvent&) override {}
  void user_event(ActiveEventLoop&, uint32_t) override {}
  void about_to_wait(ActiveEventLoop& loop) override { step(loop); }
  void exiting(ActiveEventLoop&) override {}
  void memory_warning(ActiveEventLoop&) override {}
};

TEST(AtkAccessibility, AnAtSpiClientReadsTheWindowChildrenValuesAndTexts) {
  // The window needs the display and the client finds the accessibility bus through the session
  // bus, so a machine without either skips the test instead of failing it.
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no display or session bus";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-pyatspi missing";
  auto backend = make_sdl_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;

  // Ids the test picks itself; nodes refer to each other by them, and the click request must come
  // back with BUTTON.
  constexpr uint64_t WINDOW = 1, BUTTON = 2, SLIDER = 3, PASSWORD = 4, SWITCH = 5, NOTE = 6;
  std::atomic<int> activations{0};
  AccessibilityHandlers handlers;
  // Gives the first tree, with the window node alone and no children; the rest follows in the
  // update made by `step`.
  handlers.activation = [&] {
    ++activations;
    AccessTreeUpdate u;
    AccessNode root;
    root.role = AccessRole::Window;
    root.label = "Quon Call";
    u.nodes.emplace_back(WINDOW, root);
    u.tree = AccessTreeDescription{WINDOW, "quon-ecs", "1.0"};
    u.focus = WINDOW;
    return u;
  };
  std::mutex requests_mutex;
  std::vector<AccessActionRequest> requests;  // from the a11y thread
  handlers.action = [&](AccessActionRequest r) {
    std::lock_guard lock(requests_mutex);
    requests.push_back(r);
  };
  handlers.deactivation = [] {};

  App app;
  std::shared_ptr<Window> window;
  std::shared_ptr<AccessibilityAdapter> adapter;
  std::jthread client;
  std::atomic<bool> client_done{false};
  std::string output;
  int status = -1;
  bool published = false;
  app.step = [&](ActiveEventLoop& loop) {
    // The window can only be made through the running loop, so the first iteration creates it,
    // then its adapter, and only then starts the client, which thus finds a window to read.
    if (!window) {
      WindowAttributes a;
      a.title = "Quon Call";
      window = loop.create_window(a).value();
      adapter = loop.create_accessibility_adapter(*window, handlers);
      // The client needs its own thread: it blocks until the script ends, while the loop has to
      // keep turning to publish the tree. `output` and `status` are plain variables, written
      // before the flag is set and read only after the join.
      client = std::jthread([&] {
        output = run_client(getpid(), status);
        client_done = true;
      });
    }
    // Once the service has asked for the tree, publish the window's child,
    // as the bridge does in its next update.
    if (!published && adapter->is_active()) {
      // Sent once, guarded by `published`; otherwise each turn of the loop would send the whole
      // tree again.
      adapter->update_if_active([&] {
        AccessTreeUpdate u;
        AccessNode root;
        root.role = AccessRole::Window;
        root.label = "Quon Call";
        // The root is sent again because its children changed. Their order here is the order in
        // which the client's lines are expected.
        root.children = {BUTTON, SLIDER, PASSWORD, SWITCH, NOTE};
        AccessNode button;
        button.role = AccessRole::Button;
        button.label = "Join";
        AccessNode slider;
        slider.role = AccessRole::Slider;
        slider.label = "Volume";
        slider.numeric_value = 7;
        slider.min_numeric_value = 0;
        slider.max_numeric_value = 10;
        slider.numeric_value_step = 1;
        AccessNode password;
        password.role = AccessRole::PasswordInput;
        password.label = "PIN";
        password.value = "***";
        password.disabled = true;
        AccessNode toggle;
        toggle.role = AccessRole::Switch;
        toggle.label = "Camera";
        toggle.toggled = AccessToggled::True;
        AccessNode note;
        note.role = AccessRole::MultilineTextInput;
        note.label = "Note";
        note.value = "héllo";
        // The nodes form a flat list; only the ids in `root.children` make it a tree.
        u.nodes = {{WINDOW, root}, {BUTTON, button}, {SLIDER, slider}, {PASSWORD, password}, {SWITCH, toggle},
                   {NOTE, note}};
        u.focus = WINDOW;
        return u;
      });
      published = true;
    }
    if (client_done) return loop.exit();
    // The client's end sets a flag but does not wake the loop, so a timed wait looks at it about
    // every 20 ms.
    loop.set_control_flow(ControlFlow::wait_until(loop.now() + 20ms));
  };
  ASSERT_TRUE(backend.value()->run_app(app).ok());
  client.join();
  // The adapter goes before the window it was created for.
  adapter.reset();
  window.reset();
  EXPECT_EQ(status, 0) << output;
  // One line per node: role, label, then states and values. The disabled PIN field reads
  // "insensitive", the switch appears as a checked toggle button and the multiline input as
  // editable text. The last line is the client's own click on the button, which has to arrive
  // below as a request.
  EXPECT_EQ(output,
            "frame|Quon Call\npush button|Join\nslider|Volume|value 7 in 0..10 step 1\n"
            "password text|PIN|insensitive|text ***\ntoggle button|Camera|checked\ntext|Note|editable|text héllo\n"
            "click|True\n");
  // One activation serves the whole read, however many nodes the client asks for.
  EXPECT_EQ(activations.load(), 1);
  std::lock_guard lock(requests_mutex);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].action, AccessAction::Click);
  EXPECT_EQ(requests[0].target, BUTTON);
}

}  // namespace
}  // namespace windowing
