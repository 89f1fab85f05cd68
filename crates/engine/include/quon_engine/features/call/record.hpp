#pragma once
// CallRecordPlugin: the record button's engine side.
//
// The toggle starts a recording named after the call ("call-" and the call
// code in Base58) or asks the running one to stop. Every update mirrors the
// recorder's state into `CallRecordState` (written only when something
// differs), stops a recording as soon as the call is no longer in progress,
// and keeps updates coming every 16 ms while one runs. At application exit
// the recording is finished, waiting for the file to be complete.
//
// Thread: main thread; the recorder's worker is the recorder's own.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ecs/plugin.hpp"
#include "ecs/fwd.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/media/runtime/record/native/control.hpp"

namespace quon_engine::features::call::record {

namespace native = vorla_framework::media::runtime::record::native;

// Key of the pacer request kept while a recording runs.
struct RecordingPace {};

// The recorder operations this feature uses.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Running or still finishing.
  virtual bool is_recording() = 0;
  // A value that moves whenever what is_recording, recording_status and
  // last_recording report may have changed (read before them, an unchanged
  // value says their answers still hold); none when the recorder keeps no
  // such value and must be asked every time.
  virtual std::optional<std::uint64_t> state_revision() { return std::nullopt; }
  virtual void stop_recording() = 0;
  virtual base::Result<void, std::string> start_recording(std::string_view name, bool with_video,
                                                          std::optional<native::RecordingWindowHandle> window) = 0;
  virtual native::RecordingStatus recording_status() = 0;
  virtual std::optional<std::filesystem::path> last_recording() = 0;
  // Stops and waits until the file is complete.
  virtual void finish_recording() = 0;
  // Hands one chunk of a call audio stream to the running take (any
  // thread); does nothing while none runs.
  virtual void push_audio(std::uint64_t stem, const vorla_framework::media::runtime::record::mix::AudioChunk& chunk) = 0;
};

// The app's own recording control: one take at a time per app.
class NativeRecorder final : public Recorder {
 public:
  explicit NativeRecorder(native::RecorderServices services = {}) : control_(std::move(services)) {}
  bool is_recording() override { return control_.recording_busy(); }
  std::optional<std::uint64_t> state_revision() override { return control_.state_revision(); }
  void stop_recording() override { control_.request_stop_recording(); }
  base::Result<void, std::string> start_recording(std::string_view name, bool with_video,
                                                  std::optional<native::RecordingWindowHandle> window) override;
  native::RecordingStatus recording_status() override { return control_.recording_status(); }
  std::optional<std::filesystem::path> last_recording() override { return control_.last_saved_recording(); }
  void finish_recording() override;
  void push_audio(std::uint64_t stem, const vorla_framework::media::runtime::record::mix::AudioChunk& chunk) override {
    control_.push_recording_audio(stem, chunk);
  }

 private:
  native::RecordingControl control_;
};

// The plugin inserts one wired to the app's NativeRecordingChanged source
// when the world has one and no recorder was inserted before.
struct RecorderService {
  std::shared_ptr<Recorder> recorder = std::make_shared<NativeRecorder>();
};

// The native handle of the app's window, set by a host whose window is not
// the world's primary window (a test tool); without it a take records the
// one primary window.
struct PrimaryWindowHandle {
  std::optional<native::RecordingWindowHandle> handle;
};

// The primary windows' native handles as the windowing layer attached them.
using PrimaryWindows =
    ecs::Query<const ecs::std_plugins::RawHandleWrapper&, ecs::With<ecs::std_plugins::PrimaryWindow>>;
// The recorder's handle of the one primary window; none when there is not
// exactly one or it has no native window.
std::optional<native::RecordingWindowHandle> primary_window_handle(PrimaryWindows& windows);

// "call-" and the Base58 text of the code's eight bytes, most significant
// first (a leading zero byte gives one "1").
std::string recording_name(std::uint64_t call_code);

