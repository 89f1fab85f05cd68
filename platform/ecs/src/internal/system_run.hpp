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

// Validates and runs `s` as `this_run`; a panic becomes an error of Panic
// severity with `panic_message`, reported after the containment, so what a
// handler throws propagates. Returns false when validation skipped the run.
inline bool run_drawn(System& s, World& w, Tick this_run, void* input, void* output, ErrorContext::Kind kind,
                      std::string_view panic_message) {
  const Tick previous = s.last_run();
  if (const System::BareRun bare = s.bare_run()) {
    // Nothing to validate and no result: only a panic to contain.
    handler_panic() = false;
    try {
      bare(s, input);
    } catch (...) {
      if (handler_panic()) throw;
      s.set_last_run(this_run);
      report_run_panic(w, ErrorContext{kind, s.name(), previous, {}, false}, panic_message);
      return true;
    }
    s.set_last_run(this_run);
    return true;
  }
  // The validation error of a skipped run, or the error a run returned.
  std::optional<Error> problem;
  bool panicked = false;
  bool ran = false;
  handler_panic() = false;
  try {
    if (s.always_valid() || s.validate(w, problem)) {
      Result<> result = s.run(w, this_run, input, output);
      ran = true;
      if (!result) [[unlikely]] problem.emplace(std::move(result).error());
    }
  } catch (...) {
    if (handler_panic()) throw;
    panicked = true;
  }
  if (panicked) [[unlikely]] {
    s.set_last_run(this_run);
    report_run_panic(w, ErrorContext{kind, s.name(), previous, {}, false}, panic_message);
    return true;
  }
  if (ran) s.set_last_run(this_run);
  if (problem) [[unlikely]] report_run_error(w, ErrorContext{kind, s.name(), previous, {}, false}, *problem);
  return ran;
}

}  // namespace ecs::detail
