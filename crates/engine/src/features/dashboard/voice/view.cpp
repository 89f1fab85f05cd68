// The voice room view and the channel call's local track requests.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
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

// The table is indexed by the kind byte, so any value from 4 up is caught before the access.
std::string_view kind_name(std::uint8_t kind) {
  static constexpr std::string_view NAMES[] = {"Audio", "Video", "ScreenShare", "Data"};
  return kind < 4 ? NAMES[kind] : "Unknown";
}

// The level rounded to the nearest integer (halves up) and clamped to 0..255.
std::uint8_t raw_level(const AudioLevel* level) {
  // A track without a level component counts as silent.
  if (level == nullptr) return 0;
  const float v = level->current();
  // Written as a negated comparison so that NaN also gives 0. Together with the upper bound below
  // it keeps the cast within range, as converting a float that does not fit is undefined.
  // Examples: 5.4 gives 5, 5.5 gives 6, 300 gives 255.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

// Whether the shown name is the participant's: the stored bytes compared
// first, so that a valid name is not decoded again every update.
bool same_name(const CallSessionParticipant& p, const std::string& shown) {
  const auto image = p.display_name_image();  // 48 bytes of text, then the u64 length
  const auto stored = ::fenk_protocol::entity::primitives::string::DisplayName::as_bytes_at(image.data());
  if (stored.size() == shown.size() && std::equal(shown.begin(), shown.end(), stored.begin())) return true;
  // Reached when the stored bytes differ from the shown text. The decoded name may still equal it,
  // so only this comparison can say that the name has changed.
  return p.display_name() == shown;
}

// The entry's fields that come from its tracks.
struct TrackFields {
  std::optional<std::uint64_t> audio, camera, screen;
  bool speaking = false, muted = true;
  std::uint8_t audio_state = 2, level = 0;

  explicit TrackFields(const TrackSums& t)
      : audio(t.audio), camera(t.camera), screen(t.screen), muted(!t.audio || !t.audio_enabled),
        audio_state(t.audio ? 1 : 2) {
    // Speaking is judged on the raw level, not on the stepped one. A raw level of 6 counts as
    // speaking while its shown level is still 0; the first step, 25, starts at raw 13. A muted
    // participant has neither.
    speaking = !muted && t.raw > SPEAKING_ABOVE;
    level = muted ? 0 : shown_level(t.raw);
  }
  // Covers just the fields derived from tracks. Name and identity are compared in sync_voice_room,
  // so a new field of VoiceParticipant needs a comparison in one of the two places, or its changes
  // will not be published.
  bool same_as(const VoiceParticipant& p) const noexcept {
    return audio == p.audio_track && camera == p.camera_track && screen == p.screen_track && speaking == p.speaking &&
           muted == p.muted && audio_state == p.audio_state && level == p.level;
  }
};

// Used by each pass over the participants. They must agree on this test, because a participant's
// index is its place among the counted ones.
bool counted(const CallSessionParticipant& p, std::uint64_t call) {
  return p.call_id() == call && (p.roster_flags() & PRESENT) != 0;
}

// Pass over the tracks of `call`: each adds to the sums of its owner's entry
// (the last track of a kind met wins; camera and screen only while enabled).
void gather_tracks(std::uint64_t call, TrackQuery& tracks, const CallView& view, SyncScratch& scratch) {
  constexpr std::uint32_t NONE = ~0u;
  std::size_t k = 0;  // the track's place among the call's tracks, in query order
  for (auto [track, local, level] : tracks) {
    // Tracks of other calls do not advance k, so they cannot shift the remembered places.
    if (track.call_id() != call) continue;
    const std::uint64_t owner = track.owner_id();
    std::uint32_t index = NONE;
    // The same owner at the same place as last time: its entry is known.
    if (k < scratch.track_owners.size() && scratch.track_owners[k].first == owner) {
      index = scratch.track_owners[k].second;
    } else {
      // Binary search, which relies on by_id being sorted by participant identifier. An owner
      // without an entry keeps NONE, and that result is remembered too.
      const auto at = std::lower_bound(scratch.by_id.begin(), scratch.by_id.end(), owner,
                                       [](const auto& entry, std::uint64_t id) { return entry.first < id; });
      if (at != scratch.by_id.end() && at->first == owner) index = at->second;
      // k is never beyond the end of the list, since every earlier place was either present or
      // appended. Appending therefore puts the owner exactly at place k.
      if (k < scratch.track_owners.size()) {
        scratch.track_owners[k] = {owner, index};
      } else {
        scratch.track_owners.emplace_back(owner, index);
      }
    }
    // Advanced before the NONE check, so that tracks without an entry also occupy their place.
    ++k;
    if (index == NONE) continue;
    TrackSums& sums = scratch.sums[index];
    const std::uint8_t kind = track.kind();
    const auto media = fenk_protocol::entity::media_kind_of(kind);
    // For a local track the user's switch in the view decides, not the track's own flag. A local
    // kind that has no such switch counts as disabled.
    const bool enabled = local ? (media && fenk_protocol::entity::has_view_switch(*media) && view.track_switch(*media) != 0)
                               : track.enabled() != 0;
    // An audio track is recorded even when disabled: the entry then has a track but is muted.
    // Disabled video and screen tracks are left out altogether.
    if (kind == KIND_AUDIO) {
      sums.audio = track.track_id();
      sums.audio_enabled = enabled;
      sums.raw = raw_level(level ? &*level : nullptr);
    } else if (kind == KIND_VIDEO && enabled) {
      sums.camera = track.track_id();
    } else if (kind == KIND_SCREEN && enabled) {
      sums.screen = track.track_id();
    }
  }
}

}  // namespace

