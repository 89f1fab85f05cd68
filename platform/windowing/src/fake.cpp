#include "windowing/fake.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include <fmt/core.h>

namespace windowing {

namespace {

const char* grab_name(CursorGrabMode m) {
  switch (m) {
    case CursorGrabMode::None:
      return "none";
    case CursorGrabMode::Confined:
      return "confined";
    case CursorGrabMode::Locked:
      return "locked";
  }
  return "?";
}

std::string size_text(const Size& s) {
  if (const auto* p = std::get_if<PhysicalSize>(&s)) return fmt::format("physical {}x{}", p->width, p->height);
  const auto& l = std::get<LogicalSize>(s);
  return fmt::format("logical {}x{}", l.width, l.height);
}

std::string optional_size_text(const std::optional<LogicalSize>& s) {
  return s ? fmt::format("{}x{}", s->width, s->height) : std::string("none");
}

std::string fullscreen_text(const std::optional<Fullscreen>& f) {
  if (!f) return "none";
  if (const auto* e = std::get_if<ExclusiveFullscreen>(&*f)) {
    return fmt::format("exclusive {} {}x{}@{}/{}", e->mode.monitor.id(), e->mode.mode.size.width,
                       e->mode.mode.size.height, e->mode.mode.refresh_rate_millihertz, e->mode.mode.bit_depth);
  }
  const auto& b = std::get<BorderlessFullscreen>(*f);
  return b.monitor ? fmt::format("borderless {}", b.monitor->id()) : std::string("borderless");
}

}  // namespace

// -------------------------------------------------------------- FakeWindow

FakeWindow::FakeWindow(FakeEventLoop& loop, WindowId id, const WindowAttributes& attributes)
    : loop_(&loop), id_(id), attributes_(attributes) {
  state_.title = attributes.title;
  state_.fullscreen = attributes.fullscreen;
  if (attributes.position) state_.outer_position = *attributes.position;
  if (attributes.inner_size) {
    if (const auto* p = std::get_if<PhysicalSize>(&*attributes.inner_size)) {
      state_.inner_size = *p;
    } else {
      const auto& l = std::get<LogicalSize>(*attributes.inner_size);
      state_.inner_size = {static_cast<uint32_t>(l.width * state_.scale_factor),
                           static_cast<uint32_t>(l.height * state_.scale_factor)};
    }
  }
  state_.min_inner_size = attributes.min_inner_size;
  state_.max_inner_size = attributes.max_inner_size;
  state_.decorated = attributes.decorations;
  state_.resizable = attributes.resizable;
  state_.enabled_buttons = attributes.enabled_buttons;
  state_.level = attributes.window_level;
  state_.requested_theme = attributes.preferred_theme;
  if (attributes.preferred_theme) state_.theme = *attributes.preferred_theme;
  state_.visible = attributes.visible;
}

FakeWindow::~FakeWindow() {
  loop_->forget(id_);
  loop_->queue().push_back(FakeWindowDelivery{id_, Destroyed{}});
}

Result<RawHandles> FakeWindow::raw_handles() const {
  if (!behaviour_.raw_handles_available) return base::Err{Error{"no raw handles"}};
  return RawHandles{RawHandles::Kind::Fake, 0, id_.value};
}

void FakeWindow::set_theme(std::optional<Theme> theme) {
  record(fmt::format("set_theme({})", theme ? (*theme == Theme::Dark ? "dark" : "light") : "system"));
  state_.requested_theme = theme;
  if (theme) state_.theme = *theme;
}

void FakeWindow::set_title(const std::string& title) {
  record(fmt::format("set_title({})", title));
  state_.title = title;
}

Result<void> FakeWindow::set_icon(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  record(fmt::format("set_icon({}x{})", width, height));
  if (auto checked = check_icon(rgba, width, height); !checked) return checked;
  state_.icon.assign(rgba.begin(), rgba.end());
  state_.icon_width = width;
  state_.icon_height = height;
  return {};
}

void FakeWindow::set_fullscreen(std::optional<Fullscreen> fullscreen) {
  record(fmt::format("set_fullscreen({})", fullscreen_text(fullscreen)));
  state_.fullscreen = std::move(fullscreen);
}

void FakeWindow::set_outer_position(PhysicalPosition position) {
  record(fmt::format("set_outer_position({},{})", position.x, position.y));
  state_.outer_position = position;
}

std::optional<PhysicalSize> FakeWindow::request_inner_size(Size size) {
  record(fmt::format("request_inner_size({})", size_text(size)));
  if (!behaviour_.resize_immediately) return std::nullopt;
  PhysicalSize wanted;
  if (const auto* p = std::get_if<PhysicalSize>(&size)) {
    wanted = *p;
  } else {
    const auto& l = std::get<LogicalSize>(size);
    wanted = {static_cast<uint32_t>(l.width * state_.scale_factor), static_cast<uint32_t>(l.height * state_.scale_factor)};
  }
  if (state_.max_inner_size) {
    wanted.width = std::min(wanted.width, static_cast<uint32_t>(state_.max_inner_size->width * state_.scale_factor));
    wanted.height = std::min(wanted.height, static_cast<uint32_t>(state_.max_inner_size->height * state_.scale_factor));
  }
  state_.inner_size = wanted;
  return wanted;
}

void FakeWindow::set_min_inner_size(std::optional<LogicalSize> size) {
  record(fmt::format("set_min_inner_size({})", optional_size_text(size)));
  state_.min_inner_size = size;
}

void FakeWindow::set_max_inner_size(std::optional<LogicalSize> size) {
  record(fmt::format("set_max_inner_size({})", optional_size_text(size)));
  state_.max_inner_size = size;
}

void FakeWindow::set_decorations(bool decorations) {
  record(fmt::format("set_decorations({})", decorations));
  state_.decorated = decorations;
}

void FakeWindow::set_resizable(bool resizable) {
  record(fmt::format("set_resizable({})", resizable));
  state_.resizable = resizable;
}

void FakeWindow::set_enabled_buttons(uint8_t buttons) {
  record(fmt::format("set_enabled_buttons({})", buttons));
  state_.enabled_buttons = buttons;
}

void FakeWindow::set_maximized(bool maximized) {
  record(fmt::format("set_maximized({})", maximized));
  state_.maximized = maximized;
}

void FakeWindow::set_minimized(bool minimized) {
  record(fmt::format("set_minimized({})", minimized));
  state_.minimized = minimized;
}

Result<void> FakeWindow::drag_window() {
  record("drag_window");
  return base::ok;
}

Result<void> FakeWindow::drag_resize_window(ResizeDirection direction) {
  record(fmt::format("drag_resize_window({})", static_cast<int>(direction)));
  return base::ok;
}

void FakeWindow::focus_window() { record("focus_window"); }

void FakeWindow::set_window_level(WindowLevel level) {
  record(fmt::format("set_window_level({})", static_cast<int>(level)));
  state_.level = level;
}

void FakeWindow::set_ime_allowed(bool allowed) {
  record(fmt::format("set_ime_allowed({})", allowed));
  state_.ime_allowed = allowed;
}

void FakeWindow::set_ime_cursor_area(LogicalPosition position, PhysicalSize size) {
  record(fmt::format("set_ime_cursor_area({},{} {}x{})", position.x, position.y, size.width, size.height));
}

void FakeWindow::set_visible(bool visible) {
  record(fmt::format("set_visible({})", visible));
  state_.visible = visible;
}

std::optional<bool> FakeWindow::is_visible() const {
  if (behaviour_.visibility_unknown) return std::nullopt;
  return state_.visible;
}

void FakeWindow::request_redraw() {
  record("request_redraw");
  ++state_.redraw_requests;
  if (!loop_->pending_redraws_.insert(id_.value).second) return;
  loop_->queue().push_back(FakeWindowDelivery{id_, RedrawRequested{}});
}

void FakeWindow::set_cursor(const Cursor& cursor) {
  if (const auto* icon = std::get_if<CursorIcon>(&cursor)) {
    record(fmt::format("set_cursor(icon {})", static_cast<int>(*icon)));
  } else {
    record(fmt::format("set_cursor(custom {})", std::get<CustomCursor>(cursor).id()));
  }
  state_.cursor = cursor;
}

Result<void> FakeWindow::set_cursor_position(PhysicalPosition position) {
  record(fmt::format("set_cursor_position({},{})", position.x, position.y));
  if (behaviour_.refuse_cursor_position) return base::Err{Error{"cursor position refused"}};
  return base::ok;
}

Result<void> FakeWindow::set_cursor_grab(CursorGrabMode mode) {
  record(fmt::format("set_cursor_grab({})", grab_name(mode)));
  if (std::find(behaviour_.refused_grabs.begin(), behaviour_.refused_grabs.end(), mode) !=
      behaviour_.refused_grabs.end()) {
    return base::Err{Error{"grab refused"}};
  }
  state_.grab = mode;
  return base::ok;
}

void FakeWindow::set_cursor_visible(bool visible) {
  record(fmt::format("set_cursor_visible({})", visible));
  state_.cursor_visible = visible;
}

Result<void> FakeWindow::set_cursor_hittest(bool hittest) {
  record(fmt::format("set_cursor_hittest({})", hittest));
  if (behaviour_.refuse_hittest) return base::Err{Error{"hit test refused"}};
  state_.cursor_hittest = hittest;
  return base::ok;
}

// ----------------------------------------------------------- FakeEventLoop

FakeEventLoop::FakeEventLoop() : now_(Instant{} + std::chrono::hours(1)) {}

FakeEventLoop::~FakeEventLoop() = default;

void FakeEventLoop::set_monitors(std::vector<MonitorHandle> monitors, std::optional<MonitorHandle> primary) {
  monitors_ = std::move(monitors);
  primary_ = std::move(primary);
}

std::vector<FakeWindow*> FakeEventLoop::windows() const {
  std::vector<FakeWindow*> out;
  out.reserve(live_.size());
  for (const auto& [id, w] : live_) out.push_back(w);
  return out;
}

FakeWindow* FakeEventLoop::window(WindowId id) const {
  auto it = live_.find(id.value);
  return it == live_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> FakeEventLoop::create_window(const WindowAttributes& attributes) {
  if (refuse_window_) {
    Error e = std::move(*refuse_window_);
    refuse_window_.reset();
    return base::Err{std::move(e)};
  }
  auto w = std::make_shared<FakeWindow>(*this, WindowId{next_window_++}, attributes);
  live_[w->id().value] = w.get();
  return std::shared_ptr<Window>(std::move(w));
}

Result<CustomCursor> FakeEventLoop::create_custom_cursor(const CustomCursorImage& /*image*/) {
  if (refuse_cursor_) return base::Err{*refuse_cursor_};
  auto impl = std::make_shared<CustomCursor::Impl>();
  impl->id = ++custom_cursors_created_;
  return CustomCursor(std::move(impl));
}

std::shared_ptr<AccessibilityAdapter> FakeEventLoop::create_accessibility_adapter(Window& window,
                                                                                  AccessibilityHandlers handlers) {
  auto adapter = std::make_shared<InMemoryAccessibilityAdapter>(std::move(handlers));
  adapters_[window.id().value] = adapter;
  return adapter;
}

std::shared_ptr<InMemoryAccessibilityAdapter> FakeEventLoop::accessibility_adapter(WindowId id) const {
  auto it = adapters_.find(id.value);
  return it == adapters_.end() ? nullptr : it->second;
}

// ------------------------------------------------------------- FakeBackend

struct FakeBackend::ProxySink final : EventLoopProxy::Sink {
  std::mutex mutex;
  std::condition_variable posted;
  std::vector<uint32_t> codes;
  std::atomic<bool> closed{false};

  bool send(uint32_t code) override {
    if (closed.load(std::memory_order_acquire)) return false;
    {
      std::lock_guard lock(mutex);
      codes.push_back(code);
    }
    posted.notify_all();
    return true;
  }
};

FakeBackend::FakeBackend() : sink_(std::make_shared<ProxySink>()) {}

FakeBackend::~FakeBackend() { sink_->closed.store(true, std::memory_order_release); }

void FakeBackend::queue_window_event(WindowId window, WindowEvent event) {
  loop_.queue().push_back(FakeWindowDelivery{window, std::move(event)});
}

void FakeBackend::queue_device_event(DeviceId device, DeviceEvent event) {
  loop_.queue().push_back(FakeDeviceDelivery{device, std::move(event)});
}

bool FakeBackend::proxy_open() const { return !sink_->closed.load(std::memory_order_acquire); }

EventLoopProxy FakeBackend::create_proxy() { return EventLoopProxy(sink_); }

void FakeBackend::take_posted() {
  std::vector<uint32_t> codes;
  {
    std::lock_guard lock(sink_->mutex);
    codes.swap(sink_->codes);
  }
  for (uint32_t c : codes) loop_.queue().push_back(FakeUserDelivery{c});
}

bool FakeBackend::wait_for_posted(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(sink_->mutex);
    if (!sink_->posted.wait_for(lock, timeout, [&] { return !sink_->codes.empty(); })) return false;
  }
  take_posted();
  return true;
}

bool FakeBackend::deliver_one(ApplicationHandler& handler) {
  if (loop_.queue().empty()) return false;
  FakeDelivery d = std::move(loop_.queue().front());
  loop_.queue().pop_front();
  std::visit(
      [&](auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, FakeWindowDelivery>) {
          if (std::holds_alternative<RedrawRequested>(item.event)) {
            loop_.pending_redraws_.erase(item.window.value);
            if (!loop_.window(item.window)) return;
          }
          handler.window_event(loop_, item.window, std::move(item.event));
        } else if constexpr (std::is_same_v<T, FakeDeviceDelivery>) {
          handler.device_event(loop_, item.device, item.event);
        } else if constexpr (std::is_same_v<T, FakeUserDelivery>) {
          handler.user_event(loop_, item.code);
        } else if constexpr (std::is_same_v<T, FakeResume>) {
          handler.resumed(loop_);
        } else if constexpr (std::is_same_v<T, FakeSuspend>) {
          handler.suspended(loop_);
        } else {
          handler.memory_warning(loop_);
        }
      },
      d);
  return true;
}

