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

// What a validated run came to, before anything of it is recorded on the
// system (whose run may have removed it).
struct ValidatedRun {
  // The validation error of a skipped run, or the error a run returned.
  std::optional<Error> problem;
  bool ran = false;
  bool panicked = false;
};

// Validates and runs `s` (not bare) without touching it after its run
// returns or throws; rethrows what a handler marked to escape.
ValidatedRun run_validated_contained(System& s, World& w, Tick this_run, void* input, void* output);

// Records `run` on `s` and reports its panic or error; `s` null when its own
// run removed it, which is then reported without its name.
void finish_validated(System* s, World& w, Tick previous, Tick this_run, ValidatedRun& run, ErrorContext::Kind kind,
                      std::string_view panic_message);

// The run of a system that is not bare: validation, parameters, a result.
inline bool run_validated(System& s, World& w, Tick this_run, void* input, void* output, ErrorContext::Kind kind,
                          std::string_view panic_message) {
  const Tick previous = s.last_run();
  ValidatedRun run = run_validated_contained(s, w, this_run, input, output);
  // A run with nothing to report only records its tick.
  if (!run.panicked && !run.problem) [[likely]] {
    if (run.ran) s.set_last_run(this_run);
    return run.ran;
  }
  finish_validated(&s, w, previous, this_run, run, kind, panic_message);
  return run.ran || run.panicked;
}

// Validates and runs `s` as `this_run`; a panic becomes an error of Panic
// severity with `panic_message`, reported after the containment, so what a
// handler throws propagates. Returns false when validation skipped the run.
// Always inlined: the bare path of an observer walk is a few instructions
// around the call.
[[gnu::always_inline]] inline bool run_drawn(System& s, World& w, Tick this_run, void* input, void* output,
                                             ErrorContext::Kind kind, std::string_view panic_message) {
  const System::BareRun bare = s.bare_run();
  if (!bare) return run_validated(s, w, this_run, input, output, kind, panic_message);
  // Nothing to validate apart from what the bare run fetches, and no
  // result: only a panic to contain.
  handler_panic() = false;
  try {
    if (!bare(s, w, input, this_run)) return false;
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

// run_system_once without input or output, for a caller beside which no
// other thread draws ticks of `w` when `exclusive`: the tick is then drawn
// without an atomic read-modify-write.
bool run_system_drawing(System& s, World& w, bool exclusive, ErrorContext::Kind kind,
                        std::string_view panic_message);

// The panic of a plain run as `this_run`, recorded and reported as
// run_drawn records and reports one.
[[gnu::cold, gnu::noinline]] void report_plain_panic(System& s, World& w, Tick this_run, ErrorContext::Kind kind,
                                                     std::string_view panic_message);

// The contained plain run `plain` of `s` as `this_run`, the tick the
// caller drew: only a panic to contain and the run to record. Nothing is
// set up for the containment but the handler's flag: the try region costs
// nothing while nothing throws, and the recording of a panic is out of line.
[[gnu::always_inline]] inline void run_plain_drawn(System& s, System::PlainRun plain, World& w, Tick this_run,
                                                   ErrorContext::Kind kind, std::string_view panic_message) {
  bool panicked = false;
  handler_panic() = false;
  try {
    plain(s, w, this_run);
  } catch (...) {
    if (handler_panic()) throw;
    panicked = true;
  }
  // Reported outside the handler, so that what an error handler throws
  // leaves as it would from any run.
  if (panicked) [[unlikely]] {
    report_plain_panic(s, w, this_run, kind, panic_message);
    return;
  }
  s.set_last_run(this_run);
}

// run_system_drawing, inlined into the caller for a system with a plain run
// initialised for `w`: no validation, no result to pass back and test, only
// the tick, a panic to contain and the run to record. Any other system
// takes run_system_drawing.
[[gnu::always_inline]] inline void run_system_drawing_inline(System& s, World& w, bool exclusive,
                                                             ErrorContext::Kind kind,
                                                             std::string_view panic_message) {
  const System::PlainRun plain = s.plain_run();
  if (!plain || !s.is_initialized() || s.meta().world_id != w.id()) [[unlikely]] {
    run_system_drawing(s, w, exclusive, kind, panic_message);
    return;
  }
  const Tick this_run = exclusive ? w.increment_change_tick_exclusive() : w.increment_change_tick();
  run_plain_drawn(s, plain, w, this_run, kind, panic_message);
}

}  // namespace ecs::detail
