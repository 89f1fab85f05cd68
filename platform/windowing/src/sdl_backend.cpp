#include "windowing/sdl.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include <fmt/core.h>

#include "base/log.hpp"
#include "atk_accessibility.hpp"
#include "sdl_keys.hpp"
#include "x11_settings.hpp"

namespace windowing {

namespace {

QUON_LOG_TARGET("windowing::sdl")

// X11 defines these as macros; keep them out of our names.
#undef None

std::atomic<bool> loop_built{false};

Error sdl_error(std::string_view what) { return Error{fmt::format("{}: {}", what, SDL_GetError())}; }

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

std::optional<MonitorInfo> read_display(int index, MonitorIds& ids) {
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(index, &bounds) != 0) return std::nullopt;
  MonitorInfo info;
  const char* name = SDL_GetDisplayName(index);
  if (name) info.name = name;
  info.id = ids.id_of(name ? name : "", bounds.x, bounds.y);
  info.position = {bounds.x, bounds.y};
  info.size = {static_cast<uint32_t>(std::max(bounds.w, 0)), static_cast<uint32_t>(std::max(bounds.h, 0))};
  SDL_DisplayMode current;
  if (SDL_GetCurrentDisplayMode(index, &current) == 0 && current.refresh_rate > 0) {
    info.refresh_rate_millihertz = static_cast<uint32_t>(current.refresh_rate) * 1000u;
  }
  info.dpi = detail::session_xft_dpi();
  const int modes = SDL_GetNumDisplayModes(index);
  for (int m = 0; m < modes; ++m) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(index, m, &mode) != 0) continue;
    info.video_modes.push_back(VideoMode{
        {static_cast<uint32_t>(std::max(mode.w, 0)), static_cast<uint32_t>(std::max(mode.h, 0))},
        static_cast<uint16_t>(SDL_BITSPERPIXEL(mode.format)),
        static_cast<uint32_t>(std::max(mode.refresh_rate, 0)) * 1000u});
  }
  return info;
}

// The SDL display index of a monitor handle, or -1 when it is gone.
int display_index_of(const MonitorHandle& monitor, MonitorIds& ids) {
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    const char* name = SDL_GetDisplayName(i);
    if (ids.id_of(name ? name : "", bounds.x, bounds.y) == monitor.id()) return i;
  }
  return -1;
}

// X11 scales by the session's Xft.dpi (as desktop toolkits do), the same
// for every display; a display's physical DPI (from its reported size in
// millimetres) would give odd factors such as 0.96 and is not used.
double display_scale(int /*index*/) {
  const std::optional<double> dpi = detail::session_xft_dpi();
  return dpi ? *dpi / 96.0 : 1.0;
}

// -------------------------------------------------------------------- cursors

SDL_SystemCursor nearest_system_cursor(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::Pointer: case CursorIcon::Grab: case CursorIcon::Grabbing:
      return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Progress:
      return SDL_SYSTEM_CURSOR_WAITARROW;
    case CursorIcon::Wait:
      return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Cell: case CursorIcon::Crosshair:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::Text: case CursorIcon::VerticalText:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Move: case CursorIcon::AllScroll:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NoDrop: case CursorIcon::NotAllowed:
      return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::EResize: case CursorIcon::WResize: case CursorIcon::EwResize: case CursorIcon::ColResize:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::NResize: case CursorIcon::SResize: case CursorIcon::NsResize: case CursorIcon::RowResize:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::NeResize: case CursorIcon::SwResize: case CursorIcon::NeswResize:
      return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::NwResize: case CursorIcon::SeResize: case CursorIcon::NwseResize:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    default:
      return SDL_SYSTEM_CURSOR_ARROW;
  }
}

struct SdlCursor final : CustomCursor::Impl {
  SDL_Cursor* cursor = nullptr;
  ~SdlCursor() override {
    if (cursor) SDL_FreeCursor(cursor);
  }
};

}  // namespace

class SdlEventLoop;

// ---------------------------------------------------------------- SdlWindow

class SdlWindow final : public Window {
 public:
  SdlWindow(SdlEventLoop& loop, SDL_Window* window, const WindowAttributes& attributes);
  ~SdlWindow() override;

  SDL_Window* sdl() const { return window_; }
  const Cursor& cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool ime_allowed() const { return ime_allowed_; }
  double last_scale() const { return last_scale_; }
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
  void set_maximized(bool maximized) override {
    if (maximized) SDL_MaximizeWindow(window_);
    else SDL_RestoreWindow(window_);
  }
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
};

