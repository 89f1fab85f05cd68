// Window-event intake: keeps the window components in step with what the
// platform reports, converts events into engine values and buffers them,
// and decides which events need an update.

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/log.hpp"
#include "ecs/app/external.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/retained_input.hpp"
#include "event_loop_bridge/state.hpp"
#include "event_loop_bridge/windows.hpp"

namespace event_loop_bridge::state {

namespace {
QUON_LOG_TARGET("event_loop_bridge::state")

namespace sp = ecs::std_plugins;
namespace wn = windowing;

// Indexed by the variant's alternative index, so the names must stand in the order of the
// alternatives in wn::WindowEvent. The assertion below catches a wrong count, but two swapped
// names would still compile and mislabel the log.
constexpr std::array<std::string_view, 28> EVENT_KIND_NAMES = {
    "ActivationTokenDone", "Resized",    "Moved",           "CloseRequested",   "Destroyed",       "DroppedFile",
    "HoveredFile",         "HoveredFileCancelled", "Focused", "KeyboardInput",  "ModifiersChanged", "Ime",
    "CursorMoved",         "CursorEntered", "CursorLeft",   "MouseWheel",       "MouseInput",      "PinchGesture",
    "PanGesture",          "DoubleTapGesture", "RotationGesture", "TouchpadPressure", "AxisMotion", "Touch",
    "ScaleFactorChanged",  "ThemeChanged", "Occluded",      "RedrawRequested"};
static_assert(EVENT_KIND_NAMES.size() == std::variant_size_v<wn::WindowEvent>);

std::string_view kind_name(const wn::WindowEvent& e) { return EVENT_KIND_NAMES[e.index()]; }

// A plain cast, so both enums must give their phases the same numeric values; reordering either
// one would silently change the phase.
sp::TouchPhase touch_phase(wn::TouchPhase p) { return static_cast<sp::TouchPhase>(p); }
sp::ButtonState button_state(wn::ElementState s) {
  return s == wn::ElementState::Pressed ? sp::ButtonState::Pressed : sp::ButtonState::Released;
}
sp::MouseButton mouse_button(const wn::MouseButton& b) {
  // The engine keeps no code for other buttons.
  return static_cast<sp::MouseButton>(b.kind);
}

// The two lists order their kinds differently.
sp::Ime::Kind ime_kind(wn::Ime::Kind k) {
  switch (k) {
    case wn::Ime::Kind::Enabled:
      return sp::Ime::Kind::Enabled;
    case wn::Ime::Kind::Preedit:
      return sp::Ime::Kind::Preedit;
    case wn::Ime::Kind::Commit:
      return sp::Ime::Kind::Commit;
    case wn::Ime::Kind::Disabled:
      return sp::Ime::Kind::Disabled;
  }
  return sp::Ime::Kind::Disabled;
}

// Deliver a held-back candidate: flag, raw copy, engine value.
void deliver(BridgeLoopState& s, const RawBridgeWindowEvent& raw, sp::WindowEvent value) {
  // apply_window_event() leaves candidates out of the raw buffer, so the raw copy is pushed here,
  // together with its engine value. A candidate that is not delivered therefore appears in neither
  // buffer and does not set the flag.
  s.window_event_received = true;
  s.raw_window_events.push_back(raw);
  s.window_events.push_back(std::move(value));
}

// A press that moved the focus when it arrived, after keys that still wait
// for the update (`waiting`): those keys belong to the focus they were
// typed into, so the move is recorded to apply from the first key after
// the press.
void note_press_focus_move(ecs::World& w, const std::vector<sp::WindowEvent>& waiting,
                           std::optional<ecs::Entity> before) {
  const auto* focus = w.get_resource<sp::InputFocus>();
  auto* steps = w.get_resource<sp::FocusSteps>();
  if (!focus || !steps || focus->get() == before) return;
  // Presses and releases both count, since each is one KeyboardInput. If two of them wait when the
  // click moves the focus from A to B, the move is recorded at 2: keys 0 and 1 still go to A, and
  // the next one goes to B.
  const auto keys = static_cast<size_t>(std::count_if(waiting.begin(), waiting.end(), [](const sp::WindowEvent& e) {
    return std::holds_alternative<sp::KeyboardInput>(e);
  }));
  // With no key waiting there is nothing typed under the old focus, so no step is needed.
  if (keys == 0) return;
  steps->moved_at(keys, before, focus->get());
}

// Makes up for the writes that bypass change detection in apply_window_event(): the component
// already holds the new value, and it is flagged here once its event is really delivered. An
// entity that is gone or has no window is ignored.
void mark_window_changed(ecs::World& w, ecs::Entity e) {
  if (!w.contains(e)) return;
  if (auto m = w.get_mut<sp::Window>(e)) m.set_changed();
}

// Asks the filter F (when installed) whether `candidate` wakes an update; a
// failed run is logged and wakes.
template <class F, class V>
bool filter_wakes(ecs::World& w, const V& candidate, fmt::format_string<std::string_view> failed) {
  const auto* filter = w.get_resource<F>();
  // Without a filter every candidate wakes, so installing one can only reduce the updates.
  if (!filter) return true;
  auto r = ecs::run_system_with(w, filter->system, candidate);
  if (r) return r.value();
  log().warn(failed, std::string_view(r.error().error.message));
  return true;
}

// As `filter_wakes`, counting the decision in D when a filter decided.
template <class F, class D, class V>
bool counted_filter_wakes(ecs::World& w, const V& candidate, fmt::format_string<std::string_view> failed) {
  // Returns before the diagnostics, so a candidate that no filter judged leaves the counters
  // alone. Otherwise each decision adds one to evaluated and one to either woken or suppressed.
  if (!w.contains_resource<F>()) return true;
  const bool wake = filter_wakes<F>(w, candidate, failed);
  if (auto* d = w.get_resource<D>()) {
    d->evaluated = saturating_add(d->evaluated, 1);
    uint64_t& counter = wake ? d->woken : d->suppressed;
    counter = saturating_add(counter, 1);
  }
  return wake;
}

}  // namespace

std::pair<sp::WindowBackendScaleFactorChanged, std::optional<sp::WindowScaleFactorChanged>> apply_scale_factor_change(
    ecs::Entity window, sp::Window& component, double factor) {
  // Read before the new factor is stored, as the comparison below needs the old one.
  const float previous = component.resolution.scale_factor;
  const bool overridden = component.resolution.scale_factor_override.has_value();
  const float next = static_cast<float>(factor);
  component.resolution.scale_factor = next;
  std::pair<sp::WindowBackendScaleFactorChanged, std::optional<sp::WindowScaleFactorChanged>> out{
      sp::WindowBackendScaleFactorChanged{window, factor}, std::nullopt};
  // An override hides the backend's factor from the window's effective scale, so only the backend
  // message goes out. Going from 1.0 to 1.25 yields both messages without an override, and just
  // the backend one with an override of 2.0.
  if (overridden || next == previous) return out;
  // Infinite values are settled here because the relative test would compare infinity with
  // infinity and find no difference. Two equal infinities have already returned above.
  bool differ = std::isinf(next) || std::isinf(previous);
  if (!differ) {
    constexpr float EPS = 1.1920929e-7f;  // 2^-23
    const float diff = std::fabs(next - previous);
    // The difference must exceed both the absolute and the relative tolerance. From 1.0 to the
    // next float above it the difference is exactly EPS, which does not count as a change.
    differ = diff > EPS && diff > EPS * std::max(std::fabs(next), std::fabs(previous));
  }
  if (differ) out.second = sp::WindowScaleFactorChanged{window, factor};
  return out;
}

void BridgeLoopState::intake_window_event(wn::ActiveEventLoop& loop, wn::WindowId id, wn::WindowEvent event) {
  ecs::World& w = world();
  // 1. A close request during start-up ends the loop when bootstrapping.
  if (std::holds_alternative<wn::CloseRequested>(event) && app_->plugins_state() != ecs::PluginsState::Cleaned &&
      w.contains_resource<WindowBootstrap>()) {
    // The loop ends before the event is buffered, so no close message reaches the world on this
    // path.
    requested_exit = ecs::AppExit::success();
    loop.exit();
    return;
  }
  // 2. Classification.
  const bool render_only_redraw =
      std::holds_alternative<wn::RedrawRequested>(event) && external::render_only_available(w);
  // An event with a class is a candidate: it is held out of the buffers until run_wake_stages()
  // decides whether it deserves an update. Everything else sets the received flag at once. A
  // redraw that can be served by rendering alone counts as classed too, so that it does not set
  // the flag.
  bool has_class = render_only_redraw;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, wn::CursorMoved> || std::is_same_v<E, wn::CursorEntered> ||
                      std::is_same_v<E, wn::CursorLeft> || std::is_same_v<E, wn::MouseInput> ||
                      std::is_same_v<E, wn::Moved>) {
          has_class = true;
        } else if constexpr (std::is_same_v<E, wn::KeyboardInput>) {
          // A synthetic key event has no class: it sets the received flag and keeps its raw copy,
          // but the handler makes no engine key input from it.
          has_class = !e.is_synthetic;
        }
      },
      event);
  if (!has_class) window_event_received = true;
  // 3-4. Raw copy, handling.
  const RawBridgeWindowEvent raw{id, event};
  WakeCandidates candidates;
  // Handlers first record state and fill in the candidates; the stages after them run filters and
  // systems that may read that state. Both use the same raw copy, so a delivered candidate carries
  // the event as it arrived.
  apply_window_event(id, event, has_class, render_only_redraw, raw, candidates);
  // 5. Wake stages.
  run_wake_stages(raw, candidates);
  // 6. A redraw after start-up runs the step at once.
  if (candidates.update_now) reactive_update_step(*this, loop);
}

