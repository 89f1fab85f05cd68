// quon-call-headless: the call engine without a window, for tests,
// benchmarks and trying a call from a terminal. It adds the engine's
// plugins and the call state layer, dials the service named by the engine's
// configuration (WEBTRANSPORT_HOSTNAME, WEBTRANSPORT_PORT,
// WEBTRANSPORT_CERT_HASH) and is driven by the call screens' commands, one
// per line on standard input: a verb and what its shape asks for. The
// verbs are the rows of the feature files' command tables (`help` lists
// them, and so does the usage line of a wrong option); a line with an
// unknown verb or the wrong arguments gets an "error" line.
//
// What it sees goes to standard output, one line per change, each starting
// with "@ " (log lines go elsewhere or carry no such prefix): a topic word,
// then `name=value` fields in the order below (report_line.hpp has the
// rules; a value that holds a space is quoted). A status, screen, gate,
// reason, validation, kind or codec that is an enum of the engine or the
// protocol prints as the enumerator's name (the name function beside the
// enum: "pin status=Saved error=0 validation=Clear"); reply and error codes,
// identifiers and counts print as numbers; "-" stands for none:
//
//   @ connection status=                     Idle, Connecting, Connected or Failed
//   @ call status= id= code= local=          the session's status name, call, code text
//                                            and our participant identifier
//   @ tree local= tracks= remotes=           local: 1 when our participant exists;
//                                            tracks: how many tracks it holds;
//                                            remotes: PARTICIPANT:TRACKS,... or "-"
//   @ error text=
//   @ video track= sequence= counter= captured= shown= width= height=
//                                            with --read-video: a picture a remote
//                                            video track presented, with the
//                                            slot's sequence number; counter and
//                                            captured as the pattern camera drew
//                                            them, shown when it was read (steady
//                                            clock, milliseconds modulo 2^32), its size
//   @ codec track= codec=                    with --read-video: the MediaCodec (H264, Hevc) of a
//                                            remote video track's arriving media
//   @ picture track= kind= width= height=    with --read-video: the size of the
//                                            pictures a remote video track presents
//                                            (kind Video or ScreenShare), when it
//                                            first shows and whenever it changes;
//                                            any picture, pattern or not
//   @ drawn frames=                          after "counts", with --synthetic-camera:
//                                            the pictures the pattern camera drew
//   @ sent track= frames=                    after "counts": a local video track's
//                                            records sent (one per encoded picture)
//   @ received track= frames= dropped= presented=
//                                            after "counts": a remote video track's
//                                            records arrived, sequence numbers
//                                            skipped among them (records lost on the
//                                            way), pictures presented
//   @ ticks track= kind= side= ticks=        after "counts": the ticks a track's
//                                            pipeline thread has run (kind Audio,
//                                            Video or ScreenShare; side local or remote)
//   @ counted                                ends the "counts" report
//   @ processing suppression= gain= echo=    the audio processor switches as the
//                                            settings hold them, each "on" or "off"
//   @ record state= [path=|error=]           the recorder, when it changes:
//                                            "recording", "saved" with the path,
//                                            "failed" with the error, or "idle"
//   @ record-format text=                    after "record-format": the
//                                            recording settings' line
//   @ nav screen=                            the screen (NavState), by name
//   @ signup status= error= account= session= identity= tries=
//                                            SignupState: status, error code,
//                                            identifiers (0 until created),
//                                            whether the identity seed is set
//                                            ("identity" or "no-identity"), and
//                                            the code tries left
//   @ invite gate= reason=                   the invite gate and refusal reason
//                                            (InviteGate, InviteReason)
//   @ qr status= session= account= error= text=
//                                            QrLoginState and, while approval
//                                            is awaited, the QR text ("-" otherwise)
//   @ loader status= biometric= selected= accounts=
//                                            LoaderState
//   @ pin status= error= validation=         SetupPinState and the PIN form's validation
//   @ unlock status= error= account=         UnlockState and the account Unlock opens
//   @ session account= session=              the signed-in session (0 and 0 before)
//   @ approve result=                        "sent", or why no approval was sent
//   @ username error=                        the username update's reply code
//   @ profile error=                         the profile update's reply code
//   @ friend-request succeeded= account=     a friend request's outcome
//   @ friends ids=                           the stored friends, ascending,
//                                            comma-separated ("-": none)
//   @ incoming ids=, @ outgoing ids=         the friend request lists, the same way
//   @ presence account= value=               a stored profile's presence
//                                            (the last push, else the profile's)
//   @ server-created error= server=          a server create's reply
//   @ server-invite error= invite=           an invite create's reply
//   @ server-joined error=                   a join by invite's reply
//   @ server-selected server=                a server selected after a create or join
//   @ server-roles error= server= roles=     the reply to our server-roles and the
//                                            roles stored for the server
//   @ server-members error= role= members=   the reply to our server-members and the
//                                            accounts stored as the role's members
//                                            (the dashboard's own lists print nothing)
//   @ server-reply name= error=              a role create, role give, time-out or
//                                            kick reply (name "role-create",
//                                            "role-give", "timeout", "kick")
//   @ timeouts by_server=                    the account's own time-outs,
//                                            SERVER:END,... ("-": none)
//   @ dashboard server= channel=             the dashboard's selection, when it changes
//   @ voice-room call= server= channel= muted= participants=
//                                            the voice room view, when it changes:
//                                            our microphone muted (1) or not (0),
//                                            IDENTITY:MUTED:LEVEL,... ("-": none)
//   @ prompt kind= code=                     the open prompt, when it changes ("-": no code)
//   @ server-posted error= message=          a message create's reply
//   @ server-messages-listed error= total=   a message list's reply
//   @ channel id= messages= pins= reactions= what is stored for the channel shown,
//                                            when it changes (reactions
//                                            MESSAGE:COUNT,...)
//   @ start open= status= error=             the start panel (ConversationView)
//   @ open conversation=                     the open conversation (0: none)
//   @ conversations ids=                     the stored conversations of the account
//   @ messages ids=                          the stored conversation messages
//   @ message id= author= conversation= record=
//                                            a stored message, new or changed: its
//                                            author, conversation and whole record
//                                            in lower-case hexadecimal
//   @ receipt conversation= account= last_read=
//                                            a stored read receipt, new or moved
//   @ wallet status= balance= available= sequence= ledger= error=
//                                            WalletState, when it changes
//   @ transfer status= error= result=        WalletSendState, when it changes
//   @ reaction status= error=                the energy reaction form, when it changes
//   @ inbox entries=                         the energy reaction inbox, newest
//                                            first: in|out:SENDER:AMOUNT,... ("-": empty)
//   @ reaction-total message= count= energy= a stored energy reaction aggregate
//   @ avatar account= image=                 a stored account avatar (hex), new or changed
//   @ block message= name= metadata=         a block of a stored message, once
//   @ media key= bytes=                      asked message media (hex), once it is cached
//   @ gifs results=                          the animated-picture results,
//                                            ID:TITLE,... ("-": none)
//   @ gif-preview id= image=                 a result's preview (hex), once it arrived
//
// No line carries a code, a PIN, a seed or a key other than the QR text's
// public key.
//
// QUON_INSTANCE_NAMESPACE, when set, names this client's data folder and its
// keyring entries.
//
// Options, for tests and benchmarks that listen to the call:
//
//   --synthetic-mic        the microphone is a synthetic device playing a
//                          1 kHz tone at half scale with a 5 ms click at
//                          every whole second of the steady clock
//   --tone HZ              the synthetic microphone's tone frequency
//   --bursts               the synthetic microphone plays, in every 2 s of
//                          the steady clock, 0.5 s of the tone at half
//                          scale, 0.5 s of pause, 0.5 s at a twentieth of
//                          full scale and 0.5 s of pause, with no clicks
//   --mic-noise PEAK       white noise of this peak added to the synthetic
//                          microphone's signal
//   --synthetic-camera     the camera is a pattern camera (1280 x 720 at
//                          30 fps, which the camera settings are set to)
//                          drawing two rows of 32 square cells at the
//                          top left, white for a set bit, low bit first: its
//                          frame counter (which goes on across reopenings of
//                          the camera), then the steady-clock milliseconds
//                          (modulo 2^32) of the frame's capture
//   --no-neural-audio      the neural audio models get no weights: the noise
//                          suppressor passes audio through and the voice
//                          detector stays on its energy detector, so a
//                          steady tone reaches the call as played (the
//                          networks rightly take a tone for noise)
//   --no-hevc-decode       the media layer offers no HEVC codec, so this
//                          client cannot decode HEVC and says so to the call
//   --read-video           reads every picture the remote video tracks
//                          present and reports the pattern's two numbers
//   --record-output FILE   audio output goes to one device that consumes
//                          48 kHz mono in 10 ms blocks at real time and
//                          appends each block to FILE: the steady-clock time
//                          of its first frame (int64 nanoseconds) and its
//                          480 float samples
//   --record-window        opens a plain 640 x 360 X11 window whose colour
//                          keeps changing and records it as the app's
//                          window when "Record video" is on (needs an X
//                          display)
//
// The loop sleeps in poll(2) on standard input and on an eventfd that the
// engine's worker sources signal, so it updates when something happened.


