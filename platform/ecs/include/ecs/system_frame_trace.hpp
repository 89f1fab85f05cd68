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

// The id a trace line gives the system called `name`.
uint64_t system_trace_id(std::string_view name);

}  // namespace ecs
