#include "x265_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace platform::media::detail {
namespace {

// A window whose wait is `percent` of run + wait (one second in all).
std::optional<CpuWait> waiting(std::uint64_t percent) {
  return CpuWait{(100 - percent) * 10'000'000, percent * 10'000'000};
}

struct Case {
  std::string name;
  std::vector<std::optional<CpuWait>> windows;
  // The layout after each window, and the windows that changed it.
  std::string layouts;  // 'P' pool, 'S' single
  std::string changes;  // '*' changed, '.' not
  // The kind of each window: 'f' an open's first picture, '.' a second;
  // empty: all seconds.
  std::string kinds = {};
};

std::vector<std::optional<CpuWait>> repeat(std::optional<CpuWait> w, int n) {
  return std::vector<std::optional<CpuWait>>(static_cast<std::size_t>(n), w);
}

std::vector<std::optional<CpuWait>> operator+(std::vector<std::optional<CpuWait>> a,
                                              const std::vector<std::optional<CpuWait>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(X265Threads, FollowsTheThreadsWaitForACpu) {
  const std::vector<Case> cases = {
      {"a busy but served machine stays on the pool",
       repeat(waiting(0), 2) + repeat(waiting(59), 3) + repeat(waiting(60), 1) + repeat(waiting(10), 1) +
           repeat(waiting(90), 1),
       "PPPPPPPP", "........"},
      {"two starved windows in a row move to one thread", repeat(waiting(60), 3), "PSS", ".*."},
      {"no reading or an idle thread changes nothing",
       repeat(std::nullopt, 2) + repeat(CpuWait{0, 0}, 2) + repeat(waiting(90), 2), "PPPPPS", ".....*"},
      {"ten calm windows go back to the pool", repeat(waiting(80), 2) + repeat(waiting(39), 10), "PSSSSSSSSSSP",
       ".*.........*"},
      {"a window between the thresholds counts for neither",
       repeat(waiting(80), 2) + repeat(waiting(0), 5) + repeat(waiting(50), 3) + repeat(waiting(0), 5),
       "P" + std::string(13, 'S') + "P", ".*" + std::string(12, '.') + "*"},
      {"a starved window restarts the calm count",
       repeat(waiting(80), 2) + repeat(waiting(0), 9) + repeat(waiting(70), 1) + repeat(waiting(0), 10),
       "P" + std::string(20, 'S') + "P", ".*" + std::string(19, '.') + "*"},
      // A change reopens the encoder (a key frame): the next one waits three
      // windows however starved the machine is.
      {"starved windows right after going back wait out the bound",
       repeat(waiting(80), 2) + repeat(waiting(0), 10) + repeat(waiting(80), 3), "PSSSSSSSSSSPPPS",
       ".*.........*..*"},
      // The first picture of an open is a key frame: starved there, the
      // encoder does not wait for a second starved window.
      {"a starved first picture moves to one thread at once", repeat(waiting(90), 1), "S", "*", "f"},
      {"a first picture that is not starved counts as one window",
       repeat(waiting(59), 1) + repeat(waiting(60), 1) + repeat(waiting(0), 1) + repeat(waiting(60), 2), "PPPPS",
       "....*", "f.f.."},
      {"a starved first picture right after a change waits out the bound",
       repeat(waiting(80), 2) + repeat(waiting(0), 10) + repeat(waiting(90), 1) + repeat(waiting(80), 2),
       "PSSSSSSSSSSPPPS", ".*.........*..*", "............f.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadChoice choice;
    std::string layouts;
    std::string changes;
    for (std::size_t i = 0; i < c.windows.size(); ++i) {
      const Window kind = i < c.kinds.size() && c.kinds[i] == 'f' ? Window::FirstPicture : Window::Second;
      changes += next_threads(choice, c.windows[i], kind) ? '*' : '.';
      layouts += choice.threads == X265Threads::Pool ? 'P' : 'S';
    }
    EXPECT_EQ(layouts, c.layouts);
    EXPECT_EQ(changes, c.changes);
  }
}

TEST(X265Threads, ReadsTheCallingThreadsCounters) {
  const auto first = read_thread_cpu_wait();
  if (!first) GTEST_SKIP() << "no per-thread scheduler accounting here";
  volatile std::uint64_t sink = 0;
  for (std::uint64_t i = 0; i < 20'000'000; ++i) sink = sink + i;
  const auto second = read_thread_cpu_wait();
  ASSERT_TRUE(second);
  EXPECT_GT(second->run_ns, first->run_ns);
  EXPECT_GE(second->wait_ns, first->wait_ns);
}

// An encoder rebuilt on a starved machine (a load step, a new size) starts
// where the last change left the layout, not on the pool again.
TEST(X265Threads, ANewEncoderStartsOnTheLayoutLastChosen) {
  for (const X265Threads threads : {X265Threads::Single, X265Threads::Pool, X265Threads::Single}) {
    remember_threads(threads);
    const ThreadChoice choice = start_threads();
    EXPECT_EQ(choice.threads, threads);
    EXPECT_EQ(choice.windows_since_change, MIN_WINDOWS_BETWEEN_CHANGES);
  }
  remember_threads(X265Threads::Pool);
}

// The encoder's reading: its own threads' counters added to the caller's,
// found as the threads an open started, and dropped once one has ended.
TEST(X265Threads, ReadsTheThreadsAnOpenStarted) {
  std::vector<int> none;
  const auto caller = read_threads_cpu_wait(none);
  if (!caller) GTEST_SKIP() << "no per-thread scheduler accounting here";
  std::atomic<bool> spun{false};
  const std::vector<int> before = process_threads();
  std::vector<int> started;
  {
    // Its destructor asks it to stop and joins it, also when an assertion
    // below returns early.
    std::jthread worker([&](const std::stop_token& stop) {
      // 100 ms of CPU however loaded the machine is, then idle until told to end.
      const auto start = read_thread_cpu_wait();
      volatile std::uint64_t sink = 0;
      for (auto now = start; now && now->run_ns < start->run_ns + 100'000'000; now = read_thread_cpu_wait()) {
        for (int i = 0; i < 100'000; ++i) sink = sink + 1;
      }
      spun = true;
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!spun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = started_threads(before, process_threads());
    ASSERT_EQ(started.size(), 1U);
    EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
    const auto with_worker = read_threads_cpu_wait(started);
    const auto caller_now = read_threads_cpu_wait(none);
    ASSERT_TRUE(with_worker && caller_now);
    // The caller slept meanwhile: most of the sum is the worker's spin.
    EXPECT_GT(with_worker->run_ns, caller_now->run_ns + 50'000'000);
  }
  // The joined thread's entry goes once the kernel has released it.
  std::optional<CpuWait> after_end = CpuWait{};
  for (int i = 0; i < 2000 && after_end; ++i) {
    after_end = read_threads_cpu_wait(started);
    if (after_end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(after_end) << "an ended thread's reading is not comparable with the last";
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(read_threads_cpu_wait(started));
}

}  // namespace
}  // namespace platform::media::detail