#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "headless.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "platform/media/transform.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/plugin.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/clipboard/clipboard.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"
#include "vorla_framework/media/runtime/playback/service.hpp"

namespace headless {

namespace {

namespace pb = ::vorla_framework::media::runtime::playback;
namespace host = ::vorla_framework::media::runtime::capture::host;
using MediaError = ::vorla_framework::media::runtime::MediaError;

// ---- the command line's switches

// The file of --record-output; the streams of one device opened after
// another may overlap for a moment, so writes take the lock.
struct RecordingFile {
  std::mutex mutex;
  std::ofstream out;
};

struct Options {
  bool synthetic_mic = false;
  bool synthetic_camera = false;
  bool read_video = false;
  bool no_hevc = false;
  bool no_neural_audio = false;
  bool bursts = false;
  float mic_noise = 0.0f;
  double tone_hz = 1000.0;
  std::shared_ptr<RecordingFile> record;
  bool record_window = false;
};

// The options, or nullopt after a line on standard error.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--synthetic-mic") {
      o.synthetic_mic = true;
    } else if (arg == "--synthetic-camera") {
      o.synthetic_camera = true;
    } else if (arg == "--read-video") {
      o.read_video = true;
    } else if (arg == "--no-hevc-decode") {
      o.no_hevc = true;
    } else if (arg == "--tone" && i + 1 < argc) {
      o.tone_hz = std::atof(argv[++i]);
      if (!(o.tone_hz > 0.0 && o.tone_hz < 20000.0)) {
        std::fprintf(stderr, "quon-call-headless: --tone wants a frequency in Hz below 20000\n");
        return std::nullopt;
      }
    } else if (arg == "--record-window") {
      o.record_window = true;
    } else if (arg == "--no-neural-audio") {
      o.no_neural_audio = true;
    } else if (arg == "--bursts") {
      o.bursts = true;
    } else if (arg == "--mic-noise" && i + 1 < argc) {
      o.mic_noise = static_cast<float>(std::atof(argv[++i]));
      if (!(o.mic_noise >= 0.0f && o.mic_noise <= 1.0f)) {
        std::fprintf(stderr, "quon-call-headless: --mic-noise wants a peak level from 0 to 1\n");
        return std::nullopt;
      }
    } else if (arg == "--record-output" && i + 1 < argc) {
      o.record = std::make_shared<RecordingFile>();
      o.record->out.open(argv[++i], std::ios::binary | std::ios::trunc);
      if (!o.record->out) {
        std::fprintf(stderr, "quon-call-headless: cannot write %s\n", argv[i]);
        return std::nullopt;
      }
    } else {
      std::fprintf(stderr, "usage: quon-call-headless [--synthetic-mic] [--tone HZ] [--bursts] [--mic-noise PEAK] [--synthetic-camera] [--read-video] [--no-hevc-decode] [--no-neural-audio] "
                           "[--record-output FILE] [--record-window]\n"
                           "commands, one per line on standard input:\n");
      print_commands(stderr);
      return std::nullopt;
    }
  }
  return o;
}

