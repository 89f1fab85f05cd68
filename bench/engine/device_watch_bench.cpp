// Device watching of the call settings, through the whole engine (no
// window, no network; the platform's device sources unless said otherwise;
// Update on the application's multi-threaded executor):
//
//   idle_update     the mean engine update with nothing changed, with the
//                   device feature (its systems and its watches of /dev and
//                   the sound server) against the same engine whose device
//                   systems are switched off (goal: ratio <= 1.05), and
//                   against the same engine over sources that cannot be
//                   watched (the cost of watching alone)
//   plug_to_list    a camera node made in a device folder of the bench's
//                   own until the engine, updating only when woken, has
//                   applied the listing it caused: wall-clock p50/p99
//                   (goal <= 100 ms), with the updates it took (goal 2)
//   sink_to_list    the same for a null sink loaded and unloaded on the
//                   sound server (pactl's own run included)
//
// Usage: quon_engine_device_watch_bench [updates per round, default 2000]
// [plug rounds, default 100]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/plugin.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"
#include "../../crates/engine/tests/update_pacer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace media = vorla_framework::media::runtime;
namespace dev = quon_engine::features::call::settings::devices;

struct Wakes {
  std::mutex mutex;
  std::condition_variable posted;
  int pending = 0;
  void post() {
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    posted.notify_all();
  }
  bool next(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    if (!posted.wait_until(lock, deadline, [&] { return pending > 0; })) return false;
    pending = 0;
    return true;
  }
};

bool never() { return false; }

enum class Variant { WithDevices, DevicesOff, Unwatchable };

// One engine; `folder` (when not empty) holds its cameras.
struct Engine {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<Wakes> wakes = std::make_shared<Wakes>();

