#pragma once
// Timing helpers for the media benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace media_bench {

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The shortest of `runs` timings of `f`: other work on the machine only ever
// adds time.
template <class F>
double best_of(int runs, F&& f) {
  double best = seconds(f);
  for (int i = 1; i < runs; ++i) best = std::min(best, seconds(f));
  return best;
}

inline bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

inline std::string temp_path(const std::string& name) { return "/tmp/quon-media-bench-" + name; }

}  // namespace media_bench
