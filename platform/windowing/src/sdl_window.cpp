// The SDL backend's windows: opening a window from its attributes, and the
// window's state, size, placement, input-method, cursor and move/resize
// requests.

#include "sdl_internal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "x11_settings.hpp"

// Xlib last: its macros (None, Bool, ...) clash with ordinary names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

// X11 defines these as macros; keep them out of our names.
#undef None

namespace windowing::detail {

namespace {

QUON_LOG_TARGET("windowing::sdl")

// SDL writes a window's frame wish as _MOTIF_WM_HINTS only when that atom
// already exists on the server; otherwise it makes the window transient for
// the root window instead. On a server where no window manager has run yet
// the atom does not exist, so the first window would carry no frame wish (a
// window manager started later frames it) and would claim to be a dialog of
// the desktop. The atom is created here, the wish written and the root
// transiency taken back, before the window is first shown; later frame
// switches through SDL then find the atom.
void set_frame_hints(Display* display, ::Window window, bool decorations) {
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  // flags, functions, decorations, input mode, status; flag 2: decorations set.
  long hints[5] = {2, 0, decorations ? 1 : 0, 0, 0};
  XChangeProperty(display, window, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  ::Window owner = 0;
  if (XGetTransientForHint(display, window, &owner) != 0 && owner == DefaultRootWindow(display)) {
    XDeleteProperty(display, window, XA_WM_TRANSIENT_FOR);
  }
}

}  // namespace

SdlWindow::SdlWindow(SdlEventLoop& loop, SDL_Window* window, const WindowAttributes& attributes)
    : loop_(&loop), window_(window), theme_(attributes.preferred_theme), fullscreen_(attributes.fullscreen) {
  last_scale_ = scale_factor();
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  moved(x, y);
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

Result<void> SdlWindow::set_icon(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  if (auto checked = check_icon(rgba, width, height); !checked) return checked;
  // SDL reads the pixels while it sets the icon; the surface only borrows them.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba.data()), static_cast<int>(width),
                                                            static_cast<int>(height), 32, static_cast<int>(width) * 4,
                                                            SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return base::Err{Error{std::string("icon refused: ") + SDL_GetError()}};
  SDL_SetWindowIcon(window_, surface);
  SDL_FreeSurface(surface);
  return {};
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

void SdlWindow::set_maximized(bool maximized) {
  const bool was = is_maximized();
  if (maximized) SDL_MaximizeWindow(window_);
  else SDL_RestoreWindow(window_);
  if (is_maximized() == was) return;
  // SDL takes the new state at once and queues no event for it (nor when a
  // window manager follows, as the state is already taken): the event is
  // queued here, so that the loop wakes and readers of the state see it.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(window_);
  e.window.event = maximized ? SDL_WINDOWEVENT_MAXIMIZED : SDL_WINDOWEVENT_RESTORED;
  if (SDL_PushEvent(&e) < 0) log().warn("the maximised state's event was not queued: {}", SDL_GetError());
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

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11) {
    set_frame_hints(info.info.x11.display, info.info.x11.window, a.decorations);
    if (a.class_name) {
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

}  // namespace windowing::detail