// ------------------------------------------------------------ SdlEventLoop

// SDL keeps the clipboard on its video thread (X11 answers selection
// requests through that thread's event queue), so a call from another
// thread is queued, the loop is woken with `event_type`, and the loop's
// thread serves it.
class SdlClipboard final : public Clipboard {
 public:
  SdlClipboard(Uint32 event_type, std::thread::id owner) : type_(event_type), owner_(owner) {}

  Result<std::optional<std::string>> text() override { return call(std::nullopt); }
  Result<void> set_text(std::string_view text) override {
    auto r = call(std::string(text));
    if (!r) return base::Err{std::move(r).error()};
    return base::ok;
  }

  // The loop's thread: answers every queued request.
  void serve() {
    std::deque<std::shared_ptr<Request>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(queue_);
    }
    for (auto& r : taken) r->done.set_value(perform(r->set));
  }
  // The loop has ended: queued and later requests fail.
  void close() {
    std::deque<std::shared_ptr<Request>> taken;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      taken.swap(queue_);
    }
    for (auto& r : taken) r->done.set_value(base::Err{Error{"clipboard: the event loop has ended"}});
  }

 private:
  // A wait long enough for a busy loop, short enough for a stalled one.
  static constexpr std::chrono::seconds ANSWER_TIMEOUT{5};

  struct Request {
    std::optional<std::string> set;
    std::promise<Result<std::optional<std::string>>> done;
  };

  static Result<std::optional<std::string>> perform(const std::optional<std::string>& set) {
    if (set) {
      if (SDL_SetClipboardText(set->c_str()) != 0) return base::Err{sdl_error("clipboard: cannot set the text")};
      return std::optional<std::string>();
    }
    if (!SDL_HasClipboardText()) return std::optional<std::string>();
    char* text = SDL_GetClipboardText();
    if (!text) return base::Err{sdl_error("clipboard: cannot read the text")};
    std::string out(text);
    SDL_free(text);
    // SDL answers "" both for an empty clipboard and for a failed read.
    if (out.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(out));
  }

  Result<std::optional<std::string>> call(std::optional<std::string> set) {
    if (std::this_thread::get_id() == owner_) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) return base::Err{Error{"clipboard: the event loop has ended"}};
      }
      return perform(set);
    }
    auto request = std::make_shared<Request>();
    request->set = std::move(set);
    auto answer = request->done.get_future();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return base::Err{Error{"clipboard: the event loop has ended"}};
      queue_.push_back(request);
    }
    SDL_Event e{};
    e.type = type_;
    if (SDL_PushEvent(&e) != 1) return base::Err{sdl_error("clipboard: cannot wake the event loop")};
    if (answer.wait_for(ANSWER_TIMEOUT) != std::future_status::ready) {
      return base::Err{Error{"clipboard: the event loop did not answer"}};
    }
    return answer.get();
  }

  Uint32 type_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool closed_ = false;
};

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
    const char* title = SDL_GetWindowTitle(static_cast<SdlWindow&>(window).sdl());
    return detail::make_atk_adapter(title ? title : "", std::move(handlers));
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

// -------------------------------------------------------- SdlWindow bodies

SdlWindow::SdlWindow(SdlEventLoop& loop, SDL_Window* window, const WindowAttributes& attributes)
    : loop_(&loop), window_(window), theme_(attributes.preferred_theme), fullscreen_(attributes.fullscreen) {
  last_scale_ = scale_factor();
}

SdlWindow::~SdlWindow() {
  const WindowId me = id();
  if (relative_) SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_DestroyWindow(window_);
  loop_->forget(me);
  loop_->queue_synthetic(me, Destroyed{});
}

Result<RawHandles> SdlWindow::raw_handles() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info)) return base::Err{sdl_error("window handles unavailable")};
  if (info.subsystem != SDL_SYSWM_X11) return base::Err{Error{"window is not an X11 window"}};
  return RawHandles{RawHandles::Kind::Xlib, reinterpret_cast<uintptr_t>(info.info.x11.display),
                    static_cast<uintptr_t>(info.info.x11.window)};
}

std::optional<Fullscreen> SdlWindow::fullscreen() const {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) == 0) return std::nullopt;
  return fullscreen_;
}

