#pragma once
// Timing helpers shared by the benchmark drivers: the median of a set of
// rounds, the wall time of one call, the steady clock in nanoseconds and the
// mean time of a call repeated over a time budget.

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

// The steady clock, in nanoseconds.
inline double now_ns() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mean time of one run of `f` over about `budget_ns` (at least 3 runs).
inline double mean_ns(const std::function<void()>& f, double budget_ns) {
  int runs = 0;
  double start = now_ns(), elapsed = 0;
  while (runs < 3 || elapsed < budget_ns) {
    f();
    ++runs;
    elapsed = now_ns() - start;
  }
  return elapsed / runs;
}

}  // namespace quon_bench
