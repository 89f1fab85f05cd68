// The in-call screen's cost on an update that finds nothing changed.
//
// Two headless call apps built alike (the call screens' plugins with the
// call UI plugins, a 1280 x 720 world surface holding a full-size column,
// an app shell whose call session lists four live camera tiles of four
// named participants, each camera a track with a reserved video image).
// In one the in-call screen is mounted in the column; the other mounts
// nothing (the baseline). Both settle (the tile stage at rest, then a few
// more updates), then each round times a batch of updates with nothing
// changed on each app in turn, 16 ms apart on a test clock, single-threaded
// schedules. Medians of the per-update means over the rounds.
// Goal: in-call / baseline <= 1.2.
//
// `--profile N [--no-screen]` runs only N such updates of one app, for a
// sampling profiler. `--trace` also prints what the in-call app does more
// on such updates, from the scheduler's trace: each system's extra time,
// the systems it runs more often, the components written, the entities.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call_app.hpp"
#include "ecs/system_frame_trace.hpp"

namespace {

using quon_bench::call_ui::CallApp;
using quon_bench::call_ui::TILES;

// Mean nanoseconds per system over `n` updates of `app`, from the scheduler's
// trace with timing on; the schedule runners themselves are left out.
struct SystemCost {
  double mean_ns = 0;
  int ran = 0;  // invocations that ran (not skipped by a condition or unchanged inputs)
};
std::map<std::string, SystemCost> trace_systems(CallApp& app, int n) {
  auto queue = std::make_shared<ecs::TraceBatchQueue>(1 << 16);
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  sink->timing = true;
  sink->set_sender(queue);
  ecs::World& world = app.screens.world();
  world.insert_resource(ecs::SystemFrameTrace{"bench", sink});
  for (int i = 0; i < n; ++i) {
    world.resource_mut<ecs::SystemFrameTrace>()->frame = static_cast<std::uint64_t>(i) + 1;
    app.update();
  }
  world.remove_resource<ecs::SystemFrameTrace>();
  queue->close();
  // Each invocation line carries `"name":"..."` and `"duration_ns":N`.
  std::map<std::string, SystemCost> mean;
  while (auto batch = queue->pop()) {
    std::size_t at = 0;
    while (at < batch->size()) {
      std::size_t end = batch->find('\n', at);
      if (end == std::string::npos) end = batch->size();
      const std::string_view line(batch->data() + at, end - at);
      at = end + 1;
      const std::size_t name = line.find("\"name\":\""), dur = line.find("\"duration_ns\":");
      if (name == std::string_view::npos || dur == std::string_view::npos) continue;
      const std::size_t name_end = line.find('"', name + 8);
      const std::string system(line.substr(name + 8, name_end - name - 8));
      if (system == "ecs::run_main" || system.find("run_fixed_main_schedule") != std::string::npos) continue;
      SystemCost& cost = mean[system];
      cost.mean_ns += std::strtod(std::string(line.substr(dur + 14, 24)).c_str(), nullptr) / n;
      if (line.find("\"status\":\"ran\"") != std::string_view::npos) ++cost.ran;
    }
  }
  return mean;
}

// The components (table-stored) written during one update of `app`, by name,
// with how many rows: an update with nothing changed should write none
// beyond the time and frame records.
std::map<std::string, int> written_components(CallApp& app) {
  ecs::World& world = app.screens.world();
  const ecs::Tick before = world.change_tick();
  app.update();
  std::map<std::string, int> out;
  for (const auto& archetype : world.archetypes()) {
    // Archetypes that differ only in sparse-set components share a table:
    // its columns are counted once, with the archetype it was made for.
    if (&archetype->table != &archetype->home) continue;
    for (ecs::Column& column : archetype->columns) {
      for (std::size_t row = 0; row < column.size(); ++row) {
        if (column.effective_changed(row) > before) ++out[column.info().name];
      }
    }
  }
  return out;
}

// The systems' extra time in the in-call app over the baseline, largest first.
void print_trace(CallApp& baseline, CallApp& incall, int n) {
  const std::map<std::string, SystemCost> base = trace_systems(baseline, n), screen = trace_systems(incall, n);
  std::vector<std::pair<double, std::string>> rows;
  double base_total = 0, screen_total = 0;
  for (const auto& [name, cost] : base) base_total += cost.mean_ns;
  for (const auto& [name, cost] : screen) {
    screen_total += cost.mean_ns;
    const auto other = base.find(name);
    rows.emplace_back(cost.mean_ns - (other == base.end() ? 0.0 : other->second.mean_ns), name);
  }
  std::sort(rows.rbegin(), rows.rend());
  std::printf("systems per update (trace on): no screen %.1f us, in-call %.1f us; largest differences:\n",
              base_total / 1000, screen_total / 1000);
  for (std::size_t i = 0; i < rows.size() && i < 40; ++i) {
    const auto other = base.find(rows[i].second);
    std::printf("  %+8.2f us (%7.2f against %7.2f)  %s\n", rows[i].first / 1000, screen.at(rows[i].second).mean_ns / 1000,
                other == base.end() ? 0.0 : other->second.mean_ns / 1000, rows[i].second.c_str());
  }
  std::printf("the call UI's own systems:\n");
  for (const auto& [name, cost] : screen) {
    if (name.find("quon_call_ui::") == std::string::npos) continue;
    const auto other = base.find(name);
    std::printf("  %7.2f us against %7.2f  %s\n", cost.mean_ns / 1000,
                other == base.end() ? 0.0 : other->second.mean_ns / 1000, name.c_str());
  }
  // A system the baseline skips but the in-call app runs on these updates
  // reacts to something written every update.
  std::printf("systems run on more of the %d updates in-call than with no screen:\n", n);
  for (const auto& [name, cost] : screen) {
    const auto other = base.find(name);
    const int base_ran = other == base.end() ? 0 : other->second.ran;
    if (cost.ran > base_ran) std::printf("  %3d against %3d  %s\n", cost.ran, base_ran, name.c_str());
  }
  const std::map<std::string, int> base_writes = written_components(baseline), writes = written_components(incall);
  std::printf("components written on one such update (in-call against no screen):\n");
  for (const auto& [name, count] : writes) {
    const auto other = base_writes.find(name);
    std::printf("  %4d against %4d  %s\n", count, other == base_writes.end() ? 0 : other->second, name.c_str());
  }
  std::printf("entities: no screen %u, in-call %u; archetypes: no screen %zu, in-call %zu\n",
              baseline.screens.world().entity_count(), incall.screens.world().entity_count(),
              baseline.screens.world().archetypes().size(), incall.screens.world().archetypes().size());
}

}  // namespace

int main(int argc, char** argv) {
  const bool trace = argc > 1 && std::strcmp(argv[1], "--trace") == 0;
  if (argc > 2 && std::strcmp(argv[1], "--profile") == 0) {
    // Only in-call updates with nothing changed, for a sampling profiler.
    CallApp incall(argc > 3 && std::strcmp(argv[3], "--no-screen") == 0 ? false : true);
    const int n = std::atoi(argv[2]);
    std::printf("%d updates, %.1f us each\n", n, incall.batch(n));
    return 0;
  }
  CallApp baseline(false);
  CallApp incall(true);
  std::vector<double> base_times, incall_times;
  for (int round = 0; round < 31; ++round) {
    base_times.push_back(baseline.batch(40));
    incall_times.push_back(incall.batch(40));
  }
  const double base = quon_bench::median(base_times), screen = quon_bench::median(incall_times);
  std::printf("update with nothing changed: no screen %.1f us, in-call with %d tiles %.1f us\n", base, TILES, screen);
  std::printf("  in-call / no screen = %.2f (goal <= 1.2)\n", screen / base);
  if (trace) print_trace(baseline, incall, 200);
  return 0;
}
