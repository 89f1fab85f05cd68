// The call screens' commands of quon-call-headless, the "counts" report, the
// video reader of --read-video, the pattern camera of --synthetic-camera and
// the call recorder's commands with the stand-in window of --record-window.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>


#include "headless.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/state/effect.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "quon_call_engine/testing/pattern_camera.hpp"
#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "vorla_framework/media/runtime/codec/video/extract.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"
#include "vorla_framework/media/runtime/record/native/worker.hpp"

namespace headless::call {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace cs = ::quon_call_engine::state::session;
namespace ev = ::quon_engine::features::common::event;
namespace te = ::quon_engine::features::call::session::participant::track::entity;
namespace track_metrics = ::quon_engine::features::call::session::participant::track::metrics;
namespace track_pipeline = ::quon_engine::features::call::session::participant::track::pipeline;
namespace rin = ::vorla_framework::media::runtime::input;
namespace pattern = ::quon_call_engine::testing::pattern;
namespace rec = ::quon_engine::features::call::record;
namespace relay = ::fenk_protocol::entity::relay::media;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using AppShell = ::quon_engine::features::common::shell::AppShell;

// A track kind is the MediaKind of its records: Audio (the microphone),
// Video (the camera) or ScreenShare.
std::string_view kind_name(std::uint8_t kind) { return relay::name(relay::MediaKind{kind}); }

}  // namespace

// --read-video: a thread that looks at every remote video slot every 2 ms
// and reports each new picture once, and each slot's picture size when it
// changes.
class VideoReader {
 public:
  using Slot = ::vorla_framework::media::runtime::output::video::VideoFrameSlot;
  explicit VideoReader(Headless& h) : headless_(h), thread_([this] { run(); }) {}
  ~VideoReader() {
    stop_.store(true);
    thread_.join();
  }
  // Main thread: the slots of the remote video tracks now.
  struct Watch {
    std::uint64_t track = 0;
    std::uint8_t kind = 0;
    std::shared_ptr<Slot> slot;
  };
  void watch(std::vector<Watch> slots) {
    std::lock_guard lock(mutex_);
    for (Watch& s : slots) {
      bool known = false;
      for (const auto& w : watched_) known = known || w.slot.lock() == s.slot;
      if (!known) watched_.push_back({s.track, s.kind, s.slot, 0, 0, 0});
    }
  }

