#pragma once
// Change ticks: a wrapping 32-bit counter per world.
//
// A tick `t` counts as a change for a reader whose previous run was at
// `last_run` and whose current run is `this_run` iff
//   (this_run - t) < min(this_run - last_run, MAX_CHANGE_AGE)
// in wrapping arithmetic. A tick equal to `last_run` is therefore never a
// change: a system is not woken by its own writes.

#include <algorithm>
#include <cstdint>

namespace ecs {

using Tick = uint32_t;

// How far the world tick may advance between two age checks.
inline constexpr Tick CHECK_TICK_THRESHOLD = 518'400'000u;
// The oldest a tick may be: 2^32 - 1 - (2 * CHECK_TICK_THRESHOLD - 1).
inline constexpr Tick MAX_CHANGE_AGE = 3'258'167'296u;
static_assert(MAX_CHANGE_AGE == 0xC233B000u);
static_assert(MAX_CHANGE_AGE == 0xFFFFFFFFu - (2u * CHECK_TICK_THRESHOLD - 1u));

constexpr bool is_newer_than(Tick t, Tick last_run, Tick this_run) {
  const Tick since_last = std::min<Tick>(this_run - last_run, MAX_CHANGE_AGE);
  return static_cast<Tick>(this_run - t) < since_last;
}

// Clamps a tick older than MAX_CHANGE_AGE to `now - MAX_CHANGE_AGE`.
// Returns true when it changed the tick.
constexpr bool check_tick(Tick& t, Tick now) {
  if (static_cast<Tick>(now - t) > MAX_CHANGE_AGE) {
    t = now - MAX_CHANGE_AGE;
    return true;
  }
  return false;
}

struct ComponentTicks {
  Tick added = 0;
  Tick changed = 0;
  bool is_added(Tick last_run, Tick this_run) const { return is_newer_than(added, last_run, this_run); }
  bool is_changed(Tick last_run, Tick this_run) const { return is_newer_than(changed, last_run, this_run); }
};

}  // namespace ecs
