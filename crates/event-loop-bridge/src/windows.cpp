/*
 * Turns window descriptions into platform windows and keeps a two-way table between entities and
 * window ids. Creation first fills in plain attributes, then resolves position, size or fullscreen
 * from the mode and the known monitors, asks the event loop for the window, applies cursor options
 * and finally records both directions of the mapping. The placement functions return none when a
 * monitor or video mode can't be found, and their callers then fall back to platform placement or
 * borderless fullscreen. A run-time borrow count guards the table: creation, removal and clearing
 * take it exclusively, so a caller must not hold a Borrow when calling them.
 */
#include "event_loop_bridge/windows.hpp"

#include <cmath>
#include <limits>

#include "base/check.hpp"
#include "base/log.hpp"
#include "event_loop_bridge/types.hpp"

namespace event_loop_bridge::windows {

namespace {
QUON_LOG_TARGET("event_loop_bridge::windows")

namespace sp = ecs::std_plugins;

// Rounds halves away from zero and saturates to T; NaN gives 0.
template <class T>
T round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined. For uint32_t, -3.0 gives 0 and 5e9 gives 4294967295.
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// isnormal rejects zero, subnormals, infinities and NaN but accepts negative numbers, hence the
// extra sign test.
bool positive_normal(float v) { return std::isnormal(v) && v > 0; }

}  // namespace

// ----------------------------------------------------------------- the table

BridgeWindows::Borrow::Borrow(BridgeWindows& t, bool exclusive) : table_(&t), exclusive_(exclusive) {
  // Either one writer or several readers may hold the table. A conflicting borrow fails the check
  // at once instead of waiting, so nesting an exclusive borrow inside a shared one on the same
  // thread also fails.
  if (exclusive) {
    QUON_CHECK(!t.writer_ && t.readers_ == 0, "BridgeWindows already borrowed");
    t.writer_ = true;
  } else {
    QUON_CHECK(!t.writer_, "BridgeWindows already mutably borrowed");
    ++t.readers_;
  }
}

// Releases the same kind of hold the constructor took, so a Borrow must live for as long as the
// table is being used.
BridgeWindows::Borrow::~Borrow() {
  if (exclusive_) {
    table_->writer_ = false;
  } else {
    --table_->readers_;
  }
}

std::optional<ecs::Entity> BridgeWindows::entity_for(windowing::WindowId id) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

// Hands out shared ownership, so the window stays alive for the caller even if its entry is
// removed meanwhile.
std::shared_ptr<windowing::Window> BridgeWindows::window_for(ecs::Entity e) const {
  auto it = by_entity_.find(e);
  return it == by_entity_.end() ? nullptr : it->second;
}

// Covers what can be derived from the description alone. Position, size and fullscreen are left
// unset here, since they depend on the mode and the monitors; create_window fills them in.
windowing::WindowAttributes window_attributes(const sp::Window& window) {
  windowing::WindowAttributes a;
  a.visible = false;  // shown once the caller has prepared the window
  a.title = window.title;
  a.resizable = window.resizable;
  a.enabled_buttons = static_cast<uint8_t>((window.enabled_buttons.close ? windowing::WINDOW_BUTTON_CLOSE : 0) |
                                           (window.enabled_buttons.minimize ? windowing::WINDOW_BUTTON_MINIMIZE : 0) |
                                           (window.enabled_buttons.maximize ? windowing::WINDOW_BUTTON_MAXIMIZE : 0));
  a.decorations = window.decorations;
  a.undecorated_shadow = !window.decorations;
  a.transparent = window.transparent;
  a.active = window.focused;
  // The cast carries the number across unchanged, so both enums must keep matching values; the
  // same holds for the theme below.
  a.window_level = static_cast<windowing::WindowLevel>(window.window_level);
  if (window.window_theme) a.preferred_theme = static_cast<windowing::Theme>(*window.window_theme);
  const sp::WindowResizeConstraints c = window.resize_constraints.check();
  a.min_inner_size = windowing::LogicalSize{c.min_width, c.min_height};
  // A maximum is passed on just when both sides are finite. A width limit of 800 with an infinite
  // height therefore sets no maximum at all.
  if (std::isfinite(c.max_width) && std::isfinite(c.max_height)) {
    a.max_inner_size = windowing::LogicalSize{c.max_width, c.max_height};
  }
  return a;
}

windowing::Result<std::shared_ptr<windowing::Window>> BridgeWindows::create_window(
    windowing::ActiveEventLoop& loop, ecs::Entity entity, const sp::Window& window,
    const sp::CursorOptions& cursor_options, const monitors::BridgeMonitors& monitors) {
  // Held until return, including during the platform's window creation, so nothing reached from
  // there may borrow the table.
  Borrow borrow(*this, true);
  windowing::WindowAttributes a = window_attributes(window);
  const std::optional<windowing::MonitorHandle> primary = loop.primary_monitor();
  // Choosing the current monitor therefore finds none: a centred window is placed by the platform,
  // and fullscreen goes borderless with no monitor named.
  const std::optional<windowing::MonitorHandle> current;  // a new window is on no monitor yet
  switch (window.mode.kind) {
    case sp::WindowMode::Kind::Windowed: {
      if (auto p = window_position_on_monitor(window.position, window.resolution, monitors, primary, current)) {
        a.position = *p;
      }
      const sp::WindowResolution& r = window.resolution;
      if (r.scale_factor_override) {
        const float o = *r.scale_factor_override;
        // Must precede the divisions below, which a zero override would turn into infinities.
        QUON_CHECK(positive_normal(o), "window scale factor override must be a positive normal number");
        const float lw = float(r.physical_width) / o;
        const float lh = float(r.physical_height) / o;
        // With an override the size is given in physical pixels, so the monitor's own scale
        // doesn't alter it. Rounding absorbs the float error of dividing and multiplying back:
        // 1280 at 1.5 becomes about 853.33, then 1280 again.
        a.inner_size = windowing::PhysicalSize{round_saturating<uint32_t>(double(lw) * double(o)),
                                               round_saturating<uint32_t>(double(lh) * double(o))};
      } else {
        a.inner_size = windowing::LogicalSize{r.width(), r.height()};
      }
      break;
    }
    case sp::WindowMode::Kind::BorderlessFullscreen: {
      auto m = choose_monitor(monitors, primary, current, window.mode.monitor);
      a.fullscreen = windowing::BorderlessFullscreen{m};
      break;
    }
    case sp::WindowMode::Kind::Fullscreen: {
      auto m = choose_monitor(monitors, primary, current, window.mode.monitor);
      a.fullscreen = choose_fullscreen(m, window.mode.monitor, window.mode.video_mode);
      break;
    }
  }
  auto created = loop.create_window(a);
  // Returns before the table is touched, so a failed creation leaves an earlier window of this
  // entity in place.
  if (!created) return base::Err{created.error()};
  std::shared_ptr<windowing::Window> w = std::move(created.value());
  // Cursor failures from here on are logged and not returned, because the window itself is usable
  // without them.
  if (cursor_options.grab_mode != sp::CursorGrabMode::None) {
    if (auto r = apply_cursor_grab(*w, cursor_options.grab_mode); !r) {
      log().warn("new window {}: cursor grab failed ({}); the cursor stays free", window.title, r.error().message);
    }
  }
  w->set_cursor_visible(cursor_options.visible);
  if (!cursor_options.hit_test) {
    if (auto r = w->set_cursor_hittest(false); !r) {
      log().warn("new window {}: cursor hit test could not be turned off ({})", window.title, r.error().message);
    }
  }
  // An entity may already own a window. Its old id is reachable only through the old entry, so it
  // is erased before that entry is overwritten; otherwise entity_for would still map the old id to
  // this entity.
  if (auto old = by_entity_.find(entity); old != by_entity_.end()) by_id_.erase(old->second->id());
  by_entity_[entity] = w;
  by_id_[w->id()] = entity;
  return w;
}

std::shared_ptr<windowing::Window> BridgeWindows::remove(ecs::Entity e) {
  Borrow borrow(*this, true);
  auto it = by_entity_.find(e);
  if (it == by_entity_.end()) return nullptr;
  // Moved out before the erase, since the id is still needed for the second map. The caller
  // receives the table's reference, and the window lives on while someone holds one.
  std::shared_ptr<windowing::Window> w = std::move(it->second);
  by_entity_.erase(it);
  by_id_.erase(w->id());
  return w;
}

bool BridgeWindows::any_visible() const {
  for (const auto& [e, w] : by_entity_) {
    // A platform that can't tell counts as not visible. With a non-reactive cadence the update
    // step then polls instead of waiting for window events.
    if (w->is_visible().value_or(false)) return true;
  }
  return false;
}

void BridgeWindows::request_redraw_all() {
  for (const auto& [e, w] : by_entity_) w->request_redraw();
}

void BridgeWindows::clear() {
  Borrow borrow(*this, true);
  by_id_.clear();
  by_entity_.clear();
}

// ------------------------------------------------------------- placement

std::string selection_text(const sp::MonitorSelection& s) {
  switch (s.kind) {
    case sp::MonitorSelection::Kind::Current:
      return "Current";
    case sp::MonitorSelection::Kind::Primary:
      return "Primary";
    case sp::MonitorSelection::Kind::Index:
      return "Index(" + std::to_string(s.index) + ")";
    case sp::MonitorSelection::Kind::Entity:
      return "Entity(" + entity_text(s.entity) + ")";
  }
  return "?";
}

std::string selection_text(const sp::VideoModeSelection& s) {
  if (s.kind == sp::VideoModeSelection::Kind::Current) return "Current";
  // Gives, for example, "Specific(1920x1080 32-bit 60000 mHz)" in the fallback warning.
  return "Specific(" + std::to_string(s.mode.physical_size.x) + "x" + std::to_string(s.mode.physical_size.y) + " " +
         std::to_string(s.mode.bit_depth) + "-bit " + std::to_string(s.mode.refresh_rate_millihertz) + " mHz)";
}

// Primary, index and entity selections that match nothing return none silently, leaving it to the
// caller to log or fall back.
std::optional<windowing::MonitorHandle> choose_monitor(const monitors::BridgeMonitors& monitors,
                                                       const std::optional<windowing::MonitorHandle>& primary,
                                                       const std::optional<windowing::MonitorHandle>& current,
                                                       const sp::MonitorSelection& selection) {
  switch (selection.kind) {
    case sp::MonitorSelection::Kind::Current:
      if (!current) log().warn("Can't select current monitor on window creation or cannot find current monitor!");
      return current;
    case sp::MonitorSelection::Kind::Primary:
      return primary;
    case sp::MonitorSelection::Kind::Index:
      if (selection.index < monitors.entries.size()) return monitors.entries[selection.index].first;
      return std::nullopt;
    case sp::MonitorSelection::Kind::Entity:
      if (const auto* e = monitors.find(selection.entity)) return e->first;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<windowing::PhysicalPosition> window_position_on_monitor(
    const sp::WindowPosition& position, const sp::WindowResolution& resolution,
    const monitors::BridgeMonitors& monitors, const std::optional<windowing::MonitorHandle>& primary,
    const std::optional<windowing::MonitorHandle>& current) {
  switch (position.kind) {
    case sp::WindowPosition::Kind::Automatic:
      return std::nullopt;
    case sp::WindowPosition::Kind::At:
      return windowing::PhysicalPosition{position.position.x, position.position.y};
    case sp::WindowPosition::Kind::Centered:
      break;
  }
  const auto m = choose_monitor(monitors, primary, current, position.monitor);
  if (!m) {
    log().warn("Couldn't get monitor selected with: {}", selection_text(position.monitor));
    return std::nullopt;
  }
  // An override replaces the monitor's scale here just as it does for the window's size.
  const double s = resolution.scale_factor_override ? double(*resolution.scale_factor_override) : m->scale_factor();
  // A scale that is not a positive finite number cannot size the window:
  // treat the monitor as unusable and let the platform place it.
  if (!std::isfinite(s) || s <= 0) return std::nullopt;
  const uint32_t w = round_saturating<uint32_t>(double(resolution.width()) * s);
  const uint32_t h = round_saturating<uint32_t>(double(resolution.height()) * s);
  const windowing::PhysicalSize screen = m->size();
  // Compared before subtracting because the unsigned difference would wrap. A window larger than
  // the screen is aligned with the monitor's left or top edge.
  const double dx = w > screen.width ? 0.0 : double(screen.width - w);
  const double dy = h > screen.height ? 0.0 : double(screen.height - h);
  // The monitor's position is added because monitors share one desktop space. A width of 1280 at
  // scale 1.5 is 1920 pixels; on a 2560-wide monitor starting at x = 1920, 640 are spare, so x is
  // 320 + 1920 = 2240.
  return windowing::PhysicalPosition{round_saturating<int32_t>(dx * 0.5 + m->position().x),
                                     round_saturating<int32_t>(dy * 0.5 + m->position().y)};
}

std::optional<windowing::VideoMode> choose_video_mode(const windowing::MonitorHandle& monitor,
                                                      const sp::VideoModeSelection& selection) {
  if (selection.kind == sp::VideoModeSelection::Kind::Specific) {
    const sp::VideoMode& want = selection.mode;
    // Size, refresh rate and bit depth must all match exactly; no nearest mode is tried.
    for (const windowing::VideoMode& v : monitor.video_modes()) {
      if (v.size.width == want.physical_size.x && v.size.height == want.physical_size.y &&
          v.refresh_rate_millihertz == want.refresh_rate_millihertz && v.bit_depth == want.bit_depth) {
        return v;
      }
    }
    return std::nullopt;
  }
  // Refresh rates are kept in millihertz already.
  const std::optional<uint32_t> hz = monitor.refresh_rate_millihertz();
  if (!hz) return std::nullopt;
  std::optional<windowing::VideoMode> best;
  for (const windowing::VideoMode& v : monitor.video_modes()) {
    // Among modes with the monitor's present size and rate the deepest wins, and >= lets the later
    // of two equal depths replace the earlier.
    if (v.size == monitor.size() && v.refresh_rate_millihertz == *hz && (!best || v.bit_depth >= best->bit_depth)) {
      best = v;
    }
  }
  return best;
}

windowing::Fullscreen choose_fullscreen(const std::optional<windowing::MonitorHandle>& monitor,
                                        const sp::MonitorSelection& monitor_selection,
                                        const sp::VideoModeSelection& video_mode_selection) {
  if (!monitor) {
    log().warn("Could not find monitor for {}; falling back to borderless fullscreen",
               selection_text(monitor_selection));
    return windowing::BorderlessFullscreen{std::nullopt};
  }
  if (auto mode = choose_video_mode(*monitor, video_mode_selection)) {
    return windowing::ExclusiveFullscreen{windowing::VideoModeHandle{*monitor, *mode}};
  }
  log().warn("Could not find valid fullscreen video mode for {} {}; falling back to borderless fullscreen",
             selection_text(monitor_selection), selection_text(video_mode_selection));
  // Keeps the monitor that was found, unlike the fallback above, so the window still covers the
  // requested screen.
  return windowing::BorderlessFullscreen{monitor};
}

windowing::Result<void> apply_cursor_grab(windowing::Window& window, sp::CursorGrabMode mode) {
  using G = windowing::CursorGrabMode;
  windowing::Result<void> r = base::ok;
  switch (mode) {
    case sp::CursorGrabMode::None:
      r = window.set_cursor_grab(G::None);
      break;
    case sp::CursorGrabMode::Confined:
      r = window.set_cursor_grab(G::Confined);
      // If confining fails the grab is released, and r now holds the outcome of that release:
      // success here can mean a free cursor.
      if (!r) r = window.set_cursor_grab(G::None);
      break;
    case sp::CursorGrabMode::Locked:
      r = window.set_cursor_grab(G::Locked);
      // Locking falls back to confining but not to a free cursor, so r is an error when both are
      // refused.
      if (!r) r = window.set_cursor_grab(G::Confined);
      break;
  }
  if (!r) {
    log().error("Unable to {} cursor: {}", mode == sp::CursorGrabMode::None ? "ungrab" : "grab", r.error().message);
  }
  return r;
}

}  // namespace event_loop_bridge::windows
