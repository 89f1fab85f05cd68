#pragma once
// The SDL backend's shared pieces: the window, the clipboard and the event
// loop classes, the monitor ids and the custom-cursor handle, and the small
// SDL helpers the backend's files use. Internal to the SDL backend.
//
// Every class here lives on the thread that built the backend (SDL's video
// thread), except `SdlClipboard::text` and `set_text`, which any thread may
// call: a call from another thread is served by the loop's thread.

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "windowing/sdl.hpp"
#include "atk_accessibility.hpp"

namespace windowing::detail {

// An error carrying SDL's message for the failed call: "what: reason".
Error sdl_error(std::string_view what);

// ------------------------------------------------------------------- monitors

// Monitor ids: SDL's display indices change when displays come and go, so a
// display is known by its name and position; an id is never reused.
class MonitorIds {
 public:
  uint64_t id_of(const std::string& name, int x, int y) {
    const std::string key = fmt::format("{}@{},{}", name, x, y);
    auto [it, added] = ids_.try_emplace(key, next_);
    if (added) ++next_;
    return it->second;
  }

 private:
  std::map<std::string, uint64_t> ids_;
  uint64_t next_ = 1;
};

// The monitor at SDL display `index`, with its id from `ids`; none when SDL
// cannot read its bounds.
std::optional<MonitorInfo> read_display(int index, MonitorIds& ids);

// The SDL display index of a monitor handle, or -1 when it is gone.
int display_index_of(const MonitorHandle& monitor, MonitorIds& ids);

// The scale factor of SDL display `index`: the session's Xft.dpi over 96,
// the same for every display; 1 without one.
double display_scale(int index);

// -------------------------------------------------------------------- cursors

// A custom cursor made by the loop; frees the SDL cursor with the last
// `CustomCursor` that holds it.
struct SdlCursor final : CustomCursor::Impl {
  SDL_Cursor* cursor = nullptr;
  ~SdlCursor() override {
    if (cursor) SDL_FreeCursor(cursor);
  }
};

class SdlEventLoop;

// --------------------------------------------------------------------- window

class SdlWindow final : public Window {
 public:
  SdlWindow(SdlEventLoop& loop, SDL_Window* window, const WindowAttributes& attributes);
  ~SdlWindow() override;

  SDL_Window* sdl() const { return window_; }
  const Cursor& cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool ime_allowed() const { return ime_allowed_; }
  double last_scale() const { return last_scale_; }
  // The client area's screen position, shared with the window's
  // accessibility adapter; `moved` keeps it current.
  const std::shared_ptr<ScreenOrigin>& screen_origin() const { return origin_; }
  void moved(int x, int y) {
    origin_->x.store(x, std::memory_order_relaxed);
    origin_->y.store(y, std::memory_order_relaxed);
  }
  void set_last_scale(double s) { last_scale_ = s; }
  // Makes the window's cursor and its visibility the global ones (SDL has
  // one cursor for the process): on enter, and on changes while inside.
  void apply_cursor() const;

