#pragma once
// The retained pointer wake decision's shared values: where a native
// pointer event happened and what the last update's scene has under it.
// The scene's index answers the hit test between updates; the bridge's
// pointer wake decisions act on the answer.

#include <cstdint>

#include "ecs/entity.hpp"
#include "ecs/std_plugins/math.hpp"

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

}  // namespace event_loop_bridge::retained_input
