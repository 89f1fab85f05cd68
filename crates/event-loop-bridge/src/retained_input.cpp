/*
 * Decides whether a pointer event is worth waking the app for, by following hover, presses,
 * background drags and focus between events. The ask_ functions are the way in from the loop side:
 * they give nullopt when no RetainedPointerWakeSystems is installed, and otherwise run the
 * matching system on the event. Motion and button events are hit tested first, and the result
 * travels with the event. The systems share RetainedPointerWakeState, so a press seen by one
 * changes how the next motion is judged by another. When a system cannot be run, the answer is to
 * wake.
 */
#include "event_loop_bridge/retained_input.hpp"

#include <array>
#include <unordered_set>

namespace event_loop_bridge::retained_input {

namespace sp = ecs::std_plugins;
using Kind = RetainedPointerHitTest::Kind;

namespace {

// The counter stays at its maximum instead of wrapping back to zero.
void raise(uint64_t& counter) { counter = saturating_add(counter, 1); }

RetainedPointerHitTest run_hit_test(ecs::World& w, const RetainedPointerWakeSystems& systems,
                                    RetainedPointerLocation location) {
  // A hit test that cannot run counts as undecided, which makes hover and button handling wake
  // rather than lose the event.
  auto r = ecs::run_system_with(w, systems.hit_test, location);
  return r ? r.value() : RetainedPointerHitTest::undecided();
}

// The nearest entity from `start` upwards that has a `TabIndex`.
std::optional<ecs::Entity> focusable_ancestor(const FocusAncestors& ancestors, ecs::Entity start) {
  // Guards against parent links that form a loop. With A under B, B under A and no TabIndex on
  // either, the third step meets A again and the search ends with nullopt.
  std::unordered_set<uint64_t> seen;
  for (ecs::Entity at = start;;) {
    if (!seen.insert(at.bits()).second) return std::nullopt;  // a cycle
    auto item = ancestors.get(at);
    if (!item) return std::nullopt;
    const auto& [parent, focusable] = *item;
    if (focusable) return at;
    if (!parent) return std::nullopt;
    at = parent->parent;
  }
}

}  // namespace

// One of three modes judges the motion, in this order: wake on everything, follow an armed
// background drag, or watch for hover changes. The first two ignore the hit result, so only the
// last one takes hover from it.
bool retained_cursor_motion_wakes(ecs::In<CursorMotionWakeInput> input, ecs::Res<RetainedPointerWakeSettings> settings,
                                  ecs::ResMut<RetainedPointerWakeState> state,
                                  ecs::ResMut<RetainedPointerWakeDiagnostics> diagnostics) {
  auto& counters = diagnostics.bypass_change_detection();
  // Position and window are written on each motion, so change detection is bypassed and
  // set_changed() is called by hand where a change should be seen.
  RetainedPointerWakeState& s = state.bypass_change_detection();
  const sp::Vec2 p = input->first.position;
  const RetainedPointerHitTest hit = input->second;
  raise(counters.cursor_motion_evaluated);
  // Must be read before the new position is stored, since the drag delta and the movement tests
  // compare against it.
  const std::optional<sp::Vec2> previous = s.last_position;
  s.last_position = p;
  s.last_window = input->first.window;

  bool wake = false;
  if (settings->wake_on_all_motion) {
    // A repeated position still wakes in this mode, but does not mark the state as changed.
    if (!previous || previous->x != p.x || previous->y != p.y) state.set_changed();
    wake = true;
  } else if (settings->track_background_drags && s.drag_armed) {
    // With no earlier position the delta is zero, so the move counts as idle. From (10, 10) to
    // (13, 8) it is (3, -2), which is added to drag_delta.
    const sp::Vec2 delta = previous ? sp::Vec2{p.x - previous->x, p.y - previous->y} : sp::Vec2{};
    // NaN counts as movement.
    if (!(delta.x == 0.0F) || !(delta.y == 0.0F)) {
      state.set_changed();
      // The drag starts with the first real movement, not with the press, so a plain click on the
      // background adds nothing to drag_starts.
      if (!s.dragging) {
        s.dragging = true;
        raise(counters.drag_starts);
      }
      s.drag_delta = sp::Vec2{s.drag_delta.x + delta.x, s.drag_delta.y + delta.y};
      // Nothing is hovered during a background drag. After it ends, the next motion over an entity
      // counts as a new hover and wakes.
      s.hovered.reset();
      wake = true;
    } else {
      raise(counters.drag_idle_moves);
    }
  } else {
    // While a left press is held on a target, its drag must reach it.
    if (s.pressed && (!previous || !(previous->x == p.x) || !(previous->y == p.y))) wake = true;
    // Only a crossing wakes: moving about inside one entity leaves hovered equal to the hit and is
    // suppressed, while going from one entity to another, or off it, is not. An undecided hit
    // wakes and leaves hovered as it was.
    switch (hit.kind) {
      case Kind::Hit:
        if (s.hovered != hit.entity) {
          state.set_changed();
          s.hovered = hit.entity;
          raise(counters.hover_changes);
          wake = true;
        }
        break;
      case Kind::Miss:
        if (s.hovered) {
          state.set_changed();
          s.hovered.reset();
          raise(counters.hover_changes);
          wake = true;
        }
        break;
      case Kind::Undecided:
        raise(counters.unresolved_wakes);
        wake = true;
        break;
    }
  }
  // Each evaluated motion lands in exactly one of these two counters.
  raise(wake ? counters.cursor_motion_woken : counters.cursor_motion_suppressed);
  return wake;
}

// Only leaving the window has an effect; other boundary events are counted as suppressed. Leaving
// wakes the app only if something was hovered and must lose its highlight.
bool retained_cursor_boundary_wakes(ecs::In<CursorBoundaryEvent> input, ecs::ResMut<RetainedPointerWakeState> state,
                                    ecs::ResMut<RetainedPointerWakeDiagnostics> diagnostics) {
  auto& counters = diagnostics.bypass_change_detection();
  RetainedPointerWakeState& s = state.bypass_change_detection();
  raise(counters.cursor_boundary_evaluated);
  bool wake = false;
  if (input->kind == CursorBoundaryEvent::Kind::Left) {
    if (s.hovered) {
      state.set_changed();
      raise(counters.hover_changes);
      s.hovered.reset();
      wake = true;
    }
    // Forgetting the position keeps the jump between exit and re-entry out of any delta: the first
    // motion after coming back has nothing to compare with.
    s.last_position.reset();
    s.last_window.reset();
    s.pressed.reset();
    s.drag_armed = false;
    s.dragging = false;
  }
  raise(wake ? counters.cursor_boundary_woken : counters.cursor_boundary_suppressed);
  return wake;
}

// Handles the cases from narrowest to widest, each returning early: end of a background drag,
// undecided hit, other buttons, left release, and last the left press, which alone moves focus.
bool retained_mouse_button_wakes(ecs::In<MouseButtonWakeInput> input, ecs::Res<RetainedPointerWakeSettings> settings,
                                 FocusAncestors ancestors, ecs::ResMut<sp::InputFocus> focus,
                                 ecs::ResMut<RetainedPointerWakeState> state,
                                 ecs::ResMut<RetainedPointerWakeDiagnostics> diagnostics) {
  auto& counters = diagnostics.bypass_change_detection();
  RetainedPointerWakeState& s = state.bypass_change_detection();
  const sp::MouseButtonInput& event = input->first;
  const RetainedPointerHitTest hit = input->second;
  const bool left = event.button == sp::MouseButton::Left;
  const bool pressed = event.state == sp::ButtonState::Pressed;
  const bool all_buttons = settings->wake_on_all_buttons;

  // The end of a background drag: only the drag is forgotten.
  if (left && !pressed && s.dragging) {
    s.pressed.reset();
    s.drag_armed = false;
    s.dragging = false;
    // The hit result is not looked at here, so releasing a drag on top of an entity does not count
    // as a click on it.
    return all_buttons;
  }
  // With no known target neither hover nor focus can be settled, so the app is woken and the state
  // stays as it is.
  if (hit.kind == Kind::Undecided) {
    raise(counters.unresolved_wakes);
    return true;
  }
  std::optional<ecs::Entity> target;
  if (hit.kind == Kind::Hit) {
    target = hit.entity;
    if (s.hovered != hit.entity) {
      state.set_changed();
      s.hovered = hit.entity;
    }
  } else if (s.hovered) {
    state.set_changed();
    s.hovered.reset();
  }

  // Other buttons update hover above, but leave press, drag and focus alone.
  if (!left) return target.has_value() || all_buttons;
  if (!pressed) {
    // Worked out before the reset because it reads s.pressed: a press that began on a target still
    // wakes when released over the background, so the target can see its release.
    const bool wake = s.pressed.has_value() || all_buttons || target.has_value();
    s.pressed.reset();
    s.drag_armed = false;
    s.dragging = false;
    return wake;
  }

  s.pressed = target;
  // A drag can be armed only by a press that hit nothing, and only when the setting asks for it.
  s.drag_armed = !target && settings->track_background_drags;
  s.dragging = false;
  bool focus_cleared = false;
  const auto clear_focus = [&] {
    // Without focus there is nothing to clear, so a second background click is not counted and
    // gives no reason to wake.
    if (!focus.get().get()) return;
    focus->clear();
    raise(counters.focus_clears);
    focus_cleared = true;
  };
  if (s.drag_armed) {
    // Goes up for each armed press, including those that end without movement, and the delta
    // starts again from zero with it.
    s.drag_sequence += 1;
    s.drag_delta = sp::Vec2{};
    clear_focus();
  } else if (!target) {
    clear_focus();
  } else if (const auto found = focusable_ancestor(ancestors, *target)) {
    // Pressing inside the entity that already has focus neither sets it again nor raises
    // focus_sets.
    if (focus.get().get() != *found) {
      focus->set(*found, sp::focus_cause::PRESS);
      raise(counters.focus_sets);
    }
  } else {
    // A target with no focusable entity above it takes focus away, just as the background does.
    clear_focus();
  }
  if (target) return true;
  // A background press matters only if it took focus from something, unless all buttons wake.
  return all_buttons || focus_cleared;
}

std::optional<bool> ask_retained_cursor_motion_wake(ecs::World& w, const sp::CursorMoved& event) {
  const auto* installed = w.get_resource<RetainedPointerWakeSystems>();
  if (!installed) return std::nullopt;
  // Copied because two systems run on the world below, and the pointer into it should not be
  // relied on across the first.
  const RetainedPointerWakeSystems systems = *installed;
  const RetainedPointerHitTest hit = run_hit_test(w, systems, {event.window, event.position});
  auto r = ecs::run_system_with(w, systems.cursor_motion, CursorMotionWakeInput{event, hit});
  return r ? r.value() : true;
}

// Gives nullopt both when there is no state resource and when nothing is hovered.
std::optional<ecs::Entity> retained_hover(ecs::World& w) {
  const auto* state = w.get_resource<RetainedPointerWakeState>();
  return state ? state->hovered : std::nullopt;
}

std::optional<bool> ask_retained_cursor_boundary_wake(ecs::World& w, const CursorBoundaryEvent& event) {
  const auto* installed = w.get_resource<RetainedPointerWakeSystems>();
  if (!installed) return std::nullopt;
  auto r = ecs::run_system_with(w, installed->cursor_boundary, event);
  return r ? r.value() : true;
}

std::optional<bool> ask_retained_mouse_button_wake(ecs::World& w, const sp::MouseButtonInput& event) {
  const auto* installed = w.get_resource<RetainedPointerWakeSystems>();
  if (!installed) return std::nullopt;
  const RetainedPointerWakeSystems systems = *installed;
  // Raises one counter straight in the world, for the paths below that return without running a
  // system. Missing diagnostics are ignored.
  const auto count = [&w](uint64_t RetainedPointerWakeDiagnostics::*counter) {
    if (auto* d = w.get_resource<RetainedPointerWakeDiagnostics>()) raise(d->*counter);
  };
  count(&RetainedPointerWakeDiagnostics::mouse_button_evaluated);

  // The event has no position: take the window's cursor, when inside it.
  const sp::Window* window = w.contains(event.window) ? w.get<sp::Window>(event.window) : nullptr;
  std::optional<std::array<double, 2>> cursor;
  if (window) cursor = window->physical_cursor_position;
  // The tests are negated so that NaN fails them too. In a window 800 wide, x = 799.5 is inside
  // and x = 800 is outside.
  if (!cursor || !((*cursor)[0] >= 0.0) || !((*cursor)[1] >= 0.0) ||
      !((*cursor)[0] < double(window->resolution.physical_width)) ||
      !((*cursor)[1] < double(window->resolution.physical_height))) {
    count(&RetainedPointerWakeDiagnostics::unresolved_wakes);
    count(&RetainedPointerWakeDiagnostics::mouse_button_woken);
    // Without a position there is no hit test, and the button system does not run: focus and press
    // state stay as they are.
    return true;
  }
  // Goes from physical to logical units: a cursor at (300, 150) with scale 1.5 is tested at (200,
  // 100).
  const float scale = window->resolution.effective_scale_factor();
  const sp::Vec2 position{static_cast<float>((*cursor)[0]) / scale, static_cast<float>((*cursor)[1]) / scale};
  // Stored before the button system runs, so a drag armed by this press measures its first delta
  // from the press position.
  if (auto* state = w.get_resource<RetainedPointerWakeState>()) {
    state->last_position = position;
    state->last_window = event.window;
  }

  const RetainedPointerHitTest hit = run_hit_test(w, systems, {event.window, position});
  auto r = ecs::run_system_with(w, systems.mouse_button, MouseButtonWakeInput{event, hit});
  const bool wake = r ? r.value() : true;
  count(wake ? &RetainedPointerWakeDiagnostics::mouse_button_woken
             : &RetainedPointerWakeDiagnostics::mouse_button_suppressed);
  return wake;
}

}  // namespace event_loop_bridge::retained_input