void BridgeLoopState::apply_window_event(wn::WindowId id, const wn::WindowEvent& event, bool has_wake_class,
                                         bool render_only_redraw, const RawBridgeWindowEvent& raw,
                                         WakeCandidates& c) {
  ecs::World& w = world();
  auto* table = w.get_non_send<windows::BridgeWindows>();
  std::optional<ecs::Entity> found;
  if (table) {
    // The borrow ends with this block, so the window table is free again before any handler or
    // filter runs.
    windows::BridgeWindows::Borrow b(*table, false);
    found = table->entity_for(id);
  }
  if (!found) {
    log().warn("window event {} for unknown window id {}, skipping it", kind_name(event), id.value);
    return;
  }
  const ecs::Entity entity = *found;
  // A pointer motion that was held back must come before the wheel event, or readers would apply
  // the scroll at an outdated pointer position. It is also done before the window's components are
  // fetched below.
  if (std::holds_alternative<wn::MouseWheel>(event)) deliver_held_cursor_motion(entity);
  auto [windows_query] = window_component_state.get(w);
  auto item = windows_query.get(entity);
  if (!item) {
    log().warn("Window {} is missing `Window` component, skipping event {}", entity_text(entity), kind_name(event));
    return;
  }
  // Named handles, not a structured binding: the handlers below capture them.
  auto& row = *item;
  ecs::Mut<sp::Window> win = std::get<1>(row);
  ecs::Mut<CachedWindow> cached = std::get<2>(row);
  ecs::Mut<BridgeWindowPressedKeys> pressed = std::get<3>(row);
  // Classed events are left out here because deliver() adds their raw copy later; pushing both
  // would duplicate it.
  if (!has_wake_class) raw_window_events.push_back(raw);
  // Read once before the handlers run. It is the divisor from physical to logical units
  // throughout: a resize to 1600 x 1200 at scale 2 is reported as 800 x 600.
  const float scale = win.get().scale_factor();

  auto buffer = [&](sp::WindowEvent v) { window_events.push_back(std::move(v)); };

  std::visit(
      [&](const auto& ev) {
        using E = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<E, wn::Resized>) {
          win->resolution.physical_width = ev.size.width;
          win->resolution.physical_height = ev.size.height;
          buffer(sp::WindowResized{entity, float(ev.size.width) / scale, float(ev.size.height) / scale});
        } else if constexpr (std::is_same_v<E, wn::Moved>) {
          const sp::WindowPosition at{sp::WindowPosition::Kind::At, {}, sp::IVec2{ev.position.x, ev.position.y}};
          // Written without flagging a change, since the move may turn out not to need an update.
          // The cached copy gets the same value so that the two do not drift apart. If the move is
          // delivered, the wake stage flags the component afterwards.
          win.bypass_change_detection().position = at;
          cached.bypass_change_detection().window.position = at;
          c.window_moved = sp::WindowMoved{entity, sp::IVec2{ev.position.x, ev.position.y}};
        } else if constexpr (std::is_same_v<E, wn::CloseRequested>) {
          buffer(sp::WindowCloseRequested{entity});
        } else if constexpr (std::is_same_v<E, wn::Destroyed>) {
          // A destroyed window must not keep a pending redraw request.
          w.resource_mut<WindowRedrawRequests>()->remove(entity);
          buffer(sp::WindowDestroyed{entity});
        } else if constexpr (std::is_same_v<E, wn::DroppedFile>) {
          buffer(sp::FileDragAndDrop{sp::FileDragAndDrop::Kind::DroppedFile, entity, ev.path});
        } else if constexpr (std::is_same_v<E, wn::HoveredFile>) {
          buffer(sp::FileDragAndDrop{sp::FileDragAndDrop::Kind::HoveredFile, entity, ev.path});
        } else if constexpr (std::is_same_v<E, wn::HoveredFileCancelled>) {
          buffer(sp::FileDragAndDrop{sp::FileDragAndDrop::Kind::HoveredFileCanceled, entity, {}});
        } else if constexpr (std::is_same_v<E, wn::Focused>) {
          win->focused = ev.focused;
          buffer(sp::WindowFocused{entity, ev.focused});
        } else if constexpr (std::is_same_v<E, wn::KeyboardInput>) {
          if (!ev.is_synthetic) {
            sp::KeyboardInput k = to_engine_keyboard_input(ev.event, entity);
            // The window's own record of pressed keys is updated here, before the wake decision,
            // so it stays right for keys that are never delivered.
            if (k.state == sp::ButtonState::Pressed) {
              pressed->press(k.key_code, k.logical_key);
            } else {
              pressed->release(k.key_code);
            }
            c.keyboard_input = std::move(k);
          }
        } else if constexpr (std::is_same_v<E, wn::Ime>) {
          std::optional<std::array<size_t, 2>> cursor;
          if (ev.cursor) cursor = std::array<size_t, 2>{ev.cursor->first, ev.cursor->second};
          buffer(sp::Ime{ime_kind(ev.kind), entity, ev.text, cursor});
        } else if constexpr (std::is_same_v<E, wn::CursorMoved>) {
          const sp::Window& cur = win.get();
          std::optional<sp::Vec2> delta;
          // A delta is given only when the previous position lay inside the window, with the right
          // and bottom edges excluded. From (100, 50) to (110, 50) at scale 2 the delta is (5, 0).
          // If the last position was (-3, 50), or there was none, the delta stays empty.
          if (const auto& last = cur.physical_cursor_position;
              last && (*last)[0] >= 0 && (*last)[1] >= 0 && (*last)[0] < double(cur.resolution.physical_width) &&
              (*last)[1] < double(cur.resolution.physical_height)) {
            const sp::Vec2 prev{float((*last)[0]), float((*last)[1])};
            const sp::Vec2 next{float(ev.x), float(ev.y)};
            delta = sp::Vec2{(next.x - prev.x) / scale, (next.y - prev.y) / scale};
          }
          const std::array<double, 2> physical{ev.x, ev.y};
          // Stored even when the motion is later held back, so polling the window shows the
          // current pointer and the next delta starts from here.
          win.bypass_change_detection().physical_cursor_position = physical;
          cached.bypass_change_detection().window.physical_cursor_position = physical;
          std::optional<std::chrono::nanoseconds> time;
          if (ev.time) time = *ev.time;
          c.cursor_moved = sp::CursorMoved{
              entity, sp::Vec2{float(ev.x / double(scale)), float(ev.y / double(scale))}, delta, time};
        } else if constexpr (std::is_same_v<E, wn::CursorEntered>) {
          c.cursor_boundary = CursorBoundaryEvent{CursorBoundaryEvent::Kind::Entered, entity};
        } else if constexpr (std::is_same_v<E, wn::CursorLeft>) {
          // With the position cleared, the first motion after the pointer returns has no delta,
          // rather than a jump from where it left.
          win.bypass_change_detection().physical_cursor_position.reset();
          cached.bypass_change_detection().window.physical_cursor_position.reset();
          c.cursor_boundary = CursorBoundaryEvent{CursorBoundaryEvent::Kind::Left, entity};
        } else if constexpr (std::is_same_v<E, wn::MouseWheel>) {
          if (const auto* line = std::get_if<wn::LineDelta>(&ev.delta)) {
            buffer(sp::MouseWheel{sp::MouseScrollUnit::Line, line->x, line->y, entity});
          } else {
            const auto& px = std::get<wn::PixelDelta>(ev.delta);
            buffer(sp::MouseWheel{sp::MouseScrollUnit::Pixel, float(px.x), float(px.y), entity});
          }
        } else if constexpr (std::is_same_v<E, wn::MouseInput>) {
          std::optional<std::chrono::nanoseconds> time;
          if (ev.time) time = *ev.time;
          c.mouse_button = sp::MouseButtonInput{mouse_button(ev.button), button_state(ev.state), entity, time};
        } else if constexpr (std::is_same_v<E, wn::PinchGesture>) {
          buffer(sp::PinchGesture{float(ev.delta)});
        } else if constexpr (std::is_same_v<E, wn::PanGesture>) {
          buffer(sp::PanGesture{sp::Vec2{ev.dx, ev.dy}});
        } else if constexpr (std::is_same_v<E, wn::DoubleTapGesture>) {
          buffer(sp::DoubleTapGesture{});
        } else if constexpr (std::is_same_v<E, wn::RotationGesture>) {
          buffer(sp::RotationGesture{ev.delta});
        } else if constexpr (std::is_same_v<E, wn::Touch>) {
          std::optional<float> force;
          if (ev.force) force = float(ev.force->force);
          buffer(sp::TouchInput{touch_phase(ev.phase),
                                sp::Vec2{float(ev.x / double(scale)), float(ev.y / double(scale))}, entity, force,
                                ev.id});
        } else if constexpr (std::is_same_v<E, wn::ScaleFactorChanged>) {
          // The component is updated first, then the backend's message is buffered ahead of the
          // optional one about the window's effective scale.
          auto [backend, window_value] = apply_scale_factor_change(entity, win.get_mut(), ev.scale_factor);
          buffer(backend);
          if (window_value) buffer(*window_value);
        } else if constexpr (std::is_same_v<E, wn::ThemeChanged>) {
          buffer(sp::WindowThemeChanged{entity, static_cast<sp::WindowTheme>(ev.theme)});
        } else if constexpr (std::is_same_v<E, wn::Occluded>) {
          buffer(sp::WindowOccluded{entity, ev.occluded});
        } else if constexpr (std::is_same_v<E, wn::RedrawRequested>) {
          // The request is recorded in either case, but the immediate step is asked for only once
          // the forced start-up updates have run out. intake_window_event() acts on update_now
          // after the wake stages.
          w.resource_mut<WindowRedrawRequests>()->add(entity);
          ran_update_since_last_redraw = false;
          if (render_only_redraw) render_only_redraw_requested = true;
          if (startup_forced_updates == 0) c.update_now = true;
        }
        // Activation token, modifiers, touchpad pressure and axis motion
        // change nothing here.
      },
      event);

  // 7. Keep the cached copy in step with a changed window.
  if (ecs::is_newer_than(win.last_changed(), w.last_change_tick(), w.change_tick())) {
    // Writes that bypass change detection do not trigger this copy, which is why the cursor and
    // position handlers above update the cached window by hand.
    cached->window = win.get();
  }
}