void handle_record_toggle(ecs::On<common::event::CallRecordToggleIntent>, ecs::Res<RecorderService> recorder,
                          ecs::Single<ecs::Entity, const ::fenk_protocol::entity::state::app::call::session::CallSessionState&,
                                      ecs::With<common::shell::AppShell>>
                              session,
                          ecs::Option<ecs::Res<PrimaryWindowHandle>> window, PrimaryWindows primary,
                          ecs::Option<ecs::Res<transcribe::kv::Settings>> settings);
// The run condition of `sync_record_state`: a recording runs (or finishes),
// or the recorder's state differs from the one shell's `CallRecordState`,
// or the pacing kept for a recording is left to drop. The recorder is
// looked at every update: a take's failure is set by its own threads and
// wakes nothing, so no change tick could stand for it. A recorder that
// keeps a state revision is asked (its lock, two or three times) only when
// the revision moved; otherwise the state read last, kept in `seen`, still
// holds.
struct RecorderLook {
  std::optional<std::uint64_t> revision;  // none: ask again
  CallRecordState mirrored;               // at `revision`, not recording
};
bool record_state_due(
    ecs::Option<ecs::Res<RecorderService>> service,
    ecs::Query<const CallRecordState&, ecs::With<common::shell::AppShell>,
               ecs::With<::fenk_protocol::entity::state::app::call::session::CallSessionState>>
        shells,
    ecs::Option<ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer>> pacer, ecs::Local<RecorderLook> seen);
void sync_record_state(ecs::World& world);
void finish_recording_on_exit(ecs::MessageReader<ecs::AppExit> exits, ecs::Res<RecorderService> recorder);

// The per-tile layout track of recordings: while a recording runs, each
// measurement of the in-call screen's tiles files, per participant (named
// by its microphone track), the tile's rectangle and the recording's time,
// unless the rectangle moved by no more than 0.005 of the stage on every
// side since the participant's last sample. The store is the app's resource
// `TileLayoutStore` (main thread); nothing reads it back yet.
namespace layout {
struct TileSample {
  std::uint64_t at_ms = 0;  // since the recording started
  std::array<float, 4> rect{};  // left, top, width, height as fractions of the stage
};
struct TileTrack {
  std::uint64_t identifier = 0;  // the participant's audio track
  std::vector<TileSample> samples;
};
// One CallSessionTrack as the pairing reads it.
struct TrackEntry {
  std::uint64_t track = 0;
  std::uint64_t participant = 0;
  bool audio = false;
};
// The recording's elapsed seconds as whole milliseconds; negative or NaN
// give 0, beyond the range the largest value.
std::uint64_t layout_timestamp_ms(double elapsed_s);
// One app's filed tracks, oldest track first.
struct TileLayoutStore {
  std::vector<TileTrack> tracks;
  bool borrowed = false;  // set while a filing runs
};
// Files one measurement into `store` (main thread). Filing from inside a
// filing is a broken contract.
void record_tile_layout(TileLayoutStore& store, std::span<const common::event::TileMeasurement> tiles,
                        std::span<const TrackEntry> entries, std::uint64_t at_ms);
}  // namespace layout

// Files the measured tiles while a recording runs; does nothing otherwise.
void handle_record_tiles_measured(
    ecs::On<common::event::CallTilesMeasured> measured, ecs::Res<RecorderService> recorder,
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&> tracks,
    ecs::ResMut<layout::TileLayoutStore> store);

// Unless the world already holds a `RecorderService`, the plugin gives the app
// a native recorder of its own with `services` (a test gives its own
// downloads folder); without an `on_changed` of their own, that recorder's
// takes announce their end to the app's NativeRecordingChanged source.
class CallRecordPlugin final : public ecs::Plugin {
 public:
  CallRecordPlugin() = default;
  explicit CallRecordPlugin(native::RecorderServices services) : services_(std::move(services)) {}
  void build(ecs::App& app) override;

 private:
  native::RecorderServices services_;
};

}  // namespace quon_engine::features::call::record
