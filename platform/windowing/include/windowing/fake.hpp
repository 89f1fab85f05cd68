#pragma once
// A scripted windowing layer for unit tests: no platform, a virtual clock,
// windows that record every call, monitors the test sets, and a loop that
// delivers what the test queued.
//
//   FakeBackend backend;
//   backend.loop().set_monitors({monitor}, monitor);
//   backend.queue_window_event(WindowId{1}, CloseRequested{});
//   backend.on_idle([&](FakeBackend& b) { ...queue more, or return false; });
//   auto r = backend.run_app(handler);
//
// `FakeEventLoop` may also be used alone, passed straight to a handler's
// entries.
//
// Loop rules of `run_app`: the first iteration starts with `Init` and
// `resumed`. Each later iteration starts by the control flow the handler
// left: `Poll` at once; `Wait` when something is queued (`WaitCancelled`),
// else after the idle hook queued something; `WaitUntil` like `Wait` but,
// with nothing queued, the clock jumps to the deadline (`ResumeTimeReached`)
// unless the idle hook queues something first. When the loop would wait
// with nothing queued and the idle hook is absent or returns false, or after
// `max_iterations`, the run ends with an Error (after `exiting`): a real
// loop would sleep for ever there.
//
// Threads: `proxy.send_event` may come from any thread; everything else is
// the test's thread.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "windowing/backend.hpp"

namespace windowing {

class FakeEventLoop;

// What a fake window currently is, as set through its operations (and by
// the test directly).
struct FakeWindowState {
  std::string title;
  std::optional<Fullscreen> fullscreen;
  PhysicalPosition outer_position;
  PhysicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size, max_inner_size;
  bool decorated = true;
  bool resizable = true;
  uint8_t enabled_buttons = 7;
  bool maximized = false, minimized = false;
  WindowLevel level = WindowLevel::Normal;
  bool ime_allowed = false;
  std::optional<Theme> requested_theme;
  Theme theme = Theme::Light;
  bool visible = true;
  double scale_factor = 1.0;
  std::optional<MonitorHandle> current_monitor;
  std::optional<Cursor> cursor;
  CursorGrabMode grab = CursorGrabMode::None;
  bool cursor_visible = true;
  bool cursor_hittest = true;
  uint64_t redraw_requests = 0;
  // The last icon set: RGBA rows, its size.
  std::vector<uint8_t> icon;
  uint32_t icon_width = 0, icon_height = 0;
};

// What a fake window refuses or how it answers, set by the test.
struct FakeWindowBehaviour {
  // Grab modes whose attempt fails with "grab refused".
  std::vector<CursorGrabMode> refused_grabs;
  bool refuse_cursor_position = false;
  bool refuse_hittest = false;
  bool raw_handles_available = true;
  // request_inner_size: answer the (clamped to max_inner_size, if any) size
  // at once (true) or nothing (false).
  bool resize_immediately = true;
  // is_visible answers nothing (the platform cannot tell).
  bool visibility_unknown = false;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeEventLoop& loop, WindowId id, const WindowAttributes& attributes);
  ~FakeWindow() override;

  // Every call, in order, as text: "set_title(Quon)", "request_redraw", ...
  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  FakeWindowState& state() { return state_; }
  const FakeWindowState& state() const { return state_; }
  FakeWindowBehaviour& behaviour() { return behaviour_; }
  const WindowAttributes& attributes() const { return attributes_; }

  WindowId id() const override { return id_; }
  Result<RawHandles> raw_handles() const override;
  double scale_factor() const override { return state_.scale_factor; }
  Theme theme() const override { return state_.theme; }
  void set_theme(std::optional<Theme> theme) override;
  void set_title(const std::string& title) override;
  Result<void> set_icon(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) override;
  std::optional<Fullscreen> fullscreen() const override { return state_.fullscreen; }
  void set_fullscreen(std::optional<Fullscreen> fullscreen) override;
  Result<PhysicalPosition> outer_position() const override { return state_.outer_position; }
  void set_outer_position(PhysicalPosition position) override;
  PhysicalSize inner_size() const override { return state_.inner_size; }
  std::optional<PhysicalSize> request_inner_size(Size size) override;
  void set_min_inner_size(std::optional<LogicalSize> size) override;
  void set_max_inner_size(std::optional<LogicalSize> size) override;
  bool is_decorated() const override { return state_.decorated; }
  void set_decorations(bool decorations) override;
  bool is_resizable() const override { return state_.resizable; }
  void set_resizable(bool resizable) override;
  void set_enabled_buttons(uint8_t buttons) override;
  std::optional<MonitorHandle> current_monitor() const override { return state_.current_monitor; }
  bool is_maximized() const override { return state_.maximized; }
  void set_maximized(bool maximized) override;
  void set_minimized(bool minimized) override;
  Result<void> drag_window() override;
  Result<void> drag_resize_window(ResizeDirection direction) override;
  void focus_window() override;
  void set_window_level(WindowLevel level) override;
  void set_ime_allowed(bool allowed) override;
  void set_ime_cursor_area(LogicalPosition position, PhysicalSize size) override;
  void set_visible(bool visible) override;
  std::optional<bool> is_visible() const override;
  void request_redraw() override;
  void set_cursor(const Cursor& cursor) override;
  Result<void> set_cursor_position(PhysicalPosition position) override;
  Result<void> set_cursor_grab(CursorGrabMode mode) override;
  void set_cursor_visible(bool visible) override;
  Result<void> set_cursor_hittest(bool hittest) override;

