#include "x265_threads.hpp"

#include <algorithm>
#include <cstdio>

namespace platform::media::detail {

bool next_threads(ThreadChoice& choice, const std::optional<CpuWait>& window) {
  if (!window) return false;
  choice.windows_since_change = std::min(choice.windows_since_change + 1, MIN_WINDOWS_BETWEEN_CHANGES);
  const std::uint64_t total = window->run_ns + window->wait_ns;
  if (total == 0) return false;  // the thread did not run: nothing measured
  const std::uint64_t percent = window->wait_ns * 100 / total;
  const bool starved = percent >= STARVED_WAIT_PERCENT;
  choice.starved_windows = starved ? choice.starved_windows + 1 : 0;
  if (starved) {
    choice.calm_windows = 0;
  } else if (percent < CALM_WAIT_PERCENT) {
    ++choice.calm_windows;
  }
  if (choice.windows_since_change < MIN_WINDOWS_BETWEEN_CHANGES) return false;
  if (choice.threads == X265Threads::Pool) {
    if (choice.starved_windows < STARVED_WINDOWS_TO_SINGLE) return false;
    choice.threads = X265Threads::Single;
  } else {
    if (choice.calm_windows < CALM_WINDOWS_TO_POOL) return false;
    choice.threads = X265Threads::Pool;
  }
  choice.starved_windows = 0;
  choice.calm_windows = 0;
  choice.windows_since_change = 0;
  return true;
}

std::optional<CpuWait> read_thread_cpu_wait() {
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (f == nullptr) return std::nullopt;
  unsigned long long run = 0;
  unsigned long long wait = 0;
  const int n = std::fscanf(f, "%llu %llu", &run, &wait);
  std::fclose(f);
  if (n != 2) return std::nullopt;
  return CpuWait{run, wait};
}

}  // namespace platform::media::detail