// The output device of --record-output: renders 10 ms blocks of 48 kHz
// mono on its own thread at real time and writes them to a file.
class RecordingStream final : public pb::OutputStream {
 public:
  static constexpr std::uint32_t RATE = 48000;
  static constexpr std::size_t BLOCK = 480;

  RecordingStream(std::shared_ptr<RecordingFile> file, pb::RenderCallback render)
      : file_(std::move(file)), render_(std::move(render)), thread_([this] { run(); }) {}
  ~RecordingStream() override {
    stop_.store(true);
    thread_.join();
  }
  std::uint32_t sample_rate() const override { return RATE; }
  std::uint32_t channels() const override { return 1; }

 private:
  void run() {
    std::vector<float> block(BLOCK);
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * BLOCK / RATE);
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      std::this_thread::sleep_until(next);
      const std::int64_t at =
          std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
      next += period;
      render_(block);
      std::lock_guard lock(file_->mutex);
      file_->out.write(reinterpret_cast<const char*>(&at), sizeof at);
      file_->out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * sizeof(float)));
      file_->out.flush();
    }
  }

  std::shared_ptr<RecordingFile> file_;
  pb::RenderCallback render_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

class RecordingOutputHost final : public pb::OutputDeviceHost {
 public:
  explicit RecordingOutputHost(std::shared_ptr<RecordingFile> file) : file_(std::move(file)) {}
  base::Result<std::vector<pb::OutputDeviceEntry>, MediaError> enumerate() override {
    return std::vector<pb::OutputDeviceEntry>{{std::string("recording"), std::uint32_t{1}}};
  }
  base::Result<std::unique_ptr<pb::OutputStream>, MediaError> open_stream(const std::optional<std::string>&,
                                                                          pb::RenderCallback render) override {
    return std::unique_ptr<pb::OutputStream>(std::make_unique<RecordingStream>(file_, std::move(render)));
  }

