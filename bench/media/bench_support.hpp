#pragma once
// Timing helpers for the media benchmarks.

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

inline bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

inline std::string temp_path(const std::string& name) { return "/tmp/quon-media-bench-" + name; }

}  // namespace media_bench
