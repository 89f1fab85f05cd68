#include "x265_threads.hpp"

#include <gtest/gtest.h>

#include <string>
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadChoice choice;
    std::string layouts;
    std::string changes;
    for (const auto& w : c.windows) {
      changes += next_threads(choice, w) ? '*' : '.';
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

}  // namespace
}  // namespace platform::media::detail