  Engine(const fs::path& storage, Variant variant, const fs::path& folder = {}) {
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[w = wakes] { w->post(); }});
    quon_engine::PlatformServicesPlugin services("quon-call-bench");
    services.with_storage_dir(storage);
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
    // The application's executor for Update (CorePlugin's), which skips
    // systems whose inputs are unchanged.
    app.schedule(ecs::Update).set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    if (variant == Variant::DevicesOff) {
      app.configure_sets(ecs::Update, ecs::Configs(dev::CallDevicesSet::Systems).run_if<&never>());
    }
    ecs::World& w = app.world();
    if (variant == Variant::Unwatchable) {
      w.insert_resource(dev::list::VideoSources{});
      w.insert_resource(dev::list::AudioSources{});
    }
    if (!folder.empty()) {
      namespace camera = media::input::video::source::camera;
      w.insert_resource(dev::list::VideoSources{
          std::make_shared<camera::NativeVideoInputSource>(media::capture::camera::v4l2_camera_system(folder))});
    }
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
    // Start-up wakes (the storage reads) are served before measuring.
    while (wakes->next(Clock::now() + std::chrono::milliseconds(300))) runner->update();
  }
  double mean_update_us(int n) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) runner->update();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int per_round = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int plugs = argc > 2 ? std::atoi(argv[2]) : 100;
  const fs::path root = fs::temp_directory_path() / ("quon-device-watch-bench-" + std::to_string(::getpid()));
  int status = 0;
  {
    // idle_update: the three engines in short rounds taken in turn, so that
    // the load of the machine falls on all alike; the median of the rounds'
    // ratios, and the best round of each engine.
    Engine with(root / "with", Variant::WithDevices);
    Engine off(root / "off", Variant::DevicesOff);
    Engine bare(root / "bare", Variant::Unwatchable);
    for (Engine* e : {&with, &off, &bare}) (void)e->mean_update_us(per_round);
    constexpr int ROUNDS = 41;
    std::vector<double> to_off, to_bare;
    double best_with = 1e9, best_off = 1e9, best_bare = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
      const double a = with.mean_update_us(per_round / 10);
      const double b = off.mean_update_us(per_round / 10);
      const double c = bare.mean_update_us(per_round / 10);
      to_off.push_back(a / b);
      to_bare.push_back(a / c);
      best_with = std::min(best_with, a);
      best_off = std::min(best_off, b);
      best_bare = std::min(best_bare, c);
    }
    const double ratio = percentile(to_off, 0.5);
    std::printf("idle_update     with the device feature %.2f us, without it %.2f us (best rounds): median ratio %.3f "
                "(goal <= 1.05); over unwatchable sources %.2f us: median ratio %.3f\n",
                best_with, best_off, ratio, best_bare, percentile(to_bare, 0.5));
    if (ratio > 1.05) status = 1;
  }
  {
    // plug_to_list
    const fs::path folder = root / "dev";
    fs::create_directories(folder);
    Engine e(root / "plug", Variant::WithDevices, folder);
    ecs::World& w = e.app.world();
    const ecs::Entity shell =
        *w.query<ecs::Entity, ecs::With<quon_engine::features::common::shell::AppShell>>().begin();
    const auto& cameras = w.resource<dev::list::VideoSources>();
    std::vector<double> latency_ms;
    int worst_updates = 0;
    for (int r = 0; r < plugs; ++r) {
      const std::uint64_t before = cameras.source->revision();
      const auto t0 = Clock::now();
      const fs::path node = folder / ("video" + std::to_string(r % 2));
      if (r % 4 < 2) {
        std::ofstream(node).put('\0');
      } else {
        fs::remove(node);
      }
      int updates = 0;
      const auto deadline = t0 + std::chrono::seconds(10);
      while (!(cameras.source->revision() != before && w.resource<dev::list::SeenRevisions>().camera ==
                                                           cameras.source->revision() &&
               !w.has<dev::list::Pending>(shell))) {
        if (!e.wakes->next(deadline)) break;
        e.runner->update();
        ++updates;
      }
      latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      worst_updates = std::max(worst_updates, updates);
    }
    const double p99 = percentile(latency_ms, 0.99);
    std::printf("plug_to_list    p50 %.2f ms  p99 %.2f ms (goal <= 100 ms)  updates per change: at most %d (goal 2)\n",
                percentile(latency_ms, 0.5), p99, worst_updates);
    if (p99 > 100.0 || worst_updates > 2) status = 1;
  }
  {
    // sink_to_list: a null sink loaded on the sound server (and unloaded)
    // until the list holds (or has lost) its monitor, with the loop woken
    // only by the engine's workers.
    Engine e(root / "sink", Variant::WithDevices);
    ecs::World& w = e.app.world();
    const ecs::Entity shell =
        *w.query<ecs::Entity, ecs::With<quon_engine::features::common::shell::AppShell>>().begin();
    if (!w.resource<dev::list::AudioSources>().source->list_sources()) {
      std::printf("sink_to_list    skipped: no sound server\n");
    } else {
      auto pactl = [](const std::string& args) {
        std::string out;
        if (FILE* p = ::popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
          char buf[256];
          while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
          ::pclose(p);
        }
        return out;
      };
      const std::string sink = "quon_bench_" + std::to_string(::getpid());
      auto listed = [&] {
        const auto* state = w.get<dev::CallDevicesState>(shell);
        for (const auto& d : dev::rebind::devices_of_kind_texts(*state, 1)) {
          if (d.id == sink + ".monitor") return true;
        }
        return false;
      };
      std::vector<double> latency_ms;
      int module = 0;
      for (int r = 0; r < 20; ++r) {
        const bool load = r % 2 == 0;
        const auto t0 = Clock::now();
        if (load) {
          module = std::atoi(pactl("load-module module-null-sink sink_name=" + sink).c_str());
        } else {
          (void)pactl("unload-module " + std::to_string(module));
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (listed() != load || w.has<dev::list::Pending>(shell)) {
          if (!e.wakes->next(deadline)) break;
          e.runner->update();
        }
        latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      const double p99 = percentile(latency_ms, 0.99);
      std::printf("sink_to_list    p50 %.2f ms  p99 %.2f ms (goal <= 100 ms; from the start of pactl, whose own run "
                  "is included)\n",
                  percentile(latency_ms, 0.5), p99);
      if (p99 > 100.0) status = 1;
    }
  }
  fs::remove_all(root);
  return status;
}