  WindowId id() const override { return WindowId{SDL_GetWindowID(window_)}; }
  Result<RawHandles> raw_handles() const override;
  double scale_factor() const override { return display_scale(SDL_GetWindowDisplayIndex(window_)); }
  // SDL2 reports no system theme: the requested theme, else light.
  Theme theme() const override { return theme_.value_or(Theme::Light); }
  void set_theme(std::optional<Theme> theme) override { theme_ = theme; }
  void set_title(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }
  Result<void> set_icon(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) override;
  std::optional<Fullscreen> fullscreen() const override;
  void set_fullscreen(std::optional<Fullscreen> fullscreen) override;
  Result<PhysicalPosition> outer_position() const override;
  void set_outer_position(PhysicalPosition position) override { SDL_SetWindowPosition(window_, position.x, position.y); }
  PhysicalSize inner_size() const override;
  std::optional<PhysicalSize> request_inner_size(Size size) override;
  void set_min_inner_size(std::optional<LogicalSize> size) override;
  void set_max_inner_size(std::optional<LogicalSize> size) override;
  bool is_decorated() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS) == 0; }
  void set_decorations(bool decorations) override { SDL_SetWindowBordered(window_, decorations ? SDL_TRUE : SDL_FALSE); }
  bool is_resizable() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_RESIZABLE) != 0; }
  void set_resizable(bool resizable) override { SDL_SetWindowResizable(window_, resizable ? SDL_TRUE : SDL_FALSE); }
  // X11 window managers draw the caption buttons; there is no per-button
  // switch, so the set is accepted and has no effect.
  void set_enabled_buttons(uint8_t /*buttons*/) override {}
  std::optional<MonitorHandle> current_monitor() const override;
  bool is_maximized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }
  void set_maximized(bool maximized) override;
  void set_minimized(bool minimized) override {
    if (minimized) SDL_MinimizeWindow(window_);
    else SDL_RestoreWindow(window_);
  }
  Result<void> drag_window() override { return move_resize(8); }
  Result<void> drag_resize_window(ResizeDirection direction) override;
  void focus_window() override { SDL_RaiseWindow(window_); }
  // SDL2 has "always on top" only; always-on-bottom stays a normal window.
  void set_window_level(WindowLevel level) override {
    SDL_SetWindowAlwaysOnTop(window_, level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
  }
  void set_ime_allowed(bool allowed) override;
  void set_ime_cursor_area(LogicalPosition position, PhysicalSize size) override;
  void set_visible(bool visible) override {
    if (visible) SDL_ShowWindow(window_);
    else SDL_HideWindow(window_);
  }
  std::optional<bool> is_visible() const override {
    const Uint32 flags = SDL_GetWindowFlags(window_);
    return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
  }
  void request_redraw() override;
  void set_cursor(const Cursor& cursor) override;
  Result<void> set_cursor_position(PhysicalPosition position) override {
    SDL_WarpMouseInWindow(window_, position.x, position.y);
    return base::ok;
  }
  Result<void> set_cursor_grab(CursorGrabMode mode) override;
  void set_cursor_visible(bool visible) override;
  // Pointer pass-through needs an input shape that SDL2 does not offer on
  // X11: accepted, with no effect.
  Result<void> set_cursor_hittest(bool /*hittest*/) override { return base::ok; }

 private:
  Result<void> move_resize(long direction);

  SdlEventLoop* loop_;
  SDL_Window* window_;
  std::optional<Theme> theme_;
  std::optional<Fullscreen> fullscreen_;
  Cursor cursor_ = CursorIcon::Default;
  bool cursor_visible_ = true;
  bool ime_allowed_ = false;
  bool relative_ = false;
  double last_scale_ = 1.0;
  std::shared_ptr<ScreenOrigin> origin_ = std::make_shared<ScreenOrigin>();
};

// ------------------------------------------------------------------ clipboard

// SDL keeps the clipboard on its video thread (X11 answers selection
// requests through that thread's event queue), so a call from another
// thread is queued, the loop is woken with `event_type`, and the loop's
// thread serves it. A call that is not answered within `ANSWER_TIMEOUT`
// fails; after `close` every call fails.
class SdlClipboard final : public Clipboard {
 public:
  SdlClipboard(Uint32 event_type, std::thread::id owner) : type_(event_type), owner_(owner) {}

  Result<std::optional<std::string>> text() override { return call(std::nullopt); }
  Result<void> set_text(std::string_view text) override;

  // The loop's thread: answers every queued request.
  void serve();
  // The loop has ended: queued and later requests fail.
  void close();

 private:
  // A wait long enough for a busy loop, short enough for a stalled one.
  static constexpr std::chrono::seconds ANSWER_TIMEOUT{5};

  struct Request {
    std::optional<std::string> set;
    std::promise<Result<std::optional<std::string>>> done;
  };