// Rounds a level to the nearest step of 25, from 0 to 100. For example, 12 gives 24 / 25 = 0, 13
// gives 25, 37 still gives 25, 38 gives 50 and 255 is capped to 100. Since the view compares the
// stepped value, small movements within a step do not rewrite the room.
std::uint8_t shown_level(std::uint8_t raw) noexcept {
  const unsigned capped = std::min<unsigned>(raw, 100);
  return static_cast<std::uint8_t>(std::min<unsigned>(25 * ((capped + 12) / 25), 100));
}

// Brings VoiceRoom in line with the session, the call's participants and their tracks. It first
// compares everything with what is shown and builds a new value only on a difference, so an idle
// room is not marked as changed on every update. The scratch lists persist between runs.
void sync_voice_room(
    ecs::Query<const CallSession&, const ServerChannel&> calls, ParticipantQuery participants, TrackQuery tracks,
    ecs::Single<ecs::Mut<VoiceRoom>, const CallView&, const CallSessionState&, ecs::With<AppShell>> shell,
    ecs::Local<SyncScratch> local) {
  auto& [room, view, state] = shell.get();
  SyncScratch& scratch = *local;
  const std::uint64_t call = state.call_id();
  const ServerChannel* marker = nullptr;
  for (auto [session, channel] : calls) {
    if (session.call_id() == call) {
      marker = &channel;
      break;
    }
  }
  // Read without change detection; plain mutable access could mark the room as changed just for
  // being compared.
  const VoiceRoom& shown = room.bypass_change_detection();
  // No call entity carries a room for this session, so the view is emptied, but only if it is not
  // empty already. room_action takes the empty view as not being in a room.
  if (marker == nullptr) {
    if (!(shown == VoiceRoom{})) *room = VoiceRoom{};
    return;
  }
  const std::uint64_t server = server_of(*marker), channel = channel_of(*marker);
  const bool mic_muted = view.microphone() == 0, camera = view.camera() != 0, share = view.screen_share() != 0;
  bool same = shown.call == call && shown.server == server && shown.channel == channel &&
              shown.microphone_muted == mic_muted && shown.camera_on == camera && shown.screen_share_on == share;
  // The counted participants, in query order: the same ones as last time
  // keep the index of their identifiers.
  std::size_t n = 0;
  bool same_ids = true;
  for (const CallSessionParticipant& p : participants) {
    if (!counted(p, call)) continue;
    // The size is checked before the index. Participants are compared by position, so a changed
    // order counts as a difference too.
    same_ids = same_ids && n < scratch.ids.size() && scratch.ids[n] == p.participant_id();
    same = same && n < shown.participants.size() && shown.participants[n].identity == p.identity_id() &&
           same_name(p, shown.participants[n].name);
    ++n;
  }
  // The count is needed besides same_ids: if {4, 9} shrinks to {4}, every identifier met still
  // matches and only 1 != 2 reveals the departure.
  if (!same_ids || n != scratch.ids.size()) {
    scratch.ids.clear();
    for (const CallSessionParticipant& p : participants) {
      if (counted(p, call)) scratch.ids.push_back(p.participant_id());
    }
    // Pairs each identifier with its place in query order, then sorts by identifier for the search
    // in gather_tracks. The places themselves stay in query order.
    scratch.by_id.clear();
    for (std::uint32_t i = 0; i < scratch.ids.size(); ++i) scratch.by_id.emplace_back(scratch.ids[i], i);
    std::sort(scratch.by_id.begin(), scratch.by_id.end());
    // The remembered owners hold indexes into the old list and would credit tracks to the wrong
    // participant.
    scratch.track_owners.clear();
  }
  // One fresh entry per counted participant, so nothing carries over from the last run. It has to
  // come before gather_tracks, which writes through indexes below n.
  scratch.sums.assign(n, TrackSums{});
  gather_tracks(call, tracks, view, scratch);
  // Catches a shown list that is longer than the new one, and keeps the loop below within its
  // bounds.
  same = same && n == shown.participants.size();
  for (std::size_t i = 0; same && i < n; ++i) same = TrackFields(scratch.sums[i]).same_as(shown.participants[i]);
  if (same) return;
  VoiceRoom next;
  next.call = call;
  next.server = server;
  next.channel = channel;
  next.microphone_muted = mic_muted;
  next.camera_on = camera;
  next.screen_share_on = share;
  next.participants.reserve(n);
  std::size_t i = 0;
  // Same query and same filter as in the counting pass, so i++ pairs each participant with its own
  // sums.
  for (const CallSessionParticipant& p : participants) {
    if (!counted(p, call)) continue;
    const TrackFields t(scratch.sums[i++]);
    next.participants.push_back(VoiceParticipant{t.audio, t.camera, t.screen, std::string(p.display_name()),
                                                 p.identity_id(), t.speaking, t.muted, t.audio_state, t.level});
  }
  *room = std::move(next);
}

