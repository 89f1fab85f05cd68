// A headless client for restart tests: the real engine over a storage
// directory, with scripted device sources, no window and no network. It
// lists the devices, waits for the stored settings to be read back, applies
// the choices given on the command line, lets them be written, prints the
// settings in force and exits.
//
//   quon-engine-headless-client --storage DIR [--camera ID=LABEL]... [--mic ID=LABEL]...
//       [--output ID=LABEL]... [--choose-camera ID] [--choose-mic ID] [--choose-output ID]
//       [--caption-size S] [--input-volume N]
//
// Prints "camera_id=", "mic_id=", "output_id=", "mic_label=", "caption_size="
// and "input_volume=" lines; exits 1 on bad arguments, 2 when the engine
// does not settle within 30 seconds.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/plugin.hpp"
#include "../update_pacer.hpp"

namespace {

namespace media = vorla_framework::media::runtime;
namespace dev = quon_engine::features::call::settings::devices;
namespace settings = quon_engine::features::call::settings;
namespace kv = quon_engine::features::call::transcribe::kv;
using quon_engine::features::auth::pump::StorageCompleted;

// main fills these lists while it parses the arguments, before the app exists, and nothing changes
// them afterwards. The source classes below can therefore read them without a lock. A list stays
// empty when its option is not given, and that kind then reports no devices.
std::vector<media::input::InputSourceInfo> g_cameras, g_mics, g_outputs;

class Cameras final : public media::input::video::source::VideoInputSource {
 public:
  base::Result<std::vector<media::input::InputSourceInfo>, media::MediaError> list_sources() override {
    return g_cameras;
  }
  base::Result<std::unique_ptr<media::input::VideoCaptureSession>, media::MediaError> open(std::string_view,
                                                                                           std::uint32_t,
                                                                                           std::uint32_t,
                                                                                           std::uint32_t) override {
    // Listing succeeds but opening is always refused, so a device can be chosen and stored as a
    // setting without any capture starting.
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "headless"}};
  }
  // Constant because the device list is fixed once the arguments are parsed.
  std::uint64_t revision() const override { return 0; }
};
class Mics final : public media::input::audio::source::AudioInputSource {
 public:
  base::Result<std::vector<media::input::InputSourceInfo>, media::MediaError> list_sources() override {
    return g_mics;
  }
  base::Result<std::unique_ptr<media::input::AudioCaptureSession>, media::MediaError> open_with_options(
      std::string_view, std::uint32_t, bool) override {
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "headless"}};
  }
  std::uint64_t revision() const override { return 0; }
};
class Outputs final : public media::output::audio::AudioOutput {
 public:
  base::Result<std::vector<media::output::audio::AudioOutputDevice>, media::MediaError> list() override {
    std::vector<media::output::audio::AudioOutputDevice> out;
    // Output devices have their own type, so id and label are carried over one by one instead of
    // returning the list itself.
    for (auto& d : g_outputs) out.push_back({d.id, d.label});
    return out;
  }
  base::Result<std::unique_ptr<media::output::audio::AudioOutputSession>, media::MediaError> open(
      std::string_view, std::uint32_t) override {
    return base::Err{media::MediaError{media::MediaErrorKind::NotSupported, "headless"}};
  }
};

// Counts the answers to the start-up reads of the stored settings.
struct ReadAnswers {
  int count = 0;
};
void count_reads(ecs::On<StorageCompleted> done, ecs::ResMut<ReadAnswers> answers) {
  const std::uint64_t id = done->id;
  // Both ends are included, which makes six ids, 0xca11de01 to 0xca11de06. The caption range below
  // excludes its upper end, which makes nine, and SECRET_READ adds one more. Together they are the
  // 16 that main waits for, so a change to any range must change that number too.
  const bool device = id >= 0xca11de01 && id <= 0xca11de06;
  const bool caption = (id >= kv::PLAIN_READ_BASE && id < kv::PLAIN_READ_BASE + 9) || id == kv::SECRET_READ;
  // A completion with another id, or with an outcome other than Value, is not counted. If one of
  // the 16 reads ends that way, the count stays short and main waits until its deadline.
  if ((device || caption) && std::holds_alternative<quon_engine::resources::storage::StorageOutcome::Value>(done->outcome.value)) {
    ++answers->count;
  }
}