void SdlWindow::set_fullscreen(std::optional<Fullscreen> fullscreen) {
  fullscreen_ = fullscreen;
  if (!fullscreen) {
    SDL_SetWindowFullscreen(window_, 0);
    return;
  }
  std::optional<MonitorHandle> monitor;
  if (const auto* e = std::get_if<ExclusiveFullscreen>(&*fullscreen)) monitor = e->mode.monitor;
  else monitor = std::get<BorderlessFullscreen>(*fullscreen).monitor;
  if (monitor) {
    // A window goes fullscreen on the display it is on: move it there first.
    const int index = display_index_of(*monitor, loop_->monitor_ids());
    if (index >= 0) {
      SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(index), SDL_WINDOWPOS_CENTERED_DISPLAY(index));
    }
  }
  if (const auto* e = std::get_if<ExclusiveFullscreen>(&*fullscreen)) {
    SDL_DisplayMode mode{};
    mode.w = static_cast<int>(e->mode.mode.size.width);
    mode.h = static_cast<int>(e->mode.mode.size.height);
    mode.refresh_rate = static_cast<int>(e->mode.mode.refresh_rate_millihertz / 1000);
    if (SDL_SetWindowDisplayMode(window_, &mode) != 0) log().warn("video mode refused, fullscreen keeps the current one: {}", SDL_GetError());
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) log().warn("exclusive fullscreen refused: {}", SDL_GetError());
  } else if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
    log().warn("borderless fullscreen refused: {}", SDL_GetError());
  }
}

Result<PhysicalPosition> SdlWindow::outer_position() const {
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  return PhysicalPosition{x, y};
}

PhysicalSize SdlWindow::inner_size() const {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

std::optional<PhysicalSize> SdlWindow::request_inner_size(Size size) {
  int w = 0, h = 0;
  if (const auto* p = std::get_if<PhysicalSize>(&size)) {
    w = static_cast<int>(std::min<uint32_t>(p->width, std::numeric_limits<int>::max()));
    h = static_cast<int>(std::min<uint32_t>(p->height, std::numeric_limits<int>::max()));
  } else {
    const auto& l = std::get<LogicalSize>(size);
    const double s = scale_factor();
    w = static_cast<int>(std::clamp(std::round(l.width * s), 1.0, 65535.0));
    h = static_cast<int>(std::clamp(std::round(l.height * s), 1.0, 65535.0));
  }
  // The window manager may constrain the size; the final size arrives as
  // a `Resized` event.
  SDL_SetWindowSize(window_, std::max(w, 1), std::max(h, 1));
  return std::nullopt;
}

void SdlWindow::set_min_inner_size(std::optional<LogicalSize> size) {
  const double s = scale_factor();
  const int w = size ? static_cast<int>(std::clamp(std::round(size->width * s), 0.0, 65535.0)) : 0;
  const int h = size ? static_cast<int>(std::clamp(std::round(size->height * s), 0.0, 65535.0)) : 0;
  SDL_SetWindowMinimumSize(window_, std::max(w, 1), std::max(h, 1));
}

void SdlWindow::set_max_inner_size(std::optional<LogicalSize> size) {
  // SDL has no "no maximum": 0 x 0 clears it.
  if (!size) return SDL_SetWindowMaximumSize(window_, 0, 0);
  const double s = scale_factor();
  SDL_SetWindowMaximumSize(window_, static_cast<int>(std::clamp(std::round(size->width * s), 1.0, 65535.0)),
                           static_cast<int>(std::clamp(std::round(size->height * s), 1.0, 65535.0)));
}

std::optional<MonitorHandle> SdlWindow::current_monitor() const {
  const int index = SDL_GetWindowDisplayIndex(window_);
  if (index < 0) return std::nullopt;
  auto info = read_display(index, loop_->monitor_ids());
  if (!info) return std::nullopt;
  return MonitorHandle(std::move(*info));
}

Result<void> SdlWindow::drag_resize_window(ResizeDirection direction) {
  // _NET_WM_MOVERESIZE directions: 0 top-left, clockwise to 7 left.
  static constexpr long codes[] = {1, 2, 3, 4, 5, 6, 7, 0};
  return move_resize(codes[static_cast<int>(direction)]);
}

// The engine decides on a press in the update after it, so SDL's hit-test
// callback (answered while the press is being read) cannot start the move.
// Instead ask the window manager directly, as SDL itself does for hit
// tests: release our pointer grab and send _NET_WM_MOVERESIZE for the
// pointer's current position.
Result<void> SdlWindow::move_resize(long direction) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) {
    return base::Err{Error{"interactive move needs an X11 window"}};
  }
  Display* display = info.info.x11.display;
  const ::Window xwindow = info.info.x11.window;
  int root_x = 0, root_y = 0;
  const Uint32 buttons = SDL_GetGlobalMouseState(&root_x, &root_y);
  long button = 1;
  if (buttons & SDL_BUTTON_MMASK) button = 2;
  else if (buttons & SDL_BUTTON_RMASK) button = 3;
  XUngrabPointer(display, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xwindow;
  ev.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = root_x;
  ev.xclient.data.l[1] = root_y;
  ev.xclient.data.l[2] = direction;
  ev.xclient.data.l[3] = button;
  ev.xclient.data.l[4] = 1;  // source: a normal application
  const ::Window root = DefaultRootWindow(display);
  if (!XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev)) {
    return base::Err{Error{"window manager did not take the move request"}};
  }
  XFlush(display);
  return base::ok;
}