 private:
  void record(std::string call) { calls_.push_back(std::move(call)); }
  FakeEventLoop* loop_;
  WindowId id_;
  WindowAttributes attributes_;
  FakeWindowState state_;
  FakeWindowBehaviour behaviour_;
  std::vector<std::string> calls_;
};

// One queued delivery of the fake loop.
struct FakeResume {};
struct FakeSuspend {};
struct FakeMemoryWarning {};
struct FakeWindowDelivery {
  WindowId window;
  WindowEvent event;
};
struct FakeDeviceDelivery {
  DeviceId device;
  DeviceEvent event;
};
struct FakeUserDelivery {
  uint32_t code = 0;
};
using FakeDelivery = std::variant<FakeWindowDelivery, FakeDeviceDelivery, FakeUserDelivery, FakeResume, FakeSuspend,
                                  FakeMemoryWarning>;

class FakeEventLoop final : public ActiveEventLoop {
 public:
  FakeEventLoop();
  ~FakeEventLoop() override;

  // ----- test controls
  void set_now(Instant t) { now_ = t; }
  void advance(Clock::duration d) { now_ += d; }
  void set_monitors(std::vector<MonitorHandle> monitors, std::optional<MonitorHandle> primary);
  // The next window creation fails with this error.
  void refuse_next_window(Error error) { refuse_window_ = std::move(error); }
  // Custom cursor creation fails with this error while set.
  void refuse_cursors(std::optional<Error> error) { refuse_cursor_ = std::move(error); }
  // Windows created so far that are still alive (oldest first).
  std::vector<FakeWindow*> windows() const;
  FakeWindow* window(WindowId id) const;
  uint64_t custom_cursors_created() const { return custom_cursors_created_; }
  // The accessibility adapter last created for a window (the test plays
  // the service through it), or null.
  std::shared_ptr<InMemoryAccessibilityAdapter> accessibility_adapter(WindowId id) const;
  // Queued deliveries, oldest first. A window's `request_redraw` appends a
  // `RedrawRequested` here unless one is still pending for it (as the SDL
  // backend does); a redraw for a window destroyed meanwhile is dropped.
  std::deque<FakeDelivery>& queue() { return queue_; }
  void clear_exit() { exit_ = false; }

  // ----- ActiveEventLoop
  Instant now() const override { return now_; }
  void set_control_flow(ControlFlow flow) override { flow_ = flow; }
  ControlFlow control_flow() const override { return flow_; }
  void exit() override { exit_ = true; }
  bool exiting() const override { return exit_; }
  Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) override;
  std::vector<MonitorHandle> available_monitors() const override { return monitors_; }
  std::optional<MonitorHandle> primary_monitor() const override { return primary_; }
  Result<CustomCursor> create_custom_cursor(const CustomCursorImage& image) override;
  std::shared_ptr<AccessibilityAdapter> create_accessibility_adapter(Window& window,
                                                                     AccessibilityHandlers handlers) override;

 private:
  friend class FakeWindow;
  friend class FakeBackend;
  void forget(WindowId id) { live_.erase(id.value); }

  Instant now_;
  ControlFlow flow_ = ControlFlow::wait();
  bool exit_ = false;
  std::vector<MonitorHandle> monitors_;
  std::optional<MonitorHandle> primary_;
  std::optional<Error> refuse_window_;
  std::optional<Error> refuse_cursor_;
  uint64_t next_window_ = 1;
  uint64_t custom_cursors_created_ = 0;
  std::map<uint64_t, FakeWindow*> live_;
  std::map<uint64_t, std::shared_ptr<InMemoryAccessibilityAdapter>> adapters_;
  std::set<uint64_t> pending_redraws_;
  std::deque<FakeDelivery> queue_;
};

// A clipboard in memory; any thread.
class FakeClipboard final : public Clipboard {
 public:
  Result<std::optional<std::string>> text() override;
  Result<void> set_text(std::string_view text) override;

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

class FakeBackend final : public WindowingBackend {
 public:
  FakeBackend();
  ~FakeBackend() override;

  FakeEventLoop& loop() { return loop_; }
  void queue_window_event(WindowId window, WindowEvent event);
  void queue_device_event(DeviceId device, DeviceEvent event);
  void queue(FakeDelivery delivery) { loop_.queue().push_back(std::move(delivery)); }
  // Called when the loop would wait with nothing queued; queue more (or
  // advance the clock) and answer true to go on, false to end the run.
  void on_idle(std::function<bool(FakeBackend&)> hook) { idle_ = std::move(hook); }
  void set_max_iterations(uint64_t n) { max_iterations_ = n; }
  uint64_t iterations() const { return iterations_; }
  // Every start cause delivered, in order.
  const std::vector<StartCause>& start_causes() const { return causes_; }
  // Whether the proxy still takes events (false once run_app returned).
  bool proxy_open() const;
  // Blocks until some thread posted through the proxy or the timeout ran
  // out; moves the posted events into the queue. For idle hooks of tests
  // with worker threads.
  bool wait_for_posted(std::chrono::milliseconds timeout);

  EventLoopProxy create_proxy() override;
  std::shared_ptr<Clipboard> clipboard() override { return clipboard_; }
  Result<void> run_app(ApplicationHandler& handler) override;

 private:
  struct ProxySink;
  void take_posted();
  bool deliver_one(ApplicationHandler& handler);

  FakeEventLoop loop_;
  std::shared_ptr<ProxySink> sink_;
  std::function<bool(FakeBackend&)> idle_;
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  uint64_t max_iterations_ = 100000;
  uint64_t iterations_ = 0;
  std::vector<StartCause> causes_;
  bool ran_ = false;
};

}  // namespace windowing