bool device_arg(const char* arg, std::vector<media::input::InputSourceInfo>& into) {
  const char* eq = std::strchr(arg, '=');
  // The split is at the first '=', so "c1=Desk=Left" gives the id "c1" and the label "Desk=Left".
  // An argument without '=' is refused, while an empty id or label is accepted.
  if (eq == nullptr) return false;
  into.push_back({std::string(arg, eq), std::string(eq + 1)});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string storage;
  std::string choose[3];
  // Kept apart from the text so that an empty id can still be applied: `--choose-mic ""` produces
  // an edit, leaving the option out does not.
  bool chosen[3] = {false, false, false};
  std::string caption;
  // A negative value means no volume edit; 0 is a real choice.
  int volume = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    // Every option takes a value, so a lone last argument ends the run with 1. The value is
    // consumed unseen, even if it starts with "--".
    if (next == nullptr) return 1;
    ++i;
    if (a == "--storage") storage = next;
    else if (a == "--camera") { if (!device_arg(next, g_cameras)) return 1; }
    else if (a == "--mic") { if (!device_arg(next, g_mics)) return 1; }
    else if (a == "--output") { if (!device_arg(next, g_outputs)) return 1; }
    else if (a == "--choose-camera") { choose[0] = next; chosen[0] = true; }
    else if (a == "--choose-mic") { choose[1] = next; chosen[1] = true; }
    else if (a == "--choose-output") { choose[2] = next; chosen[2] = true; }
    else if (a == "--caption-size") caption = next;
    else if (a == "--input-volume") volume = std::atoi(next);
    else return 1;
  }
  if (storage.empty()) return 1;

  // Declared outside the block because it is returned after the app has been destroyed. A timeout
  // only sets it to 2: the edits are still applied and the settings still printed.
  int status = 0;
  {
    ecs::App app;
    // Must precede the plugins: registering an external message queue looks for a wake handle at
    // once and stops start-up if it finds none. The empty function is enough because the loops
    // below call update themselves.
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    quon_engine::PlatformServicesPlugin services("quon-call-headless");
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
    app.init_resource<ReadAnswers>();
    // Registered before the first update, so that no read answered during it is missed by the
    // count.
    app.add_observer<&count_reads>();
    ecs::World& w = app.world();
    w.insert_resource(dev::list::VideoSources{std::make_shared<Cameras>()});
    w.insert_resource(dev::list::AudioSources{std::make_shared<Mics>()});
    w.insert_resource(dev::list::Outputs{std::make_shared<Outputs>()});
    ecs::ManualRunner runner(app);
    runner.update();
    // The first match is dereferenced unchecked, so this relies on the shell entity existing once
    // the first update has run.
    const ecs::Entity shell =
        *w.query<ecs::Entity, ecs::With<quon_engine::features::common::shell::AppShell>>().begin();
    w.trigger(quon_engine::features::common::event::CallDevicesUpdateIntent{});

    // One fixed point in time, not a limit per update.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Runs an update before each test of the condition, since updates are what bring in the
    // workers' answers. The short sleep leaves the workers time between rounds without spinning.
    auto settle = [&](auto done) {
      while (std::chrono::steady_clock::now() < deadline) {
        runner.update();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return false;
    };
    // 16 reads: six device keys, nine plain settings and the access key.
    if (!settle([&] { return w.resource<ReadAnswers>().count >= 16 && !w.has<dev::list::Pending>(shell); })) status = 2;

    std::vector<settings::CallSettingEdit> edits;
    using E = settings::CallSettingEdit;
    auto text = [](const std::string& t) { return settings::DeviceText::from_str_truncated(t); };
    if (chosen[0]) edits.push_back({E::CameraId{text(choose[0])}});
    if (chosen[1]) edits.push_back({E::MicId{text(choose[1])}});
    if (chosen[2]) edits.push_back({E::OutputId{text(choose[2])}});
    if (volume >= 0) edits.push_back({E::InputVolume{static_cast<std::uint8_t>(volume)}});
    // Sent even when no choice was given; the edit list is then empty.
    w.trigger(settings::apply::CallSettingApplyIntent{{}, edits, false});
    // The caption size is not part of the edit list; it is set directly on its own resource.
    if (!caption.empty()) w.resource<kv::Settings>().set_caption_size(caption);
    // Let the persist systems and any rebind run, then give storage the writes.
    for (int i = 0; i < 10; ++i) runner.update();
    // Taken after the last update, so the reference stays valid while the lines below print from
    // it.
    const auto& s = *w.get<settings::CallSettingState>(shell);
    std::printf("camera_id=%s\n", std::string(s.camera_id()).c_str());
    std::printf("mic_id=%s\n", std::string(s.microphone_id()).c_str());
    std::printf("output_id=%s\n", std::string(s.output_id()).c_str());
    // Index 1 is the microphone, the same order as `choose` above.
    std::printf("mic_label=%s\n", w.resource<dev::DeviceLabels>().by_kind[1].c_str());
    std::printf("caption_size=%s\n", w.resource<kv::Settings>().caption_size().c_str());
    std::printf("input_volume=%d\n", s.input_volume());
  }  // the storage worker serves every queued write before it ends
  std::fflush(stdout);
  return status;
}
