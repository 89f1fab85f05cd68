#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/record_tap.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/base58.hpp"
#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/pacing.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/resources/media.hpp"

namespace quon_engine::features::call::record {

QUON_LOG_TARGET("quon_engine::features::call::record")

namespace st = ::fenk_protocol::entity::state;

base::Result<void, std::string> NativeRecorder::start_recording(std::string_view name, bool with_video,
                                                                std::optional<native::RecordingWindowHandle> window) {
  auto started = control_.start_recording(name, with_video, window);
  if (!started) return base::Err{started.error()};
  return base::ok;
}

void NativeRecorder::finish_recording() {
  control_.request_stop_recording();
  control_.reap_recording_worker();
}

void RecordingAudioTap::offer(std::uint64_t track_id, const vorla_framework::media::runtime::input::AudioFrame& frame) {
  namespace rt = vorla_framework::media::runtime;
  std::uint64_t frames = frame.frames;
  if (frames == 0) frames = frame.samples.size() / std::max<std::uint32_t>(rt::input::channel_count(frame.layout), 1);
  const std::uint64_t position = position_;
  position_ += frames;
  if (frames == 0 || !recorder_ || !recorder_->is_recording()) return;
  recorder_->push_audio(track_id, rt::record::mix::AudioChunk{frame.samples, frame.layout, frame.sample_rate, frames,
                                                              position});
}

std::optional<native::RecordingWindowHandle> primary_window_handle(PrimaryWindows& windows) {
  std::optional<native::RecordingWindowHandle> found;
  std::size_t n = 0;
  for (const auto& raw : windows) {
    if (++n > 1) return std::nullopt;
    if (raw.window_handle == 0) continue;
#ifdef _WIN32
    found = native::RecordingWindowHandle{native::RecordingWindowHandle::Kind::Win32, raw.window_handle};
#else
    found = native::RecordingWindowHandle{native::RecordingWindowHandle::Kind::X11, raw.window_handle};
#endif
  }
  return found;
}

std::string recording_name(std::uint64_t call_code) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(call_code >> (8 * (7 - i)));
  return "call-" + base::base58::encode(bytes);
}

void handle_record_toggle(ecs::On<common::event::CallRecordToggleIntent>, ecs::Res<RecorderService> recorder,
                          ecs::Single<ecs::Entity, const st::app::call::session::CallSessionState&, ecs::With<common::shell::AppShell>>
                              session,
                          ecs::Option<ecs::Res<PrimaryWindowHandle>> window, PrimaryWindows primary,
                          ecs::Option<ecs::Res<transcribe::kv::Settings>> settings) {
  Recorder& r = *recorder->recorder;
  if (r.is_recording()) {
    r.stop_recording();
    return;
  }
  auto& [shell, state] = session.get();
  (void)shell;
  const std::string name = recording_name(state.call_id());
  const bool video = settings && (*settings)->record_video();
  std::optional<native::RecordingWindowHandle> handle;
  handle = window ? (*window)->handle : primary_window_handle(primary);
  if (auto started = r.start_recording(name, video, handle); !started) {
    log().warn("record start failed: {}", started.error());
  }
}

namespace {
// What `CallRecordState` should say of the recorder now.
CallRecordState mirrored(Recorder& r) {
  CallRecordState next;
  const native::RecordingStatus status = r.recording_status();
  if (const auto* running = std::get_if<native::RecordingStatus::Recording>(&status.value)) {
    next.recording = true;
    next.elapsed_secs = running->elapsed_s;
    next.bytes_written = running->bytes_written;
  } else if (const auto* failed = std::get_if<native::RecordingStatus::Failed>(&status.value);
             failed && !failed->error.empty()) {
    next.error = failed->error;
  } else if (auto path = r.last_recording()) {
    next.saved_path = path->string();
  }
  return next;
}

bool same_state(const CallRecordState& held, const CallRecordState& next) {
  // Elapsed times compare as numbers, so a NaN never equals itself.
  return held.recording == next.recording && held.elapsed_secs == next.elapsed_secs &&
         held.bytes_written == next.bytes_written && held.error == next.error && held.saved_path == next.saved_path;
}
}  // namespace

bool record_state_due(ecs::Option<ecs::Res<RecorderService>> service,
                      ecs::Query<const CallRecordState&, ecs::With<common::shell::AppShell>,
                                 ecs::With<st::app::call::session::CallSessionState>>
                          shells,
                      ecs::Option<ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer>> pacer,
                      ecs::Local<RecorderLook> seen) {
  if (!service) return false;
  Recorder& r = *(*service)->recorder;
  RecorderLook& look = *seen;
  // Read before the state: a change made while it is read moves it again.
  const std::optional<std::uint64_t> revision = r.state_revision();
  if (!revision || look.revision != revision) {
    // A running take's elapsed time moves with the clock: never kept.
    look.revision.reset();
    if (r.is_recording()) return true;
    look.mirrored = mirrored(r);
    look.revision = revision;
  }
  const bool paced = pacer && (*pacer)->contains<RecordingPace>();
  const CallRecordState* held = nullptr;
  std::size_t n = 0;
  for (const CallRecordState& s : shells) {
    if (n++ == 0) held = &s;
  }
  // Not recording, a stop asks nothing of the recorder: only the pacing
  // can be left to drop.
  if (n != 1) return paced;
  return paced || !same_state(*held, look.mirrored);
}