 private:
  std::shared_ptr<RecordingFile> file_;
};

// The microphone of --synthetic-mic: a tone (or tone bursts) with clicks and
// the noise floor asked for.
void use_synthetic_mic(ecs::App& app, const Options& options) {
  auto mic = std::make_shared<host::SyntheticInputHost>();
  host::SyntheticDevice device;
  device.name = "synthetic-mic";
  device.signal = {host::SyntheticSignal::Kind::Tone, options.tone_hz, 0.5f, true, options.mic_noise};
  if (options.bursts) {
    device.signal.kind = host::SyntheticSignal::Kind::Bursts;
    device.signal.clicks = false;
  }
  mic->add_device(std::move(device));
  app.insert_resource(vorla_framework::media::runtime::input::audio::source::AudioInputSourceService{
      std::make_shared<vorla_framework::media::runtime::input::audio::source::NativeAudioInputSource>(mic)});
}

// The app with the engine's and the call state layer's plugins, the devices
// the options ask for and the reporters; false after a line on standard
// error.
bool build_app(ecs::App& app, Headless& h, const Options& options, int wake) {
  app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
  }});
  if (options.no_neural_audio) {
    // An in-memory model store that never completes: the shipped weights
    // are not read.
    app.insert_resource(vorla_framework::media::processing::ModelAssetService{
        std::make_shared<vorla_framework::media::processing::InMemoryModelAssets>()});
  }
  // An instance namespace names this client's keyring entries too, so that
  // clients sharing one keyring keep their keysets apart.
  const auto instance = quon_engine::instance_namespace();
  quon_engine::resources::storage::SecureNamespace secure_namespace;
  if (instance) secure_namespace = std::make_shared<const std::string>(*instance);
  app.add_plugins(quon_engine::PlatformServicesPlugin(quon_engine::instance_name(instance), secure_namespace));
  if (options.synthetic_mic) use_synthetic_mic(app, options);
  if (options.synthetic_camera) call::use_pattern_camera(app, h);
  if (options.record) {
    app.insert_resource(vorla_framework::media::runtime::output::audio::AudioOutputService{
        std::make_shared<pb::DeviceAudioOutput>(std::make_shared<RecordingOutputHost>(options.record))});
  }
  if (options.record_window && !call::open_record_window(app, h)) {
    std::fprintf(stderr, "quon-call-headless: --record-window needs an X display\n");
    return false;
  }
  add_store_reporters(app);
  app.add_plugins(quon_engine::EnginePlugin{});
  // No window, so no system clipboard: a copy is refused as not available.
  app.init_resource<vorla_framework::clipboard::Clipboard>();
  app.add_plugins(quon_call_engine::CallEnginePlugin{});
  // Sign-up's resend countdown asks the pacer for wakes; this loop wakes
  // every 100 ms anyway, so the pacer is only held, and the clock it counts
  // with is the standard one.
  if (!app.world().contains_resource<event_loop_bridge::config::ReactiveUpdatePacer>()) {
    app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  }
  if (!app.is_plugin_added<ecs::std_plugins::TimePlugin>()) app.add_plugins(ecs::std_plugins::TimePlugin{});
  app.insert_resource(Reporter{&h});
  add_reporters(app);
  return true;
}

