// The SDL backend's event loop: SDL events translated into the layer's
// window, device and user events, the layer's own queued events, and the
// run loop with its control flows (poll, wait, wait until a deadline).

#include <algorithm>
#include <limits>
#include <utility>

#include "sdl_internal.hpp"
#include "sdl_keys.hpp"

namespace windowing::detail {

namespace {

// Drives the application's handler from SDL's event queue. `run` picks how to wait from the
// current control flow and calls `iterate` for each round, which delivers the layer's own queued
// events, then drains SDL into a batch that `translate` passes to `deliver` one by one. Window
// events go through `deliver_window`, which also keeps the set of pending redraws. Handlers run
// inside these calls and may change the control flow, the windows or the queue, so the code copies
// what it needs before calling them.
MouseButton button_of(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return {MouseButtonKind::Left, 0};
    case SDL_BUTTON_MIDDLE: return {MouseButtonKind::Middle, 0};
    case SDL_BUTTON_RIGHT: return {MouseButtonKind::Right, 0};
    case SDL_BUTTON_X1: return {MouseButtonKind::Back, 0};
    case SDL_BUTTON_X2: return {MouseButtonKind::Forward, 0};
    // Further buttons keep SDL's number: button 8 becomes Other with 8.
    default: return {MouseButtonKind::Other, b};
  }
}

uint8_t modifier_bits(Uint16 mod) {
  uint8_t bits = 0;
  // Each KMOD mask covers the left and right key alike, and lock keys such as Caps Lock are left
  // out.
  if (mod & KMOD_SHIFT) bits |= Modifiers::SHIFT;
  if (mod & KMOD_CTRL) bits |= Modifiers::CONTROL;
  if (mod & KMOD_ALT) bits |= Modifiers::ALT;
  if (mod & KMOD_GUI) bits |= Modifiers::SUPER;
  return bits;
}

// The X server's time of a button or motion event, which the event filter
// put in place of SDL's pump time (0, X's "current time", when there was
// none).
std::optional<std::chrono::milliseconds> pointer_time(Uint32 timestamp) {
  if (timestamp == 0) return std::nullopt;
  return std::chrono::milliseconds(timestamp);
}

// SDL reports the pre-edit cursor in characters; the layer in bytes.
size_t utf8_byte_offset(const std::string& s, int chars) {
  // Steps over a lead byte, then its continuation bytes (10xxxxxx). In "aéb", 2 characters end at
  // byte 3, since é takes two bytes. A count past the end stops at the size, and a negative one
  // gives 0.
  size_t i = 0;
  for (int c = 0; c < chars && i < s.size(); ++c) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

void SdlEventLoop::deliver_window(ApplicationHandler& handler, WindowId id, WindowEvent event) {
  // The mark goes before the handler runs, so one made while it draws survives and stands for a
  // further redraw.
  if (std::holds_alternative<RedrawRequested>(event)) pending_redraws_.erase(id.value);
  handler.window_event(*this, id, std::move(event));
}

void SdlEventLoop::check_scale_factors(ApplicationHandler& handler) {
  // Changes are gathered first because a handler may create or destroy a window, which would alter
  // `windows_` in the middle of the walk.
  std::vector<std::pair<WindowId, double>> changed;
  for (auto& [sdl_id, w] : windows_) {
    const double s = w->scale_factor();
    if (s != w->last_scale()) {
      // Recorded before delivery, so the same change is not announced again by the next check.
      w->set_last_scale(s);
      changed.emplace_back(WindowId{sdl_id}, s);
    }
  }
  for (auto& [id, s] : changed) deliver_window(handler, id, ScaleFactorChanged{s});
}

void SdlEventLoop::deliver(ApplicationHandler& handler, const SDL_Event& e, const SDL_Event* next,
                           bool& consumed_next) {
  // The loop's own event types are values held in members, so they cannot be case labels and are
  // tested ahead of the switch.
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
      // An event may still be queued for a window that has since been forgotten; it is dropped.
      if (!w) return;
      const WindowId id{e.window.windowID};
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          return deliver_window(handler, id, Resized{w->inner_size()});
        case SDL_WINDOWEVENT_MOVED:
          // The shared screen origin is updated first, so the handler and the accessibility
          // adapter already see the new position.
          w->moved(e.window.data1, e.window.data2);
          return deliver_window(handler, id, Moved{{e.window.data1, e.window.data2}});
        case SDL_WINDOWEVENT_CLOSE:
          return deliver_window(handler, id, CloseRequested{});
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          return deliver_window(handler, id, Focused{true});
        case SDL_WINDOWEVENT_FOCUS_LOST:
          return deliver_window(handler, id, Focused{false});
        case SDL_WINDOWEVENT_ENTER:
          // Another window may have set the process's one cursor in the meantime.
          w->apply_cursor();
          return deliver_window(handler, id, CursorEntered{});
        case SDL_WINDOWEVENT_LEAVE:
          return deliver_window(handler, id, CursorLeft{});
        case SDL_WINDOWEVENT_EXPOSED:
          // A redraw already marked will cover this expose too, so the handler is not asked to
          // draw twice.
          if (redraw_pending(id)) return;
          mark_redraw(id);
          return deliver_window(handler, id, RedrawRequested{});
        case SDL_WINDOWEVENT_MINIMIZED:
          return deliver_window(handler, id, Occluded{true});
        // Maximised or restored, the window is shown; the state itself is
        // asked of the window.
        case SDL_WINDOWEVENT_MAXIMIZED:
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
      // Sent ahead of the key, so the handler knows the modifiers when the key arrives. Unchanged
      // bits, as in auto-repeat, send nothing.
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
        // Makes `translate` skip the text event, which would otherwise reach the handler a second
        // time as an Ime commit. A press of "a" followed by its text thus gives one KeyboardInput
        // holding "a".
        consumed_next = true;
      }
      input.event.physical_key = detail::physical_key_from_sdl(e.key.keysym.scancode);
      // Needs the text found above, so it must come after the look at the next event.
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
      // The length counts characters from `start`, so it is measured on the rest of the string.
      // For "aéb" with start 1 and length 1, the range is bytes 1 to 3. `start` never exceeds the
      // size, which `substr` requires, and a negative length counts as 0.
      const size_t end = start + utf8_byte_offset(text.substr(start), std::max(e.edit.length, 0));
      return deliver_window(handler, WindowId{e.edit.windowID},
                            Ime{Ime::Kind::Preedit, std::move(text), std::pair{start, end}});
    }
    case SDL_MOUSEMOTION: {
      // SDL also makes mouse events out of touches; they are dropped here because the finger cases
      // report the touch itself.
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      // Raw motion is reported before the window check, so it reaches the handler even when no
      // known window has the pointer.
      handler.device_event(*this, DeviceId{e.motion.which}, DeviceMouseMotion{double(e.motion.xrel), double(e.motion.yrel)});
      if (!window_of(e.motion.windowID)) return;
      return deliver_window(handler, WindowId{e.motion.windowID},
                            CursorMoved{DeviceId{e.motion.which}, double(e.motion.x), double(e.motion.y),
                                        pointer_time(e.motion.timestamp)});
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID || !window_of(e.button.windowID)) return;
      return deliver_window(handler, WindowId{e.button.windowID},
                            MouseInput{DeviceId{e.button.which},
                                       e.type == SDL_MOUSEBUTTONDOWN ? ElementState::Pressed : ElementState::Released,
                                       button_of(e.button.button), pointer_time(e.button.timestamp)});
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID || !window_of(e.wheel.windowID)) return;
      // Undoes the system's reversed direction: a flipped 1 is delivered as -1.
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
      // SDL gives finger positions as fractions of the window, so 0.5 across a width of 800 is
      // 400.
      t.x = double(e.tfinger.x) * size.width;
      t.y = double(e.tfinger.y) * size.height;
      t.force = Force{Force::Kind::Normalized, double(e.tfinger.pressure), 0, std::nullopt};
      t.id = static_cast<uint64_t>(e.tfinger.fingerId);
      return deliver_window(handler, WindowId{e.tfinger.windowID}, t);
    }
    case SDL_DROPFILE: {
      std::string path = e.drop.file ? e.drop.file : "";
      // SDL hands over ownership of the string. It is copied and freed before the window check, so
      // the early return does not leak it.
      SDL_free(e.drop.file);
      if (!window_of(e.drop.windowID)) return;
      return deliver_window(handler, WindowId{e.drop.windowID}, DroppedFile{std::move(path)});
    }
    case SDL_DROPTEXT:
      // Dropped text is not passed on, but its string still has to be freed.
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
    // The following event is only lent for a look ahead, and is null at the end of the batch.
    deliver(handler, batch[i], i + 1 < batch.size() ? &batch[i + 1] : nullptr, consumed_next);
    if (consumed_next) ++i;
  }
}