// One event fills at most one of the candidates below, so the order of the stages matters little
// for a single event. What matters is the order inside a stage: ask first, then flag the window,
// then deliver.
void BridgeLoopState::run_wake_stages(const RawBridgeWindowEvent& raw, WakeCandidates& c) {
  ecs::World& w = world();
  // Pointer stages: the retained pointer wake step decides when it is
  // installed, else the stage's filter when one exists.
  if (c.cursor_moved) {
    // An empty answer means that no retained step decided, and the filter is asked instead. A
    // false answer is a decision, and the filter is not consulted.
    const std::optional<bool> retained = retained_input::ask_retained_cursor_motion_wake(w, *c.cursor_moved);
    if (retained ? *retained
                 : filter_wakes<CursorMotionWakeFilter>(w, *c.cursor_moved, "cursor motion wake filter failed: {}")) {
      // A newer motion is going out, so an older held one must go, or a later click or scroll
      // would deliver it out of order.
      held_cursor_motion.reset();
      mark_window_changed(w, c.cursor_moved->window);
      deliver(*this, raw, *c.cursor_moved);
    } else {
      // Replaces any earlier held motion, so at most one is kept and it is the latest. It goes out
      // later if a scroll, a delivered button or a hover change in its window needs it.
      held_cursor_motion.emplace(raw, *c.cursor_moved);
    }
  }
  const auto boundary_wakes = [&w](const CursorBoundaryEvent& event) {
    const std::optional<bool> retained = retained_input::ask_retained_cursor_boundary_wake(w, event);
    return retained ? *retained
                    : filter_wakes<CursorBoundaryWakeFilter>(w, event, "cursor boundary wake filter failed: {}");
  };
  // Dropped even if leaving does not wake an update. A held motion would otherwise surface after
  // the pointer has left the window.
  if (c.cursor_boundary && c.cursor_boundary->kind == CursorBoundaryEvent::Kind::Left) held_cursor_motion.reset();
  if (c.cursor_boundary && boundary_wakes(*c.cursor_boundary)) {
    if (c.cursor_boundary->kind == CursorBoundaryEvent::Kind::Left) {
      // Leaving cleared the stored pointer position without flagging it, so the window is flagged
      // now. Entering changed no field and needs no flag.
      mark_window_changed(w, c.cursor_boundary->window);
      deliver(*this, raw, sp::CursorLeft{c.cursor_boundary->window});
    } else {
      deliver(*this, raw, sp::CursorEntered{c.cursor_boundary->window});
    }
  }
  if (c.keyboard_input) {
    const auto* policy = w.get_resource<KeyboardWakePolicy>();
    const bool by_policy = policy && policy->always_wake != 0;
    // Three things can each wake for a key: the policy, at least one consumer in the keyboard
    // plan, or a conservative plan.
    const bool wake = by_policy || keyboard_plan_consumers > 0 || keyboard_plan_conservative;
    if (auto* d = w.get_resource<KeyboardWakeDiagnostics>()) {
      d->evaluated = saturating_add(d->evaluated, 1);
      // Wakes forced by the policy count as evaluated only. For example, one key under the policy
      // and one suppressed key without it give evaluated 2 and suppressed 1.
      if (!by_policy) {
        if (!wake) {
          d->suppressed = saturating_add(d->suppressed, 1);
        } else if (keyboard_plan_conservative) {
          d->conservative_wakes = saturating_add(d->conservative_wakes, 1);
        } else {
          d->consumer_wakes = saturating_add(d->consumer_wakes, 1);
        }
      }
    }
    if (wake) {
      deliver(*this, raw, *c.keyboard_input);
    } else {
      // Not delivered: keep the pressed state current without an update.
      const sp::KeyboardInput& k = *c.keyboard_input;
      if (auto* codes = w.get_resource<sp::ButtonInput<sp::KeyCode>>()) {
        k.state == sp::ButtonState::Pressed ? codes->press(k.key_code) : codes->release(k.key_code);
      }
      if (auto* keys = w.get_resource<sp::ButtonInput<sp::Key>>()) {
        k.state == sp::ButtonState::Pressed ? keys->press(k.logical_key) : keys->release(k.logical_key);
      }
    }
  }
  if (c.mouse_button) {
    const auto* focus = w.get_resource<sp::InputFocus>();
    // Copied before the retained step is asked, because that step may move the focus at once and
    // the old value is needed for comparison.
    const std::optional<ecs::Entity> focus_before = focus ? focus->get() : std::nullopt;
    const std::optional<bool> retained = retained_input::ask_retained_mouse_button_wake(w, *c.mouse_button);
    // Runs whether or not the button wakes an update, and before anything more is buffered, so it
    // counts just the keys that arrived ahead of this press.
    note_press_focus_move(w, window_events, focus_before);
    const bool wake = retained ? *retained
                               : counted_filter_wakes<MouseButtonWakeFilter, MouseButtonWakeDiagnostics>(
                                     w, *c.mouse_button, "mouse-button wake filter failed: {}");
    if (wake) {
      // The held motion goes first, so readers see the pointer reach (40, 20) before they see the
      // click made there. A button that does not wake leaves the motion held.
      deliver_held_cursor_motion(c.mouse_button->window);
      deliver(*this, raw, *c.mouse_button);
    } else if (auto* buttons = w.get_resource<sp::ButtonInput<sp::MouseButton>>()) {
      // Not delivered: keep the pressed state current without an update.
      const sp::MouseButtonInput& b = *c.mouse_button;
      b.state == sp::ButtonState::Pressed ? buttons->press(b.button) : buttons->release(b.button);
    }
  }
  if (c.window_moved && counted_filter_wakes<WindowMoveWakeFilter, WindowMoveWakeDiagnostics>(
                            w, *c.window_moved, "window-move wake filter failed: {}")) {
    // Reached only for a delivered move. A suppressed one leaves the new position in the component
    // without a change flag.
    mark_window_changed(w, c.window_moved->window);
    deliver(*this, raw, *c.window_moved);
  }
}