// Announces the local tracks of a channel call, one request for each media kind that has a switch.
// Kinds that are switched off are announced as well, with enabled set to 0.
void publish_channel_tracks(ecs::On<call::session::participant::track::event::PublishTracks> publish,
                            ecs::Single<ecs::Entity, const ServerChannel&> room, Session session,
                            ecs::Single<ecs::Entity, const CallView&, ecs::With<AppShell>> view, client_transport::Outbound outbound) {
  const SessionWords words = SessionWords::of(*session.get());
  const ServerChannel& key = std::get<1>(room.get());
  const CallView& shown = std::get<1>(view.get());
  const auto& p = publish.event();
  for (const fenk_protocol::entity::MediaKind kind : fenk_protocol::entity::SWITCHED_MEDIA_KINDS) {
    const std::uint8_t enabled = shown.track_switch(kind) != 0 ? 1 : 0;
    outbound.send([&](std::uint64_t rid) {
      return PublishReply::new_(rid, words.session, words.account, key.bytes, p.call_id, p.participant_id,
                                fenk_protocol::entity::wire_byte(kind), enabled)
          .shared();
    });
  }
}

// Finishes a publish once the server has named the track. If the local track with that identifier
// exists, it is completed with the enabled flag from the reply. Otherwise the reply is handed to
// Deferred.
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
    // Completion needs the whole World, which an observer does not hold, so it is queued as a
    // command. The entity and the flag are captured by value because the closure runs after this
    // function has returned.
    commands.queue([e = e, enabled](ecs::World& w) {
      call::session::participant::track::local::complete_local_track_publish(w, e, enabled);
    });
    return;
  }
  deferred->push(call::session::pending::ChannelPublishEcho{r.call_id(), r.view().shared()});
}

// Turns the toggle into an intent with the opposite of the current microphone switch; the switch
// itself is not written here. Without a local audio track nothing happens, and the loop ends at
// the first one found.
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

// Passes a track's new state to the server for the room of the channel call. No local state is
// changed here.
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

// Registers the handlers for joining, leaving and tracks. The switch and leave events triggered by
// room_action reach their handlers only through these observers.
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
  app.add_systems(ecs::Update, ecs::system<&sync_voice_room>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(CallSet::Sync));
  // The condition keeps the system from running unless a room is pending; the system itself checks
  // whether the join can be sent yet.
  app.add_systems(ecs::Update, ecs::system<&start_pending_voice_room>()
                                   .run_if<&ecs::any_with_component<PendingVoiceRoom>>()
                                   .in_set(CallSet::Attach));
}

}  // namespace quon_engine::features::dashboard::voice
