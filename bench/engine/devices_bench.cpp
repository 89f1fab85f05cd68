// Device listing costs of the call settings, through the whole engine with
// scripted device sources (no window, no network):
//
//   list_to_state   from the end of a listing on its pool thread to
//                   CallDevicesState holding it: wall-clock p50/p99 and the
//                   number of updates that ran in between (goal: the state
//                   is written by the first update after the listing ends)
//   longest_update  the longest engine update while 100 devices are listed
//                   at 50 ms each (a 5 s listing), beside the longest idle
//                   update measured in the same run (goal <= 2 ms: the main
//                   thread never waits for a listing)
//
// Usage: quon_engine_devices_bench [rounds, default 200] [--real-outputs]
// (--real-outputs keeps the sound server's output listing in the job; the
// listing then ends when it answers, so list_to_state is not measured.)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <unistd.h>

#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/plugin.hpp"
#include "../../crates/engine/tests/update_pacer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace media = vorla_framework::media::runtime;
namespace dev = quon_engine::features::call::settings::devices;

struct Script {
  std::atomic<int> per_device_ms{0};
  std::atomic<std::int64_t> finished_ns{0};
  int count = 100;
};
Script g_script;

// Listed last by the device job: marks the end of the listing.
class Outputs final : public media::output::audio::AudioOutput {
 public:
  base::Result<std::vector<media::output::audio::AudioOutputDevice>, media::MediaError> list() override {
    g_script.finished_ns = Clock::now().time_since_epoch().count();
    return std::vector<media::output::audio::AudioOutputDevice>{};
  }
  base::Result<std::unique_ptr<media::output::audio::AudioOutputSession>, media::MediaError> open(
      std::string_view, std::uint32_t) override {
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "bench"}};
  }
};

class Mics final : public media::input::audio::source::AudioInputSource {
 public:
  base::Result<std::vector<media::input::InputSourceInfo>, media::MediaError> list_sources() override {
    std::vector<media::input::InputSourceInfo> out;
    for (int i = 0; i < g_script.count; ++i) {
      if (int ms = g_script.per_device_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      out.push_back({"mic-" + std::to_string(i), "Microphone " + std::to_string(i)});
    }
    return out;
  }
  base::Result<std::unique_ptr<media::input::AudioCaptureSession>, media::MediaError> open_with_options(
      std::string_view, std::uint32_t, bool) override {
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "bench"}};
  }
  std::uint64_t revision() const override { return 0; }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const bool real_outputs = argc > 2 && std::string(argv[2]) == "--real-outputs";
  const auto dir = std::filesystem::temp_directory_path() / ("quon-devices-bench-" + std::to_string(::getpid()));
  int status = 0;
  {
    ecs::App app;
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    quon_engine::PlatformServicesPlugin services("quon-call-bench");
    services.with_storage_dir(dir);
    quon_engine::app::PlatformServiceFactories factories;
    factories.transport = [](ecs::ExternalMessageWriter<vorla_framework::transport::TransportEvent> events)
        -> base::Result<std::shared_ptr<vorla_framework::transport::TransportBackend>, std::string> {
      return std::shared_ptr<vorla_framework::transport::TransportBackend>(
          std::make_shared<quon_engine::app::UnavailableTransport>(std::move(events)));
    };
    services.with_factories(factories);
    app.add_plugins(std::move(services));
    app.add_plugins(quon_engine::EnginePlugin{});
    quon_engine::testing::add_update_pacer(app);
    ecs::World& w = app.world();
    w.insert_resource(dev::list::AudioSources{std::make_shared<Mics>()});
    if (!real_outputs) w.insert_resource(dev::list::Outputs{std::make_shared<Outputs>()});
    ecs::ManualRunner runner(app);
    runner.update();
    const ecs::Entity shell =
        *w.query<ecs::Entity, ecs::With<quon_engine::features::common::shell::AppShell>>().begin();

    // list_to_state
    std::vector<double> latency_us;
    int worst_updates = 0;
    for (int r = 0; r < (real_outputs ? 0 : rounds); ++r) {
      g_script.finished_ns = 0;
      w.trigger(quon_engine::features::common::event::CallDevicesUpdateIntent{});
      while (g_script.finished_ns.load() == 0) std::this_thread::yield();
      int updates = 0;
      while (w.has<dev::list::Pending>(shell)) {
        runner.update();
        ++updates;
      }
      const auto done = Clock::now().time_since_epoch().count();
      latency_us.push_back(static_cast<double>(done - g_script.finished_ns.load()) / 1000.0);
      worst_updates = std::max(worst_updates, updates);
    }
    if (!real_outputs) std::printf("list_to_state   p50 %.1f us  p99 %.1f us  updates after the listing: at most %d (goal 1)\n",
                percentile(latency_us, 0.5), percentile(latency_us, 0.99), worst_updates);
    if (worst_updates > 1) status = 1;

    // longest_update: idle first, then during a 5 s listing.
    auto longest = [&](auto running) {
      double worst = 0;
      int n = 0;
      do {
        const auto t0 = Clock::now();
        runner.update();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } while (running() || n < 200);
      return worst;
    };
    const double idle = longest([] { return false; });
    g_script.per_device_ms = 50;
    w.trigger(quon_engine::features::common::event::CallDevicesUpdateIntent{});
    const double listing = longest([&] { return w.has<dev::list::Pending>(shell); });
    std::printf("longest_update  while listing 100 devices at 50 ms: %.3f ms  idle: %.3f ms  (goal <= 2 ms)\n",
                listing, idle);
    if (listing > 2.0) status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
