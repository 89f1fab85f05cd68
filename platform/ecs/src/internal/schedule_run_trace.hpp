#pragma once
// Internal to quon_ecs: included by its sources (the schedule, the
// executors, the trace) and its tests, never by a public header.
//
// The trace of one schedule run and the pieces of a trace line: the trace
// clock, the hashes behind system and thread ids, JSON text escaping.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/system_frame_trace.hpp"

namespace ecs {

enum class SystemTraceStatus : uint8_t {
  Ran = 0,
  SkippedSystemCondition = 1,
  SkippedSetCondition = 2,
  SkippedUnchanged = 3,
  ApplyDeferred = 4,
  Panicked = 5,
};

class ScheduleRunTrace {
 public:
  // Marker returned by record_start for a filtered system.
  static constexpr uint64_t FILTERED = UINT64_MAX;

  // A trace for this run, or null (not traced, out of range, filtered).
  static std::shared_ptr<ScheduleRunTrace> begin(World& w, std::string_view schedule, size_t system_count);

  struct CatalogEntry {
    std::string_view name;
    std::vector<std::string_view> sets;
  };
  void write_catalog(const std::vector<CatalogEntry>& entries);
  void record_dispatch(size_t index, std::string_view name);
  uint64_t record_start(size_t index, std::string_view name);
  void record_end(size_t index, SystemTraceStatus status, uint64_t start);
  void record_skip(size_t index, std::string_view name, SystemTraceStatus status);
  void record_condition(size_t owner, std::string_view name, bool set_scope, bool result, uint64_t start);
  // A start time for a condition: the trace clock with timing on, else 0.
  uint64_t clock() const;
  void finish();

  ScheduleRunTrace(std::shared_ptr<SystemFrameTraceSink> sink, std::string world, std::string schedule,
                   uint64_t frame, uint64_t render_sequence, uint64_t schedule_run, size_t systems);

 private:
  struct Slot {
    std::mutex mutex;
    std::string name;
    uint64_t dispatch_order = 0, start_order = 0, end_order = 0;
    uint64_t start_ns = 0, duration_ns = 0, thread = 0;
    int status = -1;
  };
  struct Condition {
    std::string name;
    uint64_t owner, order, start_ns, duration_ns;
    bool set_scope, result;
  };
  uint64_t next_order() { return order_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::string head(std::string_view type) const;

  std::shared_ptr<SystemFrameTraceSink> sink_;
  std::string world_, schedule_;
  uint64_t frame_, render_sequence_, schedule_run_, start_ns_;
  std::atomic<uint64_t> order_{0};
  std::vector<Slot> slots_;
  std::mutex conditions_mutex_;
  std::vector<Condition> conditions_;
};

// Nanoseconds on the steady clock since a process-wide epoch.
uint64_t trace_clock_ns();
// The id a trace line gives the calling thread.
uint64_t trace_thread_value();
// `text` as the inside of a JSON string: quotes, backslashes, C0 and C1
// controls escaped; every other character kept as it is.
std::string escape_json_text(std::string_view text);

}  // namespace ecs
