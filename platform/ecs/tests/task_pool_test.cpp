/*
 * Drives the worker pool through task handles, raw jobs, scopes and owned task lists, using
 * promises and single-worker pools to fix the order in which work starts. Closures report through
 * atomics or promises in the test body. Where a test claims that something did not run, it first
 * sends an empty task through the one worker, so anything queued earlier would have shown itself.
 */
#include "ecs/task_pool.hpp"

#include <gtest/gtest.h>

#include "base/check.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

TEST(TaskPool, SpawnedTasksHandBackTheirValueOrTheirException) {
  ecs::TaskPool pool(2, "test");
  auto value = pool.spawn([] { return 42; });
  auto failing = pool.spawn([]() -> int { throw std::runtime_error("task failed"); });
  auto unit = pool.spawn([] {});
  EXPECT_EQ(value.wait(), 42);
  EXPECT_THROW(failing.wait(), std::runtime_error);
  unit.wait();
  EXPECT_TRUE(value.is_finished());
}

TEST(TaskPool, AWorkerSurvivesARawJobThatThrows) {
  ecs::TaskPool pool(1, "test");
  // With one worker, the second job can run only if that worker outlives the exception from the
  // first.
  pool.execute([] { QUON_CHECK(false, "broken contract in a raw job"); });
  std::promise<void> ran;
  pool.execute([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskPool, DroppingATaskBeforeItStartsCancelsIt) {
  ecs::TaskPool pool(1, "test");
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Occupies the only worker until release is set, so the tasks spawned below stay queued while
  // one handle is destroyed.
  auto blocker = pool.spawn([gate] { gate.wait(); });
  std::atomic<bool> ran{false};
  std::atomic<bool> kept_ran{false};
  { auto dropped = pool.spawn([&] { ran = true; }); }
  auto kept = pool.spawn([&] { kept_ran = true; });
  release.set_value();
  blocker.wait();
  kept.wait();
  // The queue is FIFO with one worker: this task runs after the others.
  pool.spawn([] {}).wait();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(kept_ran.load());
}

// The owner's end cancels what has not started and waits for what runs:
// nothing it held touches the test's state afterwards.
TEST(OwnedTasks, EndingCancelsQueuedTasksAndWaitsForRunningOnes) {
  ecs::TaskPool pool(1, "test");
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> running_ended{false};
  std::atomic<bool> queued_ran{false};
  {
    ecs::OwnedTasks owned;
    owned.add(pool.spawn([&, gate] {
      started.set_value();
      gate.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running_ended = true;
    }));
    owned.add(pool.spawn([&] { queued_ran = true; }));
    // The first task must be running before the scope ends; still queued, it would be cancelled
    // and running_ended would stay false.
    started.get_future().wait();
    EXPECT_EQ(owned.reap(), 2u);
    // Opened before the scope closes, since the destructor waits for the running task and that
    // task waits on the gate.
    release.set_value();
  }  // blocks until the first task ends
  EXPECT_TRUE(running_ended.load());
  pool.spawn([] {}).wait();
  EXPECT_FALSE(queued_ran.load());
}

TEST(OwnedTasks, EndedTasksAreLetGo) {
  ecs::TaskPool pool(2, "test");
  ecs::OwnedTasks owned;
  auto a = pool.spawn([] {});
  a.wait();
  owned.add(std::move(a));
  // Its exception ends with the task: cancel_and_wait_all returns normally.
  owned.add(pool.spawn([] { throw std::runtime_error("dropped with the task"); }));
  owned.add(ecs::Task<ecs::Unit>{});
  owned.cancel_and_wait_all();
  EXPECT_EQ(owned.size(), 0u);
  auto b = pool.spawn([] {});
  b.wait();
  owned.add(std::move(b));
  EXPECT_EQ(owned.reap(), 0u);
}

TEST(TaskPool, ScopeWaitsForEveryTaskAndRethrowsTheFirstError) {
  ecs::TaskPool pool(3, "test");
  std::atomic<int> done{0};
  pool.scope([&](ecs::TaskPool::Scope& s) {
    for (int i = 0; i < 8; ++i) s.spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++done;
    });
  });
  EXPECT_EQ(done.load(), 8);
  // A failing task does not stop its sibling: the error leaves the scope after both have ended,
  // taking done from 8 to 9.
  EXPECT_THROW(pool.scope([&](ecs::TaskPool::Scope& s) {
    s.spawn([] { throw std::logic_error("scoped"); });
    s.spawn([&] { ++done; });
  }),
               std::logic_error);
  EXPECT_EQ(done.load(), 9);
}

}  // namespace
