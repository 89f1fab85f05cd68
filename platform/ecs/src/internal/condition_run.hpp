#pragma once
// Internal to quon_ecs: a run condition's evaluation in two parts, for an
// executor that draws the tick and takes the direct answer itself.

#include "ecs/system.hpp"
#include "ecs/world.hpp"

namespace ecs::detail {

// The first part of a condition's evaluation: its tick drawn (`this_run`)
// and its direct answer taken into `value`. False when it has none or
// declines it (a parameter is missing): the caller then runs it at
// `this_run`.
[[gnu::always_inline]] inline bool answer_drawn(System& c, World& w, bool exclusive, Tick& this_run, bool& value) {
  c.initialize(w);
  this_run = exclusive ? w.increment_change_tick_exclusive() : w.increment_change_tick();
  const System::Answer answer = c.answer();
  if (answer && answer(c, w, this_run, value)) [[likely]] {
    c.set_last_run(this_run);
    return true;
  }
  return false;
}

// A system condition of `owner` at `this_run`, a tick already drawn for it,
// whose direct answer was declined or is not there: what evaluate_condition
// does from there on (the validated run, panic containment, reports naming
// `owner`, whose name is read only for a report).
[[gnu::noinline]] bool run_condition_drawn(System& c, World& w, Tick this_run, const System& owner);

}  // namespace ecs::detail
