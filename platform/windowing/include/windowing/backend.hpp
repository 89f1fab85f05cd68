#pragma once
// The windowing layer: one event loop per process that calls an
// application handler on the main thread, windows, monitors, cursors, and a
// proxy through which any thread posts user events to the loop.
//
// Threads: everything here belongs to the main thread (the thread that
// runs the loop) except `EventLoopProxy`, whose `send_event` may be called
// from any thread, also after the loop ended.
//
// Ownership: windows, cursors and accessibility adapters must be dropped
// before the backend that made them.
//
// Implementations: `make_sdl_backend` (sdl.hpp) over SDL2, and
// `FakeBackend` (fake.hpp), scripted, for unit tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "windowing/accessibility.hpp"
#include "windowing/event.hpp"
#include "windowing/types.hpp"

namespace windowing {

// How a new window starts. Defaults are the layer's defaults.
struct WindowAttributes {
  std::string title = "window";
  // Window class name (X11 WM_CLASS); the layer's default when absent.
  std::optional<std::string> class_name;
  std::optional<Size> inner_size;                 // the layer picks one when absent
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<PhysicalPosition> position;       // the platform places it when absent
  std::optional<Fullscreen> fullscreen;
  bool resizable = true;
  uint8_t enabled_buttons = WINDOW_BUTTON_CLOSE | WINDOW_BUTTON_MINIMIZE | WINDOW_BUTTON_MAXIMIZE;
  bool decorations = true;
  bool undecorated_shadow = false;
  bool transparent = false;
  bool active = true;
  WindowLevel window_level = WindowLevel::Normal;
  std::optional<Theme> preferred_theme;
  bool skip_taskbar = false;
  bool clip_children = true;
  bool visible = true;
};

// One platform window. Shared: the platform window is destroyed when the
// last `std::shared_ptr<Window>` goes (on the main thread). Calls that the
// platform cannot do answer an Error or, where noted, do nothing.
// Whether `rgba` holds exactly width x height pixels of four bytes, both
// sides non-zero; the reason when not.
Result<void> check_icon(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

class Window {
 public:
  virtual ~Window() = default;

  virtual WindowId id() const = 0;
  // Xlib display and window for a Vulkan surface; an Error when the window
  // has none (a fake window, a platform without them).
  virtual Result<RawHandles> raw_handles() const = 0;

  virtual double scale_factor() const = 0;
  virtual Theme theme() const = 0;
  // Absent means: follow the system.
  virtual void set_theme(std::optional<Theme> theme) = 0;

  virtual void set_title(const std::string& title) = 0;
  // The window's icon (title bar, task bar, switcher) from rows of 8-bit
  // RGBA, top row first. Fails when the bytes are not width x height pixels
  // or the platform refuses the picture.
  virtual Result<void> set_icon(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) = 0;
  virtual std::optional<Fullscreen> fullscreen() const = 0;
  virtual void set_fullscreen(std::optional<Fullscreen> fullscreen) = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual void set_outer_position(PhysicalPosition position) = 0;
  virtual PhysicalSize inner_size() const = 0;
  // Asks for a new inner size. Answers the new size when the platform
  // applied it at once (possibly constrained), nothing when the change will
  // arrive later as a `Resized` event.
  virtual std::optional<PhysicalSize> request_inner_size(Size size) = 0;
  virtual void set_min_inner_size(std::optional<LogicalSize> size) = 0;
  virtual void set_max_inner_size(std::optional<LogicalSize> size) = 0;
  virtual bool is_decorated() const = 0;
  virtual void set_decorations(bool decorations) = 0;
  virtual bool is_resizable() const = 0;
  virtual void set_resizable(bool resizable) = 0;
  virtual void set_enabled_buttons(uint8_t buttons) = 0;
  virtual std::optional<MonitorHandle> current_monitor() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void set_minimized(bool minimized) = 0;
  // Interactive move or resize driven by the window manager, started while
  // a mouse button is held.
  virtual Result<void> drag_window() = 0;
  virtual Result<void> drag_resize_window(ResizeDirection direction) = 0;
  virtual void focus_window() = 0;
  virtual void set_window_level(WindowLevel level) = 0;
  virtual void set_ime_allowed(bool allowed) = 0;
  virtual void set_ime_cursor_area(LogicalPosition position, PhysicalSize size) = 0;
  virtual void set_visible(bool visible) = 0;
  // Absent when the platform cannot tell.
  virtual std::optional<bool> is_visible() const = 0;
  // Queues one `RedrawRequested` event for this window.
  virtual void request_redraw() = 0;

  virtual void set_cursor(const Cursor& cursor) = 0;
  // Physical position inside the window.
  virtual Result<void> set_cursor_position(PhysicalPosition position) = 0;
  virtual Result<void> set_cursor_grab(CursorGrabMode mode) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  // false: pointer events pass through the window.
  virtual Result<void> set_cursor_hittest(bool hittest) = 0;
};

// The running loop, handed to every callback of the application handler.
class ActiveEventLoop {
 public:
  virtual ~ActiveEventLoop() = default;

  virtual Instant now() const = 0;
  virtual void set_control_flow(ControlFlow flow) = 0;
  virtual ControlFlow control_flow() const = 0;
  // Ends the loop after the current iteration (`exiting` is then called).
  virtual void exit() = 0;
  virtual bool exiting() const = 0;

  virtual Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) = 0;
  virtual std::vector<MonitorHandle> available_monitors() const = 0;
  virtual std::optional<MonitorHandle> primary_monitor() const = 0;
  virtual Result<CustomCursor> create_custom_cursor(const CustomCursorImage& image) = 0;
  // The window's accessibility adapter; create it before the window is
  // first shown. Without an accessibility service the adapter is never
  // asked for its tree.
  virtual std::shared_ptr<AccessibilityAdapter> create_accessibility_adapter(Window& /*window*/,
                                                                             AccessibilityHandlers /*handlers*/) {
    return std::make_shared<NoServiceAccessibilityAdapter>();
  }
};

// Posts user events (small codes chosen by the user of the layer) to the
// loop from any thread. Copies share the loop.
class EventLoopProxy {
 public:
  struct Sink {
    virtual ~Sink() = default;
    // false once the loop has ended.
    virtual bool send(uint32_t code) = 0;
  };
  explicit EventLoopProxy(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
  // Delivers `code` to `ApplicationHandler::user_event` on the main thread.
  // Answers false (and does nothing) when the loop has ended. Thread-safe.
  bool send_event(uint32_t code) const { return sink_->send(code); }

 private:
  std::shared_ptr<Sink> sink_;
};

// The callbacks of the loop, called on the main thread one at a time. One
// iteration: `new_events`, then the events (window, device, user, resume,
// suspend), then `about_to_wait`. `resumed` comes once in the first
// iteration; `exiting` once when the loop ends.
class ApplicationHandler {
 public:
  virtual ~ApplicationHandler() = default;
  virtual void new_events(ActiveEventLoop& loop, StartCause cause) = 0;
  virtual void resumed(ActiveEventLoop& loop) = 0;
  virtual void suspended(ActiveEventLoop& loop) = 0;
  virtual void window_event(ActiveEventLoop& loop, WindowId window, WindowEvent event) = 0;
  virtual void device_event(ActiveEventLoop& loop, DeviceId device, const DeviceEvent& event) = 0;
  virtual void user_event(ActiveEventLoop& loop, uint32_t code) = 0;
  virtual void about_to_wait(ActiveEventLoop& loop) = 0;
  virtual void exiting(ActiveEventLoop& loop) = 0;
  virtual void memory_warning(ActiveEventLoop& loop) = 0;
};

// The system clipboard's text. Any thread: the platform's clipboard belongs
// to the loop's thread, so a call from another thread is carried out there
// while the loop runs and waits for its answer (an Error when the loop has
// ended or does not answer within a few seconds).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // None when the clipboard holds no text.
  virtual Result<std::optional<std::string>> text() = 0;
  virtual Result<void> set_text(std::string_view text) = 0;
};

// The event loop before it runs.
class WindowingBackend {
 public:
  virtual ~WindowingBackend() = default;
  virtual EventLoopProxy create_proxy() = 0;
  // Shared with any thread; it outlives the backend as a handle that fails.
  virtual std::shared_ptr<Clipboard> clipboard() = 0;
  // Runs the loop on the calling (main) thread until `exit` is asked for;
  // an Error when the platform loop fails. Runs once: a second call fails.
  virtual Result<void> run_app(ApplicationHandler& handler) = 0;
};

}  // namespace windowing