 private:
  struct Watched {
    std::uint64_t track;
    std::uint8_t kind;
    std::weak_ptr<Slot> slot;
    std::uint64_t seen;
    std::uint32_t width, height;  // the size last reported (0: none yet)
  };
  // The pattern's numbers in a presented BGRA picture of any size.
  // A decoded YUV picture (tightly packed planes) is read as the decoder's
  // own BGRA conversion gives it.
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> read_pattern(const rin::VideoFrame& f) {
    if (f.cpu() == nullptr) return std::nullopt;
    if (f.format == rin::PixelFormat::NV12 || f.format == rin::PixelFormat::I420) {
      std::vector<std::uint8_t> packed;
      for (std::size_t i = 0; i < f.cpu()->planes.size(); ++i) {
        packed.insert(packed.end(), f.plane(i).begin(), f.plane(i).end());
      }
      const std::vector<std::uint8_t> bgra =
          ::vorla_framework::media::runtime::codec::video::convert_to_bgra(packed, f.width, f.height, f.format);
      return pattern::read_numbers(bgra, std::size_t(f.width) * 4, 0, 0, f.width, f.height);
    }
    if (f.format != rin::PixelFormat::Bgra) return std::nullopt;
    return pattern::read_numbers(f.plane(0), f.stride(0, std::size_t(f.width) * 4), 0, 0, f.width, f.height);
  }
  void run() {
    while (!stop_.load()) {
      {
        std::lock_guard lock(mutex_);
        std::erase_if(watched_, [](const Watched& w) { return w.slot.expired(); });
        for (auto& w : watched_) {
          auto slot = w.slot.lock();
          if (!slot) continue;
          auto frame = slot->latest_after(w.seen);
          if (!frame) continue;
          w.seen = frame->sequence;
          if (frame->frame.width != w.width || frame->frame.height != w.height) {
            w.width = frame->frame.width;
            w.height = frame->frame.height;
            headless_.say(Line("picture")
                              .field("track", w.track)
                              .field("kind", kind_name(w.kind))
                              .field("width", w.width)
                              .field("height", w.height));
          }
          const std::uint32_t shown = pattern::steady_ms();
          if (auto numbers = read_pattern(frame->frame)) {
            headless_.say(Line("video")
                              .field("track", w.track)
                              .field("sequence", frame->sequence)
                              .field("counter", numbers->first)
                              .field("captured", numbers->second)
                              .field("shown", shown)
                              .field("width", frame->frame.width)
                              .field("height", frame->frame.height));
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  Headless& headless_;
  std::mutex mutex_;
  std::vector<Watched> watched_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

// A plain X11 window standing in for the app's window, so that a take with
// "Record video" on has a picture to capture: a 640 x 360 top-level window
// whose colour changes at every `paint`. Its X11 calls are at the end of
// this file.
class RecordWindow {
 public:
  // Nullptr when no X display answers.
  static std::unique_ptr<RecordWindow> open();
  ~RecordWindow();
  RecordWindow(const RecordWindow&) = delete;
  RecordWindow& operator=(const RecordWindow&) = delete;
  // The X11 window identifier.
  unsigned long id() const { return window_; }
  void paint();

 private:
  RecordWindow() = default;
  void* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long frame_ = 0;
};

namespace {

// The microphone (kind 0), camera (kind 1) or screen-share (kind 2) switch;
// the share has no pre-call switch.
void set_switch(ecs::World& w, std::uint8_t kind, bool enabled) {
  const auto* state = w.get<st::app::call::session::CallSessionState>(shell_of(w));
  if (state != nullptr && state->call_id() != 0) {
    w.trigger(cs::InCallCommand{
        cs::InCallCommand::TrackEnabled{fenk_protocol::entity::media_kind_of(kind).value_or(cs::MediaKind::Audio), enabled}});
  } else if (kind == 0) {
    w.trigger(cs::PrecallCommand{cs::PrecallCommand::MicrophoneEnabled{enabled}});
  } else if (kind == 1) {
    w.trigger(cs::PrecallCommand{cs::PrecallCommand::CameraEnabled{enabled}});
  }
}

}  // namespace

// Once the listing has arrived: the first source is picked and the share
// switched on.
void continue_share(Headless& h, ecs::World& w) {
  if (!h.share_pending) return;
  const auto* listed = w.get<st::app::call::screen::ScreenSourcesState>(shell_of(w));
  if (listed == nullptr || listed->entries().empty()) return;
  h.share_pending = false;
  const auto first = listed->entries().front();
  w.trigger(ev::ScreenSourcePickIntent{{}, first.source_id(), first.kind()});
  set_switch(w, 2, true);
  w.flush();
}

namespace {

// The "counts" report: what the sender drew and sent and what the receiver
// got, so a test tells pictures never sent (the capture's newest-frame rule,
// the load control's frame gate) from records lost on the way.
void report_counts(Headless& h, ecs::World& w) {
  if (h.pattern_camera) h.say(Line("drawn").field("frames", h.drawn->load()));
  for (auto [rec, metrics, send, slot, remote] :
       w.query<const CallSessionTrack&, const track_metrics::TrackMetrics&,
               ecs::Opt<const track_metrics::SendMetrics&>, ecs::Opt<const te::VideoSlot&>, ecs::Has<te::Remote>>()) {
    const std::uint8_t kind = rec.kind();
    if (kind != 1 && kind != 2) continue;
    if (!remote) {
      // With what the send stage counted since the last update moved it.
      const std::uint64_t pending = send ? send->counters->frames.load() : 0;
      h.say(Line("sent").field("track", rec.track_id()).field("frames", metrics.frames + pending));
    } else {
      const std::uint64_t presented = slot ? slot->slot->published.load() : 0;
      h.say(Line("received")
                .field("track", rec.track_id())
                .field("frames", metrics.frames)
                .field("dropped", metrics.dropped)
                .field("presented", presented));
    }
  }
  for (auto [rec, handle, remote] :
       w.query<const CallSessionTrack&, const track_pipeline::PipelineHandle&, ecs::Has<te::Remote>>()) {
    h.say(Line("ticks")
              .field("track", rec.track_id())
              .field("kind", kind_name(rec.kind()))
              .field("side", remote ? "remote" : "local")
              .field("ticks", handle.ticks()));
  }
  h.say(Line("counted"));
}

// The remote video tracks' slots handed to the reader, and each track's
// codec reported when it first shows and whenever it changes.
void watch_video(Headless& h, ecs::World& w) {
  std::vector<VideoReader::Watch> slots;
  for (auto [rec, slot, metrics] :
       w.query<const CallSessionTrack&, const te::VideoSlot&, ecs::Opt<const track_metrics::TrackMetrics&>,
               ecs::With<te::Remote>>()) {
    slots.push_back({rec.track_id(), rec.kind(), slot.slot});
    if (metrics && metrics->codec != 0 && h.codecs[rec.track_id()] != metrics->codec) {
      h.codecs[rec.track_id()] = metrics->codec;
      h.say(Line("codec")
                .field("track", rec.track_id())
                .field("codec", relay::name(relay::MediaCodec{metrics->codec})));
    }
  }
  h.video->watch(std::move(slots));
}

// The recorder's line: its state "recording", "saved" with the path,
// "failed" with the error, or "idle".
std::string record_line(const rec::CallRecordState& s) {
  Line line("record");
  if (s.recording) return line.field("state", "recording");
  if (!s.error.empty()) return line.field("state", "failed").field("error", s.error);
  if (!s.saved_path.empty()) return line.field("state", "saved").field("path", s.saved_path);
  return line.field("state", "idle");
}

void report_record(Headless& h, ecs::World& w) {
  for (const auto& s : w.query<const rec::CallRecordState&, ecs::With<AppShell>>()) {
    std::string now = record_line(s);
    if (now != h.record_line) h.say(now);
    h.record_line = std::move(now);
  }
}

// ---- commands

void create(Headless&, ecs::World& w, const Args&) { w.trigger(cs::PrecallCommand{cs::PrecallCommand::Create{}}); }

void join(Headless& h, ecs::World& w, const Args& a) {
  const auto code = cs::parse_join_code(a.text);
  if (!code) return h.say(Line("error").field("text", "not a call code"));
  w.trigger(cs::PrecallCommand{cs::PrecallCommand::Join{*code}});
}

void leave(Headless&, ecs::World& w, const Args&) {
  const auto* state = w.get<st::app::call::session::CallSessionState>(shell_of(w));
  w.trigger(cs::InCallCommand{cs::InCallCommand::Leave{state != nullptr ? state->call_id() : 0}});
}

void mic(Headless&, ecs::World& w, const Args& a) { set_switch(w, 0, a.choice == 0); }
void camera(Headless&, ecs::World& w, const Args& a) { set_switch(w, 1, a.choice == 0); }

void share(Headless& h, ecs::World& w, const Args&) {
  h.share_pending = true;
  w.trigger(ev::ScreenSourcesUpdateIntent{});
}

void counts(Headless& h, ecs::World& w, const Args&) { report_counts(h, w); }

// The audio processor switch of processor `ID` (0x40 noise suppression,
// 0x41 echo cancellation, 0x42 automatic gain).
template <std::uint8_t ID>
void processor(Headless&, ecs::World& w, const Args& a) {
  namespace effect = ::quon_call_engine::state::effect;
  w.trigger(effect::CallEffectUpdate{effect::EffectEdit{effect::EffectEdit::Enabled{a.choice == 0}}, ID, true});
}

void record(Headless&, ecs::World& w, const Args&) { w.trigger(ev::CallRecordToggleIntent{}); }

void record_video(Headless&, ecs::World& w, const Args& a) {
  namespace tr = ::quon_call_engine::state::transcription;
  w.trigger(tr::TranscriptionSettingsUpdate{tr::TranscriptionSettingsUpdate::RecordVideo{a.choice == 0}});
}

void record_format(Headless& h, ecs::World& w, const Args&) {
  const auto* settings = w.get_resource<::quon_engine::features::call::transcribe::kv::Settings>();
  const bool video = settings != nullptr && settings->record_video();
  h.say(Line("record-format")
            .field("text", ::vorla_framework::media::runtime::record::native::recording_format_line(video)));
}

void quit(Headless& h, ecs::World&, const Args&) { h.running = false; }

constexpr Command COMMANDS[] = {
    {"create", Shape::None, "", &create, "the pre-call screen's Create"},
    {"join", Shape::Text, "CODE", &join, "the pre-call screen's Join with the code's text"},
    {"leave", Shape::None, "", &leave, "the in-call screen's Leave of the current call"},
    {"mic", Shape::Choice, "on|off", &mic,
     "the microphone switch (the pre-call screen's before a call, the in-call screen's during one)"},
    {"camera", Shape::Choice, "on|off", &camera, "the camera switch, the same way"},
    {"share", Shape::None, "", &share,
     "in a call: lists the shareable screens and windows, picks the first one listed and switches the screen "
     "share on (the share picker's steps)"},
    {"counts", Shape::None, "", &counts, "reports the video counters once (drawn, sent, received, ticks, counted)"},
    {"suppression", Shape::Choice, "on|off", &processor<0x40>, "the settings' noise suppression switch"},
    {"gain", Shape::Choice, "on|off", &processor<0x42>, "the settings' automatic gain switch"},
    {"echo", Shape::Choice, "on|off", &processor<0x41>, "the settings' echo cancellation switch"},
    {"record", Shape::None, "", &record,
     "the in-call screen's record button: starts a take of the call into the Downloads folder, or stops the "
     "running one"},
    {"record-video", Shape::Choice, "on|off", &record_video, "the recording settings' \"Record video\" switch"},
    {"record-format", Shape::None, "", &record_format, "reports what a take holds with the current settings"},
    {"quit", Shape::None, "", &quit, "ends the process (so does the end of the input)"},
};

}  // namespace

constinit const Feature FEATURE{COMMANDS, nullptr};

void use_pattern_camera(ecs::App& app, Headless& h) {
  namespace vsrc = ::vorla_framework::media::runtime::input::video::source;
  h.pattern_camera = true;
  app.insert_resource(vsrc::VideoInputSourceService{
      std::make_shared<vsrc::camera::NativeVideoInputSource>(std::make_shared<pattern::PatternCameraSystem>(h.drawn))});
}

void start_video_reader(Headless& h) { h.video = std::make_unique<VideoReader>(h); }

bool open_record_window(ecs::App& app, Headless& h) {
  h.window = RecordWindow::open();
  if (!h.window) return false;
  namespace native = ::vorla_framework::media::runtime::record::native;
  app.insert_resource(rec::PrimaryWindowHandle{
      native::RecordingWindowHandle{native::RecordingWindowHandle::Kind::X11, h.window->id()}});
  return true;
}

void update(Headless& h, ecs::World& w) {
  report_record(h, w);
  if (h.window) h.window->paint();
  if (h.video) watch_video(h, w);
}

}  // namespace headless::call

headless::Headless::Headless() = default;
headless::Headless::~Headless() = default;

// Last: Xlib's macros (None, Status, ...) clash with names above.
#include <X11/Xlib.h>

namespace headless::call {

namespace {
constexpr unsigned WIDTH = 640;
constexpr unsigned HEIGHT = 360;
}  // namespace

std::unique_ptr<RecordWindow> RecordWindow::open() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return nullptr;
  std::unique_ptr<RecordWindow> w(new RecordWindow());
  w->display_ = d;
  const int screen = DefaultScreen(d);
  w->window_ = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, WIDTH, HEIGHT, 0, BlackPixel(d, screen),
                                   BlackPixel(d, screen));
  XStoreName(d, w->window_, "quon-call-headless recording");
  XMapWindow(d, w->window_);
  XSync(d, False);
  return w;
}

RecordWindow::~RecordWindow() {
  auto* d = static_cast<Display*>(display_);
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}

void RecordWindow::paint() {
  auto* d = static_cast<Display*>(display_);
  // A colour that steps at every paint, so the capture sees a change.
  ++frame_;
  const unsigned long colour = ((frame_ * 40) & 0xff) << 16 | ((frame_ * 15) & 0xff) << 8 | ((frame_ * 90) & 0xff);
  GC gc = XCreateGC(d, window_, 0, nullptr);
  XSetForeground(d, gc, colour);
  XFillRectangle(d, window_, gc, 0, 0, WIDTH, HEIGHT);
  XFreeGC(d, gc);
  XFlush(d);
}

}  // namespace headless::call
