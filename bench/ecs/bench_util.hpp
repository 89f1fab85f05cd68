#pragma once
// Shared measuring helpers of the ECS benchmarks. Every figure is a ratio to
// a baseline measured in the same run, so machine load shifts both sides.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ecs_bench {

struct Pos {
  float x = 0, y = 0, z = 0;
};
struct Vel {
  float x = 1, y = 2, z = 3;
};
struct Hp {
  int v = 100;
};

inline volatile float sink = 0;

inline double time_ns(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// Best of `reps` runs, in nanoseconds.
inline double best_ns(int reps, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) best = std::min(best, time_ns(f));
  return best;
}

struct Pair {
  double engine = 0;
  double baseline = 0;
};

// The median of `v` (reordered).
inline double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Runs the engine workload and its baseline alternately, `rounds` times
// each, and returns the median of each side.
inline Pair interleaved(int rounds, const std::function<void()>& engine, const std::function<void()>& baseline) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(time_ns(engine));
    b.push_back(time_ns(baseline));
  }
  return {median(a), median(b)};
}

// As `interleaved`, for workloads that need set-up outside the timed part:
// each function returns the nanoseconds of its own timed part.
inline Pair interleaved_measured(int rounds, const std::function<double()>& engine,
                                 const std::function<double()>& baseline) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(engine());
    b.push_back(baseline());
  }
  return {median(a), median(b)};
}

inline void report(const char* name, double ecs, double baseline, double goal) {
  std::printf("%-42s ecs %12.0f ns  baseline %12.0f ns  ratio %6.2fx", name, ecs, baseline, ecs / baseline);
  if (goal > 0) std::printf("  (goal <= %.2fx)", goal);
  std::printf("\n");
}
inline void report(const char* name, Pair p, double goal) { report(name, p.engine, p.baseline, goal); }

// Workload selection: `wanted_workloads` holds the names asked for on the
// command line (empty: every workload). A group runs each workload through
// `run`, so that one workload can be measured alone (under callgrind, say).
inline std::vector<std::string> wanted_workloads;
inline void run(const char* key, void (*workload)()) {
  const bool all = wanted_workloads.empty();
  if (all || std::find(wanted_workloads.begin(), wanted_workloads.end(), key) != wanted_workloads.end()) workload();
}

// One function per workload group, each in its own file.
void iteration_benches();
// Every workload's name, for `run` and the command line.
inline constexpr const char* WORKLOADS[] = {
    "iterate", "iterate-3-archetypes", "iterate-range-for", "iterate-half", "changed",
    "changed-loop", "spawn-despawn", "add-remove", "add-remove-ticked", "add-remove-booked",
    "add-remove-halves", "add-remove-sparse", "add-remove-floors", "commands", "trigger-2-of-300", "idle-update",
    "systems-vs-raw", "skip-test", "speedup", "trivial-dispatch", "small-update",
    "trace"};
void structural_benches();
void trigger_benches();
void schedule_benches();

}  // namespace ecs_bench
