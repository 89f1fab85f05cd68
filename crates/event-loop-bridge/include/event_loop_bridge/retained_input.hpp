#pragma once
// Retained pointer wakes: whether a pointer motion, boundary crossing or
// mouse button, arriving while the loop waits, must wake an update. The
// answer comes from the last update's scene (a hit test the layout package
// installs) and a small pointer memory of our own: the hovered target, the
// target of the current left press and a drag on empty space.
//
// The ask operations run on the main thread inside the window-event intake
// with exclusive access to the world; each answers wake, do not wake, or
// nothing when the retained systems are not installed (the intake then uses
// its plain filters). A failed hit test counts as `Undecided`; a failed
// wake system wakes.
//
// Decisions:
//  - motion: over the hovered target or over nothing with nothing hovered,
//    no wake; a new target, or leaving one for nothing, wakes; `Undecided`
//    wakes; any movement wakes while a left press is held on a target (its
//    drag). While an armed background drag is tracked, only movement wakes.
//  - boundary: entering never wakes; leaving wakes when something was
//    hovered, and forgets the position, the press and the drag.
//  - button: a button over a target wakes. Over nothing, a left release
//    wakes when a press was held, a left press moves the input focus to the
//    nearest ancestor with a `TabIndex` of the target (or clears it) and
//    wakes when the focus changed; other buttons do not wake.
// The `wake_on_all_*` settings make motions or buttons always wake.
//
// Counters saturate and never mark the diagnostics changed; the state is
// marked changed only where its user-visible part (hover, drag) changes.

#include <cstdint>
#include <optional>
#include <utility>

#include "ecs/entity.hpp"
#include "ecs/fwd.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/types.hpp"

namespace event_loop_bridge::retained_input {

// A pointer position in logical pixels of `window`, origin at its top left.
struct RetainedPointerLocation {
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
  ecs::std_plugins::Vec2 position;
};

// What lies under a pointer in the last update's scene.
//  - Hit: the first decisive node is hoverable; `entity` is that node;
//  - Miss: a camera of the window covers the point and no hoverable node
//    is hit before a blocking one (or none is hit);
//  - Undecided: no camera of the window covers the point; the caller
//    cannot decide and treats the event as relevant.
struct RetainedPointerHitTest {
  enum class Kind : uint8_t { Hit = 0, Miss = 1, Undecided = 2 };
  Kind kind = Kind::Undecided;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;

  static RetainedPointerHitTest hit(ecs::Entity e) { return {Kind::Hit, e}; }
  static RetainedPointerHitTest miss() { return {Kind::Miss, ecs::Entity::PLACEHOLDER}; }
  static RetainedPointerHitTest undecided() { return {}; }
  friend bool operator==(const RetainedPointerHitTest&, const RetainedPointerHitTest&) = default;
};

using CursorMotionWakeInput = std::pair<ecs::std_plugins::CursorMoved, RetainedPointerHitTest>;
using MouseButtonWakeInput = std::pair<ecs::std_plugins::MouseButtonInput, RetainedPointerHitTest>;

// The installed one-shot systems; their presence means installed.
struct RetainedPointerWakeSystems {
  ecs::SystemId<RetainedPointerLocation, RetainedPointerHitTest> hit_test;
  ecs::SystemId<CursorMotionWakeInput, bool> cursor_motion;
  ecs::SystemId<CursorBoundaryEvent, bool> cursor_boundary;
  ecs::SystemId<MouseButtonWakeInput, bool> mouse_button;
};

struct RetainedPointerWakeSettings {
  bool wake_on_all_motion = false;
  bool wake_on_all_buttons = false;
  // A left press on nothing starts a drag whose motion wakes.
  bool track_background_drags = false;
};

struct RetainedPointerWakeState {
  std::optional<ecs::Entity> hovered;
  std::optional<ecs::Entity> pressed;
  uint64_t drag_sequence = 0;
  ecs::std_plugins::Vec2 drag_delta;
  std::optional<ecs::std_plugins::Vec2> last_position;
  // The window of `last_position`.
  std::optional<ecs::Entity> last_window;
  bool drag_armed = false;
  bool dragging = false;
};

struct RetainedPointerWakeDiagnostics {
  uint64_t cursor_motion_evaluated = 0;
  uint64_t cursor_motion_suppressed = 0;
  uint64_t cursor_motion_woken = 0;
  uint64_t hover_changes = 0;
  uint64_t cursor_boundary_evaluated = 0;
  uint64_t cursor_boundary_suppressed = 0;
  uint64_t cursor_boundary_woken = 0;
  uint64_t mouse_button_evaluated = 0;
  uint64_t mouse_button_suppressed = 0;
  uint64_t mouse_button_woken = 0;
  uint64_t drag_starts = 0;
  uint64_t drag_idle_moves = 0;
  uint64_t focus_sets = 0;
  uint64_t focus_clears = 0;
  uint64_t unresolved_wakes = 0;
  friend bool operator==(const RetainedPointerWakeDiagnostics&, const RetainedPointerWakeDiagnostics&) = default;
};

bool retained_cursor_motion_wakes(ecs::In<CursorMotionWakeInput> input, ecs::Res<RetainedPointerWakeSettings> settings,
                                  ecs::ResMut<RetainedPointerWakeState> state,
                                  ecs::ResMut<RetainedPointerWakeDiagnostics> diagnostics);

bool retained_cursor_boundary_wakes(ecs::In<CursorBoundaryEvent> input, ecs::ResMut<RetainedPointerWakeState> state,
                                    ecs::ResMut<RetainedPointerWakeDiagnostics> diagnostics);

using FocusAncestors =
    ecs::Query<ecs::Opt<const ecs::ChildOf&>, ecs::Has<ecs::std_plugins::TabIndex>>;

bool retained_mouse_button_wakes(ecs::In<MouseButtonWakeInput> input, ecs::Res<RetainedPointerWakeSettings> settings,
                                 FocusAncestors ancestors, ecs::ResMut<ecs::std_plugins::InputFocus> focus,
                                 ecs::ResMut<RetainedPointerWakeState> state,
                                 ecs::ResMut<RetainedPointerWakeDiagnostics> diagnostics);

// Empty: not installed.
std::optional<bool> ask_retained_cursor_motion_wake(ecs::World& w, const ecs::std_plugins::CursorMoved& event);
std::optional<bool> ask_retained_cursor_boundary_wake(ecs::World& w, const CursorBoundaryEvent& event);
std::optional<bool> ask_retained_mouse_button_wake(ecs::World& w, const ecs::std_plugins::MouseButtonInput& event);

// The target the wake stages hold as hovered; none when nothing is, or when
// they are not installed.
std::optional<ecs::Entity> retained_hover(ecs::World& w);

}  // namespace event_loop_bridge::retained_input
