// A theme switch on the in-call screen against mounting that screen.
//
// The headless call app of `call_app.hpp` with the in-call screen and four
// camera tiles. Each round times, on the same app:
//   - a mount: the update that builds a freshly spawned in-call root (the
//     old root despawned and the app settled first);
//   - a theme switch: the update that applies a newly inserted `Theme`,
//     Quon and another preset in turn (settled between).
// Each preset's rounds also mount the screen anew, and its ratios are taken
// against the median of those mounts. Medians over the rounds, each way
// apart: switching back to Quon reuses its decoded surface pattern, which
// the theme plugin keeps. The update after a switch is listed too.
// Goal: switch / mount <= 1.5 (every preset reported; the skinned one
// paints its sheets on first use, so its first round is left out).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "call_app.hpp"
#include "screens/theme_menu/presets.hpp"

namespace {

using quon_bench::call_ui::CallApp;
namespace theme_menu = quon_call_ui::theme_menu;

struct Timed {
  double first = 0, next = 0;  // microseconds of the update that applies a change, and the one after
};

Timed time_change(CallApp& app) {
  Timed t;
  t.first = quon_bench::micros([&] { app.update(); });
  t.next = quon_bench::micros([&] { app.update(); });
  app.settle();
  return t;
}

Timed remount(CallApp& app) {
  ecs::World& world = app.screens.world();
  {
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world);
    commands.entity(app.root).despawn();
    queue.apply(world);
  }
  app.settle();
  {
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world);
    app.root = quon_call_ui::active::spawn_incall_root(commands);
    commands.entity(app.column).add_child(app.root);
    queue.apply(world);
  }
  return time_change(app);
}

Timed switch_to(CallApp& app, const theme_menu::Preset& preset) {
  app.screens.world().insert_resource(preset.build());
  return time_change(app);
}

const theme_menu::Preset& quon() {
  for (const theme_menu::Preset& p : theme_menu::PRESETS) {
    if (p.name == "Quon") return p;
  }
  return theme_menu::PRESETS[0];
}

}  // namespace

int main() {
  CallApp app(true);
  constexpr int ROUNDS = 21;
  std::vector<double> mount_first, mount_next;
  for (int round = 0; round < ROUNDS; ++round) {
    const Timed t = remount(app);
    mount_first.push_back(t.first);
    mount_next.push_back(t.next);
  }
  const double mount = quon_bench::median(mount_first);
  std::printf("mounting the in-call screen with %d tiles: %.1f us (the update after: %.1f us)\n",
              quon_bench::call_ui::TILES, mount, quon_bench::median(mount_next));
  double worst = 0;
  for (const theme_menu::Preset& preset : theme_menu::PRESETS) {
    if (preset.name == "Quon") continue;
    switch_to(app, preset);  // the first use of a preset (a skin paints its sheets) is not timed
    switch_to(app, quon());
    // Each round mounts the screen again too, so a machine whose load
    // drifts during the run moves both sides of the ratio alike.
    std::vector<double> to_preset, to_quon, next, mounts;
    for (int round = 0; round < ROUNDS; ++round) {
      mounts.push_back(remount(app).first);
      const Timed there = switch_to(app, preset);
      const Timed back = switch_to(app, quon());
      to_preset.push_back(there.first);
      to_quon.push_back(back.first);
      next.push_back(there.next);
    }
    const double m = quon_bench::median(to_preset), q = quon_bench::median(to_quon);
    const double here = quon_bench::median(mounts);
    worst = std::max({worst, m / here, q / here});
    std::printf("  to %-13s %8.1f us (after: %6.1f us) = %.2f of a mount (%.1f us); back to Quon %8.1f us = %.2f\n",
                std::string(preset.name).c_str(), m, quon_bench::median(next), m / here, here, q, q / here);
  }
  std::printf("largest switch / mount = %.2f (goal <= 1.5)\n", worst);
  return 0;
}
