#pragma once
// Voice rooms: a server's voice channel joined as a call through the
// engine's one call session, and the room view the user interface reads.
//
// Control (the call session's status moves Idle/Failed → Creating → InCall
// → Leaving → Idle here; the call feature moves it for anonymous calls and
// resets it when the link drops):
// - handle_voice_room_toggled, handle_voice_room_join_requested: the room
//   action. A toggle targets the dashboard's selection, a join request its
//   own (server, channel). Outside a room the target is joined, unless a
//   call transition is pending (a warning, nothing sent); inside one a
//   different target switches rooms and the same or an empty target leaves.
//   An explicit join never leaves and refuses an empty target.
// - handle_voice_room_switch_requested, handle_voice_room_left: the leave,
//   with or without a room to join next. Only InCall sends the leave: it
//   unsubscribes from every participant of the call, ends the call's media,
//   turns camera and screen share off and drops the chosen screen source.
// - handle_channel_call_created: the join reply. It is taken only while the
//   status is Creating and only when it answers the join in flight: the
//   request identifier kept in PendingVoiceRoom must match, so a stale reply
//   cannot take over a session that another create is using. Success
//   enters the call with the microphone off and parks the call's channel
//   entry for the call session to apply.
// - handle_channel_call_left: the leave reply, matched by request and call
//   (a refusal by request alone: it may echo the request); a refusal other
//   than "the service has lost us" keeps the room: InCall again with the
//   refusal's code as the last error (its CallSessionState notice tells the
//   user), and the microphone, camera and share live again as they were.
// - start_pending_voice_room (Attach, while PendingVoiceRoom exists): joins
//   the pending room once the session is free and the previous call entity
//   is gone; a lost connection drops the pending room.
//
// View and tracks:
// - sync_voice_room (Sync, every update): recomputes the view from the call
//   tree and writes VoiceRoom only when it differs; an unchanged room is
//   compared in place, without allocating.
// - publish_channel_tracks, set_channel_track_state: the channel call's
//   publish and state requests (they run only while exactly one call entity
//   carries ServerChannel; the anonymous call's twins serve the others).
// - handle_channel_track_published: completes the local track's publish, or
//   parks the reply until the track exists.
// - handle_voice_mute_toggled: flips the microphone switch through
//   TrackEnabledSetIntent while a local audio track exists.
//
// Thread: main thread. Nothing times out: a join or leave whose reply never
// comes leaves the session in Creating or Leaving until the call session is
// reset.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "client_transport/outbound.hpp"
#include "ecs/fwd.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/call/settings/screen.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/dashboard/voice_room.hpp"
#include "quon_engine/resources/queue.hpp"

