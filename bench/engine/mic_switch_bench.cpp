// Microphone switch during a call, through the whole engine on the sound
// server of scripts/test-env (two null sinks loaded here, their monitors the
// two microphones):
//
//   switch   from the settings edit that picks the other microphone (sent
//            late in an update, after the attach systems ran) to its capture
//            session being open on the new device; wall-clock p50/p99/max and
//            the updates run in between (goal: under 1 s, with no update
//            after the one carrying the pick)
//   open     the bare open of a capture session on the same devices through
//            the same input source, measured in the same run (the floor)
//
// Usage: SPDLOG_LEVEL=warn scripts/test-env quon_engine_mic_switch_bench [rounds, default 50]
// Last measured (50 rounds, load average ~150): switch p50 3.2 ms, p99 14.5 ms;
// open p50 1.0 ms, p99 4.8 ms; no update after the pick's own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/plugin.hpp"
#include "vorla_framework/media/runtime/capture/host/pulse.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"
#include "../../crates/engine/tests/update_pacer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace rt = vorla_framework::media::runtime;
namespace call = quon_engine::features::call;
namespace te = call::session::participant::track::entity;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The native source, noting when each open returned and on which device.
class TimedSource final : public rt::input::audio::source::AudioInputSource {
 public:
  explicit TimedSource(std::shared_ptr<rt::input::audio::source::AudioInputSource> inner) : inner_(std::move(inner)) {}
  base::Result<std::vector<rt::input::InputSourceInfo>, rt::MediaError> list_sources() override {
    return inner_->list_sources();
  }
  base::Result<std::unique_ptr<rt::input::AudioCaptureSession>, rt::MediaError> open_with_options(
      std::string_view id, std::uint32_t rate, bool bypass) override {
    auto opened = inner_->open_with_options(id, rate, bypass);
    std::lock_guard lock(mutex);
    if (opened) last = {std::string(id), Clock::now()};
    return opened;
  }
  std::uint64_t revision() const override { return inner_->revision(); }

  struct Open {
    std::string device;
    Clock::time_point at;
  };
  std::mutex mutex;
  Open last;

 private:
  std::shared_ptr<rt::input::audio::source::AudioInputSource> inner_;
};

struct LatePick {
  std::string device;
};
void send_late_pick(ecs::ResMut<LatePick> pick, ecs::Commands commands) {
  if (pick.bypass_change_detection().device.empty()) return;
  call::settings::apply::CallSettingApplyIntent intent;
  intent.edits.push_back(call::settings::CallSettingEdit{
      call::settings::CallSettingEdit::MicId{call::settings::DeviceText::from_str_truncated(pick->device)}});
  intent.apply = true;
  commands.trigger(std::move(intent));
  pick->device.clear();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))]; };
  std::printf("%-8s p50 %7.1f ms   p99 %7.1f ms   max %7.1f ms   (%zu rounds)\n", name, at(0.5), at(0.99), v.back(),
              v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  auto host = rt::capture::host::PulseInputDeviceHost::connect();
  if (!host) {
    std::fprintf(stderr, "no PulseAudio server (run under scripts/test-env)\n");
    return 1;
  }
  const std::string names[2] = {"quon_bench_mic_a", "quon_bench_mic_b"};
  int modules[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    modules[i] = std::atoi(run("pactl load-module module-null-sink sink_name=" + names[i] + " rate=48000 channels=1").c_str());
  }
  const std::string mics[2] = {names[0] + ".monitor", names[1] + ".monitor"};

  auto source = std::make_shared<TimedSource>(std::make_shared<rt::input::audio::source::NativeAudioInputSource>(*host));
  std::vector<double> bare;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    auto session = source->open_with_options(mics[r % 2], 48000, true);
    if (!session) {
      std::fprintf(stderr, "cannot open %s\n", mics[r % 2].c_str());
      return 1;
    }
    bare.push_back(ms(Clock::now() - t0));
  }

  const auto dir = std::filesystem::temp_directory_path() / ("quon-mic-switch-bench-" + std::to_string(::getpid()));
  std::vector<double> switched;
  int extra_updates = 0;
  {
    ecs::App app;
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    quon_engine::PlatformServicesPlugin services("quon-call-bench");
    services.with_storage_dir(dir / "kv");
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
    app.insert_resource(rt::input::audio::source::AudioInputSourceService{source});
    app.init_resource<LatePick>();
    app.add_systems(ecs::PostUpdate, ecs::system<&send_late_pick>());
    ecs::ManualRunner runner(app);
    runner.update();
    ecs::World& w = app.world();
    const ecs::Entity shell =
        *w.query<ecs::Entity, ecs::With<quon_engine::features::common::shell::AppShell>>().begin();
    call::settings::set_device_choice(*w.get_mut<call::settings::CallSettingState>(shell), 1,
                                      call::settings::DeviceText::from_str_truncated(mics[0]));
    w.get_mut<::fenk_protocol::entity::state::app::connection::ConnectionState>(shell)->set_status(2);
    auto state = w.get_mut<::fenk_protocol::entity::state::app::call::session::CallSessionState>(shell);
    state->set_call_id(100);
    state->set_status_code(3);
    w.spawn(::fenk_protocol::entity::call::session::track::CallSessionTrack::new_(20, 100, 0, 0, 5, 1), te::Local{}, te::Enabled{},
            call::session::participant::track::metrics::TrackMetrics{});
    runner.update();
    for (int r = 1; r <= rounds; ++r) {
      const std::string& next = mics[r % 2];
      w.resource_mut<LatePick>()->device = next;
      const auto picked = Clock::now();
      runner.update();
      // No update runs until the new session is open (or 5 s have gone, which
      // then counts as one more update and is the failure this measures).
      for (;;) {
        {
          std::lock_guard lock(source->mutex);
          if (source->last.device == next && source->last.at >= picked) {
            switched.push_back(ms(source->last.at - picked));
            break;
          }
        }
        if (Clock::now() - picked > std::chrono::seconds(5)) {
          ++extra_updates;
          runner.update();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  for (int m : modules) {
    if (m > 0) run("pactl unload-module " + std::to_string(m));
  }
  report("switch", switched);
  report("open", bare);
  std::printf("updates after the pick's own: %d\n", extra_updates);
  return 0;
}
