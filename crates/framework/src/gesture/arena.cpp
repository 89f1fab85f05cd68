/*
 * Settles which member owns a pointer when several gestures compete for it. Members join the
 * pointer's arena, then win by accepting first, by claiming while alone, or by being the last one
 * left after the others withdraw. A winner stays fixed until close removes the arena, which
 * sweep_gesture_arenas triggers when the pointer is released or cancelled.
 */
#include "vorla_framework/gesture/arena.hpp"

#include <algorithm>

namespace vorla_framework::gesture::arena {

void GestureArenas::join(const PointerId& pointer, GestureMember member) {
  GestureArena& a = arenas[pointer];
  // A decided arena takes no late members. Before that, a repeated join keeps one entry, so the
  // sole-member tests in claim and withdraw count correctly.
  if (a.winner) return;
  if (std::find(a.members.begin(), a.members.end(), member) == a.members.end()) a.members.push_back(member);
}

bool GestureArenas::claim(const PointerId& pointer, GestureMember member) {
  auto it = arenas.find(pointer);
  if (it == arenas.end()) return true;
  GestureArena& a = it->second;
  if (a.winner) return *a.winner == member;
  if (a.members.size() == 1 && a.members.front() == member) {
    a.winner = member;
    return true;
  }
  return false;
}

bool GestureArenas::accept(const PointerId& pointer, GestureMember member) {
  auto it = arenas.find(pointer);
  if (it == arenas.end()) return true;
  GestureArena& a = it->second;
  if (a.winner) return *a.winner == member;
  // Unlike claim, this wins even while rivals are still in the arena.
  a.winner = member;
  return true;
}

void GestureArenas::withdraw(const PointerId& pointer, GestureMember member) {
  auto it = arenas.find(pointer);
  if (it == arenas.end() || it->second.members.empty()) return;
  GestureArena& a = it->second;
  a.members.erase(std::remove(a.members.begin(), a.members.end(), member), a.members.end());
  // If A and B have joined, B withdrawing makes A the winner without a further call.
  if (!a.winner && a.members.size() == 1) a.winner = a.members.front();
}

std::optional<GestureMember> GestureArenas::close(const PointerId& pointer) {
  auto it = arenas.find(pointer);
  if (it == arenas.end()) return std::nullopt;
  std::optional<GestureMember> out = it->second.winner;
  // An undecided arena falls to the member that joined first.
  if (!out && !it->second.members.empty()) out = it->second.members.front();
  arenas.erase(it);
  return out;
}

const GestureArena* GestureArenas::find(const PointerId& pointer) const {
  auto it = arenas.find(pointer);
  return it == arenas.end() ? nullptr : &it->second;
}

void sweep_gesture_arenas(ecs::MessageReader<ecs::std_plugins::PointerInput> input,
                          ecs::ResMut<GestureArenas> arenas) {
  using Kind = ecs::std_plugins::PointerAction::Kind;
  input.for_each([&](const ecs::std_plugins::PointerInput& m) {
    const bool primary_release =
        m.action.kind == Kind::Release && m.action.button == ecs::std_plugins::PointerButton::Primary;
    // Releasing another button leaves the arena open.
    if (!primary_release && m.action.kind != Kind::Cancel) return;
    arenas->close(m.pointer);  // the arrow marks the resource changed
  });
}

}  // namespace vorla_framework::gesture::arena