void BridgeLoopState::deliver_held_motion_if_hover_moved(std::optional<ecs::Entity> hovered_before) {
  // The caller passes the hover from before; if the retained hover is still the same, the motion
  // has nothing new to tell and stays held.
  if (!held_cursor_motion || retained_input::retained_hover(world()) == hovered_before) return;
  deliver_held_cursor_motion(held_cursor_motion->second.window);
}

void BridgeLoopState::deliver_held_cursor_motion(ecs::Entity window) {
  // A motion held for another window is left in place for that window.
  if (!held_cursor_motion || held_cursor_motion->second.window != window) return;
  // The pair is moved into locals before the slot is reset, so the raw event and the motion stay
  // valid for the delivery below, and the same motion cannot go out twice.
  auto [raw, moved] = std::move(*held_cursor_motion);
  held_cursor_motion.reset();
  mark_window_changed(world(), moved.window);
  deliver(*this, raw, moved);
}

// ------------------------------------------------------------- key conversion

sp::KeyCode to_engine_key_code(const wn::PhysicalKey& key) {
  // The cast carries the numeric value over, so both key code lists must number their keys alike.
  // A key without a code keeps its native kind and code, so that unknown keys can still be told
  // apart.
  if (key.code) return static_cast<sp::KeyCode>(static_cast<uint64_t>(*key.code));
  return sp::unidentified_key_code(
      sp::NativeKeyCode{static_cast<sp::NativeKeyCode::Kind>(key.native.kind), key.native.code});
}

