// ECS benchmarks: each workload is reported beside its baseline from the
// same run. With arguments, runs only the named groups (iteration,
// structural, trigger, schedule) and, among their workloads, only the named
// ones (`--list` prints their names), e.g. `ecs_bench structural add-remove`.

#include <cstdio>
#include <cstring>

#include "bench_util.hpp"

int main(int argc, char** argv) {
  struct Group {
    const char* name;
    void (*run)();
  };
  const Group groups[] = {{"iteration", ecs_bench::iteration_benches},
                          {"structural", ecs_bench::structural_benches},
                          {"trigger", ecs_bench::trigger_benches},
                          {"schedule", ecs_bench::schedule_benches}};
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const char* name : ecs_bench::WORKLOADS) std::printf("%s\n", name);
    return 0;
  }
  bool any_group = false;
  for (int i = 1; i < argc; ++i) {
    bool is_group = false;
    for (const Group& g : groups) is_group = is_group || std::strcmp(argv[i], g.name) == 0;
    bool is_workload = false;
    for (const char* name : ecs_bench::WORKLOADS) is_workload = is_workload || std::strcmp(argv[i], name) == 0;
    if (!is_group && !is_workload) {
      std::fprintf(stderr, "unknown group or workload: %s (see --list)\n", argv[i]);
      return 2;
    }
    if (is_group) any_group = true;
    else ecs_bench::wanted_workloads.emplace_back(argv[i]);
  }
  for (const Group& g : groups) {
    bool wanted = !any_group;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], g.name) == 0;
    if (wanted) g.run();
  }
  return 0;
}
