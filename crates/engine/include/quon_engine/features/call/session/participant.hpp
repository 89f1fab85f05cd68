#pragma once
// The observers that build the call entity tree from the service's pushes:
// the call (spawn_call_tree), its participants (created, left) and their
// tracks (created). Pushes whose parent entity does not exist yet are parked
// in the deferred list. Also the participants' capabilities and the video
// codec ceiling that follows from them.
//
// Thread: main thread (observers and one system of CallSet::Attach).

#include <atomic>
#include <cstdint>
#include <memory>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/pending.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_engine::features::call::session::participant {

namespace rec = ::fenk_protocol::entity::call::session;
using rec::metadata::CallSession;
using rec::participant::CallSessionParticipant;
using rec::track::CallSessionTrack;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using common::shell::AppShell;

// The service says a participant left: the call, then the participant.
struct ParticipantLeft {
  std::uint64_t call_id = 0;
  std::uint64_t participant_id = 0;
};

// Roster flag (byte 62 of CallSessionParticipant): listed as present.
inline constexpr std::uint8_t PRESENT_FLAG = 0x10;

}  // namespace quon_engine::features::call::session::participant

namespace quon_engine::features::call::session::created {

// A pushed CallSession: spawns the call entity under the (first, or a new)
// account entity; a call already held ignores the push.
void spawn_call_tree(ecs::On<participant::CallSession> pushed, ecs::Commands commands,
                     ecs::Query<ecs::Entity, ecs::With<common::account::Account>> accounts,
                     ecs::Query<const participant::CallSession&> calls);

}  // namespace quon_engine::features::call::session::created

namespace quon_engine::features::call::session::participant::created {

void handle_participant_created(ecs::On<CallSessionParticipant> pushed, ecs::Commands commands,
                                ecs::ResMut<pending::Deferred> deferred,
                                ecs::Single<ecs::Entity, const CallSessionState&, ecs::With<AppShell>> state,
                                ecs::Query<ecs::Entity, const CallSession&> calls,
                                ecs::Query<ecs::Entity, const CallSessionParticipant&> participants);

}  // namespace quon_engine::features::call::session::participant::created

namespace quon_engine::features::call::session::participant::left {

void handle_participant_left(ecs::On<ParticipantLeft> left, ecs::Commands commands,
                             ecs::Query<ecs::Entity, const CallSessionParticipant&> participants);

}  // namespace quon_engine::features::call::session::participant::left

namespace quon_engine::features::call::session::participant::track {

// A pushed CallSessionTrack: updates the track held under that identifier,
// or spawns it under its participant (byte 39) with the participant's Local
// or Remote marker; parked while the call (byte 14) or the participant is
// missing.
void handle_track_created(ecs::On<CallSessionTrack> pushed, ecs::Commands commands,
                          ecs::ResMut<pending::Deferred> deferred, ecs::ResMut<entity::ShareEpochCounter> epochs,
                          ecs::Query<const CallSession&> calls,
                          ecs::Query<ecs::Entity, const CallSessionParticipant&, ecs::Has<entity::Local>> participants,
                          ecs::Query<ecs::Entity, const CallSessionTrack&> tracks);
// A remote track takes the new state (a remote screen share that turns on
// takes a new ShareEpoch); a local one is left alone; an unknown one waits.
void handle_track_state_changed(ecs::On<event::TrackStateChanged> changed, ecs::Commands commands,
                                ecs::ResMut<pending::Deferred> deferred, ecs::ResMut<entity::ShareEpochCounter> epochs,
                                ecs::Query<ecs::Entity, ecs::Mut<CallSessionTrack>, ecs::Has<entity::Local>> tracks);
// Despawns the remote track with that identifier.
void handle_track_unpublished(ecs::On<event::TrackUnpublished> gone, ecs::Commands commands,
                              ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Remote>> tracks);
// A remote participant receives one of our local tracks: one subscriber
// entity per participant under that track.
void add_track_subscriber(ecs::On<event::TrackSubscribed> subscribed, ecs::Commands commands,
                          ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Local>> tracks,
                          ecs::Query<const entity::Subscriber&, const entity::SubscriberOf&> subscribers);
void remove_track_subscriber(ecs::On<event::TrackUnsubscribed> unsubscribed, ecs::Commands commands,
                             ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<entity::Local>> tracks,
                             ecs::Query<ecs::Entity, const entity::Subscriber&, const entity::SubscriberOf&> subscribers);

}  // namespace quon_engine::features::call::session::participant::track

namespace quon_engine::features::call::util::capability {

// Bit 0: always set by this client. Bit 1: this build can decode HEVC.
inline constexpr std::uint64_t CAPABILITY_BASE = 1;
inline constexpr std::uint64_t CAPABILITY_HEVC_DECODE = 2;

// Whether an HEVC decoder can be opened in this build (asked once).
bool hevc_decode_supported();
// The set this client advertises in its create and join requests; logs
// "advertising capabilities {} (hevc_decode_supported={})" each time.
std::uint64_t advertised_capabilities();

}  // namespace quon_engine::features::call::util::capability

namespace quon_engine::features::call::session::participant::capability {

// Whether local video may use HEVC: false while some participant of the
// current call cannot decode it. Shared with the video pipelines, which read
// it once per frame; the resource is never replaced.
struct VideoCodecCeiling {
  std::shared_ptr<std::atomic<bool>> hevc_allowed = std::make_shared<std::atomic<bool>>(true);
};

void recompute_video_codec_ceiling(ecs::Single<ecs::Entity, const CallSessionState&, ecs::With<AppShell>> state,
                                   ecs::Query<const CallSessionParticipant&> participants,
                                   ecs::Res<VideoCodecCeiling> ceiling);

}  // namespace quon_engine::features::call::session::participant::capability