void sync_record_state(ecs::World& world) {
  auto* service = world.get_resource<RecorderService>();
  if (service == nullptr) return;
  Recorder& r = *service->recorder;
  const CallRecordState next = mirrored(r);

  std::optional<ecs::Entity> only;
  std::size_t n = 0;
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<common::shell::AppShell>, ecs::With<CallRecordState>,
                                   ecs::With<st::app::call::session::CallSessionState>>()) {
    if (n++ == 0) only = e;
  }
  if (n != 1) {
    r.stop_recording();
    event_loop_bridge::config::clear_pacing<RecordingPace>(world);
    return;
  }
  if (r.is_recording() && world.get<st::app::call::session::CallSessionState>(*only)->status_code() != 3) {
    r.stop_recording();
    if (auto* stats = world.get_resource<resources::media::MediaStatsService>()) stats->stats->reset_call_stats();
  }
  if (!same_state(*world.get<CallRecordState>(*only), next)) *world.get_mut<CallRecordState>(*only) = next;
  if (next.recording) {
    event_loop_bridge::config::set_pacing<RecordingPace>(world, event_loop_bridge::config::WaitDuration::from_millis(16));
  } else {
    event_loop_bridge::config::clear_pacing<RecordingPace>(world);
  }
}

void finish_recording_on_exit(ecs::MessageReader<ecs::AppExit> exits, ecs::Res<RecorderService> recorder) {
  if (exits.is_empty()) return;
  exits.clear();
  recorder->recorder->finish_recording();
}

namespace layout {
namespace {
constexpr float UNCHANGED = 0.005f;

bool moved(const std::array<float, 4>& last, const std::array<float, 4>& next) {
  for (std::size_t i = 0; i < 4; ++i) {
    // A difference that is not a number counts as unchanged.
    if (std::fabs(next[i] - last[i]) > UNCHANGED) return true;
  }
  return false;
}
}  // namespace

std::uint64_t layout_timestamp_ms(double elapsed_s) {
  const double ms = elapsed_s * 1000.0;
  if (!(ms > 0.0)) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

void record_tile_layout(TileLayoutStore& s, std::span<const common::event::TileMeasurement> tiles,
                        std::span<const TrackEntry> entries, std::uint64_t at_ms) {
  QUON_CHECK(!s.borrowed, "tile layout store already borrowed");
  s.borrowed = true;
  // Each tile paired with its participant's audio track; a later tile of
  // the same participant replaces the earlier one's rectangle.
  std::vector<std::pair<std::uint64_t, std::array<float, 4>>> pairs;
  for (const auto& tile : tiles) {
    const TrackEntry* own = nullptr;
    for (const TrackEntry& e : entries) {
      if (e.track == tile.tile_id) {
        own = &e;
        break;
      }
    }
    if (own == nullptr) continue;
    const TrackEntry* audio = nullptr;
    for (const TrackEntry& e : entries) {
      if (e.participant == own->participant && e.audio) {
        audio = &e;
        break;
      }
    }
    if (audio == nullptr) continue;
    const std::array<float, 4> rect{tile.x, tile.y, tile.width, tile.height};
    auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == audio->track; });
    if (same != pairs.end()) {
      same->second = rect;
    } else {
      pairs.emplace_back(audio->track, rect);
    }
  }
  for (const auto& pair : pairs) {
    const std::uint64_t id = pair.first;
    const std::array<float, 4>& rect = pair.second;
    auto track = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const TileTrack& t) { return t.identifier == id; });
    if (track == s.tracks.end()) track = s.tracks.insert(s.tracks.end(), TileTrack{id, {}});
    if (!track->samples.empty() && !moved(track->samples.back().rect, rect)) continue;
    track->samples.push_back({at_ms, rect});
  }
  s.borrowed = false;
}

}  // namespace layout

void handle_record_tiles_measured(
    ecs::On<common::event::CallTilesMeasured> measured, ecs::Res<RecorderService> recorder,
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&> tracks,
    ecs::ResMut<layout::TileLayoutStore> store) {
  if (!recorder->recorder->is_recording()) return;
  const auto status = recorder->recorder->recording_status();
  const auto* running = std::get_if<native::RecordingStatus::Recording>(&status.value);
  if (running == nullptr) return;
  std::vector<layout::TrackEntry> entries;
  for (const auto& t : tracks) entries.push_back({t.track_id(), t.owner_id(), t.kind() == 0});
  layout::record_tile_layout(*store, measured->tiles, entries, layout::layout_timestamp_ms(running->elapsed_s));
}

void CallRecordPlugin::build(ecs::App& app) {
  // The recorder's NativeRecordingChanged source is registered with the
  // platform services; its import wakes this app's loop when a take ends.
  if (!app.world().contains_resource<RecorderService>()) {
    native::RecorderServices services = services_;
    using Changed = vorla_framework::media::runtime::record::NativeRecordingChanged;
    const auto* source = app.world().get_resource<ecs::ExternalMessageReader<Changed>>();
    if (!services.worker.on_changed && source != nullptr) {
      services.worker.on_changed = native::announce_recording_changed(source->writer());
    }
    app.insert_resource(RecorderService{std::make_shared<NativeRecorder>(std::move(services))});
  }
  app.init_resource<layout::TileLayoutStore>();
  app.add_message<ecs::AppExit>();
  app.add_systems(ecs::Last, ecs::system<&finish_recording_on_exit>().run_if<&ecs::on_message<ecs::AppExit>>());
  app.add_observer<&handle_record_toggle>();
  app.add_observer<&handle_record_tiles_measured>();
  app.add_systems(ecs::Update, ecs::system<&sync_record_state>().in_set(EngineSet::Sync).run_if<&record_state_due>());
}

}  // namespace quon_engine::features::call::record
