#pragma once
// Timing helpers shared by the benchmark drivers: the median of a set of
// rounds and the wall time of one call.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace quon_bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall time of `f()` in microseconds.
template <class F>
double micros(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Wall time of `f()` in nanoseconds (through a std::function, so the timed
// call is never inlined into the caller's loop).
inline double nanos(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace quon_bench