void SdlWindow::set_ime_allowed(bool allowed) {
  if (allowed == ime_allowed_) return;
  ime_allowed_ = allowed;
  // Text input stays on for the process (key strokes need it for their
  // text); the flag only decides whether composition reaches this window
  // as input-method events.
  loop_->queue_synthetic(id(), Ime{allowed ? Ime::Kind::Enabled : Ime::Kind::Disabled, {}, std::nullopt});
}

void SdlWindow::set_ime_cursor_area(LogicalPosition position, PhysicalSize size) {
  const double s = scale_factor();
  SDL_Rect r{static_cast<int>(std::lround(position.x * s)), static_cast<int>(std::lround(position.y * s)),
             static_cast<int>(size.width), static_cast<int>(size.height)};
  SDL_SetTextInputRect(&r);
}

void SdlWindow::request_redraw() {
  const WindowId me = id();
  if (loop_->redraw_pending(me)) return;  // one pending request answers all
  loop_->mark_redraw(me);
  loop_->queue_synthetic(me, RedrawRequested{});
}

void SdlWindow::apply_cursor() const {
  if (const auto* icon = std::get_if<CursorIcon>(&cursor_)) {
    if (SDL_Cursor* c = loop_->system_cursor(*icon)) SDL_SetCursor(c);
  } else {
    SDL_SetCursor(static_cast<SdlCursor&>(std::get<CustomCursor>(cursor_).impl()).cursor);
  }
  SDL_ShowCursor(cursor_visible_ ? SDL_ENABLE : SDL_DISABLE);
}

void SdlWindow::set_cursor(const Cursor& cursor) {
  cursor_ = cursor;
  if (loop_->has_mouse_focus(*this)) apply_cursor();
}

void SdlWindow::set_cursor_visible(bool visible) {
  cursor_visible_ = visible;
  if (loop_->has_mouse_focus(*this)) apply_cursor();
}

Result<void> SdlWindow::set_cursor_grab(CursorGrabMode mode) {
  switch (mode) {
    case CursorGrabMode::None:
      if (relative_ && SDL_SetRelativeMouseMode(SDL_FALSE) != 0) return base::Err{sdl_error("cannot unlock the cursor")};
      relative_ = false;
      SDL_SetWindowMouseGrab(window_, SDL_FALSE);
      return base::ok;
    case CursorGrabMode::Confined:
      if (relative_ && SDL_SetRelativeMouseMode(SDL_FALSE) != 0) return base::Err{sdl_error("cannot unlock the cursor")};
      relative_ = false;
      SDL_SetWindowMouseGrab(window_, SDL_TRUE);
      if (!SDL_GetWindowMouseGrab(window_)) return base::Err{sdl_error("cannot confine the cursor")};
      return base::ok;
    case CursorGrabMode::Locked:
      if (SDL_GetMouseFocus() != window_) return base::Err{Error{"cannot lock the cursor: the pointer is outside the window"}};
      if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) return base::Err{sdl_error("cannot lock the cursor")};
      relative_ = true;
      return base::ok;
  }
  return base::ok;
}

// ------------------------------------------------------- SdlEventLoop bodies

SDL_Cursor* SdlEventLoop::system_cursor(CursorIcon icon) {
  const SDL_SystemCursor id = nearest_system_cursor(icon);
  if (!system_cursors_[id]) system_cursors_[id] = SDL_CreateSystemCursor(id);
  return system_cursors_[id];
}

