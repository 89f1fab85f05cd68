#pragma once
// Picking: pointers, hits from backends, hover state and pointer events.
//
// Each update (PreUpdate, after input):
//  0. `PickingSystems::Input`: window messages become `PointerInput` for the
//     mouse (cursor moves, buttons, wheel, read from the general
//     `WindowEvent` stream so their order is kept) and touch messages for
//     `PointerId::touch(id)`; `PointerLocations` keeps every pointer's
//     latest location for the backends. Other buttons than left, right and
//     middle are not pointer buttons.
//  1. `PickingSystems::Backend`: backends write `PointerHits` messages (a
//     pointer, its hits with depth, and the backend's order).
//  2. `PickingSystems::Hover`: for every pointer, the hits of this update
//     are merged (higher backend order first, then smaller depth, then entity)
//     and walked: hoverable entities enter the `HoverMap` until one that
//     blocks lower entities. `Pickable` decides both; no component means
//     both true. Updates run on demand, so a pointer for which no backend
//     reported this update keeps its hover; a backend reports an empty
//     list when nothing is under a pointer.
//  3. `PickingSystems::Events`: pointer events are triggered as entity
//     events, all propagating along `ChildOf`:
//       hover changes: `Out` then `Leave` for entities left, `Over` then
//       `Enter` for entities entered (by the new hover map);
//       per `PointerInput`, in message order:
//         press: `Press` on each hovered entity; click_count counts the
//           consecutive presses of the same pointer and button within the
//           multi-click interval (1 for a first press), timed by the
//           inputs' own times when both presses carry one, else by the
//           updates that handle them;
//         move while pressed: `DragStart` once, then `Drag` (distance since
//           the press, delta since the previous drag) on the pressed
//           entities;
//         release: `Click` on each pressed entity that is still hovered,
//           then `Release` on the hovered entities, then `DragEnd` for a
//           drag in progress. So one press reads Press ... Drag ... Click,
//           Release;
//         scroll: `Scroll` on the hovered entities;
//         cancel: `Cancel` on the hovered entities; press state dropped.
//  `Hovered` (a component opting in) is kept true while a pointer hovers
//  the entity or one of its descendants; written only when it changes.
//
// Positions are logical window positions. Delivery uses deferred triggers,
// applied in order at the end of the events system.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/window.hpp"

namespace ecs::std_plugins {

class PointerId {
 public:
  enum class Kind : uint8_t { Mouse, Touch, Custom };
  static constexpr PointerId mouse() { return PointerId(); }
  static constexpr PointerId touch(uint64_t id) {
    PointerId p;
    p.kind_ = Kind::Touch;
    p.touch_ = id;
    return p;
  }
  static constexpr PointerId custom(std::array<uint8_t, 16> id) {
    PointerId p;
    p.kind_ = Kind::Custom;
    p.custom_ = id;
    return p;
  }
  constexpr Kind kind() const { return kind_; }
  constexpr uint64_t touch_id() const { return touch_; }
  constexpr const std::array<uint8_t, 16>& custom_id() const { return custom_; }
  friend constexpr bool operator==(const PointerId&, const PointerId&) = default;
  friend constexpr auto operator<=>(const PointerId&, const PointerId&) = default;

 private:
  Kind kind_ = Kind::Mouse;
  uint64_t touch_ = 0;
  std::array<uint8_t, 16> custom_{};
};

enum class PointerButton : uint8_t { Primary, Secondary, Middle };

struct PointerLocation {
  Entity window = Entity::PLACEHOLDER;
  Vec2 position;  // logical
};

struct PointerAction {
  enum class Kind : uint8_t { Press, Release, Move, Scroll, Cancel };
  Kind kind = Kind::Move;
  PointerButton button = PointerButton::Primary;  // Press, Release
  Vec2 delta;                                     // Move
  MouseScrollUnit unit = MouseScrollUnit::Line;   // Scroll
  Vec2 scroll;                                    // Scroll
};

// Raw pointer input (a message).
struct PointerInput {
  PointerId pointer;
  PointerLocation location;
  PointerAction action;
  // The input's own time on the device clock, when the device gave one
  // (mouse buttons and motion): multi-click counting, click durations and
  // drag speeds use it, so that inputs read late, or together, keep their
  // real spacing.
  std::optional<std::chrono::nanoseconds> time;
};

struct HitData {
  Entity camera = Entity::PLACEHOLDER;
  float depth = 0;
  std::optional<Vec3> position;
  std::optional<Vec3> normal;
  friend bool operator==(const HitData&, const HitData&) = default;
};

// What one backend found under one pointer this update (a message).
struct PointerHits {
  PointerId pointer;
  std::vector<std::pair<Entity, HitData>> picks;
  float order = 0;
};

struct Pickable {
  static constexpr bool tracks_column_changes = true;
  bool should_block_lower = true;
  bool is_hoverable = true;
};

// Marks a subtree as input-inert: the entity and its descendants neither
// block nor hover for the pointer.
struct InputInert {};

// Pointer -> hovered entity -> hit (a resource), in deterministic order.
struct HoverMap {
  std::map<PointerId, std::map<Entity, HitData>> pointers;
  friend bool operator==(const HoverMap&, const HoverMap&) = default;
};

// True while a pointer is over the entity or one of its descendants.
struct Hovered {
  bool hovered = false;
  friend constexpr bool operator==(Hovered, Hovered) = default;
};

struct PickingSettings {
  std::chrono::nanoseconds multi_click_interval = std::chrono::milliseconds(500);
};

// ----------------------------------------------------------------- events

struct PointerEventBase : EntityEvent {
  static constexpr bool auto_propagate = true;
  PointerId pointer;
  Vec2 position;  // logical window position
  Entity window = Entity::PLACEHOLDER;
  HitData hit;
};
struct Over : PointerEventBase {};
struct Out : PointerEventBase {};
struct Enter : PointerEventBase {};
struct Leave : PointerEventBase {};
struct Press : PointerEventBase {
  PointerButton button = PointerButton::Primary;
  uint32_t click_count = 1;
  std::optional<std::chrono::nanoseconds> time;  // the input's own, if any
};
struct Release : PointerEventBase {
  PointerButton button = PointerButton::Primary;
};
struct Click : PointerEventBase {
  PointerButton button = PointerButton::Primary;
  uint32_t click_count = 1;
  std::chrono::nanoseconds duration{};
  std::optional<std::chrono::nanoseconds> time;  // the release's own, if any
};
struct DragStart : PointerEventBase {
  PointerButton button = PointerButton::Primary;
  std::optional<std::chrono::nanoseconds> time;  // the motion's own, if any
};
struct Drag : PointerEventBase {
  PointerButton button = PointerButton::Primary;
  Vec2 distance;  // since the press
  Vec2 delta;     // since the previous drag
  std::optional<std::chrono::nanoseconds> time;  // the motion's own, if any
};
struct DragEnd : PointerEventBase {
  PointerButton button = PointerButton::Primary;
  Vec2 distance;
  std::optional<std::chrono::nanoseconds> time;  // the release's own, if any
};
struct Cancel : PointerEventBase {};
struct Scroll : PointerEventBase {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  Vec2 scroll;
};

// The latest location of every pointer (a resource), for the backends. A
// touch pointer leaves it when the touch ends.
struct PointerLocations {
  std::map<PointerId, PointerLocation> pointers;
};

ECS_LABEL_ENUM(PickingSystems, Input, Backend, Hover, Events)

struct PickingPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
