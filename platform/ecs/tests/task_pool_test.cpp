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
  pool.execute([] { QUON_CHECK(false, "broken contract in a raw job"); });
  std::promise<void> ran;
  pool.execute([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskPool, DroppingATaskBeforeItStartsCancelsIt) {
  ecs::TaskPool pool(1, "test");
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto blocker = pool.spawn([gate] { gate.wait(); });
  std::atomic<bool> ran{false};
  std::atomic<bool> detached_ran{false};
  { auto dropped = pool.spawn([&] { ran = true; }); }
  pool.spawn([&] { detached_ran = true; }).detach();
  release.set_value();
  blocker.wait();
  // The queue is FIFO with one worker: this task runs after the others.
  pool.spawn([] {}).wait();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(detached_ran.load());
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
  EXPECT_THROW(pool.scope([&](ecs::TaskPool::Scope& s) {
    s.spawn([] { throw std::logic_error("scoped"); });
    s.spawn([&] { ++done; });
  }),
               std::logic_error);
  EXPECT_EQ(done.load(), 9);
}

}  // namespace