Result<std::shared_ptr<Window>> SdlEventLoop::create_window(const WindowAttributes& a) {
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  if (a.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!a.decorations) flags |= SDL_WINDOW_BORDERLESS;
  if (a.window_level == WindowLevel::AlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (a.skip_taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
  // Not applied on X11 through SDL2: the undecorated shadow (drawn by the
  // compositor), caption buttons and child clipping.

  // A logical size is scaled by the scale factor of the display the window
  // will open on (the primary one unless placed elsewhere).
  int display = 0;
  if (a.position) {
    SDL_Point p{a.position->x, a.position->y};
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
      SDL_Rect b;
      if (SDL_GetDisplayBounds(i, &b) == 0 && SDL_PointInRect(&p, &b)) display = i;
    }
  }
  int w = 800, h = 600;
  if (a.inner_size) {
    if (const auto* p = std::get_if<PhysicalSize>(&*a.inner_size)) {
      w = static_cast<int>(std::clamp<uint32_t>(p->width, 1, 65535));
      h = static_cast<int>(std::clamp<uint32_t>(p->height, 1, 65535));
    } else {
      const auto& l = std::get<LogicalSize>(*a.inner_size);
      const double s = display_scale(display);
      w = static_cast<int>(std::clamp(std::round(l.width * s), 1.0, 65535.0));
      h = static_cast<int>(std::clamp(std::round(l.height * s), 1.0, 65535.0));
    }
  }
  const int x = a.position ? a.position->x : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
  const int y = a.position ? a.position->y : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
  // A see-through window needs a visual with alpha, chosen before the
  // window exists; the hint holds for this one creation only.
  std::optional<unsigned long> visual;
  if (a.transparent) {
    visual = detail::argb_visual_id();
    if (visual) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(*visual).c_str());
    else log().warn("no visual with alpha on this display, window '{}' is opaque", a.title);
  }
  SDL_Window* sdl = SDL_CreateWindow(a.title.c_str(), x, y, w, h, flags);
  if (visual) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (!sdl) return base::Err{sdl_error("cannot create window")};

  auto window = std::make_shared<SdlWindow>(*this, sdl, a);
  windows_[SDL_GetWindowID(sdl)] = window.get();

  if (a.class_name) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11) {
      XClassHint hint;
      std::string name = *a.class_name;
      hint.res_name = name.data();
      hint.res_class = name.data();
      XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
    }
  }
  if (a.min_inner_size) window->set_min_inner_size(a.min_inner_size);
  if (a.max_inner_size) window->set_max_inner_size(a.max_inner_size);
  if (a.fullscreen) window->set_fullscreen(a.fullscreen);
  if (a.visible) {
    SDL_ShowWindow(sdl);
    if (a.active) SDL_RaiseWindow(sdl);
  }
  return std::shared_ptr<Window>(std::move(window));
}

std::vector<MonitorHandle> SdlEventLoop::available_monitors() const {
  std::vector<MonitorHandle> out;
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    if (auto info = read_display(i, ids_)) out.emplace_back(std::move(*info));
  }
  return out;
}

// X11 lists the primary output first.
std::optional<MonitorHandle> SdlEventLoop::primary_monitor() const {
  if (SDL_GetNumVideoDisplays() < 1) return std::nullopt;
  auto info = read_display(0, ids_);
  if (!info) return std::nullopt;
  return MonitorHandle(std::move(*info));
}

Result<CustomCursor> SdlEventLoop::create_custom_cursor(const CustomCursorImage& image) {
  std::vector<uint8_t> pixels = image.rgba();
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), image.width(), image.height(), 32,
                                                            image.width() * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return base::Err{sdl_error("cannot hold cursor pixels")};
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, image.hotspot_x(), image.hotspot_y());
  SDL_FreeSurface(surface);
  if (!cursor) return base::Err{sdl_error("cannot create cursor")};
  auto impl = std::make_shared<SdlCursor>();
  impl->cursor = cursor;
  impl->id = next_cursor_++;
  return CustomCursor(std::move(impl));
}

namespace {

MouseButton button_of(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return {MouseButtonKind::Left, 0};
    case SDL_BUTTON_MIDDLE: return {MouseButtonKind::Middle, 0};
    case SDL_BUTTON_RIGHT: return {MouseButtonKind::Right, 0};
    case SDL_BUTTON_X1: return {MouseButtonKind::Back, 0};
    case SDL_BUTTON_X2: return {MouseButtonKind::Forward, 0};
    default: return {MouseButtonKind::Other, b};
  }
}

uint8_t modifier_bits(Uint16 mod) {
  uint8_t bits = 0;
  if (mod & KMOD_SHIFT) bits |= Modifiers::SHIFT;
  if (mod & KMOD_CTRL) bits |= Modifiers::CONTROL;
  if (mod & KMOD_ALT) bits |= Modifiers::ALT;
  if (mod & KMOD_GUI) bits |= Modifiers::SUPER;
  return bits;
}

