// ECS benchmarks: each workload is reported beside its baseline from the
// same run. With arguments, runs only the named groups
// (iteration, structural, trigger, schedule).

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
  for (const Group& g : groups) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], g.name) == 0;
    if (wanted) g.run();
  }
  return 0;
}
