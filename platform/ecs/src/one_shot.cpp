/*
 * Stores a system as a component on an entity and runs it on demand. run_registered moves the
 * system out of its component, runs it, and a local guard puts it back on each later exit.
 * Failures come back as a RunSystemError, which report_run_system_error can pass to the world's
 * error handler as a warning.
 */
#include "ecs/one_shot.hpp"

namespace ecs::detail {

Entity spawn_registered(World& w, std::unique_ptr<System> system) {
  return w.spawn(Internal{}, RegisteredSystem{std::move(system)});
}

void report_run_system_error(World& w, const RunSystemError& e, std::string_view command) {
  const ErrorContext ctx{ErrorContext::Kind::Command, command, 0, {}, false};
  w.error_handler()(e.error.with_severity(Severity::Warning), ctx);
}

Result<void, RunSystemError> run_registered(World& w, Entity e, void* input, void* output) {
  Mut<RegisteredSystem> slot = w.get_mut<RegisteredSystem>(e);
  if (!slot) {
    return base::Err{RunSystemError{RunSystemError::Kind::NotRegistered, Error("system is not registered")}};
  }
  if (!slot.get().system) {
    return base::Err{RunSystemError{RunSystemError::Kind::Recursive, Error("system is already running")}};
  }
  // Take the system out while it runs, so a recursive run is refused.
  std::unique_ptr<System> sys = std::move(slot.bypass_change_detection().system);
  // Looks the component up again, as the run may have moved or removed it; if it is gone, the
  // system dies with `sys`.
  struct PutBack {
    World& w;
    Entity e;
    std::unique_ptr<System>& sys;
    ~PutBack() {
      if (Mut<RegisteredSystem> s = w.get_mut<RegisteredSystem>(e)) s.bypass_change_detection().system = std::move(sys);
    }
  } put_back{w, e, sys};

  sys->initialize(w);
  const Tick this_run = w.increment_change_tick();
  std::optional<Error> invalid;
  if (!sys->validate(w, invalid)) {
    return base::Err{RunSystemError{RunSystemError::Kind::InvalidParams,
                                    invalid ? *invalid : Error("parameters did not validate")}};
  }
  Result<> r = sys->run(w, this_run, input, output);
  // Done before `r` is tested, so a failed run also gets its deferred work applied.
  sys->set_last_run(this_run);
  sys->apply_deferred(w);
  w.flush();
  if (!r) return base::Err{RunSystemError{RunSystemError::Kind::Failed, std::move(r).error()}};
  return base::ok;
}

}  // namespace ecs::detail