// SDL reports the pre-edit cursor in characters; the layer in bytes.
size_t utf8_byte_offset(const std::string& s, int chars) {
  size_t i = 0;
  for (int c = 0; c < chars && i < s.size(); ++c) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

void SdlEventLoop::deliver_window(ApplicationHandler& handler, WindowId id, WindowEvent event) {
  if (std::holds_alternative<RedrawRequested>(event)) pending_redraws_.erase(id.value);
  handler.window_event(*this, id, std::move(event));
}

void SdlEventLoop::check_scale_factors(ApplicationHandler& handler) {
  std::vector<std::pair<WindowId, double>> changed;
  for (auto& [sdl_id, w] : windows_) {
    const double s = w->scale_factor();
    if (s != w->last_scale()) {
      w->set_last_scale(s);
      changed.emplace_back(WindowId{sdl_id}, s);
    }
  }
  for (auto& [id, s] : changed) deliver_window(handler, id, ScaleFactorChanged{s});
}

void SdlEventLoop::deliver(ApplicationHandler& handler, const SDL_Event& e, const SDL_Event* next,
                           bool& consumed_next) {
  if (e.type == user_event_) {
    handler.user_event(*this, static_cast<uint32_t>(e.user.code));
    return;
  }
  if (e.type == user_event_ + 1) {  // the clipboard's own wake
    clipboard_->serve();
    return;
  }
  switch (e.type) {
    case SDL_WINDOWEVENT: {
      SdlWindow* w = window_of(e.window.windowID);
      if (!w) return;
      const WindowId id{e.window.windowID};
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          return deliver_window(handler, id, Resized{w->inner_size()});
        case SDL_WINDOWEVENT_MOVED:
          return deliver_window(handler, id, Moved{{e.window.data1, e.window.data2}});
        case SDL_WINDOWEVENT_CLOSE:
          return deliver_window(handler, id, CloseRequested{});
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          return deliver_window(handler, id, Focused{true});
        case SDL_WINDOWEVENT_FOCUS_LOST:
          return deliver_window(handler, id, Focused{false});
        case SDL_WINDOWEVENT_ENTER:
          w->apply_cursor();
          return deliver_window(handler, id, CursorEntered{});
        case SDL_WINDOWEVENT_LEAVE:
          return deliver_window(handler, id, CursorLeft{});
        case SDL_WINDOWEVENT_EXPOSED:
          if (redraw_pending(id)) return;
          mark_redraw(id);
          return deliver_window(handler, id, RedrawRequested{});
        case SDL_WINDOWEVENT_MINIMIZED:
          return deliver_window(handler, id, Occluded{true});
        case SDL_WINDOWEVENT_RESTORED:
          return deliver_window(handler, id, Occluded{false});
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          return check_scale_factors(handler);
        default:
          return;
      }
    }
    case SDL_DISPLAYEVENT:
      return check_scale_factors(handler);
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (!window_of(e.key.windowID)) return;
      const WindowId id{e.key.windowID};
      const uint8_t mods = modifier_bits(e.key.keysym.mod);
      if (mods != modifiers_) {
        modifiers_ = mods;
        deliver_window(handler, id, ModifiersChanged{Modifiers{mods}});
      }
      KeyboardInput input;
      input.event.state = e.type == SDL_KEYDOWN ? ElementState::Pressed : ElementState::Released;
      input.event.repeat = e.key.repeat != 0;
      // SDL sends the text a press types as a separate event right after it.
      if (e.type == SDL_KEYDOWN && next && next->type == SDL_TEXTINPUT && next->text.windowID == e.key.windowID) {
        input.event.text = std::string(next->text.text);
        consumed_next = true;
      }
      input.event.physical_key = detail::physical_key_from_sdl(e.key.keysym.scancode);
      input.event.logical_key = detail::logical_key_from_sdl(e.key.keysym.sym, input.event.text);
      input.event.location = detail::key_location_from_sdl(e.key.keysym.scancode);
      return deliver_window(handler, id, std::move(input));
    }
    case SDL_TEXTINPUT: {
      // Text without a key press: a finished composition.
      SdlWindow* w = window_of(e.text.windowID);
      if (!w || !w->ime_allowed()) return;
      return deliver_window(handler, WindowId{e.text.windowID}, Ime{Ime::Kind::Commit, e.text.text, std::nullopt});
    }
    case SDL_TEXTEDITING: {
      SdlWindow* w = window_of(e.edit.windowID);
      if (!w || !w->ime_allowed()) return;
      std::string text = e.edit.text;
      const size_t start = utf8_byte_offset(text, e.edit.start);
      const size_t end = start + utf8_byte_offset(text.substr(start), std::max(e.edit.length, 0));
      return deliver_window(handler, WindowId{e.edit.windowID},
                            Ime{Ime::Kind::Preedit, std::move(text), std::pair{start, end}});
    }
    case SDL_MOUSEMOTION: {
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      handler.device_event(*this, DeviceId{e.motion.which}, DeviceMouseMotion{double(e.motion.xrel), double(e.motion.yrel)});
      if (!window_of(e.motion.windowID)) return;
      return deliver_window(handler, WindowId{e.motion.windowID},
                            CursorMoved{DeviceId{e.motion.which}, double(e.motion.x), double(e.motion.y)});
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID || !window_of(e.button.windowID)) return;
      return deliver_window(handler, WindowId{e.button.windowID},
                            MouseInput{DeviceId{e.button.which},
                                       e.type == SDL_MOUSEBUTTONDOWN ? ElementState::Pressed : ElementState::Released,
                                       button_of(e.button.button)});
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID || !window_of(e.wheel.windowID)) return;
      const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      return deliver_window(handler, WindowId{e.wheel.windowID},
                            MouseWheel{DeviceId{e.wheel.which}, LineDelta{e.wheel.preciseX * flip, e.wheel.preciseY * flip},
                                       TouchPhase::Moved});
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      SdlWindow* w = window_of(e.tfinger.windowID);
      if (!w) return;
      const PhysicalSize size = w->inner_size();
      Touch t;
      t.device = DeviceId{static_cast<uint64_t>(e.tfinger.touchId)};
      t.phase = e.type == SDL_FINGERDOWN ? TouchPhase::Started
                : e.type == SDL_FINGERUP ? TouchPhase::Ended
                                         : TouchPhase::Moved;
      t.x = double(e.tfinger.x) * size.width;
      t.y = double(e.tfinger.y) * size.height;
      t.force = Force{Force::Kind::Normalized, double(e.tfinger.pressure), 0, std::nullopt};
      t.id = static_cast<uint64_t>(e.tfinger.fingerId);
      return deliver_window(handler, WindowId{e.tfinger.windowID}, t);
    }
    case SDL_DROPFILE: {
      std::string path = e.drop.file ? e.drop.file : "";
      SDL_free(e.drop.file);
      if (!window_of(e.drop.windowID)) return;
      return deliver_window(handler, WindowId{e.drop.windowID}, DroppedFile{std::move(path)});
    }
    case SDL_DROPTEXT:
      SDL_free(e.drop.file);
      return;
    case SDL_APP_LOWMEMORY:
      return handler.memory_warning(*this);
    default:
      // SDL_QUIT follows the close of the last window, whose close request
      // was already delivered; the rest has no counterpart.
      return;
  }
}