void SdlEventLoop::iterate(ApplicationHandler& handler, StartCause cause, std::optional<SDL_Event> first, bool init) {
  // The handler relies on this order: new events, resumed in the first round only, the events
  // themselves, then about to wait.
  handler.new_events(*this, cause);
  if (init) handler.resumed(*this);
  // What the layer queued itself (redraws, destroyed windows) comes first;
  // what is queued while handling waits for the next iteration.
  for (size_t n = synthetic_.size(); n > 0 && !synthetic_.empty(); --n) {
    Pending p = std::move(synthetic_.front());
    synthetic_.pop_front();
    // A redraw asked for by a window destroyed since then has no addressee.
    if (std::holds_alternative<RedrawRequested>(p.event) && !window_of(static_cast<Uint32>(p.window.value))) continue;
    // Only redraws are filtered by window; other queued events, such as the notice that a window
    // was destroyed, are delivered although it is gone.
    deliver_window(handler, p.window, std::move(p.event));
  }
  std::vector<SDL_Event> batch;
  // The wait in `run` already took this event off SDL's queue. It is older than what the poll
  // finds, so it goes in front.
  if (first) batch.push_back(*first);
  SDL_Event e;
  while (SDL_PollEvent(&e)) batch.push_back(e);
  // Translation starts once the queue is drained, so a key press can see the text behind it, and
  // events that arrive during handling wait for the next round.
  translate(batch, handler);
  handler.about_to_wait(*this);
}

