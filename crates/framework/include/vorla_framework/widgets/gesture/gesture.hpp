#pragma once
// Gesture recognition: the picking layer's pointer events become gesture
// events on the entity that carries a recogniser component.
//
// Recognisers (components): `TapState` (tap and double tap),
// `LongPressTimer`, `PanState`, `PinchState`, `HoverState`. Their
// observers are global: each looks up its component on the entity the
// pointer event is currently delivered to (the hit entity, then each
// ancestor) and ignores the event when it is absent, when it is of
// another button (where a step is primary-only) or of another pointer than
// the one being tracked. They compete for presses in the gesture arenas
// (gesture/arena.hpp).
//
// Gesture events are entity events on the recognising entity only (they do
// not bubble), triggered through the command queue in the same update,
// after the recogniser's state was updated.
//
// Waiting costs no updates: a pending double tap and an armed long press
// each keep one wake-up request in the bridge's `ReactiveUpdatePacer`,
// under the keys `TapState` and `LongPressPacing`, for the earliest due
// time (at least 1 ns ahead); the request is removed as soon as nothing
// waits.
//
// Units: pointer positions, distances and thresholds are logical window
// pixels; times are engine-clock seconds. Main thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/gesture/arena.hpp"
#include "vorla_framework/physics/velocity.hpp"

namespace vorla_framework::widgets::gesture {

using ecs::std_plugins::PointerId;
using ecs::std_plugins::Vec2;

// ------------------------------------------------------------ tap, long press

struct TapState {
  // Engine-clock time until which a recognised first tap waits for its
  // second tap.
  std::optional<double> pending_deadline;
  // The device's own time of the last first tap, when its click had one: a
  // second click with its own time pairs by that spacing, however far
  // apart the updates that handle the two are.
  std::optional<std::chrono::nanoseconds> first_tap_time;
  std::optional<PointerId> pointer;   // the press being tracked
  std::optional<Vec2> last_position;  // of the last click considered
  bool taps = true;                   // single taps raise `Tapped`
  bool double_taps = false;           // double taps raise `DoubleTapped`
  bool moved = false;                 // the press moved beyond the tap slop
};

struct LongPressTimer {
  std::optional<float> remaining;  // seconds; present while armed
  PointerId pointer;               // the pointer that armed it
  float duration = 0.5F;           // seconds from press to long press
  bool fired = false;              // fired for the current press
  // Engine-clock time at which the timer was armed: time before it (the
  // idle gap an on-demand update carries as its delta) is never counted.
  double armed_at = 0;
  // The arming press's own time, when its input carried one.
  std::optional<std::chrono::nanoseconds> pressed_time;
};

// Pacing key of long-press wake-ups.
struct LongPressPacing {};

struct Tapped : ecs::EntityEvent {
  ecs::Entity entity;
};
struct DoubleTapped : ecs::EntityEvent {
  ecs::Entity entity;
};
struct LongPressed : ecs::EntityEvent {
  ecs::Entity entity;
};

// Squared tap slop: a press that moved more than 18 logical pixels no longer
// taps.
inline constexpr float TAP_SLOP_SQUARED = 324.0F;
// Squared distance within which a second click counts as a double tap.
inline constexpr float DOUBLE_TAP_SLOP_SQUARED = 10'000.0F;

// Queues the pickable marker (blocking lower entities, hoverable) and a
// fresh `TapState` with the two flags; with both false nothing is queued.
void attach_tap_recognizer(ecs::Commands& commands, ecs::Entity entity, bool taps, bool double_taps);

// ------------------------------------------------------------------ pan, pinch

enum class PanAxis : std::uint8_t { Free = 0, Vertical = 1, Horizontal = 2 };

struct PanState {
  physics::VelocityRing samples;  // 20 slots with the newest at `samples.head`
  // The samples are on the inputs' own clock (the press carried its time),
  // not the engine clock: a drag read late or in one update keeps its speed.
  bool own_clock = false;
  std::optional<PointerId> pointer;
  bool started = false;
  bool rejected = false;  // another member won the arena during this press
  PanAxis axis = PanAxis::Free;
};

// Entity command: inserts a fresh `PanState` with the axis unless the entity
// already pans (then its axis is kept).
struct AttachPanRecognizer {
  PanAxis axis = PanAxis::Free;
  void apply(ecs::World& world, ecs::Entity entity) const;
};
void attach_pan_recognizer(ecs::Commands& commands, ecs::Entity entity, PanAxis axis);

struct PanEvent : ecs::EntityEvent {
  ecs::Entity entity;
  Vec2 position;
  Vec2 delta;
  Vec2 translation;
  Vec2 velocity;  // logical pixels per second
};
struct PanStarted : PanEvent {};
struct PanUpdated : PanEvent {};
struct PanEnded : PanEvent {};
struct PanCancelled : PanEvent {};

// Thresholds of a pan that has to compete: 18 logical pixels on a locked
// axis, 36 (squared: 1296) for a free pan.
inline constexpr float PAN_AXIS_SLOP = 18.0F;
inline constexpr float PAN_FREE_SLOP_SQUARED = 1296.0F;

struct PinchTouch {
  PointerId pointer;
  Vec2 position;
};

struct PinchState {
  std::vector<PinchTouch> touches;  // pressing order
  float initial_span = 0;           // when the touches became two
  float start_span = 0;             // when the pinch started, >= FLT_EPSILON
  float scale = 1;                  // last reported
  bool active = false;
  bool lost = false;  // another member won one of the touches' arenas
};

struct PinchEvent : ecs::EntityEvent {
  ecs::Entity entity;
  Vec2 center;
  float scale = 1;
};
struct PinchStarted : PinchEvent {};
struct PinchUpdated : PinchEvent {};
struct PinchEnded : PinchEvent {};

// The span change a pinch needs before it starts (strictly more).
inline constexpr float PINCH_SLOP = 18.0F;

// ------------------------------------------------------------------- hover

struct HoverState {
  static constexpr bool tracks_column_changes = true;
  bool hovered = false;   // a non-touch pointer is over the entity
  bool reported = false;  // the value last delivered
};

struct HoverChanged : ecs::EntityEvent {
  ecs::Entity entity;
  bool hovered = false;
};

// ------------------------------------------------------------------ systems

// Registers the arenas, the four update systems (`tick_long_press`,
// `deliver_hover_changes`, `sweep_gesture_arenas`, `tick_double_tap`) and the
// 25 global pointer observers. Finish: needs the engine's picking and time
// plugins and `CorePlugin`.
class GesturePlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::gesture