void SdlEventLoop::translate(std::vector<SDL_Event>& batch, ApplicationHandler& handler) {
  for (size_t i = 0; i < batch.size(); ++i) {
    bool consumed_next = false;
    deliver(handler, batch[i], i + 1 < batch.size() ? &batch[i + 1] : nullptr, consumed_next);
    if (consumed_next) ++i;
  }
}

void SdlEventLoop::iterate(ApplicationHandler& handler, StartCause cause, std::optional<SDL_Event> first, bool init) {
  handler.new_events(*this, cause);
  if (init) handler.resumed(*this);
  // What the layer queued itself (redraws, destroyed windows) comes first;
  // what is queued while handling waits for the next iteration.
  for (size_t n = synthetic_.size(); n > 0 && !synthetic_.empty(); --n) {
    Pending p = std::move(synthetic_.front());
    synthetic_.pop_front();
    // A redraw asked for by a window destroyed since then has no addressee.
    if (std::holds_alternative<RedrawRequested>(p.event) && !window_of(static_cast<Uint32>(p.window.value))) continue;
    deliver_window(handler, p.window, std::move(p.event));
  }
  std::vector<SDL_Event> batch;
  if (first) batch.push_back(*first);
  SDL_Event e;
  while (SDL_PollEvent(&e)) batch.push_back(e);
  translate(batch, handler);
  handler.about_to_wait(*this);
}

