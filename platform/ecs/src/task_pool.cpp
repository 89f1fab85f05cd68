#include "ecs/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/check.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "internal/spin_wait.hpp"

namespace ecs {
namespace {
QUON_LOG_TARGET("ecs")
}  // namespace

namespace detail {

struct TaskState {
  enum class Phase : uint8_t { Queued, Running, Done, Cancelled };
  mutable std::mutex mutex;
  std::condition_variable done_cv;
  Phase phase = Phase::Queued;
  std::exception_ptr error;
};

void task_cancel(std::shared_ptr<TaskState>& state) {
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (state->phase == TaskState::Phase::Queued) state->phase = TaskState::Phase::Cancelled;
  }
  state.reset();
}

void task_cancel_queued(TaskState& state) {
  std::lock_guard lock(state.mutex);
  if (state.phase == TaskState::Phase::Queued) state.phase = TaskState::Phase::Cancelled;
}

void task_cancel_and_wait(std::shared_ptr<TaskState>& state) {
  if (!state) return;
  {
    std::unique_lock lock(state->mutex);
    if (state->phase == TaskState::Phase::Queued) {
      state->phase = TaskState::Phase::Cancelled;
    } else {
      state->done_cv.wait(lock, [&] { return state->phase != TaskState::Phase::Running; });
    }
  }
  state.reset();
}

bool task_is_finished(const TaskState& state) {
  std::lock_guard lock(state.mutex);
  return state.phase == TaskState::Phase::Done || state.phase == TaskState::Phase::Cancelled;
}

void task_wait(TaskState& state) {
  std::unique_lock lock(state.mutex);
  state.done_cv.wait(lock, [&] { return state.phase == TaskState::Phase::Done; });
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace detail

namespace {
// A queued std::function: the node frees itself when it runs.
struct FunctionJob final : PoolJob {
  explicit FunctionJob(std::function<void()> f) : fn(std::move(f)) { run = &FunctionJob::call; }
  static void call(PoolJob* job) {
    std::unique_ptr<FunctionJob> self(static_cast<FunctionJob*>(job));
    self->fn();
  }
  std::function<void()> fn;
};
}  // namespace

struct TaskPool::Workers {
  std::mutex mutex;
  std::condition_variable cv;
  // FIFO of queued jobs, linked through PoolJob::next.
  PoolJob* head = nullptr;
  PoolJob* tail = nullptr;
  // Read without the lock by workers that poll before parking.
  std::atomic<size_t> queued{0};
  std::atomic<bool> stopping{false};
  size_t parked = 0;  // workers waiting on cv
  std::vector<base::NamedThread> threads;
  std::string name;

  // Lets the workers drain the queue and joins them (each NamedThread joins
  // on destruction).
  ~Workers() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    threads.clear();
  }

  void push(PoolJob& first, PoolJob& last, size_t count) {
    last.next = nullptr;
    size_t wake = 0;
    {
      std::lock_guard lock(mutex);
      if (tail) tail->next = &first;
      else head = &first;
      tail = &last;
      queued.fetch_add(count, std::memory_order_relaxed);
      // Polling workers see the jobs without a wake-up.
      wake = std::min(parked, count);
    }
    if (wake == 1) cv.notify_one();
    else if (wake > 1) cv.notify_all();
  }

  void loop() {
    for (;;) {
      PoolJob* job = nullptr;
      {
        std::unique_lock lock(mutex);
        if (!head && !stopping) {
          lock.unlock();
          detail::spin_until([&] {
            return queued.load(std::memory_order_relaxed) != 0 || stopping.load(std::memory_order_relaxed);
          });
          lock.lock();
        }
        while (!head && !stopping) {
          ++parked;
          cv.wait(lock);
          --parked;
        }
        if (!head) return;  // stopping and drained
        job = head;
        head = job->next;
        if (!head) tail = nullptr;
        queued.fetch_sub(1, std::memory_order_relaxed);
      }
      // The worker's edge: a job that throws (a broken contract raises
      // base::Panic) is reported and the worker goes on with the next one.
      try {
        job->run(job);
      } catch (const std::exception& e) {
        log().error("task pool `{}`: a job ended by an exception: {}; the worker goes on", name, e.what());
      } catch (...) {
        log().error("task pool `{}`: a job ended by an unknown exception; the worker goes on", name);
      }
    }
  }
};

TaskPool::TaskPool(size_t threads, std::string name) : workers_(std::make_unique<Workers>()) {
  // The workers log at their edge until they are joined: the logger is
  // made first, so a process-wide pool goes before it at exit.
  (void)log();
  Workers& w = *workers_;
  w.name = std::move(name);
  threads = std::max<size_t>(threads, 1);
  w.threads.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    auto t = base::NamedThread::spawn(w.name + std::to_string(i), [&w] { w.loop(); });
    if (!t) base::fatal("task pool `" + w.name + "`: cannot start a worker: " + t.error());
    w.threads.push_back(std::move(*t));
  }
}

