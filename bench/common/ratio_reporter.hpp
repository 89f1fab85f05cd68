#pragma once
// A Google Benchmark console reporter that keeps each run's CPU time (so
// that other load on the machine weighs less) and, after the table, prints
// the ratio of two runs' times against its goal.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quon_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `width`: the column the ratio's name is padded to.
  explicit RatioReporter(int width) : width_(width) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) times_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // `num`'s time over `den`'s; nothing when either did not run.
  void ratio(const char* what, const std::string& num, const std::string& den, const char* goal) const {
    const auto n = times_.find(num);
    const auto d = times_.find(den);
    if (n == times_.end() || d == times_.end() || d->second <= 0.0) return;
    std::printf("%-*s %8.3f  (goal %s)\n", width_, what, n->second / d->second, goal);
  }

 private:
  int width_;
  std::map<std::string, double> times_;
};

}  // namespace quon_bench
