#include "ecs/task_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace ecs {

TaskPool::TaskPool(size_t threads, std::string name) : name_(std::move(name)) {
  threads = std::max<size_t>(threads, 1);
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this] { worker_loop(); });
    const std::string thread_name = (name_ + std::to_string(i)).substr(0, 15);
    pthread_setname_np(workers_.back().native_handle(), thread_name.c_str());
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskPool::execute(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void TaskPool::worker_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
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

MainThreadExecutor& MainThreadExecutor::get() {
  static MainThreadExecutor e;
  return e;
}

void MainThreadExecutor::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

size_t MainThreadExecutor::tick() {
  std::deque<std::function<void()>> run;
  {
    std::lock_guard lock(mutex_);
    run.swap(queue_);
  }
  for (auto& t : run) t();
  return run.size();
}

}  // namespace ecs