sp::Key to_engine_logical_key(const wn::LogicalKey& key) {
  switch (key.kind) {
    case wn::LogicalKey::Kind::Named:
      // Named keys also cross by number, through a 16-bit value, so the two lists must agree.
      return sp::Key(static_cast<sp::NamedKey>(static_cast<uint16_t>(key.named)));
    case wn::LogicalKey::Kind::Character:
      return sp::Key::character(key.text);
    case wn::LogicalKey::Kind::Dead:
      return sp::Key::dead(key.dead);
    case wn::LogicalKey::Kind::Unidentified:
      return sp::Key::unidentified(
          sp::NativeKey{static_cast<sp::NativeKey::Kind>(key.native.kind), key.native.code, key.native.web});
  }
  // Reached only if kind holds a value outside the listed kinds; the key is then unidentified with
  // empty native data.
  return sp::Key::unidentified({});
}

sp::KeyboardInput to_engine_keyboard_input(const wn::KeyEvent& event, ecs::Entity window) {
  sp::KeyboardInput k;
  k.key_code = to_engine_key_code(event.physical_key);
  k.logical_key = to_engine_logical_key(event.logical_key);
  k.state = button_state(event.state);
  k.text = event.text;
  k.repeat = event.repeat;
  k.window = window;
  return k;
}

}  // namespace event_loop_bridge::state
