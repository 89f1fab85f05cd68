#pragma once
// Gesture arenas: which recogniser owns a pointer's press.
//
// One arena per pointer. Recognisers `join` at a press, ask before raising
// an event (`claim`: only as the sole member or the winner; `accept`: take
// the arena if nobody won yet), `withdraw` when their gesture became
// impossible, and the sweep `close`s the arena at the primary release or a
// cancel, so every press starts fresh. A winner, once set, is never
// replaced until the arena is dropped.
//
// Callers mark the resource changed when they call a mutating operation.
// Main thread (a resource touched by observers and one system).

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/params.hpp"
#include "ecs/message.hpp"
#include "ecs/std_plugins/picking.hpp"

namespace vorla_framework::gesture::arena {

enum class GestureKind : std::uint8_t { Tap = 0, LongPress = 1, Pan = 2, Pinch = 3 };

struct GestureMember {
  ecs::Entity entity;
  GestureKind kind = GestureKind::Tap;
  friend constexpr bool operator==(const GestureMember&, const GestureMember&) = default;
};

struct GestureArena {
  std::vector<GestureMember> members;  // joining order, no duplicates
  std::optional<GestureMember> winner;
};

using PointerId = ecs::std_plugins::PointerId;

// Resource: pointer -> its arena; empty at start.
struct GestureArenas {
  std::map<PointerId, GestureArena> arenas;

  // Opens the pointer's arena if needed and appends the member unless a
  // winner exists or it is already there.
  void join(const PointerId& pointer, GestureMember member);
  // True without an arena, for the winner, or when the caller is the one
  // remaining member (which then wins); false otherwise.
  bool claim(const PointerId& pointer, GestureMember member);
  // True without an arena or for the winner; with no winner the caller wins
  // (member or not); false when another member won.
  bool accept(const PointerId& pointer, GestureMember member);
  // Removes every occurrence of the member; with no winner and one member
  // left, that member wins (even when the caller was not a member).
  void withdraw(const PointerId& pointer, GestureMember member);
  // Drops the pointer's arena: its winner, else its first member, else none.
  std::optional<GestureMember> close(const PointerId& pointer);

  const GestureArena* find(const PointerId& pointer) const;
};

// Update system: closes the arena of every pointer whose primary button was
// released or which was cancelled, marking the resource changed for each.
void sweep_gesture_arenas(ecs::MessageReader<ecs::std_plugins::PointerInput> input,
                          ecs::ResMut<GestureArenas> arenas);

}  // namespace vorla_framework::gesture::arena