Result<void> SdlEventLoop::run(ApplicationHandler& handler) {
  iterate(handler, StartCause{StartCause::Kind::Init, now(), std::nullopt}, std::nullopt, true);
  // Tested between rounds only: after `exit` the current round still finishes, about to wait
  // included.
  while (!exit_) {
    // A copy, so the deadline holds for this round; a flow set by a handler counts from the next.
    const ControlFlow flow = flow_;
    if (flow.kind == ControlFlow::Kind::Poll) {
      iterate(handler, StartCause{StartCause::Kind::Poll, now(), std::nullopt}, std::nullopt, false);
      continue;
    }
    const bool timed = flow.kind == ControlFlow::Kind::WaitUntil;
    const std::optional<Instant> requested = timed ? std::optional(flow.deadline) : std::nullopt;
    // The layer's own events are not in SDL's queue and would not end its wait, so they are
    // handled without blocking.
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
    // Asks the clock again after each wait without an event, so an early return just waits on.
    // With a deadline already past the body never runs, and the round reports that the time was
    // reached.
    for (Instant t = now(); t < flow.deadline; t = now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(flow.deadline - t).count();
      // 2.3 ms left waits 3 ms. A wait too long for SDL's int is cut to its maximum, and the loop
      // then waits for the rest.
      const int ms = static_cast<int>(std::clamp<int64_t>(left, 1, std::numeric_limits<int>::max()));
      if (SDL_WaitEventTimeout(&e, ms)) {
        got = true;
        break;
      }
    }
    if (got) {
      iterate(handler, StartCause{StartCause::Kind::WaitCancelled, now(), requested}, e, false);
    } else {
      // No event ended the wait, but `iterate` still polls and picks up what has arrived since.
      iterate(handler, StartCause{StartCause::Kind::ResumeTimeReached, now(), requested}, std::nullopt, false);
    }
  }
  return base::ok;
}

}  // namespace windowing::detail
