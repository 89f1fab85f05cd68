// The voice room view and the channel call's local track requests.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "quon_engine/features/call/set.hpp"
#include "quon_engine/features/dashboard/voice.hpp"

namespace quon_engine::features::dashboard::voice {

QUON_LOG_TARGET("quon_engine::features::dashboard::voice")

namespace {

using client_transport::catalogue::SessionWords;
constexpr std::uint8_t KIND_AUDIO = 0, KIND_VIDEO = 1, KIND_SCREEN = 2;
// Bit of the participant's roster byte: present in the call.
constexpr std::uint8_t PRESENT = 0x10;
// A raw level above this counts as speaking.
constexpr std::uint8_t SPEAKING_ABOVE = 5;

std::string_view kind_name(std::uint8_t kind) {
  static constexpr std::string_view NAMES[] = {"Audio", "Video", "ScreenShare", "Data"};
  return kind < 4 ? NAMES[kind] : "Unknown";
}

// One participant's entry as computed from the tree; the name points into
// the participant record, so comparing it with the shown entry allocates
// nothing.
struct EntryView {
  std::optional<std::uint64_t> audio_track, camera_track, screen_track;
  std::string_view name;
  std::uint64_t identity = 0;
  bool speaking = false, muted = true;
  std::uint8_t audio_state = 2, level = 0;

  bool same_as(const VoiceParticipant& p) const noexcept {
    return audio_track == p.audio_track && camera_track == p.camera_track && screen_track == p.screen_track &&
           name == p.name && identity == p.identity && speaking == p.speaking && muted == p.muted &&
           audio_state == p.audio_state && level == p.level;
  }
  VoiceParticipant entry() const {
    return VoiceParticipant{audio_track, camera_track, screen_track, std::string(name), identity,
                            speaking,    muted,        audio_state,  level};
  }
};

using ParticipantQuery = ecs::Query<const CallSessionParticipant&, ecs::Opt<const te::Tracks&>>;
using TrackQuery = ecs::Query<const CallSessionTrack&, ecs::Has<te::Local>, ecs::Opt<const AudioLevel&>>;

std::uint8_t raw_level(const AudioLevel* level) {
  if (level == nullptr) return 0;
  const float v = level->current();
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(255L, std::lround(v)));
}

EntryView entry_of(std::uint64_t call, const CallSessionParticipant& p, const te::Tracks* owned, TrackQuery& tracks,
                   const CallView& view) {
  EntryView out;
  std::uint8_t raw = 0;
  bool has_audio = false;
  const std::uint64_t me = p.participant_id();
  if (owned != nullptr) {
    for (ecs::Entity e : *owned) {
      auto row = tracks.get(e);
      if (!row) continue;
      auto [track, local, level] = *row;
      if (track.owner_id() != me || track.call_id() != call) continue;
      const std::uint8_t kind = track.kind();
      const bool enabled = local ? (kind <= KIND_SCREEN && view.track_switch(kind) != 0) : track.enabled() != 0;
      if (kind == KIND_AUDIO) {
        has_audio = true;
        out.audio_track = track.track_id();
        out.muted = !enabled;
        raw = raw_level(level ? &*level : nullptr);
      } else if (kind == KIND_VIDEO && enabled) {
        out.camera_track = track.track_id();
      } else if (kind == KIND_SCREEN && enabled) {
        out.screen_track = track.track_id();
      }
    }
  }
  if (!has_audio) {
    out.muted = true;
    raw = 0;
  }
  out.audio_state = has_audio ? 1 : 2;
  out.speaking = !out.muted && raw > SPEAKING_ABOVE;
  out.level = out.muted ? 0 : shown_level(raw);
  out.name = p.display_name();
  out.identity = p.identity_id();
  return out;
}

template <class Visit>
void for_each_entry(std::uint64_t call, ParticipantQuery& participants, TrackQuery& tracks, const CallView& view,
                    Visit&& visit) {
  for (auto [p, owned] : participants) {
    if (p.call_id() != call || (p.roster_flags() & PRESENT) == 0) continue;
    if (!visit(entry_of(call, p, owned ? &*owned : nullptr, tracks, view))) return;
  }
}

}  // namespace

std::uint8_t shown_level(std::uint8_t raw) noexcept {
  const unsigned capped = std::min<unsigned>(raw, 100);
  return static_cast<std::uint8_t>(std::min<unsigned>(25 * ((capped + 12) / 25), 100));
}

