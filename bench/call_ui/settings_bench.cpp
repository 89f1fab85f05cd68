// The settings dialog's synchronisation on an update that finds the dialog
// current, against one rebuild of the same dialog.
//
// A headless call app (the call screens' plugins with the call UI plugins)
// whose app shell holds 32 devices (cameras, microphones and speakers), 32
// track metrics and both processor lists, and one settings root on the
// statistics tab, built and settled. `synchronize` runs as a one-shot system
// of its own: each round times a batch of runs that find nothing changed,
// a batch after a value that leaves the signature equal changed (the
// signature is computed and compared), then a batch of runs after the
// root's signature was cleared (each a full rebuild, its queued commands
// applied). Medians of the per-run means over
// the rounds. Goal: unchanged / rebuild <= 0.05.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "screens_app.hpp"
#include "ecs/one_shot.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/settings/view.hpp"
#include "vorla_framework/media/query/media_query.hpp"
#include "ecs/app/app.hpp"

#include "../common/measure.hpp"

namespace {

namespace ui = ::quon_call_ui::settings;
namespace procs = ::fenk_protocol::entity::state::app::call::processors;
namespace devs = ::fenk_protocol::entity::state::app::call::devices;
namespace metrics = ::fenk_protocol::entity::state::app::call::metrics;

constexpr int DEVICES = 32;
constexpr int TRACKS = 32;
constexpr int ROUNDS = 15;
constexpr int UNCHANGED_RUNS = 200;
constexpr int REBUILD_RUNS = 10;

procs::ProcessorSlot slot(std::uint8_t id, bool enabled) {
  auto s = procs::ProcessorSlot::default_();
  s.set_processor_id(id);
  s.set_enabled(enabled ? 1 : 0);
  s.set_strength(60);
  return s;
}

}  // namespace

int main() {
  call::testing::ScreensApp screens;
  ecs::App& app = screens.app;
  app.add_plugins(quon_call_ui::CallUiPlugin{});
  app.finish();
  ecs::World& world = app.world();
  world.insert_resource(vorla_framework::media::query::MediaQuery{});
  world.resource_mut<vorla_framework::media::query::MediaQuery>()->logical_width = 1280;
  world.resource_mut<vorla_framework::media::query::MediaQuery>()->logical_height = 800;

  std::vector<devs::DeviceRecord> devices;
  for (int i = 0; i < DEVICES; ++i) {
    const std::string id = "device-" + std::to_string(i);
    devices.push_back(devs::DeviceRecord::new_(static_cast<std::uint8_t>(i % 3), id, "Device " + std::to_string(i)));
  }
  auto device_state = ui::CallDevicesState::default_();
  device_state.set_entries(devices);
  std::vector<metrics::CallTrackMetric> tracks;
  for (int i = 0; i < TRACKS; ++i) {
    auto t = metrics::CallTrackMetric::default_();
    t.set_track_id(static_cast<std::uint64_t>(100 + i));
    t.set_kind(static_cast<std::uint8_t>(i % 3));
    t.set_remote(static_cast<std::uint8_t>(i % 2));
    t.set_bitrate(250'000 + static_cast<std::uint32_t>(i) * 1000);
    t.set_frame_rate(30);
    t.set_width(1280);
    t.set_height(720);
    tracks.push_back(t);
  }
  auto metric_state = ui::CallMetricsState::default_();
  metric_state.set_entries(tracks);
  metric_state.set_upstream_bps(2'000'000);
  auto camera = procs::CameraProcessorsState::default_();
  camera.set_entries(std::vector{slot(0, true), slot(1, true), slot(2, false), slot(3, true)});
  auto audio = procs::AudioProcessorsState::default_();
  audio.set_entries(std::vector{slot(64, true), slot(65, true), slot(66, true), slot(67, false)});
  world.insert(screens.shell, ui::CallSettingState::default_(), device_state, ui::CallLiveDevices{}, camera, audio,
               metric_state);

  const ecs::Entity node = world.spawn();
  const ecs::Entity close = world.spawn();
  {
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world);
    ui::insert_settings_root(commands, node, ui::SettingsTab::Stats, close, std::nullopt, true);
    queue.apply(world);
  }
  for (int i = 0; i < 8; ++i) screens.update();
  if (!world.get<ui::SettingsRoot>(node)->content) {
    std::fprintf(stderr, "the dialog was not built\n");
    return 1;
  }

  const auto id = ecs::register_system<&ui::sync::synchronize>(world);
  // The first run sees every resource as new and rebuilds; the next finds
  // the dialog current.
  (void)ecs::run_system(world, id);
  world.flush();
  const auto content = [&] { return world.get<ui::SettingsRoot>(node)->content; };
  const auto before = content();
  (void)ecs::run_system(world, id);
  world.flush();
  if (content() != before) {
    std::fprintf(stderr, "an unchanged run rebuilt the dialog\n");
    return 1;
  }

  std::vector<double> unchanged, compared, rebuild;
  for (int round = 0; round < ROUNDS; ++round) {
    unchanged.push_back(quon_bench::micros([&] {
                          for (int i = 0; i < UNCHANGED_RUNS; ++i) (void)ecs::run_system(world, id);
                        }) /
                        UNCHANGED_RUNS);
    double touched = 0;
    for (int i = 0; i < UNCHANGED_RUNS; ++i) {
      world.increment_change_tick();
      world.get_mut<ui::CallSettingState>(screens.shell)->set_camera_bitrate(static_cast<std::uint16_t>(1000 + i));
      touched += quon_bench::micros([&] { (void)ecs::run_system(world, id); });
    }
    compared.push_back(touched / UNCHANGED_RUNS);
    double total = 0;
    for (int i = 0; i < REBUILD_RUNS; ++i) {
      world.increment_change_tick();
      world.get_mut<ui::SettingsRoot>(node)->signature.reset();
      total += quon_bench::micros([&] {
        (void)ecs::run_system(world, id);
        world.flush();
      });
    }
    rebuild.push_back(total / REBUILD_RUNS);
  }
  const double u = quon_bench::median(unchanged);
  const double c = quon_bench::median(compared);
  const double r = quon_bench::median(rebuild);
  std::printf("settings synchronize, %d devices, %d tracks\n", DEVICES, TRACKS);
  std::printf("  unchanged run: %.2f us\n", u);
  std::printf("  a value changed, signature equal: %.2f us (%.4f of a rebuild)\n", c, c / r);
  std::printf("  rebuild run:   %.2f us\n", r);
  std::printf("  ratio: %.4f (goal <= 0.05) %s\n", u / r, u / r <= 0.05 ? "ok" : "OVER");
  return 0;
}