// Updates the app, reports what changed and runs the command lines that
// arrive, until the input ends or says "quit".
void run(Headless& h, ecs::ManualRunner& runner, ecs::World& w, int wake) {
  Report last;
  std::string pending;
  while (h.running) {
    if (runner.update()) break;
    call::continue_share(h, w);
    Report now = report(w);
    now.say_changes(h, last);
    last = std::move(now);
    call::update(h, w);

    pollfd fds[2] = {{wake, POLLIN, 0}, {0, POLLIN, 0}};
    // The timeout only bounds how stale a timer-driven change can get.
    if (::poll(fds, 2, 100) < 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[512];
      const ssize_t got = ::read(0, buf, sizeof buf);
      if (got <= 0) break;  // the driver went away
      pending.append(buf, static_cast<std::size_t>(got));
      for (std::size_t nl; h.running && (nl = pending.find('\n')) != std::string::npos;) {
        run_line(h, w, std::string_view(pending).substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }
}

}  // namespace

}  // namespace headless

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto options = headless::parse_options(argc, argv);
  if (!options) return 2;
  if (options->no_hevc) ::platform::media::set_hidden_subtype(::platform::media::VIDEO_FORMAT_HEVC);
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    std::perror("quon-call-headless: eventfd");
    return 1;
  }
  // Before the app, which its reporters print through.
  headless::Headless h;
  ecs::App app;
  if (!headless::build_app(app, h, *options, wake)) return 2;
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();
  if (options->synthetic_camera) {
    // The camera settings ask for what the pattern camera delivers, so the
    // encoder's frame budget is the camera's.
    namespace cs_set = ::quon_engine::features::call::settings;
    cs_set::apply::CallSettingApplyIntent edits;
    edits.edits.push_back({cs_set::CallSettingEdit::Resolution{false, 2}});
    edits.edits.push_back({cs_set::CallSettingEdit::FrameRate{false, 30}});
    w.trigger(std::move(edits));
    w.flush();
  }
  // Dial as the connect screen does: the engine reads the form.
  w.trigger(quon_engine::features::common::event::ConnectRequest{});
  w.flush();
  if (options->read_video) headless::call::start_video_reader(h);
  headless::run(h, runner, w, wake);
  ::close(wake);
  return 0;
}
