// A fifth participant joining the in-call screen, and the tile motion after
// it, against re-laying out the screen after a window resize.
//
// The headless call app of `call_app.hpp` with the in-call screen and four
// camera tiles, settled. Each round, on the same app:
//   - join: a fifth participant record and its camera track (with a reserved
//     video image) appear and the call session lists the fifth tile, as the
//     engine writes them; timed are the updates that take it: the one whose
//     refresh writes the stage input and the next, whose stage update spawns
//     the slot (the tile mounts on it), lays the stage out and steps the
//     motion once, and whose layout places the new tile;
//   - motion: the next five updates, each on its own, while the tiles move;
//   - after settling, resize: the update that re-lays out the screen (and so
//     the 5-tile stage) after the window surface changes size, 1280 x 720
//     and 1296 x 729 in turn;
//   - the fifth participant leaves and the app settles.
// Medians over the rounds; 16 ms between updates, single-threaded schedules.
// Goals: join / resize <= 2; each motion update / resize <= 0.5 (the median
// of each of the five, the largest of them reported).
//
// `--profile N` runs N rounds without timing, for a sampling profiler;
// `--trace` prints each system's mean time on join, motion and resize
// updates from the scheduler's trace.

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
using quon_bench::call_ui::CallSessionParticipant;
using quon_bench::call_ui::CallSessionTrack;
using quon_bench::call_ui::TILES;
namespace cs = quon_bench::call_ui::cs;
namespace bridge = quon_bench::call_ui::bridge;
namespace sp = ecs::std_plugins;

constexpr int MOTIONS = 5;
constexpr std::uint64_t FIFTH_PERSON = 2 + TILES, FIFTH_TRACK = 20 + TILES;

struct Joiner {
  ecs::Entity participant = ecs::Entity::PLACEHOLDER;
  ecs::Entity camera = ecs::Entity::PLACEHOLDER;
};

void set_tile_count(CallApp& app, int n) {
  ecs::World& world = app.screens.world();
  auto session = world.get_mut<cs::CallSessionState>(app.screens.shell);
  std::vector<cs::CallSessionTile> tiles;
  for (int i = 0; i < n; ++i) {
    const auto track = static_cast<std::uint64_t>(20 + i);
    tiles.push_back(cs::CallSessionTile::new_(static_cast<std::uint64_t>(2 + i), track, 1, i == 0 ? 1 : 0, 1, track, 0));
  }
  session.get_mut().set_entries(tiles);
}

// The engine's side of a join: the records, written before the update.
Joiner join(CallApp& app) {
  ecs::World& world = app.screens.world();
  Joiner j;
  auto participant = CallSessionParticipant::default_();
  participant.set_participant_id(FIFTH_PERSON);
  participant.set_display_name(
      fenk_protocol::entity::primitives::string::DisplayName::from_str_truncated("Participant 5"));
  j.participant = world.spawn(std::move(participant));
  auto record = CallSessionTrack::default_();
  record.set_track_id(FIFTH_TRACK);
  j.camera = world.spawn(std::move(record), bridge::VideoSlot{});
  auto images = world.resource_mut<sp::Assets<sp::Image>>();
  const bridge::ImageHandle image =
      world.resource_mut<bridge::VideoImageRegistry>()->reserve_track_image(*images, j.camera, nullptr, std::nullopt);
  world.insert(j.camera, bridge::VideoImage{image});
  set_tile_count(app, TILES + 1);
  return j;
}

void leave(CallApp& app, const Joiner& j) {
  set_tile_count(app, TILES);
  app.screens.world().despawn(j.participant);
  app.screens.world().despawn(j.camera);
  // The stage takes the shorter list an update after the refresh: only
  // then does its tile start leaving.
  app.update();
  app.update();
  app.settle();
}

double timed_update(CallApp& app) {
  return quon_bench::micros([&] { app.update(); });
}

struct Round {
  double join = 0;
  double join_refresh = 0;  // the first of the two join updates
  double motion[MOTIONS] = {};
  double resize = 0;
};

Round run_round(CallApp& app, bool wide) {
  Round r;
  const Joiner j = join(app);
  r.join_refresh = timed_update(app);
  r.join = r.join_refresh + timed_update(app);
  for (double& m : r.motion) m = timed_update(app);
  app.settle();
  if (wide) app.resize(1296, 729);
  else app.resize(1280, 720);
  r.resize = timed_update(app);
  app.settle();
  leave(app, j);
  return r;
}

