#pragma once
// The per-frame scheduler trace: JSON lines describing, run by run, which
// systems each schedule ran or skipped, in what order, on which thread and
// for how long.
//
// A world is traced while it holds `SystemFrameTrace`. Without it a schedule
// run costs one resource lookup. During a run the executors only record
// into per-system slots (one lock each) and draw sequence numbers from one
// atomic; every line except the catalog is formatted when the run finishes,
// and the run's lines go to the sink's bounded queue as one batch. Sending
// never blocks: a full queue drops the batch and counts it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/fwd.hpp"

namespace ecs {

// A bounded queue of byte batches; the receiving end drains it.
class TraceBatchQueue {
 public:
  explicit TraceBatchQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  // Never waits: false when full or closed.
  bool try_push(std::string batch);
  // Waits for a batch; nullopt once closed and empty.
  std::optional<std::string> pop();
  std::optional<std::string> try_pop();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> batches_;
  size_t capacity_;
  bool closed_ = false;
};

struct SystemFrameTraceSink {
  std::vector<std::string> world_filter;
  std::vector<std::string> schedule_filter;
  std::vector<std::string> system_filter;  // name prefixes
  uint64_t first_frame = 0;
  uint64_t last_frame = UINT64_MAX;
  bool timing = false;
  bool render_follows_main_frame = false;
  bool catalog_only = false;
  std::atomic<bool> active{true};
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> schedule_runs{0};
  std::atomic<uint64_t> records{0};
  std::atomic<uint64_t> dropped_batches{0};

  void set_sender(std::shared_ptr<TraceBatchQueue> q) {
    std::lock_guard lock(sender_mutex_);
    sender_ = std::move(q);
  }
  // Sends one batch without waiting; counts a drop when it cannot.
  void send(std::string batch);
  bool admits_system(std::string_view name) const;
  std::mutex& finish_mutex() { return finish_mutex_; }

 private:
  std::mutex sender_mutex_;
  std::shared_ptr<TraceBatchQueue> sender_;
  std::mutex finish_mutex_;
};

// The resource that turns tracing on for a world.
struct SystemFrameTrace {
  std::string world;
  std::shared_ptr<SystemFrameTraceSink> sink;
  uint64_t frame = 0;
  uint64_t render_sequence = 0;
};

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
  void record_end(size_t index, uint8_t status, uint64_t start);
  void record_skip(size_t index, std::string_view name, uint8_t status);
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
// SipHash-1-3 with a zero key.
uint64_t siphash13(const void* data, size_t len);
// SipHash-2-4 with the given key (for checking the implementation).
uint64_t siphash24(const void* data, size_t len, uint64_t k0, uint64_t k1);
uint64_t system_trace_id(std::string_view name);
uint64_t trace_thread_value();
std::string escape_json_text(std::string_view text);

}  // namespace ecs
