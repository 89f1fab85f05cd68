#pragma once
// The bridge's shared values: user events, the raw window-event message,
// per-window components, and the counters and resources the update step and
// the wake decisions keep.
//
// Main thread only, except `BridgeUserEvent` codes, which any thread posts
// through the event loop's proxy.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ecs/one_shot.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "windowing/backend.hpp"
#include "windowing/event.hpp"

namespace event_loop_bridge {

// What other threads post to the loop; the value is the proxy's code.
enum class BridgeUserEvent : uint32_t { WakeUp = 0, WindowAdded = 1, ExternalMessagesReady = 2, RenderMessagesReady = 3 };

// One window event exactly as the windowing layer delivered it, with the
// layer's window id (not the window entity). A message type.
struct RawBridgeWindowEvent {
  windowing::WindowId window_id;
  windowing::WindowEvent event;
};

// A cursor crossing a window's edge.
struct CursorBoundaryEvent {
  enum class Kind : uint8_t { Entered = 0, Left = 1 };
  Kind kind = Kind::Entered;
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
};

// Redraw requests the platform reported, per window entity.
struct WindowRedrawRequests {
  std::map<ecs::Entity, uint64_t> counts;
  void add(ecs::Entity window) { ++counts[window]; }
  void remove(ecs::Entity window) { counts.erase(window); }
  uint64_t count(ecs::Entity window) const {
    auto it = counts.find(window);
    return it == counts.end() ? 0 : it->second;
  }
};

// The windowing layer's clipboard (resource); usable from any thread.
struct BridgeClipboard {
  std::shared_ptr<windowing::Clipboard> clipboard;
};

// The engine window as last synchronised with the platform window.
struct CachedWindow {
  ecs::std_plugins::Window window;
};

// The cursor options as last applied to the platform window.
struct CachedCursorOptions {
  ecs::std_plugins::CursorOptions options;
};

// Keys held in one window: key code → logical key, in order of pressing.
struct BridgeWindowPressedKeys {
  std::vector<std::pair<ecs::std_plugins::KeyCode, ecs::std_plugins::Key>> keys;
  void press(ecs::std_plugins::KeyCode code, const ecs::std_plugins::Key& key) {
    for (auto& [c, k] : keys) {
      if (c == code) {
        k = key;
        return;
      }
    }
    keys.emplace_back(code, key);
  }
  void release(ecs::std_plugins::KeyCode code) {
    std::erase_if(keys, [&](const auto& e) { return e.first == code; });
  }
};

// What the update step did. Plain additions (no saturation).
struct ReactiveUpdateDiagnostics {
  uint64_t full_updates = 0;
  uint64_t render_only_updates = 0;
  uint64_t render_only_declined = 0;
  uint64_t full_with_window_events = 0;
  uint64_t full_with_device_events = 0;
  uint64_t full_with_user_events = 0;
  uint64_t full_with_external_messages = 0;
  uint64_t full_with_render_only_request = 0;
  uint64_t full_with_elapsed_wait = 0;
  uint64_t full_while_not_running = 0;
  uint64_t full_during_startup_forcing = 0;
  friend bool operator==(const ReactiveUpdateDiagnostics&, const ReactiveUpdateDiagnostics&) = default;
};

// Non-zero: every non-synthetic key stroke wakes, whatever the plan says.
struct KeyboardWakePolicy {
  uint8_t always_wake = 0;
};

// Counters of the keyboard wake decisions (saturating) and the plan.
struct KeyboardWakeDiagnostics {
  uint64_t evaluated = 0;
  uint64_t suppressed = 0;
  uint64_t consumer_wakes = 0;
  uint64_t conservative_wakes = 0;
  uint64_t plan_rebuilds = 0;
  uint64_t plan_consumers = 0;
  bool plan_conservative = false;
};

// Wake filters: each names a registered one-shot system that takes the
// held-back candidate and answers whether it wakes an update. Absent until
// some plugin installs one; without a filter the candidate is delivered. A
// filter whose run fails is logged and the candidate delivered.
struct CursorMotionWakeFilter {
  ecs::SystemId<ecs::std_plugins::CursorMoved, bool> system;
};
struct CursorBoundaryWakeFilter {
  ecs::SystemId<CursorBoundaryEvent, bool> system;
};
struct MouseButtonWakeFilter {
  ecs::SystemId<ecs::std_plugins::MouseButtonInput, bool> system;
};
struct WindowMoveWakeFilter {
  ecs::SystemId<ecs::std_plugins::WindowMoved, bool> system;
};

struct MouseButtonWakeDiagnostics {
  uint64_t evaluated = 0, suppressed = 0, woken = 0;
};
struct WindowMoveWakeDiagnostics {
  uint64_t evaluated = 0, suppressed = 0, woken = 0;
};

// Start-up callbacks for new windows (optional resource). Both may be
// called from the main thread only, but are shared and must be thread-safe.
// Its presence also makes a close request during start-up end the loop.
struct WindowBootstrap {
  using Callback = std::function<void(ecs::Entity, const ecs::std_plugins::RawHandleWrapper&)>;
  // After the raw handles exist, before the window's visibility is applied.
  Callback before_show;
  // Once the window was made visible; and while start-up is not finished,
  // for every visible window on every iteration.
  Callback after_show;
};

// What the app made from its platform windows and must drop before them (a
// renderer's window surfaces, whose swapchains talk to the windows' display
// connection), as callbacks (optional resource). The runner calls each on
// the main thread when it releases the platform windows, whether the loop
// exited or failed, while the loop and its display still exist.
struct PlatformObjectReleasers {
  std::vector<std::function<void()>> callbacks;
};

inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace event_loop_bridge

#include <string>

namespace event_loop_bridge {
// An entity's display form in log lines: index, 'v', generation ("12v0").
inline std::string entity_text(ecs::Entity e) {
  return std::to_string(e.index) + "v" + std::to_string(e.generation);
}
}  // namespace event_loop_bridge
