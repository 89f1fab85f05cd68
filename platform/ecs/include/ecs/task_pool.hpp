#pragma once
// Task pools: fixed sets of worker threads that sleep until work arrives.
//
//   ComputeTaskPool::get()       about cores - 1 threads, used by the executor
//   AsyncComputeTaskPool::get()  long-running background work
//   IoTaskPool::get()            blocking I/O (file reads of the asset server)
//
// `spawn(fn)` returns a `Task<T>`; dropping a task that has not started
// cancels it, `wait()` blocks for its value. Background work that outlives
// the call that started it is kept in an `OwnedTasks` of its starter, which
// cancels what has not started and waits for what runs when it goes.
// `scope(fn)` runs fork-join work: every task spawned on the scope has
// finished when `scope` returns.
// `MainThreadExecutor` queues tasks that must run on the main thread; the
// schedule thread (and the runner while plugins are not ready) ticks it.
//
// Queues are intrusive lists of `PoolJob`s: a caller that owns its jobs (the
// executor keeps one per system) queues work without allocating; `execute`
// with a function allocates one node for it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ecs {

namespace detail {
// The shared state of one task (its phase, its exception), kept in
// task_pool.cpp; `Task<T>` holds it next to the slot of its value.
struct TaskState;
void task_cancel(std::shared_ptr<TaskState>& state);
// Cancels a task that has not started; a running one goes on.
void task_cancel_queued(TaskState& state);
// Cancels a task that has not started, or blocks until a running one ends.
void task_cancel_and_wait(std::shared_ptr<TaskState>& state);
bool task_is_finished(const TaskState& state);
// Blocks until the task has run; rethrows its exception.
void task_wait(TaskState& state);
}  // namespace detail

// A unit of pool work whose memory the caller owns. `run(job)` is called
// once on a worker; the pool reads nothing of the job after `run` has been
// entered, so `run` may free it or hand it back to its owner. A job must
// not be queued again before its `run` has started.
struct PoolJob {
  void (*run)(PoolJob* job) = nullptr;
  PoolJob* next = nullptr;  // the pool's queue link
};

class TaskPool {
 public:
  explicit TaskPool(size_t threads, std::string name);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;

  size_t thread_count() const;
  // Runs `job` on a worker. Thread-safe; allocates one queue node.
  void execute(std::function<void()> job);
  // Runs `job` on a worker without allocating. Thread-safe. What `job->run`
  // throws is logged at the worker's edge.
  void execute(PoolJob& job);
  // Queues `count` jobs linked through `next` from `first` to `last` at
  // once (one lock, and only as many wake-ups as there are jobs).
  void execute_chain(PoolJob& first, PoolJob& last, size_t count);

  template <class F>
  auto spawn(F&& f);

  // Fork-join: `body(scope)` may call `scope.spawn(fn)`; all of them have
  // finished when this returns. The first exception is rethrown here.
  class Scope {
   public:
    ~Scope();
    Scope(const Scope&) = delete;
    template <class F>
    void spawn(F&& f) {
      spawn_job(std::function<void()>(std::forward<F>(f)));
    }

   private:
    friend class TaskPool;
    struct State;
    explicit Scope(TaskPool* p);
    void spawn_job(std::function<void()> job);
    void join();
    TaskPool* pool_;
    std::unique_ptr<State> state_;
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
  struct Workers;
  // Queues `body` as a task; a task dropped before it starts never runs it.
  std::shared_ptr<detail::TaskState> spawn_task(std::function<void()> body);

  std::unique_ptr<Workers> workers_;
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
    detail::task_cancel(state_);
    state_ = std::move(o.state_);
    value_ = std::move(o.value_);
    return *this;
  }
  // Dropping a task that has not started cancels it.
  ~Task() { detail::task_cancel(state_); }

  // True once the task has run, was cancelled before it started, or the
  // handle holds no task.
  bool is_finished() const { return !state_ || detail::task_is_finished(*state_); }
  // Cancels the task if it has not started, or waits for it to end; the
  // value (and the exception) are dropped.
  void cancel_and_wait() { detail::task_cancel_and_wait(state_); }
  // Cancels the task if it has not started; the handle stays.
  void cancel_if_queued() {
    if (state_) detail::task_cancel_queued(*state_);
  }
  // Blocks until the task has run; rethrows its exception.
  T wait() {
    detail::task_wait(*state_);
    return std::move(**value_);
  }

 private:
  std::shared_ptr<detail::TaskState> state_;
  std::shared_ptr<std::optional<T>> value_;
};

struct Unit {};

// The owner of background tasks that nobody waits on where they are started
// (a listing whose answer comes back as a message, a thumbnail pass). Tasks
// that have ended are let go on `reap()` (and on each `add`); the owner's
// destructor, like `cancel_and_wait_all()`, cancels those not started and
// waits for those running, so no task outlives what it was started for.
//
// Thread: one owner thread calls every method.
class OwnedTasks {
 public:
  OwnedTasks() = default;
  OwnedTasks(OwnedTasks&&) noexcept = default;
  OwnedTasks& operator=(OwnedTasks&& other) noexcept;
  OwnedTasks(const OwnedTasks&) = delete;
  OwnedTasks& operator=(const OwnedTasks&) = delete;
  ~OwnedTasks();

  // Takes `task` into the set (after letting go of the ended ones).
  void add(Task<Unit> task);
  // Lets go of the tasks that have ended; returns how many are still held.
  size_t reap();
  // Cancels every task not started and waits for every running one.
  void cancel_and_wait_all();
  size_t size() const { return tasks_.size(); }

 private:
  std::vector<Task<Unit>> tasks_;
};

template <class F>
auto TaskPool::spawn(F&& f) {
  using R = std::invoke_result_t<F>;
  using T = std::conditional_t<std::is_void_v<R>, Unit, R>;
  auto value = std::make_shared<std::optional<T>>();
  auto state = spawn_task([value, fn = std::forward<F>(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      value->emplace();
    } else {
      value->emplace(fn());
    }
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
  MainThreadExecutor();
  ~MainThreadExecutor();
  static MainThreadExecutor& get();
  void spawn(std::function<void()> task);
  // Runs every queued task; returns how many ran.
  size_t tick();

 private:
  struct Queue;
  std::unique_ptr<Queue> queue_;
};

}  // namespace ecs
