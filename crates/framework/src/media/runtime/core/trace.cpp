/*
 * Writes timing lines to the log while a process-wide switch is on. Times count from the first use
 * of the clock, not from program start.
 */
#include "vorla_framework/media/runtime/core/trace.hpp"

#include <atomic>
#include <cstring>

#include "base/log.hpp"

namespace vorla_framework::media::runtime::core::trace {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::core::trace")

std::atomic<bool> switch_on{false};

std::chrono::steady_clock::time_point clock_start() {
  // Set once, on the first call, so the first mark reads about 0 ms.
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

void set_enabled(bool on) { switch_on.store(on, std::memory_order_relaxed); }
bool enabled() { return switch_on.load(std::memory_order_relaxed); }
// Only the exact text "1" turns tracing on; "true", "01" and an unset variable leave it off.
bool switch_from_env(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

double elapsed_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clock_start()).count();
}

void mark(std::string_view label) {
  if (!enabled() || !log().should_log(base::log::Level::warn)) return;
  log().warn("[trace] {} @ {:.0f}ms", label, elapsed_ms());
}

void report_stage(std::string_view stage, double ms) {
  // Written as a negated comparison so that a NaN duration is dropped too.
  if (!enabled() || !(ms > SLOW_STAGE_MS)) return;
  log().warn("[trace] {} took {:.0f}ms", stage, ms);
}

}  // namespace vorla_framework::media::runtime::core::trace
