#pragma once
// Shared helpers of the bridge tests: an application with the engine's
// window and input plugins and the bridge on a scripted backend, and a
// capture of one log target's lines.

#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/testing/log_capture.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/accessibility.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/state.hpp"
#include "event_loop_bridge/windows.hpp"
#include "windowing/fake.hpp"

namespace event_loop_bridge::testing {

namespace sp = ecs::std_plugins;

// An app with the window and input plugins and the bridge over a fake
// backend (owned by the bridge's runner; `fake` stays valid with the app).
struct BridgeApp {
  std::unique_ptr<ecs::App> app = std::make_unique<ecs::App>();
  windowing::FakeBackend* fake = nullptr;

  explicit BridgeApp(sp::ExitCondition exit = sp::ExitCondition::DontExit, bool primary_window = false) {
    sp::WindowPlugin wp;
    wp.exit_condition = exit;
    if (!primary_window) wp.primary_window.reset();
    app->add_plugins(sp::InputPlugin{});
    app->add_plugins(std::move(wp));
    auto* f = new windowing::FakeBackend();
    fake = f;
    app->add_plugins(BridgePlugin([f] { return std::unique_ptr<windowing::WindowingBackend>(f); }));
  }
  // Platform windows go before the backend that made them (the app's
  // runner, which owns the backend, is dropped before its world).
  ~BridgeApp() {
    if (auto* a = app->world().get_non_send<accessibility::BridgeAccessibilityAdapters>()) {
      *a = accessibility::BridgeAccessibilityAdapters{};
    }
    if (auto* t = app->world().get_non_send<windows::BridgeWindows>()) t->clear();
  }
  BridgeApp(const BridgeApp&) = delete;
  BridgeApp& operator=(const BridgeApp&) = delete;
  ecs::World& world() { return app->world(); }
  void finish() {
    (void)app->plugins_state();
    app->finish();
    app->cleanup();
  }
  windowing::FakeEventLoop& loop() { return fake->loop(); }
};

// Spawns a window entity and creates its platform window through the
// runner's creation pass (as the WindowAdded user event does).
inline ecs::Entity spawn_window(state::BridgeLoopState& s, windowing::ActiveEventLoop& loop, sp::Window w = {}) {
  const ecs::Entity e = s.world().spawn(std::move(w));
  s.receive_user_event(loop, BridgeUserEvent::WindowAdded);
  return e;
}

inline windows::BridgeWindows& window_table(ecs::World& w) { return *w.get_non_send<windows::BridgeWindows>(); }

// Every message of type T the world's store retains, oldest first.
template <class T>
std::vector<T> messages(ecs::World& w) {
  std::vector<T> out;
  uint64_t cursor = 0;
  w.resource<ecs::Messages<T>>().read_from(cursor, [&](const T& m) { out.push_back(m); });
  return out;
}

// Captures the lines of one logger at trace level and above.
class LogCapture : public ::base::testing::LogCapture {
 public:
  explicit LogCapture(std::string target)
      : ::base::testing::LogCapture({std::move(target)}, ::base::log::Level::trace) {}
};

}  // namespace event_loop_bridge::testing
