#pragma once
// Running a system only when something it reads changed, under any
// executor.
//
//   app.add_systems(ecs::PostUpdate, ecs::system_if_inputs_changed<&rebuild_index>().after(...));
//
// The system gets a run condition that holds when its last run has not
// completed yet, or when the test of the multi-threaded executor's skip
// (`system_inputs_unchanged`) finds a change since that run: a row of a
// component it reads written, an entity of a matching archetype gaining or
// losing one, a resource it reads written. Judged against the system's own
// last run, so writes it made itself never wake it, and a run that was
// skipped for another reason (another condition, validation) leaves the
// change pending. The condition reads what the system reads and writes
// nothing; it copies the system's accesses with their writes as reads.
//
// Unlike the executor's skip, the test also runs under the single-threaded
// executor, and the trace records a skip as the system's own condition
// (status 1). Only for systems whose effect is a function of what they
// read: a system that reads the clock, or that must see every update, is
// always woken or must not use this.

#include <memory>

#include "ecs/conditions.hpp"
#include "ecs/schedule.hpp"
#include "ecs/system.hpp"

namespace ecs {

// The condition guarding `guarded`, which must outlive it (both belong to
// one schedule entry).
std::unique_ptr<System> inputs_changed_condition(System& guarded);

template <auto F>
Configs system_if_inputs_changed() {
  std::unique_ptr<System> s = make_system<F>();
  std::unique_ptr<System> condition = inputs_changed_condition(*s);
  return Configs::leaf(std::move(s)).run_if(std::move(condition));
}

// As above, and also in every update in which the condition `Always` holds
// (for a system whose inputs are tick-tracked only while some state, such
// as an installed callback, is absent). `Always` is asked first; the
// inputs are tested only when it is false.
template <auto F, auto Always>
Configs system_if_inputs_changed_or() {
  std::unique_ptr<System> s = make_system<F>();
  std::unique_ptr<System> condition = std::make_unique<detail::CombinedCondition>(
      detail::CombinedCondition::Op::Or, make_system<Always>(), inputs_changed_condition(*s));
  return Configs::leaf(std::move(s)).run_if(std::move(condition));
}

}  // namespace ecs