namespace quon_engine::features::dashboard::voice {

namespace ev = ::fenk_protocol::entity::events;
using CreateReply = ev::server::channel::call::session::create::ServerChannelCallSessionCreateRequest;
using LeaveReply = ev::server::channel::call::session::leave::ServerChannelCallLeaveRequest;
using PublishReply = ev::server::channel::call::track::publish::ServerChannelCallTrackPublishRequest;
using StateRequest = ev::server::channel::call::track::state::ServerChannelCallTrackStateRequest;
using UnsubscribeRequest = ev::server::channel::call::track::unsubscribe::ServerChannelCallTrackUnsubscribeRequest;
using fenk_protocol::entity::account::session::AccountSessionState;
using fenk_protocol::entity::state::app::dashboard::DashboardView;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;
using call::session::participant::CallSession;
using call::session::participant::CallSessionParticipant;
using call::session::participant::CallSessionState;
using call::session::participant::CallSessionTrack;
using call::session::entity::ServerChannel;
using CallView = ::fenk_protocol::entity::state::view::call::CallView;
using common::shell::AppShell;
namespace te = call::session::participant::track::entity;
using call::session::participant::track::metrics::AudioLevel;

// The room to join as soon as the call session is free. `request_id` is the
// join sent for it (0: not sent yet); the join reply must carry it.
struct PendingVoiceRoom {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  std::uint64_t request_id = 0;
};
// The leave request in flight, with what the leave switched off: a refused
// leave switches the camera and the share (on its picked source) back on.
struct PendingVoiceLeave {
  std::uint64_t request_id = 0;
  std::uint64_t call = 0;
  bool camera = false;
  std::optional<call::settings::screen::sources::state::ChosenScreenSource> share;
};

// Raised by the room action to move from one room to another.
struct VoiceRoomSwitchRequested : ecs::Event {
  std::uint64_t server_id = 0;
  std::uint64_t channel_id = 0;
};

using Session = ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>>;

struct VoiceControl {
  ecs::Single<ecs::Entity, const DashboardView&, ecs::Mut<CallSessionState>, const VoiceRoom&,
              ecs::Opt<const PendingVoiceRoom&>, ecs::With<AppShell>>
      shell;
  Session session;
  client_transport::Outbound outbound;
  ecs::Commands commands;
  ECS_PARAM_BUNDLE(shell, session, outbound, commands)
};

struct VoiceLeave {
  ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::Mut<CallView>, ecs::Opt<const PendingVoiceRoom&>,
              ecs::Opt<const call::settings::screen::sources::state::ChosenScreenSource&>, ecs::With<AppShell>>
      shell;
  ecs::Query<const CallSession&, const ServerChannel&> room;
  ecs::Query<const CallSessionParticipant&> participants;
  Session session;
  ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue;
  client_transport::Outbound outbound;
  ecs::Commands commands;
  ECS_PARAM_BUNDLE(shell, room, participants, session, queue, outbound, commands)
};

// The (server, channel) a ServerChannel marker holds.
std::uint64_t server_of(const ServerChannel& room) noexcept;
std::uint64_t channel_of(const ServerChannel& room) noexcept;
ServerChannel room_key(std::uint64_t server, std::uint64_t channel) noexcept;

// The level the view shows for a raw level 0..255: 0, 25, 50, 75 or 100.
std::uint8_t shown_level(std::uint8_t raw) noexcept;

void handle_voice_room_toggled(ecs::On<common::event::VoiceRoomToggled>, VoiceControl control);
void handle_voice_room_join_requested(ecs::On<common::event::VoiceRoomJoinRequested> join, VoiceControl control);
void handle_voice_room_switch_requested(ecs::On<VoiceRoomSwitchRequested> next, VoiceLeave leave);
void handle_voice_room_left(ecs::On<common::event::VoiceRoomLeft>, VoiceLeave leave);
void handle_channel_call_created(
    ecs::On<CreateReply> reply,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::Mut<CallView>, ecs::Opt<const PendingVoiceRoom&>,
                ecs::With<AppShell>>
        shell,
    ecs::ResMut<call::session::pending::Deferred> deferred,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue, ecs::Commands commands);
void handle_channel_call_left(
    ecs::On<LeaveReply> reply,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::Mut<VoiceRoom>, const CallView&,
                ecs::Opt<const PendingVoiceLeave&>, ecs::With<AppShell>>
        shell,
    ecs::Query<ecs::Entity, const CallSession&, ecs::With<ServerChannel>> calls,
    ecs::ResMut<call::session::pending::Deferred> deferred,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue, ecs::Commands commands);
void start_pending_voice_room(
    ecs::Single<ecs::Entity, const ConnectionState&, ecs::Mut<CallSessionState>, const PendingVoiceRoom&,
                ecs::With<AppShell>>
        shell,
    ecs::Query<ecs::Entity, ecs::With<CallSession>> calls, Session session, client_transport::Outbound outbound,
    ecs::Commands commands);

// The view system's own memory between updates (capacity kept, so an
// unchanged room allocates nothing): the participant of each shown entry,
// the same sorted by identifier, what each entry's tracks give, and the
// owner and entry of each of the call's tracks in query order.
struct TrackSums {
  std::optional<std::uint64_t> audio, camera, screen;
  bool audio_enabled = false;
  std::uint8_t raw = 0;  // the audio track's level, 0..255
};
struct SyncScratch {
  std::vector<std::uint64_t> ids;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_id;
  std::vector<TrackSums> sums;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> track_owners;
};
using ParticipantQuery = ecs::Query<const CallSessionParticipant&>;
using TrackQuery = ecs::Query<const CallSessionTrack&, ecs::Has<te::Local>, ecs::Opt<const AudioLevel&>>;
void sync_voice_room(
    ecs::Query<const CallSession&, const ServerChannel&> calls, ParticipantQuery participants, TrackQuery tracks,
    ecs::Single<ecs::Mut<VoiceRoom>, const CallView&, const CallSessionState&, ecs::With<AppShell>> shell,
    ecs::Local<SyncScratch> scratch);
void publish_channel_tracks(ecs::On<call::session::participant::track::event::PublishTracks> publish,
                            ecs::Single<ecs::Entity, const ServerChannel&> room, Session session,
                            ecs::Single<ecs::Entity, const CallView&, ecs::With<AppShell>> view, client_transport::Outbound outbound);
void handle_channel_track_published(ecs::On<PublishReply> reply, ecs::Commands commands,
                                    ecs::ResMut<call::session::pending::Deferred> deferred,
                                    ecs::Query<ecs::Entity, const CallSessionTrack&, ecs::With<te::Local>> tracks);
void handle_voice_mute_toggled(ecs::On<common::event::VoiceMuteToggled>,
                               ecs::Query<const CallSessionTrack&, ecs::With<te::Local>> tracks,
                               ecs::Single<ecs::Entity, const CallView&, ecs::With<AppShell>> view, ecs::Commands commands);
void set_channel_track_state(ecs::On<call::session::participant::track::event::SetTrackState> state,
                             ecs::Single<ecs::Entity, const ServerChannel&> room, Session session,
                             client_transport::Outbound outbound);

// Registers the observers (in the dashboard's order) and the two systems.
void add_voice_rooms(ecs::App& app);

}  // namespace quon_engine::features::dashboard::voice
