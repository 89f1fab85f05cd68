// The pipeline thread, its handle and the fixed-rate tick loop.

#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "base/check.hpp"
#include "base/log.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"

namespace quon_engine::features::call::session::participant::track::pipeline {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::pipeline")

Clock::time_point next_deadline(Clock::time_point last, Clock::time_point now, Clock::duration period) {
  // Also keeps a zero period out of the divisions below.
  if (period <= Clock::duration::zero()) return now;
  const Clock::time_point cand = last + period;
  if (now < cand) return cand;
  const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - cand).count();
  const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
  // Less than one period late: the missed point is returned although it has passed, so the loop
  // ticks at once and catches up. With last 0, period 33 and now 50 the result is 33. At now 100
  // the lateness is 67, k is 67 / 33 + 1 = 3, and the result is 33 + 99 = 132, the first grid
  // point after now.
  if (late < step) return cand;
  // Skip the missed grid points, keeping the grid's phase.
  const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(late / step) + 1,
                                                  std::numeric_limits<std::uint32_t>::max());
  const auto max_rep = std::numeric_limits<Clock::duration::rep>::max();
  // Both the multiplication and the addition saturate, because signed overflow would be undefined.
  const auto skip = k > static_cast<std::uint64_t>(max_rep / period.count())
                        ? Clock::duration(max_rep)
                        : period * static_cast<Clock::duration::rep>(k);
  if (cand.time_since_epoch().count() > max_rep - skip.count()) return Clock::time_point::max();
  return cand + skip;
}

// The flag is set under the mutex, otherwise a thread that has just tested it and is about to wait
// could miss the notification and sleep on.
void PipelineState::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

// Returns true if a stop ended the wait. A wake does not end it, but leaves woken_ set for the
// next wait that looks at it.
bool PipelineState::sleep_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return wake_.wait_until(lock, deadline, [&] { return stop_.load(std::memory_order_acquire); });
}

// The flag latches, so a wake sent while the body is ticking is not lost, and several before the
// next wait count as one.
void PipelineState::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

bool PipelineState::sleep_until_woken() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return woken_ || stop_.load(std::memory_order_acquire); });
  woken_ = false;
  return stop_.load(std::memory_order_acquire);
}

// The return value tells of a stop only; whether a wake came is given through woken, and reading
// it clears the latch.
bool PipelineState::sleep_until_or_woken(Clock::time_point deadline, bool& woken) {
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, deadline, [&] { return woken_ || stop_.load(std::memory_order_acquire); });
  woken = std::exchange(woken_, false);
  return stop_.load(std::memory_order_acquire);
}

// The first tick runs at once. After that, deadlines are built on the previous deadline and not on
// the time a tick finished, so tick duration does not make the rate drift.
void run_stage_ticks(PipelineState& state, PipelineBody& body, Clock::duration period) {
  Clock::time_point next = Clock::now();
  if (state.stop_requested()) return;
  for (;;) {
    const Clock::time_point began = Clock::now();
    body.tick();
    state.ticks.fetch_add(1, std::memory_order_relaxed);
    const Clock::duration wanted = body.next_period(period);
    if (wanted == PipelineBody::UNTIL_WOKEN) {
      if (state.sleep_until_woken()) return;
      // The old grid means nothing after an open-ended sleep; keeping it would make the loop think
      // it is far behind.
      next = Clock::now();
      continue;
    }
    const Clock::time_point now = Clock::now();
    next = next_deadline(next, now, wanted);
    if (now < next && body.ticks_on_wake()) {
      bool woken = false;
      if (state.sleep_until_or_woken(next, woken)) return;
      if (woken) {
        // Spacing is measured from the start of the last tick, which bounds the tick rate under a
        // burst of wakes. This second sleep ignores further wakes, but they stay latched and bring
        // the next tick forward.
        const Clock::time_point earliest = began + body.wake_spacing(period);
        if (Clock::now() < earliest && state.sleep_until(earliest)) return;
        next = Clock::now();
      }
    } else if (now < next) {
      if (state.sleep_until(next)) return;
    } else if (state.stop_requested()) {
      return;
    }
  }
}


// Waits for the thread already held before taking the other one, so no running thread is left
// without an owner.
JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void JoinHandle::join() { thread_.join(); }

// Clears out finished threads first, which keeps the list from growing by handles that are already
// done. Empty handles are ignored.
void RetiredPipelines::adopt(JoinHandle thread) {
  if (!thread.joinable()) return;
  reap();
  threads_.push_back(std::move(thread));
}