Result<void> SdlEventLoop::run(ApplicationHandler& handler) {
  iterate(handler, StartCause{StartCause::Kind::Init, now(), std::nullopt}, std::nullopt, true);
  while (!exit_) {
    const ControlFlow flow = flow_;
    if (flow.kind == ControlFlow::Kind::Poll) {
      iterate(handler, StartCause{StartCause::Kind::Poll, now(), std::nullopt}, std::nullopt, false);
      continue;
    }
    const bool timed = flow.kind == ControlFlow::Kind::WaitUntil;
    const std::optional<Instant> requested = timed ? std::optional(flow.deadline) : std::nullopt;
    if (!synthetic_.empty()) {
      iterate(handler, StartCause{StartCause::Kind::WaitCancelled, now(), requested}, std::nullopt, false);
      continue;
    }
    SDL_Event e;
    if (!timed) {
      if (!SDL_WaitEvent(&e)) return base::Err{sdl_error("waiting for events failed")};
      iterate(handler, StartCause{StartCause::Kind::WaitCancelled, now(), std::nullopt}, e, false);
      continue;
    }
    // Timed wait, in whole milliseconds rounded up so it never ends early.
    bool got = false;
    for (Instant t = now(); t < flow.deadline; t = now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(flow.deadline - t).count();
      const int ms = static_cast<int>(std::clamp<int64_t>(left, 1, std::numeric_limits<int>::max()));
      if (SDL_WaitEventTimeout(&e, ms)) {
        got = true;
        break;
      }
    }
    if (got) {
      iterate(handler, StartCause{StartCause::Kind::WaitCancelled, now(), requested}, e, false);
    } else {
      iterate(handler, StartCause{StartCause::Kind::ResumeTimeReached, now(), requested}, std::nullopt, false);
    }
  }
  return base::ok;
}

// ------------------------------------------------------------- SdlBackend

namespace {

struct SdlProxySink final : EventLoopProxy::Sink {
  explicit SdlProxySink(Uint32 type) : type(type) {}
  Uint32 type;
  std::shared_mutex mutex;  // held shared while pushing, exclusive to close
  bool closed = false;

  bool send(uint32_t code) override {
    std::shared_lock lock(mutex);
    if (closed) return false;
    SDL_Event e{};
    e.type = type;
    e.user.code = static_cast<Sint32>(code);
    return SDL_PushEvent(&e) == 1;
  }
  void close() {
    std::unique_lock lock(mutex);
    closed = true;
  }
};

class SdlBackend final : public WindowingBackend {
 public:
  explicit SdlBackend(Uint32 user_event)
      : sink_(std::make_shared<SdlProxySink>(user_event)),
        clipboard_(std::make_shared<SdlClipboard>(user_event + 1, std::this_thread::get_id())),
        loop_(std::make_unique<SdlEventLoop>(user_event, clipboard_)) {}
  ~SdlBackend() override {
    sink_->close();
    clipboard_->close();
    detail::stop_atk_service();
    loop_.reset();
    SDL_Quit();
    loop_built.store(false);
  }

  EventLoopProxy create_proxy() override { return EventLoopProxy(sink_); }
  std::shared_ptr<Clipboard> clipboard() override { return clipboard_; }

  Result<void> run_app(ApplicationHandler& handler) override {
    if (ran_) return base::Err{Error{"the event loop has already run"}};
    ran_ = true;
    Result<void> r = loop_->run(handler);
    handler.exiting(*loop_);
    // Posts from now on fail quietly; what was posted and not delivered is
    // dropped with the queue. Clipboard calls from other threads fail.
    sink_->close();
    clipboard_->close();
    return r;
  }

 private:
  std::shared_ptr<SdlProxySink> sink_;
  std::shared_ptr<SdlClipboard> clipboard_;
  std::unique_ptr<SdlEventLoop> loop_;
  bool ran_ = false;
};

}  // namespace

Result<std::unique_ptr<WindowingBackend>> make_sdl_backend() {
  if (loop_built.exchange(true)) return base::Err{Error{"an event loop already exists in this process"}};
  // The engine handles SIGINT itself and wakes the loop through the proxy.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The click that activates a window reaches it, as on Windows; SDL would
  // otherwise drop a press within 200 ms of the focus change.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Keep the screen saver allowed, as any ordinary application window does.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    loop_built.store(false);
    return base::Err{sdl_error("cannot start video")};
  }
  // Two types: the proxy's user events, then the clipboard's wake.
  const Uint32 user_event = SDL_RegisterEvents(2);
  if (user_event == static_cast<Uint32>(-1)) {
    SDL_Quit();
    loop_built.store(false);
    return base::Err{sdl_error("cannot register the user event")};
  }
  SDL_StartTextInput();
  return std::unique_ptr<WindowingBackend>(std::make_unique<SdlBackend>(user_event));
}

}  // namespace windowing