Result<std::optional<std::string>> FakeClipboard::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

Result<void> FakeClipboard::set_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_ = std::string(text);
  return base::ok;
}

Result<void> FakeBackend::run_app(ApplicationHandler& handler) {
  if (ran_) return base::Err{Error{"the event loop has already run"}};
  ran_ = true;

  std::optional<Error> failure;
  auto iterate = [&](StartCause cause, bool first) {
    ++iterations_;
    causes_.push_back(cause);
    handler.new_events(loop_, cause);
    if (first) handler.resumed(loop_);
    take_posted();
    // Deliver what was queued when the iteration began; what the handler
    // queues meanwhile (redraw requests) waits for the next iteration.
    for (size_t n = loop_.queue().size(); n > 0 && deliver_one(handler); --n) {
    }
    handler.about_to_wait(loop_);
  };

  iterate(StartCause{StartCause::Kind::Init, loop_.now(), std::nullopt}, true);
  while (!loop_.exiting()) {
    if (iterations_ >= max_iterations_) {
      failure = Error{"fake event loop ran out of iterations"};
      break;
    }
    take_posted();
    const ControlFlow flow = loop_.control_flow();
    const Instant now = loop_.now();
    if (flow.kind == ControlFlow::Kind::Poll) {
      iterate(StartCause{StartCause::Kind::Poll, now, std::nullopt}, false);
      continue;
    }
    const bool timed = flow.kind == ControlFlow::Kind::WaitUntil;
    if (loop_.queue().empty() && (!timed || now < flow.deadline)) {
      if (idle_ ? !idle_(*this) : !timed) {
        failure = Error{"fake event loop would wait for ever: nothing left to deliver"};
        break;
      }
      take_posted();
    }
    if (!loop_.queue().empty() && (!timed || loop_.now() < flow.deadline)) {
      const std::optional<Instant> requested = timed ? std::optional(flow.deadline) : std::nullopt;
      iterate(StartCause{StartCause::Kind::WaitCancelled, loop_.now(), requested}, false);
    } else if (timed) {
      if (loop_.now() < flow.deadline) loop_.set_now(flow.deadline);
      iterate(StartCause{StartCause::Kind::ResumeTimeReached, loop_.now(), flow.deadline}, false);
    }
  }
  handler.exiting(loop_);
  sink_->closed.store(true, std::memory_order_release);
  take_posted();
  loop_.queue().clear();
  if (failure) return base::Err{std::move(*failure)};
  return base::ok;
}

}  // namespace windowing