std::size_t RetiredPipelines::reap() {
  std::erase_if(threads_, [](const JoinHandle& t) { return t.finished(); });  // the erased handles join
  return threads_.size();
}

bool has_retired_pipelines(ecs::Res<RetiredPipelines> retired) { return retired->size() != 0; }

void reap_retired_pipelines(ecs::ResMut<RetiredPipelines> retired) {
  // Goes round change detection so that mere polling does not mark the resource as changed.
  if (retired.bypass_change_detection().size() != 0) retired.bypass_change_detection().reap();
}

PipelineHandle& PipelineHandle::operator=(PipelineHandle&& other) noexcept {
  if (this != &other) {
    // The stop must come before the join inside the next assignment, or that wait could last
    // forever.
    if (state_) state_->request_stop();
    join_ = std::move(other.join_);  // waits for our old thread
    state_ = std::move(other.state_);
  }
  return *this;
}

// Blocks until the thread has ended; use retire or stop_and_take where the caller must not wait.
PipelineHandle::~PipelineHandle() {
  if (state_ && join_.joinable()) state_->request_stop();
  join_.join();
}

void PipelineHandle::retire(RetiredPipelines& owner) && {
  if (state_) state_->request_stop();
  owner.adopt(std::move(join_));
}

JoinHandle PipelineHandle::stop_and_take() {
  if (state_) state_->request_stop();
  return std::move(join_);
}

// Returns at once; waiting for the predecessor happens on the new thread. That thread then
// attaches, sets up and ticks the body, and an exception from any of these ends the pipeline as a
// panic.
PipelineHandle spawn_pipeline_thread(std::unique_ptr<PipelineBody> body, Clock::duration period,
                                     JoinHandle predecessor, PanicReport on_panic, PipelinePriority priority) {
  QUON_CHECK(body != nullptr, "a pipeline needs a body");
  auto state = std::make_shared<PipelineState>();
  // What the thread owns (held through a pointer: the thread's function is
  // copyable). The catch below is the thread's edge: it reports the panic to
  // the owner before the thread ends.
  struct Owned {
    std::unique_ptr<PipelineBody> body;
    JoinHandle pred;
    PanicReport on_panic;
  };
  auto owned = std::make_shared<Owned>(Owned{std::move(body), std::move(predecessor), std::move(on_panic)});
  auto thread = base::NamedThread::spawn("pipeline", [state, period, priority, owned = std::move(owned)] {
    if (priority == PipelinePriority::Audio) (void)base::raise_current_thread_for_audio();
    Owned& run = *owned;
    std::string reason;
    try {
      // The successor touches no device before its predecessor has ended.
      run.pred.join();
      run.body->attach(state);
      run.body->set_up();
      run_stage_ticks(*state, *run.body, period);
    } catch (const std::exception& e) {
      reason = e.what();
      // An empty reason stands for a normal end further down, so an exception without text needs a
      // substitute.
      if (reason.empty()) reason = "exception without a message";
    } catch (...) {
      reason = "unknown exception";
    }
    run.body.reset();  // devices and codecs are released on this thread
    if (!reason.empty()) {
      // Set before the callback runs, so whatever the callback wakes already sees the panic.
      state->panicked.store(true);
      log().error("pipeline thread panicked: {} — the pipeline has ended and its track will be re-attached",
                  reason);
      if (run.on_panic) {
        // An exception leaving the thread's function would terminate the process, so a throwing
        // callback is caught too.
        try {
          run.on_panic(reason);
        } catch (...) {
          log().error("pipeline panic report failed — the track will not notice this pipeline ended");
        }
      }
    }
    // Stored last: whoever sees it knows that the body is destroyed and the panic, if there was
    // one, has been reported.
    state->ended.store(true);
  });
  if (!thread) base::fatal("failed to spawn thread");
  return PipelineHandle(std::move(state), JoinHandle(std::move(*thread)));
}

void log_once(const std::shared_ptr<std::atomic<bool>>& failed, std::string_view kind, std::uint64_t track,
              std::string_view reason, const FailureWriter& wake) {
  // The exchange lets only the first of several reports for one capture log and wake the app.
  // Without a flag each call does both.
  if (failed && failed->exchange(true)) return;
  log().warn("{} capture (SnowflakeId({})) will produce no more frames: {}", kind, track, reason);
  if (wake) {
    ecs::ExternalMessageWriter<CaptureFailureReady> w = *wake;
    (void)w.write(CaptureFailureReady{});
  }
}

}  // namespace quon_engine::features::call::session::participant::track::pipeline