void sync_voice_room(
    ecs::Query<const CallSession&, const ServerChannel&> calls, ParticipantQuery participants, TrackQuery tracks,
    ecs::Single<ecs::Mut<VoiceRoom>, const CallView&, const CallSessionState&, ecs::With<AppShell>> shell) {
  auto& [room, view, state] = shell.get();
  const std::uint64_t call = state.call_id();
  const ServerChannel* marker = nullptr;
  for (auto [session, channel] : calls) {
    if (session.call_id() == call) {
      marker = &channel;
      break;
    }
  }
  const VoiceRoom& shown = room.bypass_change_detection();
  if (marker == nullptr) {
    if (!(shown == VoiceRoom{})) *room = VoiceRoom{};
    return;
  }
  const std::uint64_t server = server_of(*marker), channel = channel_of(*marker);
  const bool mic_muted = view.microphone() == 0, camera = view.camera() != 0, share = view.screen_share() != 0;
  bool same = shown.call == call && shown.server == server && shown.channel == channel &&
              shown.microphone_muted == mic_muted && shown.camera_on == camera && shown.screen_share_on == share;
  std::size_t at = 0;
  if (same) {
    for_each_entry(call, participants, tracks, view, [&](const EntryView& e) {
      same = at < shown.participants.size() && e.same_as(shown.participants[at]);
      ++at;
      return same;
    });
  }
  if (same && at == shown.participants.size()) return;
  VoiceRoom next;
  next.call = call;
  next.server = server;
  next.channel = channel;
  next.microphone_muted = mic_muted;
  next.camera_on = camera;
  next.screen_share_on = share;
  for_each_entry(call, participants, tracks, view, [&](const EntryView& e) {
    next.participants.push_back(e.entry());
    return true;
  });
  *room = std::move(next);
}

void publish_channel_tracks(ecs::On<call::session::participant::track::event::PublishTracks> publish,
                            ecs::Single<ecs::Entity, const ServerChannel&> room, Session session,
                            ecs::Single<ecs::Entity, const CallView&, ecs::With<AppShell>> view, client_transport::Outbound outbound) {
  const SessionWords words = SessionWords::of(*session.get());
  const ServerChannel& key = std::get<1>(room.get());
  const CallView& shown = std::get<1>(view.get());
  const auto& p = publish.event();
  for (std::uint8_t kind = KIND_AUDIO; kind <= KIND_SCREEN; ++kind) {
    const std::uint8_t enabled = shown.track_switch(kind) != 0 ? 1 : 0;
    outbound.send([&](std::uint64_t rid) {
      return PublishReply::new_(rid, words.session, words.account, key.bytes, p.call_id, p.participant_id, kind, enabled)
          .shared();
    });
  }
}

void handle_channel_track_published(ecs::On<PublishReply> reply, ecs::Commands commands,
                                    ecs::ResMut<call::session::pending::Deferred> deferred,
                                    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<te::Local>> tracks) {
  const PublishReply& r = reply.event();
  if (r.view().raw_error_code() != 0) {
    log().warn("channel {} publish failed: {}", kind_name(r.track_kind()), r.view().error_code().name());
    return;
  }
  const std::uint64_t id = r.track_id();
  const bool enabled = r.enabled() != 0;
  for (auto [e, track] : tracks) {
    if (track.track_id() != id) continue;
    commands.queue([e = e, enabled](ecs::World& w) {
      call::session::participant::track::local::complete_local_track_publish(w, e, enabled);
    });
    return;
  }
  deferred->push(call::session::pending::ChannelPublishEcho{r.call_id(), r.view().shared()});
}

void handle_voice_mute_toggled(ecs::On<common::event::VoiceMuteToggled>,
                               ecs::Query<const CallSessionTrack&, ecs::With<te::Local>> tracks,
                               ecs::Single<ecs::Entity, const CallView&, ecs::With<AppShell>> view, ecs::Commands commands) {
  for (const CallSessionTrack& t : tracks) {
    if (t.kind() != KIND_AUDIO) continue;
    const bool on = std::get<1>(view.get()).microphone() != 0;
    commands.trigger(common::event::TrackEnabledSetIntent{{}, !on, KIND_AUDIO});
    return;
  }
}

void set_channel_track_state(ecs::On<call::session::participant::track::event::SetTrackState> state,
                             ecs::Single<ecs::Entity, const ServerChannel&> room, Session session,
                             client_transport::Outbound outbound) {
  const SessionWords words = SessionWords::of(*session.get());
  const ServerChannel& key = std::get<1>(room.get());
  const auto& s = state.event();
  outbound.send([&](std::uint64_t rid) {
    return StateRequest::new_(rid, words.session, words.account, key.bytes, s.call_id, s.track_id, s.enabled ? 1 : 0)
        .shared();
  });
}

void add_voice_rooms(ecs::App& app) {
  app.add_observer<&handle_voice_room_toggled>();
  app.add_observer<&handle_voice_room_join_requested>();
  app.add_observer<&handle_voice_room_switch_requested>();
  app.add_observer<&handle_channel_call_created>();
  app.add_observer<&publish_channel_tracks>();
  app.add_observer<&handle_channel_track_published>();
  app.add_observer<&handle_voice_mute_toggled>();
  app.add_observer<&set_channel_track_state>();
  app.add_observer<&handle_voice_room_left>();
  app.add_observer<&handle_channel_call_left>();
  using call::set::CallSet;
  app.add_systems(ecs::Update, ecs::system<&sync_voice_room>().in_set(CallSet::Sync));
  app.add_systems(ecs::Update, ecs::system<&start_pending_voice_room>().in_set(CallSet::Attach));
}

}  // namespace quon_engine::features::dashboard::voice
