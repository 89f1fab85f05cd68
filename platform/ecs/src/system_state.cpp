/*
 * Holds the metadata of a system state, binds it to one world, and gives each fetch a fresh change
 * tick. begin_get checks the world before it draws that tick.
 */
#include "ecs/system_state.hpp"

#include "base/check.hpp"

namespace ecs::detail {

SystemStateBase::SystemStateBase(World& w, std::string name)
    : shared_meta_(std::make_shared<SystemMeta>()), meta_(*shared_meta_) {
  meta_.name = std::move(name);
  meta_.world_id = w.id();
  // Starting a full MAX_CHANGE_AGE back lets the first fetch see every change still young enough
  // to be tracked.
  meta_.last_run = w.change_tick() - MAX_CHANGE_AGE;
  w.add_tick_checker(shared_meta_);
}

void SystemStateBase::check_world(const World& w) const {
  QUON_CHECK(meta_.world_id == w.id(), "system state used with a world other than its own");
}

Tick SystemStateBase::begin_get(World& w) {
  check_world(w);
  const Tick this_run = w.increment_change_tick();
  // A state left unused for very long sees at most the oldest ticks kept.
  check_tick(meta_.last_run, this_run);
  return this_run;
}

void SystemStateBase::invalid(const std::optional<Error>& error) const {
  base::fatal("system state `" + meta_.name + "` cannot fetch its parameters" +
              (error ? ": " + error->message : std::string()));
}

}  // namespace ecs::detail
