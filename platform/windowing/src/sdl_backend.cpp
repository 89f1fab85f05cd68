// The SDL backend itself: SDL started once per process, the proxy's sink
// that posts user events into SDL's queue, and the backend that owns the
// event loop and the clipboard and runs the application.

#include <atomic>
#include <shared_mutex>

#include "sdl_internal.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace windowing {

namespace detail {

Error sdl_error(std::string_view what) { return Error{fmt::format("{}: {}", what, SDL_GetError())}; }

}  // namespace detail

namespace {

using detail::SdlClipboard;
using detail::SdlEventLoop;
using detail::sdl_error;

// SDL has one video subsystem per process, so one backend at a time.
std::atomic<bool> loop_built{false};

// The X server's time of the button or motion event SDL is translating, 0
// when the raw event before it was neither.
std::atomic<Uint32> x_pointer_time{0};

// SDL's button of an X button, 0 for the wheel's and unknown ones.
Uint8 sdl_button(unsigned int x_button) {
  if (x_button >= 1 && x_button <= 3) return static_cast<Uint8>(x_button);
  if (x_button == 8 || x_button == 9) return static_cast<Uint8>(x_button - 4);
  return 0;
}

// When the window manager takes the pointer over for a move or resize it
// asked for (_NET_WM_MOVERESIZE), the release of the button goes to the
// window manager and never reaches SDL, which keeps the button down and
// drops the next press of it as a repeat: the second press of a double
// click in the title bar, or the first press after a window move, would be
// lost. The X server saw a new press, so it is passed on as SDL would.
// Runs inside the event filter, before SDL reads the press itself.
void pass_repeated_press(const XButtonEvent& x) {
  const Uint8 button = sdl_button(x.button);
  if (button == 0 || (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(button)) == 0) return;
  SDL_Window* focus = SDL_GetMouseFocus();
  if (focus == nullptr) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(focus, &info) || info.subsystem != SDL_SYSWM_X11) return;
  if (info.info.x11.window != x.window) return;
  SDL_Event press{};
  press.button.type = SDL_MOUSEBUTTONDOWN;
  press.button.windowID = SDL_GetWindowID(focus);
  press.button.button = button;
  press.button.state = SDL_PRESSED;
  press.button.clicks = 1;
  press.button.x = x.x;
  press.button.y = x.y;
  // Stamped by the filter on its way in, with the press's own time. SDL
  // pushes events under recursive locks, so this filter may push.
  x_pointer_time.store(static_cast<Uint32>(x.time), std::memory_order_relaxed);
  SDL_PushEvent(&press);
}

// Runs as each event enters SDL's queue. SDL stamps events with the time it
// reads them from the X connection, which can lag the press itself by a
// whole busy update; the raw X event it reports just before translating it
// carries the server's own time. The raw events are dropped here, and each
// button or motion event leaves with the time of the raw event it came from
// (0 when none came first): two clicks keep their real spacing, and a drag
// its real speed, however late they are read. A press that SDL would drop
// as a repeat is passed on first (`pass_repeated_press`).
int stamp_pointer_times(void* /*unused*/, SDL_Event* e) {
  if (e->type == SDL_SYSWMEVENT) {
    const SDL_SysWMmsg* m = e->syswm.msg;
    Uint32 time = 0;
    if (m && m->subsystem == SDL_SYSWM_X11) {
      const XEvent& x = m->msg.x11.event;
      if (x.type == ButtonPress) pass_repeated_press(x.xbutton);
      if (x.type == ButtonPress || x.type == ButtonRelease) time = static_cast<Uint32>(x.xbutton.time);
      if (x.type == MotionNotify) time = static_cast<Uint32>(x.xmotion.time);
      if (x.type == EnterNotify || x.type == LeaveNotify) time = static_cast<Uint32>(x.xcrossing.time);
    }
    x_pointer_time.store(time, std::memory_order_relaxed);
    return 0;
  }
  if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
    e->button.timestamp = x_pointer_time.exchange(0, std::memory_order_relaxed);
  } else if (e->type == SDL_MOUSEMOTION) {
    e->motion.timestamp = x_pointer_time.exchange(0, std::memory_order_relaxed);
  }
  return 1;
}

// SDL wakes a loop that waits from another thread by sending a client
// message to one of its windows over a second X connection of its own. When
// the loop destroys that window at the same moment on its own connection,
// the server can take the destroy first and answer the wake with BadWindow,
// which Xlib's default handler turns into exit() once SDL reads its second
// connection again (at the latest when it closes it). The loop is awake then
// anyway, so that one error is dropped; every other one goes on to the
// handler that was there before (SDL's, which ends in Xlib's default).
XErrorHandler previous_x_error_handler = nullptr;
int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return previous_x_error_handler != nullptr ? previous_x_error_handler(display, error) : 0;
}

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
  // Before SDL starts: SDL chains its own handler to the one it finds and
  // puts that one back when it quits, before it closes its connections.
  // Once per process, so a later start finds ours and nothing loops.
  static const bool handler_installed = [] {
    previous_x_error_handler = XSetErrorHandler(on_x_error);
    return true;
  }();
  (void)handler_installed;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    loop_built.store(false);
    return base::Err{sdl_error("cannot start video")};
  }
  SDL_SetEventFilter(stamp_pointer_times, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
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
