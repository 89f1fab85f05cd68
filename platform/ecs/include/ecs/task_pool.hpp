#pragma once
// Task pools: fixed sets of worker threads that sleep until work arrives.
//
//   ComputeTaskPool::get()       about cores - 1 threads, used by the executor
//   AsyncComputeTaskPool::get()  long-running background work
//   IoTaskPool::get()            blocking I/O (file reads of the asset server)
//
// `spawn(fn)` returns a `Task<T>`; dropping a task that has not started
// cancels it, `detach()` lets it run to the end, `wait()` blocks for its value.
// `scope(fn)` runs fork-join work: every task spawned on the scope has
// finished when `scope` returns.
// `MainThreadExecutor` queues tasks that must run on the main thread; the
// schedule thread (and the runner while plugins are not ready) ticks it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ecs {

namespace detail {
// The shared state of one task: its job, its state and its result.
struct TaskState {
  enum class Phase : uint8_t { Queued, Running, Done, Cancelled };
  std::mutex mutex;
  std::condition_variable done_cv;
  Phase phase = Phase::Queued;
  std::function<void()> job;
  std::exception_ptr error;
  bool detached = false;
};
}  // namespace detail

class TaskPool {
 public:
  explicit TaskPool(size_t threads, std::string name);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;

  size_t thread_count() const { return workers_.size(); }
  // Runs `job` on a worker. Thread-safe.
  void execute(std::function<void()> job);

  template <class F>
  auto spawn(F&& f);

  // Fork-join: `body(scope)` may call `scope.spawn(fn)`; all of them have
  // finished when this returns. The first exception is rethrown here.
  class Scope {
   public:
    template <class F>
    void spawn(F&& f) {
      {
        std::lock_guard lock(mutex_);
        ++pending_;
      }
      pool_->execute([this, fn = std::forward<F>(f)]() mutable {
        try {
          fn();
        } catch (...) {
          std::lock_guard lock(mutex_);
          if (!error_) error_ = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) cv_.notify_all();
      });
    }

   private:
    friend class TaskPool;
    explicit Scope(TaskPool* p) : pool_(p) {}
    void join() {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return pending_ == 0; });
      if (error_) std::rethrow_exception(error_);
    }
    TaskPool* pool_;
    std::mutex mutex_;
    std::condition_variable cv_;
    size_t pending_ = 0;
    std::exception_ptr error_;
  };
  template <class F>
  void scope(F&& body) {
    Scope s(this);
    try {
      body(s);
    } catch (...) {
      s.join();
      throw;
    }
    s.join();
  }

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::string name_;
};

// A handle to a spawned task.
template <class T>
class Task {
 public:
  Task() = default;
  Task(std::shared_ptr<detail::TaskState> s, std::shared_ptr<std::optional<T>> v)
      : state_(std::move(s)), value_(std::move(v)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    cancel();
    state_ = std::move(o.state_);
    value_ = std::move(o.value_);
    return *this;
  }
  // Dropping a task that has not started cancels it.
  ~Task() { cancel(); }

  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->detached = true;
    state_.reset();
  }
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase == detail::TaskState::Phase::Done;
  }
  // Blocks until the task has run; rethrows its exception.
  T wait() {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->phase == detail::TaskState::Phase::Done; });
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(**value_);
  }

 private:
  void cancel() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->phase == detail::TaskState::Phase::Queued && !state_->detached) {
      state_->phase = detail::TaskState::Phase::Cancelled;
    }
    state_.reset();
  }
  std::shared_ptr<detail::TaskState> state_;
  std::shared_ptr<std::optional<T>> value_;
};

struct Unit {};

template <class F>
auto TaskPool::spawn(F&& f) {
  using R = std::invoke_result_t<F>;
  using T = std::conditional_t<std::is_void_v<R>, Unit, R>;
  auto state = std::make_shared<detail::TaskState>();
  auto value = std::make_shared<std::optional<T>>();
  execute([state, value, fn = std::forward<F>(f)]() mutable {
    {
      std::lock_guard lock(state->mutex);
      if (state->phase == detail::TaskState::Phase::Cancelled) return;
      state->phase = detail::TaskState::Phase::Running;
    }
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        value->emplace();
      } else {
        value->emplace(fn());
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    std::lock_guard lock(state->mutex);
    state->phase = detail::TaskState::Phase::Done;
    state->done_cv.notify_all();
  });
  return Task<T>(std::move(state), std::move(value));
}

// The process-wide pools, created on first use.
struct ComputeTaskPool {
  static TaskPool& get();
};
struct AsyncComputeTaskPool {
  static TaskPool& get();
};
struct IoTaskPool {
  static TaskPool& get();
};

// Tasks that must run on the main thread, ticked by the schedule thread.
class MainThreadExecutor {
 public:
  static MainThreadExecutor& get();
  void spawn(std::function<void()> task);
  // Runs every queued task; returns how many ran.
  size_t tick();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace ecs
