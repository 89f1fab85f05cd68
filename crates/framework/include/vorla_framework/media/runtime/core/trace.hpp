#pragma once
// The media trace: a process-wide switch (off at start; the process entry
// turns it on when QUON_MEDIA_TRACE is exactly "1"), a trace clock started by
// the first line that needs it, and two kinds of line, written at warning
// level to the target "vorla_framework::media::runtime::core::trace":
//   "[trace] <label> @ <ms>ms"       (`mark`)
//   "[trace] <stage> took <ms>ms"    (`time_stage`, only above 50 ms)
// With the switch off every operation costs one relaxed load and reads no
// clock. Any thread.

#include <chrono>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vorla_framework::media::runtime::core::trace {

inline constexpr double SLOW_STAGE_MS = 50.0;

void set_enabled(bool on);
bool enabled();
// True exactly for the value "1" (a missing variable gives false).
bool switch_from_env(const char* value);

// Milliseconds since the trace clock started (starting it on first use).
double elapsed_ms();
void mark(std::string_view label);
// Writes the stage line when `ms` is above 50.
void report_stage(std::string_view stage, double ms);

template <class F>
decltype(auto) time_stage(std::string_view stage, F&& work) {
  if (!enabled()) return std::forward<F>(work)();
  const auto start = std::chrono::steady_clock::now();
  struct Report {
    std::string_view stage;
    std::chrono::steady_clock::time_point start;
    ~Report() {
      report_stage(stage, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  } report{stage, start};
  return std::forward<F>(work)();
}

}  // namespace vorla_framework::media::runtime::core::trace