TaskPool::~TaskPool() = default;

size_t TaskPool::thread_count() const { return workers_->threads.size(); }

void TaskPool::execute(std::function<void()> job) {
  PoolJob* node = new FunctionJob(std::move(job));
  workers_->push(*node, *node, 1);
}

void TaskPool::execute(PoolJob& job) { workers_->push(job, job, 1); }

void TaskPool::execute_chain(PoolJob& first, PoolJob& last, size_t count) { workers_->push(first, last, count); }

std::shared_ptr<detail::TaskState> TaskPool::spawn_task(std::function<void()> body) {
  using Phase = detail::TaskState::Phase;
  auto state = std::make_shared<detail::TaskState>();
  execute([state, body = std::move(body)]() mutable {
    // The body (and what it captured) is gone before the task counts as
    // finished, so a waiter may free what the captures pointed at.
    std::function<void()> run = std::move(body);
    {
      std::lock_guard lock(state->mutex);
      if (state->phase == Phase::Cancelled) return;
      state->phase = Phase::Running;
    }
    try {
      run();
      run = nullptr;
    } catch (...) {
      state->error = std::current_exception();
      run = nullptr;
    }
    std::lock_guard lock(state->mutex);
    state->phase = Phase::Done;
    state->done_cv.notify_all();
  });
  return state;
}

OwnedTasks& OwnedTasks::operator=(OwnedTasks&& other) noexcept {
  if (this != &other) {
    cancel_and_wait_all();
    tasks_ = std::move(other.tasks_);
  }
  return *this;
}

OwnedTasks::~OwnedTasks() { cancel_and_wait_all(); }

void OwnedTasks::add(Task<Unit> task) {
  reap();
  tasks_.push_back(std::move(task));
}

size_t OwnedTasks::reap() {
  std::erase_if(tasks_, [](const Task<Unit>& t) { return t.is_finished(); });
  return tasks_.size();
}

void OwnedTasks::cancel_and_wait_all() {
  // Every queued task is cancelled before any wait: a worker freed by a
  // running task must not start one of ours meanwhile.
  for (Task<Unit>& t : tasks_) t.cancel_if_queued();
  for (Task<Unit>& t : tasks_) t.cancel_and_wait();
  tasks_.clear();
}

struct TaskPool::Scope::State {
  std::mutex mutex;
  std::condition_variable cv;
  size_t pending = 0;
  std::exception_ptr error;
};

TaskPool::Scope::Scope(TaskPool* p) : pool_(p), state_(std::make_unique<State>()) {}
TaskPool::Scope::~Scope() = default;

void TaskPool::Scope::spawn_job(std::function<void()> job) {
  State* s = state_.get();
  {
    std::lock_guard lock(s->mutex);
    ++s->pending;
  }
  pool_->execute([s, fn = std::move(job)] {
    try {
      fn();
    } catch (...) {
      std::lock_guard lock(s->mutex);
      if (!s->error) s->error = std::current_exception();
    }
    std::lock_guard lock(s->mutex);
    if (--s->pending == 0) s->cv.notify_all();
  });
}

void TaskPool::Scope::join() {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->pending == 0; });
  if (state_->error) std::rethrow_exception(state_->error);
}

namespace {
size_t cores() { return std::max<size_t>(std::thread::hardware_concurrency(), 2); }
}  // namespace

TaskPool& ComputeTaskPool::get() {
  static TaskPool pool(cores() - 1, "compute");
  return pool;
}

TaskPool& AsyncComputeTaskPool::get() {
  static TaskPool pool(std::max<size_t>(cores() / 4, 1), "async");
  return pool;
}

TaskPool& IoTaskPool::get() {
  static TaskPool pool(std::max<size_t>(cores() / 4, 2), "io");
  return pool;
}

struct MainThreadExecutor::Queue {
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
};

MainThreadExecutor::MainThreadExecutor() : queue_(std::make_unique<Queue>()) {}
MainThreadExecutor::~MainThreadExecutor() = default;

MainThreadExecutor& MainThreadExecutor::get() {
  static MainThreadExecutor e;
  return e;
}

void MainThreadExecutor::spawn(std::function<void()> task) {
  std::lock_guard lock(queue_->mutex);
  queue_->tasks.push_back(std::move(task));
}

size_t MainThreadExecutor::tick() {
  // The schedule thread ticks between every wait for its workers: an empty
  // queue costs a lock and allocates nothing.
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->tasks.empty()) return 0;
    run.swap(queue_->tasks);
  }
  for (auto& t : run) t();
  return run.size();
}

}  // namespace ecs
