/*
 * Decides when the HEVC encoder changes its thread layout and gathers the scheduler figures for
 * that decision from /proc. Listing the process's threads before and after an encoder opens yields
 * the ones it started; their counters are then summed with the caller's. The caller turns two such
 * sums into a window and folds it into its own choice, while the last layout is shared across the
 * process.
 */
#include "x265_threads.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

namespace platform::media::detail {

namespace {

// Relaxed order is enough, since the value stands alone and publishes no other data.
std::atomic<X265Threads> last_threads{X265Threads::Pool};

}  // namespace

void remember_threads(X265Threads threads) { last_threads.store(threads, std::memory_order_relaxed); }

ThreadChoice start_threads() {
  ThreadChoice choice;
  choice.threads = last_threads.load(std::memory_order_relaxed);
  return choice;
}

bool next_threads(ThreadChoice& choice, const std::optional<CpuWait>& window, Window kind) {
  if (!window) return false;
  // Stops counting at the bound, so a long run cannot overflow it.
  choice.windows_since_change = std::min(choice.windows_since_change + 1, MIN_WINDOWS_BETWEEN_CHANGES);
  const std::uint64_t total = window->run_ns + window->wait_ns;
  if (total == 0) return false;  // the thread did not run: nothing measured
  // Whole percent, rounded down: 600 ms waiting and 400 ms running give 60, which is starved; 599
  // and 401 give 59, which is not.
  const std::uint64_t percent = window->wait_ns * 100 / total;
  const bool starved = percent >= STARVED_WAIT_PERCENT;
  // A window from 40 to 59 percent breaks a starved run but leaves the calm count as it was.
  choice.starved_windows = starved ? choice.starved_windows + 1 : 0;
  if (starved && kind == Window::FirstPicture) {
    choice.starved_windows = std::max(choice.starved_windows, STARVED_WINDOWS_TO_SINGLE);
  }
  if (starved) {
    choice.calm_windows = 0;
  } else if (percent < CALM_WAIT_PERCENT) {
    ++choice.calm_windows;
  }
  // The counts above go on during the hold, so starved windows seen in it can change the layout as
  // soon as the third window arrives.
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

namespace {

std::optional<CpuWait> read_schedstat(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return std::nullopt;
  unsigned long long run = 0;
  unsigned long long wait = 0;
  const int n = std::fscanf(f, "%llu %llu", &run, &wait);
  std::fclose(f);
  if (n != 2) return std::nullopt;
  return CpuWait{run, wait};
}

}  // namespace

std::optional<CpuWait> read_thread_cpu_wait() { return read_schedstat("/proc/thread-self/schedstat"); }

std::vector<int> process_threads() {
  std::vector<int> ids;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long id = std::strtol(name.c_str(), &end, 10);
    if (end != name.c_str() && *end == '\0' && id > 0) ids.push_back(static_cast<int>(id));
  }
  // Directory order is not guaranteed, and the set difference in started_threads needs ascending
  // input.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<int> started_threads(const std::vector<int>& before, const std::vector<int>& after) {
  std::vector<int> started;
  // Before {10, 11} and after {10, 11, 14} give {14}.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
  return started;
}

std::optional<CpuWait> read_threads_cpu_wait(std::vector<int>& threads) {
  std::optional<CpuWait> sum = read_thread_cpu_wait();
  bool whole = sum.has_value();
  for (auto it = threads.begin(); it != threads.end();) {
    const std::string path = "/proc/self/task/" + std::to_string(*it) + "/schedstat";
    const std::optional<CpuWait> w = read_schedstat(path.c_str());
    if (!w) {
      it = threads.erase(it);
      // The loop goes on after a failed read so that all ended threads leave the list now and the
      // next reading can be whole.
      whole = false;
      continue;
    }
    if (sum) {
      sum->run_ns += w->run_ns;
      sum->wait_ns += w->wait_ns;
    }
    ++it;
  }
  return whole ? sum : std::nullopt;
}

}  // namespace platform::media::detail
