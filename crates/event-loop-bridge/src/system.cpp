/*
 * Carries changes in window and cursor components over to the platform windows, and closes windows
 * whose entities are gone. The two change systems compare each component with a cached copy of
 * what was last handled, call the platform for the differences, and bring the cache up to date.
 * Where the platform settles on something else, such as another size or a refused grab, the
 * component is corrected to match. The window table links an entity to its platform window, so
 * entities without an entry are passed over. When keyboard focus leaves the app, held keys are
 * released by synthetic input.
 */
#include "event_loop_bridge/system.hpp"

#include <cmath>

#include "base/log.hpp"

namespace event_loop_bridge::system {

namespace {
QUON_LOG_TARGET("event_loop_bridge::system")

// Float fields compare unequal when either is NaN (plain != does that).
bool resolution_differs(const sp::WindowResolution& a, const sp::WindowResolution& b) {
  // Whether an override is present is compared before its value, so an empty one is not read.
  return a.physical_width != b.physical_width || a.physical_height != b.physical_height ||
         a.scale_factor != b.scale_factor || a.scale_factor_override.has_value() != b.scale_factor_override.has_value() ||
         (a.scale_factor_override && *a.scale_factor_override != *b.scale_factor_override);
}

// The cursor position counts only while it lies inside the window.
std::optional<std::array<double, 2>> inside_cursor(const sp::Window& w) {
  // The upper bounds are exclusive, and the negated tests make NaN fail: in a window 800 wide, x =
  // 800 is outside. Outside positions become nullopt, so they are not sent to the platform.
  const auto& p = w.physical_cursor_position;
  if (!p || !((*p)[0] >= 0) || !((*p)[1] >= 0) || !((*p)[0] < double(w.resolution.physical_width)) ||
      !((*p)[1] < double(w.resolution.physical_height))) {
    return std::nullopt;
  }
  return p;
}

// An empty result means windowed. Both fullscreen kinds choose their monitor from the selection in
// the mode, with the primary and the window's current monitor as candidates.
std::optional<windowing::Fullscreen> wanted_fullscreen(const sp::WindowMode& mode,
                                                       const monitors::BridgeMonitors& monitors,
                                                       const windowing::Window& native,
                                                       const std::optional<windowing::MonitorHandle>& primary) {
  switch (mode.kind) {
    case sp::WindowMode::Kind::Windowed:
      return std::nullopt;
    case sp::WindowMode::Kind::BorderlessFullscreen:
      return windowing::BorderlessFullscreen{
          windows::choose_monitor(monitors, primary, native.current_monitor(), mode.monitor)};
    case sp::WindowMode::Kind::Fullscreen: {
      auto m = windows::choose_monitor(monitors, primary, native.current_monitor(), mode.monitor);
      return windows::choose_fullscreen(m, mode.monitor, mode.video_mode);
    }
  }
  return std::nullopt;
}

}  // namespace

void changed_windows(ecs::Commands commands,
                     ecs::Query<ecs::Entity, ecs::Mut<sp::Window>, ecs::Mut<CachedWindow>,
                                ecs::Opt<const sp::OnMonitor&>, ecs::Changed<sp::Window>>
                         windows,
                     ecs::NonSend<windows::BridgeWindows> table, ecs::Res<monitors::BridgeMonitors> monitors,
                     ecs::MessageWriter<sp::WindowResized> resized, ecs::MessageWriter<sp::WindowEvent> events,
                     ecs::MessageWriter<sp::WindowScaleFactorChanged> scale_changed) {
  const windows::BridgeWindows& t = table.get();
  for (auto [entity, win, cached, on_monitor] : windows) {
    const std::shared_ptr<windowing::Window> native = t.window_for(entity);
    // Not in the table, so nothing can be applied; the cache is left alone as well.
    if (!native) continue;
    // A reference into the cache, not a copy. The cache must not be written before the last
    // comparison in this loop body, or later fields would look unchanged.
    const sp::Window& old = cached.get().window;
    const std::optional<windowing::MonitorHandle>& primary = monitors->primary;
    if (win.get().title != old.title) native->set_title(win.get().title);
    if (!(win.get().mode == old.mode)) {
      auto wanted = wanted_fullscreen(win.get().mode, *monitors, *native, primary);
      // Also compared with the platform's own state, so a window already in the wanted mode is not
      // switched again.
      if (!(native->fullscreen() == wanted)) native->set_fullscreen(wanted);
    }
    if (!(win.get().position == old.position)) {
      // No target means the position names no definite place, and the window stays where it is.
      if (auto target = windows::window_position_on_monitor(win.get().position, win.get().resolution, *monitors,
                                                            primary, native->current_monitor())) {
        auto current = native->outer_position();
        // If the present position cannot be read, the window is moved anyway.
        if (!current || !(current.value() == *target)) native->set_outer_position(*target);
      }
    }
    if (resolution_differs(win.get().resolution, old.resolution)) {
      const sp::WindowResolution& r = win.get().resolution;
      if (r.physical_width != old.resolution.physical_width || r.physical_height != old.resolution.physical_height) {
        // A returned size is the one the platform settled on. It replaces the requested size and
        // is announced here in logical units: 1600 x 1200 at scale 2 is reported as 800 x 600.
        // With no size returned, the component keeps the request and no resize message is written
        // here.
        if (auto size = native->request_inner_size(windowing::PhysicalSize{r.physical_width, r.physical_height})) {
          win->resolution.physical_width = size->width;
          win->resolution.physical_height = size->height;
          const float s = win.get().resolution.effective_scale_factor();
          const sp::WindowResized msg{entity, float(size->width) / s, float(size->height) / s};
          resized.write(msg);
          // Written twice on purpose: once for readers of this message type, once for readers of
          // the combined WindowEvent stream. The scale change below does the same.
          events.write(msg);
        }
      }
      // The effective factors are compared, so a change in the raw fields that leaves the
      // effective factor equal sends nothing.
      const float a = old.resolution.effective_scale_factor();
      const float b = win.get().resolution.effective_scale_factor();
      if (a != b) {
        const sp::WindowScaleFactorChanged msg{entity, double(b)};
        scale_changed.write(msg);
        events.write(msg);
      }
    }
    // The pointer is moved only for a position inside the window that differs from the cached one.
    // A cursor that has left gives an empty value and moves nothing.
    if (auto cursor = inside_cursor(win.get()); cursor && cursor != inside_cursor(old)) {
      // Rounds to the nearest pixel, with halves going away from zero: 10.5 becomes 11.
      const windowing::PhysicalPosition p{int32_t(std::lround(float((*cursor)[0]))),
                                          int32_t(std::lround(float((*cursor)[1])))};
      // A failure is only logged. The cache still takes the position at the end, so the same move
      // is not tried again.
      if (auto r = native->set_cursor_position(p); !r) log().error("could not set cursor position: {}", r.error().message);
    }
    // The second test leaves the platform alone when it already agrees with the component;
    // resizable below works the same way.
    if (win.get().decorations != old.decorations && win.get().decorations != native->is_decorated()) {
      native->set_decorations(win.get().decorations);
    }
    if (win.get().resizable != old.resizable && win.get().resizable != native->is_resizable()) {
      native->set_resizable(win.get().resizable);
    }
    if (!(win.get().enabled_buttons == old.enabled_buttons)) {
      const auto& b = win.get().enabled_buttons;
      // The whole set is sent as a bit mask each time, so a button missing from it is disabled;
      // with all three off the mask is 0.
      native->set_enabled_buttons(static_cast<uint8_t>((b.close ? windowing::WINDOW_BUTTON_CLOSE : 0) |
                                                       (b.minimize ? windowing::WINDOW_BUTTON_MINIMIZE : 0) |
                                                       (b.maximize ? windowing::WINDOW_BUTTON_MAXIMIZE : 0)));
    }
    if (!(win.get().resize_constraints == old.resize_constraints)) {
      // The limits come from check(), not straight from the component, whose own values stay as
      // written.
      const sp::WindowResizeConstraints c = win.get().resize_constraints.check();
      native->set_min_inner_size(windowing::LogicalSize{c.min_width, c.min_height});
      // Both sides must be finite for a maximum to be set. A limit of 800 by infinity removes the
      // maximum on both axes.
      if (std::isfinite(c.max_width) && std::isfinite(c.max_height)) {
        native->set_max_inner_size(windowing::LogicalSize{c.max_width, c.max_height});
      } else {
        native->set_max_inner_size(std::nullopt);
      }
    }
    // Monitor tracking.
    if (auto current = native->current_monitor()) {
      bool keep = false;
      if (on_monitor) {
        const auto* related = monitors->find((*on_monitor).monitor);
        // The relation is kept if it already points at the current monitor, and also if its
        // monitor entity is not in the table. Only a known, different monitor, or no relation at
        // all, leads to an insert.
        keep = !related || related->first == *current;
      }
      if (!keep) {
        // A monitor that the table does not know yet has no entity to point to, so the relation is
        // left as it is.
        if (const auto* entry = monitors->find(*current)) commands.entity(entity).insert(sp::OnMonitor(entry->second));
      }
    }
    if (win.get().maximize_request) {
      // Requests act once: the value is read, the field emptied, and only then is the platform
      // called. The cache below then stores the emptied field.
      const bool v = *win.get().maximize_request;
      win->maximize_request.reset();
      native->set_maximized(v);
    }
    if (win.get().minimize_request) {
      const bool v = *win.get().minimize_request;
      win->minimize_request.reset();
      native->set_minimized(v);
    }
    if (win.get().drag_move_request) {
      // Cleared before the attempt, so a drag that fails is reported once and not repeated on the
      // next change.
      win->drag_move_request = false;
      if (auto r = native->drag_window(); !r) {
        log().warn("window {}: drag move failed ({}); the window stays where it is", win.get().title, r.error().message);
      }
    }
    if (win.get().drag_resize_request) {
      const auto edge = *win.get().drag_resize_request;
      win->drag_resize_request.reset();
      // The cast relies on both direction enums giving the same value to the same edge. The window
      // level and theme casts below depend on matching values in the same way.
      if (auto r = native->drag_resize_window(static_cast<windowing::ResizeDirection>(edge)); !r) {
        log().warn("window {}: drag resize failed ({}); the window keeps its size", win.get().title, r.error().message);
      }
    }
    // Focus can only be asked for: setting focused to false makes no platform call.
    if (win.get().focused != old.focused && win.get().focused) native->focus_window();
    if (win.get().window_level != old.window_level) {
      native->set_window_level(static_cast<windowing::WindowLevel>(win.get().window_level));
    }
    if (win.get().transparent != old.transparent) {
      // Put back so that the component, the cache and the real window agree. Otherwise the
      // component would claim a transparency the window does not have.
      win->transparent = old.transparent;
      log().warn("window transparency cannot be changed after the window is created; keeping {}", old.transparent);
    }
    if (win.get().ime_enabled != old.ime_enabled) native->set_ime_allowed(win.get().ime_enabled);
    if (!(win.get().ime_position == old.ime_position)) {
      native->set_ime_cursor_area(windowing::LogicalPosition{win.get().ime_position.x, win.get().ime_position.y},
                                  windowing::PhysicalSize{10, 10});
    }
    if (win.get().window_theme != old.window_theme) {
      std::optional<windowing::Theme> theme;
      if (win.get().window_theme) theme = static_cast<windowing::Theme>(*win.get().window_theme);
      native->set_theme(theme);
    }
    if (win.get().visible != old.visible) native->set_visible(win.get().visible);
    // Must come last, since old refers to this value. It stores the component as settled above,
    // with the granted size, emptied requests and restored transparency.
    cached->window = win.get();
  }
}

void changed_cursor_options(
    ecs::Query<ecs::Entity, const sp::Window&, ecs::Mut<sp::CursorOptions>, ecs::Mut<CachedCursorOptions>,
               ecs::Changed<sp::CursorOptions>>
        windows,
    ecs::NonSend<windows::BridgeWindows> table) {
  for (auto [entity, win, options, cached] : windows) {
    const std::shared_ptr<windowing::Window> native = table.get().window_for(entity);
    if (!native) continue;
    // The grab is applied on each change of the options, even if the mode equals the cached one;
    // the other two fields go through only when they differ.
    if (auto r = windows::apply_cursor_grab(*native, options.get().grab_mode); r) {
      cached->options.grab_mode = options.get().grab_mode;
    } else {
      log().warn("Could not set cursor grab mode for window {}: {}", win.title, r.error().message);
      // Falls back to the last mode that worked. Change detection is bypassed so that this
      // correction does not itself trigger the system again.
      options.bypass_change_detection().grab_mode = cached.get().options.grab_mode;
    }
    if (options.get().visible != cached.get().options.visible) {
      native->set_cursor_visible(options.get().visible);
      cached->options.visible = options.get().visible;
    }
    if (options.get().hit_test != cached.get().options.hit_test) {
      if (auto r = native->set_cursor_hittest(options.get().hit_test); !r) {
        log().warn("window {}: cursor hit test could not be turned {} ({})", win.title,
                   options.get().hit_test ? "on" : "off", r.error().message);
      }
      // Cached even after a failure, so the same value is not tried again until the component asks
      // for a different one. The component keeps the value it asked for.
      cached->options.hit_test = options.get().hit_test;
    }
  }
}

void despawn_windows(ecs::Query<ecs::Entity, ecs::With<sp::ClosingWindow>> closing,
                     ecs::RemovedComponents<sp::Window> removed, ecs::Query<ecs::Entity, ecs::With<sp::Window>> windows,
                     ecs::MessageWriter<sp::WindowClosing> closing_messages,
                     ecs::MessageWriter<sp::WindowClosed> closed_messages, ecs::Local<WindowDropList> drop_list,
                     ecs::MessageReader<ecs::AppExit> exit, ecs::NonSendMut<windows::BridgeWindows> table) {
  // The list lives on between runs, so windows removed in one run are let go at the start of the
  // next. The platform window thus stays alive for the rest of the update in which it leaves the
  // table.
  drop_list->handles.clear();
  // Repeated on each run for as long as an entity carries ClosingWindow.
  for (ecs::Entity e : closing) closing_messages.write(sp::WindowClosing{e});
  for (ecs::Entity e : removed.read()) {
    log().info("Closing window {}", entity_text(e));
    if (windows.contains(e)) continue;  // removed and added again in the same update
    // The handle is null for an entity that had no platform window. WindowClosed is written either
    // way.
    if (auto handle = table.bypass_change_detection().remove(e)) drop_list->handles.push_back(std::move(handle));
    closed_messages.write(sp::WindowClosed{e});
  }
  // An exit empties the table of the remaining windows. Their entities still exist, so they get
  // WindowClosing but no WindowClosed, and clearing the reader keeps the same exit from being
  // handled twice.
  if (!exit.is_empty()) {
    exit.clear();
    for (ecs::Entity e : windows) {
      closing_messages.write(sp::WindowClosing{e});
      if (auto handle = table.bypass_change_detection().remove(e)) drop_list->handles.push_back(std::move(handle));
    }
  }
}

// Tells focus leaving the app from focus moving between its windows, by looking at all focus
// messages since the last run together.
void check_keyboard_focus_lost(ecs::MessageReader<sp::WindowFocused> focused,
                               ecs::MessageWriter<sp::KeyboardFocusLost> focus_lost,
                               ecs::MessageWriter<sp::KeyboardInput> keyboard, ecs::MessageWriter<sp::WindowEvent> events,
                               ecs::Query<ecs::Entity, ecs::Mut<BridgeWindowPressedKeys>> pressed) {
  bool gained = false;
  std::vector<ecs::Entity> lost;
  focused.for_each([&](const sp::WindowFocused& m) {
    if (m.focused) {
      gained = true;
    } else {
      lost.push_back(m.window);
    }
  });
  // If A lost focus and B gained it in the same batch, the keyboard is still with the app, so
  // nothing is sent and no key is released. If only A lost it, the code below runs.
  if (gained || lost.empty()) return;
  // Sent once per batch, however many windows lost focus.
  events.write(sp::KeyboardFocusLost{});
  focus_lost.write(sp::KeyboardFocusLost{});
  for (ecs::Entity window : lost) {
    auto item = pressed.get(window);
    // A window that is gone, or has no record of pressed keys, has nothing to release.
    if (!item) continue;
    auto [e, keys] = *item;
    (void)e;
    std::vector<std::pair<sp::KeyCode, sp::Key>> held = std::move(keys->keys);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly. A later focus
    // loss then releases only keys pressed since.
    keys->keys.clear();
    for (auto& [code, key] : held) {
      sp::KeyboardInput k;
      k.key_code = code;
      k.logical_key = std::move(key);
      k.state = sp::ButtonState::Released;
      k.window = window;
      // The copy has to go out before the move on the next line, which leaves k without its
      // logical key.
      events.write(k);
      keyboard.write(std::move(k));
    }
  }
}

}  // namespace event_loop_bridge::system