  // Sets the text when `set` holds one, else reads it; on the loop's thread.
  static Result<std::optional<std::string>> perform(const std::optional<std::string>& set);
  Result<std::optional<std::string>> call(std::optional<std::string> set);

  Uint32 type_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool closed_ = false;
};

// ----------------------------------------------------------------- event loop

// The loop's events: `user_event` carries the proxy's codes and
// `user_event + 1` wakes the loop to serve the clipboard.
class SdlEventLoop final : public ActiveEventLoop {
 public:
  SdlEventLoop(Uint32 user_event, std::shared_ptr<SdlClipboard> clipboard)
      : user_event_(user_event), clipboard_(std::move(clipboard)) {
    for (int i = 0; i < SDL_NUM_SYSTEM_CURSORS; ++i) system_cursors_[i] = nullptr;
  }
  ~SdlEventLoop() override {
    for (SDL_Cursor* c : system_cursors_)
      if (c) SDL_FreeCursor(c);
  }

  Instant now() const override { return Clock::now(); }
  void set_control_flow(ControlFlow flow) override { flow_ = flow; }
  ControlFlow control_flow() const override { return flow_; }
  void exit() override { exit_ = true; }
  bool exiting() const override { return exit_; }
  Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) override;
  std::vector<MonitorHandle> available_monitors() const override;
  std::optional<MonitorHandle> primary_monitor() const override;
  Result<CustomCursor> create_custom_cursor(const CustomCursorImage& image) override;
  // Published over AT-SPI2 (see atk_accessibility.hpp).
  std::shared_ptr<AccessibilityAdapter> create_accessibility_adapter(Window& window,
                                                                     AccessibilityHandlers handlers) override {
    auto& sdl = static_cast<SdlWindow&>(window);
    const char* title = SDL_GetWindowTitle(sdl.sdl());
    return make_atk_adapter(title ? title : "", std::move(handlers), sdl.screen_origin());
  }

  Result<void> run(ApplicationHandler& handler);

  // For the windows.
  MonitorIds& monitor_ids() const { return ids_; }
  void queue_synthetic(WindowId id, WindowEvent event) { synthetic_.push_back({id, std::move(event)}); }
  bool redraw_pending(WindowId id) const { return pending_redraws_.count(id.value) != 0; }
  void mark_redraw(WindowId id) { pending_redraws_.insert(id.value); }
  void forget(WindowId id) {
    windows_.erase(id.value);
    pending_redraws_.erase(id.value);
  }
  SDL_Cursor* system_cursor(CursorIcon icon);
  bool has_mouse_focus(const SdlWindow& w) const { return SDL_GetMouseFocus() == w.sdl(); }

 private:
  struct Pending {
    WindowId window;
    WindowEvent event;
  };

  void translate(std::vector<SDL_Event>& batch, ApplicationHandler& handler);
  void deliver(ApplicationHandler& handler, const SDL_Event& e, const SDL_Event* next, bool& consumed_next);
  void deliver_window(ApplicationHandler& handler, WindowId id, WindowEvent event);
  void check_scale_factors(ApplicationHandler& handler);
  SdlWindow* window_of(Uint32 id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  }
  void iterate(ApplicationHandler& handler, StartCause cause, std::optional<SDL_Event> first, bool init);

  Uint32 user_event_;
  std::shared_ptr<SdlClipboard> clipboard_;
  ControlFlow flow_ = ControlFlow::wait();
  bool exit_ = false;
  mutable MonitorIds ids_;
  std::unordered_map<Uint32, SdlWindow*> windows_;
  std::set<uint64_t> pending_redraws_;
  std::deque<Pending> synthetic_;
  SDL_Cursor* system_cursors_[SDL_NUM_SYSTEM_CURSORS];
  uint64_t next_cursor_ = 1;
  uint16_t modifiers_ = 0;
  friend class SdlWindow;
};

}  // namespace windowing::detail