// ---- trace ----

using SystemTimes = std::map<std::string, double>;  // microseconds per system

// Runs `f` (one update) with the scheduler's trace on and adds each system's
// time, divided by `n`, to `out`.
template <class F>
void traced(CallApp& app, SystemTimes& out, int n, F&& f) {
  auto queue = std::make_shared<ecs::TraceBatchQueue>(1 << 16);
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  sink->timing = true;
  sink->set_sender(queue);
  ecs::World& world = app.screens.world();
  world.insert_resource(ecs::SystemFrameTrace{"bench", sink});
  f();
  world.remove_resource<ecs::SystemFrameTrace>();
  queue->close();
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
      out[system] += std::strtod(std::string(line.substr(dur + 14, 24)).c_str(), nullptr) / 1000 / n;
    }
  }
}

void print_times(const char* what, const SystemTimes& times) {
  std::vector<std::pair<double, std::string>> rows;
  double total = 0;
  for (const auto& [name, us] : times) {
    rows.emplace_back(us, name);
    total += us;
  }
  std::sort(rows.rbegin(), rows.rend());
  std::printf("%s: systems %.1f us; largest:\n", what, total);
  for (std::size_t i = 0; i < rows.size() && i < 25; ++i) {
    std::printf("  %8.2f us  %s\n", rows[i].first, rows[i].second.c_str());
  }
}

void print_trace(CallApp& app, int rounds) {
  SystemTimes refresh_times, slot_times, first_motion_times, motion_times, resize_times;
  for (int round = 0; round < rounds; ++round) {
    const Joiner j = join(app);
    traced(app, refresh_times, rounds, [&] { app.update(); });
    traced(app, slot_times, rounds, [&] { app.update(); });
    traced(app, first_motion_times, rounds, [&] { app.update(); });
    traced(app, motion_times, rounds * (MOTIONS - 1), [&] {
      for (int i = 1; i < MOTIONS; ++i) app.update();
    });
    app.settle();
    app.resize(round % 2 == 0 ? 1296 : 1280, round % 2 == 0 ? 729 : 720);
    traced(app, resize_times, rounds, [&] { app.update(); });
    app.settle();
    leave(app, j);
  }
  print_times("join, the refresh update", refresh_times);
  print_times("join, the slot update", slot_times);
  print_times("first motion update", first_motion_times);
  print_times("later motion updates", motion_times);
  print_times("resize update", resize_times);
}

}  // namespace

int main(int argc, char** argv) {
  CallApp app(true);
  if (argc > 2 && std::strcmp(argv[1], "--profile") == 0) {
    const int n = std::atoi(argv[2]);
    for (int round = 0; round < n; ++round) run_round(app, round % 2 == 0);
    std::printf("%d rounds\n", n);
    return 0;
  }
  run_round(app, true);  // warm-up
  std::vector<double> joins, refreshes, resizes, motions[MOTIONS];
  for (int round = 0; round < 25; ++round) {
    const Round r = run_round(app, round % 2 == 1);
    joins.push_back(r.join);
    refreshes.push_back(r.join_refresh);
    resizes.push_back(r.resize);
    for (int i = 0; i < MOTIONS; ++i) motions[i].push_back(r.motion[i]);
  }
  const double join_us = quon_bench::median(joins), relayout = quon_bench::median(resizes);
  std::printf("in-call, %d tiles: fifth participant %.1f us (refresh update %.1f us), resize relayout %.1f us\n",
              TILES, join_us, quon_bench::median(refreshes), relayout);
  double worst = 0;
  std::printf("  motion updates:");
  for (auto& m : motions) {
    const double us = quon_bench::median(m);
    worst = std::max(worst, us);
    std::printf(" %.1f", us);
  }
  std::printf(" us\n");
  std::printf("  fifth participant / resize = %.2f (goal <= 2)\n", join_us / relayout);
  std::printf("  motion / resize, largest   = %.2f (goal <= 0.5)\n", worst / relayout);
  if (argc > 1 && std::strcmp(argv[1], "--trace") == 0) print_trace(app, 10);
  return 0;
}
