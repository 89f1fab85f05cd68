#pragma once
// The bridge's table of live windows, and the translation of the engine's
// declarative window settings into the windowing layer's terms: which
// monitor a selection means, where a centred window goes, which fullscreen
// form and video mode to ask for, and how to grab the cursor when the
// platform refuses the requested grab.
//
// Main thread only. `BridgeWindows` is a non-send resource, borrowed by one
// user at a time: shared for look-ups, exclusive for creation and removal; a
// conflicting borrow is a programming error and stops the program.
// Placement never fails: a choice that cannot be made falls back and logs
// (target `event_loop_bridge::windows`).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/monitors.hpp"
#include "windowing/backend.hpp"

namespace event_loop_bridge::windows {

class BridgeWindows {
 public:
  BridgeWindows() = default;
  BridgeWindows(BridgeWindows&&) = default;
  BridgeWindows& operator=(BridgeWindows&&) = default;

  // A scoped borrow; `exclusive` for creation and removal.
  class Borrow {
   public:
    Borrow(BridgeWindows& t, bool exclusive);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

   private:
    BridgeWindows* table_;
    bool exclusive_;
  };

  std::optional<ecs::Entity> entity_for(windowing::WindowId id) const;
  std::shared_ptr<windowing::Window> window_for(ecs::Entity e) const;

  // Creates the platform window for `entity` (hidden until the caller shows
  // it) and records it. Chooses monitor and centred position before
  // creation, applies the cursor grab unless it is none.
  windowing::Result<std::shared_ptr<windowing::Window>> create_window(
      windowing::ActiveEventLoop& loop, ecs::Entity entity, const ecs::std_plugins::Window& window,
      const ecs::std_plugins::CursorOptions& cursor_options, const monitors::BridgeMonitors& monitors);

  // Removes the entry; answers the handle that was registered, if any.
  std::shared_ptr<windowing::Window> remove(ecs::Entity e);

  // Some window reports itself visible (none when the platform cannot tell).
  bool any_visible() const;
  void request_redraw_all();
  // Drops every window.
  void clear();
  size_t size() const { return by_entity_.size(); }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [e, w] : by_entity_) f(e, *w);
  }

 private:
  std::map<ecs::Entity, std::shared_ptr<windowing::Window>> by_entity_;
  std::map<windowing::WindowId, ecs::Entity> by_id_;
  int readers_ = 0;
  bool writer_ = false;
};

// "Current", "Primary", "Index(3)", "Entity(4v0)".
std::string selection_text(const ecs::std_plugins::MonitorSelection& s);
// "Current", "Specific(1920x1080 32-bit 60000 mHz)".
std::string selection_text(const ecs::std_plugins::VideoModeSelection& s);

std::optional<windowing::MonitorHandle> choose_monitor(const monitors::BridgeMonitors& monitors,
                                                       const std::optional<windowing::MonitorHandle>& primary,
                                                       const std::optional<windowing::MonitorHandle>& current,
                                                       const ecs::std_plugins::MonitorSelection& selection);

std::optional<windowing::PhysicalPosition> window_position_on_monitor(
    const ecs::std_plugins::WindowPosition& position, const ecs::std_plugins::WindowResolution& resolution,
    const monitors::BridgeMonitors& monitors, const std::optional<windowing::MonitorHandle>& primary,
    const std::optional<windowing::MonitorHandle>& current);

std::optional<windowing::VideoMode> choose_video_mode(const windowing::MonitorHandle& monitor,
                                                      const ecs::std_plugins::VideoModeSelection& selection);

windowing::Fullscreen choose_fullscreen(const std::optional<windowing::MonitorHandle>& monitor,
                                        const ecs::std_plugins::MonitorSelection& monitor_selection,
                                        const ecs::std_plugins::VideoModeSelection& video_mode_selection);

windowing::Result<void> apply_cursor_grab(windowing::Window& window, ecs::std_plugins::CursorGrabMode mode);

// The windowing attributes of a new window for the engine window.
windowing::WindowAttributes window_attributes(const ecs::std_plugins::Window& window);

}  // namespace event_loop_bridge::windows
