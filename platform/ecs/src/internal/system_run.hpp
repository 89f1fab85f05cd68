#pragma once
// Internal to quon_ecs: one contained run of a system with its tick already
// drawn, shared by run_system_once and the observer index (which inlines it
// into its walk).

#include <optional>
#include <string_view>

#include "ecs/system.hpp"

namespace ecs::detail {

// The rare ends of a run, kept out of the common path.
[[gnu::cold]] void report_run_panic(World& w, const ErrorContext& ctx, std::string_view message);
[[gnu::cold]] void report_run_error(World& w, const ErrorContext& ctx, const Error& e);

// The run of a system that is not bare: validation, parameters, a result.
bool run_validated(System& s, World& w, Tick this_run, void* input, void* output, ErrorContext::Kind kind,
                   std::string_view panic_message);

// Validates and runs `s` as `this_run`; a panic becomes an error of Panic
// severity with `panic_message`, reported after the containment, so what a
// handler throws propagates. Returns false when validation skipped the run.
// Always inlined: the bare path of an observer walk is a few instructions
// around the call.
[[gnu::always_inline]] inline bool run_drawn(System& s, World& w, Tick this_run, void* input, void* output,
                                             ErrorContext::Kind kind, std::string_view panic_message) {
  const System::BareRun bare = s.bare_run();
  if (!bare) return run_validated(s, w, this_run, input, output, kind, panic_message);
  // Nothing to validate and no result: only a panic to contain.
  handler_panic() = false;
  try {
    bare(s, input);
  } catch (...) {
    if (handler_panic()) throw;
    const Tick previous = s.last_run();
    s.set_last_run(this_run);
    report_run_panic(w, ErrorContext{kind, s.name(), previous, {}, false}, panic_message);
    return true;
  }
  s.set_last_run(this_run);
  return true;
}

}  // namespace ecs::detail
