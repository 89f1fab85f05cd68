#pragma once
// Internal to quon_ecs: a run condition's evaluation in two parts, for an
// executor that draws the tick and takes the direct answer itself.

#include "ecs/system.hpp"

namespace ecs::detail {

// A system condition of `owner` at `this_run`, a tick already drawn for it,
// whose direct answer was declined or is not there: what evaluate_condition
// does from there on (the validated run, panic containment, reports naming
// `owner`, whose name is read only for a report).
[[gnu::noinline]] bool run_condition_drawn(System& c, World& w, Tick this_run, const System& owner);

}  // namespace ecs::detail
