// Joining, switching and leaving voice rooms on the engine's call session.

#include <optional>
#include <utility>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_engine/features/call/settings/screen.hpp"
#include "quon_engine/features/dashboard/voice.hpp"

namespace quon_engine::features::dashboard::voice {

QUON_LOG_TARGET("quon_engine::features::dashboard::voice")

namespace {

using client_transport::catalogue::SessionWords;
using fenk_protocol::ServiceErrorCode;
using Status = ::fenk_protocol::entity::state::app::call::CallStatus;
using RoomKey = ::fenk_protocol::entity::events::server::channel::call::RoomKey;
using ChosenScreenSource = call::settings::screen::sources::state::ChosenScreenSource;

// FAILED is the one status here that counts as settled: 4 & 3 is 0, so a failed session may start
// a new join, while 1, 3 and 5 keep a low bit and block it.
constexpr std::uint8_t CREATING = 1, IN_CALL = 3, FAILED = 4, LEAVING = 5;
constexpr std::uint8_t CONNECTED = 2;
constexpr std::uint8_t KIND_AUDIO = 0, KIND_VIDEO = 1, KIND_SCREEN = 2;

// Creating, Joining, InCall and Leaving have one of the two low bits set.
bool transition_pending(std::uint8_t status) noexcept { return (status & 0x03) != 0; }

// The status byte is cast to the enum for its name alone; the text goes into log lines and is not
// compared.
std::string_view phase(std::uint8_t status) {
  return ::fenk_protocol::entity::state::app::call::name(static_cast<Status>(status));
}

// A room is the pair of both identifiers, and one zero half makes it empty: {7, 0} is no room,
// just as {0, 0} is none. Equality compares both halves.
struct Room {
  std::uint64_t server = 0, channel = 0;
  bool empty() const noexcept { return server == 0 || channel == 0; }
  friend bool operator==(const Room&, const Room&) = default;
};

// Sends the join for `room` and moves the session to Creating; returns the
// request identifier, which the pending room keeps.
std::uint64_t send_join(client_transport::Outbound& outbound, ecs::Mut<CallSessionState>& state, SessionWords words,
                        Room room) {
  // The identifier comes from the transport, which passes it to the builder and returns it. The
  // caller has to store it in PendingVoiceRoom, because handle_channel_call_created accepts a
  // reply only if it carries that same number.
  const std::uint64_t id = outbound.send([&](std::uint64_t rid) {
    return CreateReply::new_(rid, words.session, words.account, room.server, room.channel).shared();
  });
  log().info("voice room join sent request_id={} server_id={} channel_id={}", id, room.server, room.channel);
  state->set_identity_id(words.account);
  state->set_status_code(CREATING);
  return id;
}

// Drops the pending room unless its join is already in flight: that join
// goes on, and its reply is matched through the entry.
void drop_pending_room(ecs::Commands& commands, ecs::Entity shell, const PendingVoiceRoom* pending) {
  // A request_id of 0 marks a room that waits for the current call to end and has no join sent
  // yet. Such an entry can be forgotten freely. Removing an entry with a real identifier would
  // leave its reply unmatched and the session in Creating.
  if (pending != nullptr && pending->request_id != 0) return;
  commands.entity(shell).remove<PendingVoiceRoom>();
}

// Common path of the toggle and the explicit join. Whether the user is in a room is read from the
// VoiceRoom view, not from the session status, so the two can differ for a moment, for instance
// after the join reply and before sync_voice_room has filled the view. The function either sends a
// join itself or triggers the switch or leave event, whose handler does the rest.
void room_action(VoiceControl& control, bool explicit_join, Room target) {
  auto& [shell, view, state, room, pending] = control.shell.get();
  const std::uint8_t status = state.bypass_change_detection().status_code();
  const bool in_room = room.in_room();
  const Room current{room.server, room.channel};
  if (in_room) {
    log().info("voice room action phase={} scope=Some(({}, {})) server_id={} channel_id={} explicit_join={}",
               phase(status), current.server, current.channel, target.server, target.channel, explicit_join);
  } else {
    log().info("voice room action phase={} scope=None server_id={} channel_id={} explicit_join={}", phase(status),
               target.server, target.channel, explicit_join);
  }
  // Only an explicit join is refused for an empty target. A toggle with nothing selected goes on,
  // since while in a room it still means leaving it.
  if (explicit_join && target.empty()) {
    log().warn("Ignoring voice join with an empty room target");
    return;
  }
  // Joining the room one is already in does nothing. The same target from a toggle passes this
  // line and leaves the room.
  if (explicit_join && in_room && current == target) return;
  // InCall also has a low bit set, so the test needs !in_room: without it a user in a room could
  // neither switch nor leave. With no room shown, an InCall session is refused here too, until the
  // view has caught up.
  if (!in_room && transition_pending(status)) {
    log().warn("Voice room action ignored while a call transition is pending phase={}", phase(status));
    return;
  }
  // The entry is read through this pointer before any command touches it; a room still waiting for
  // its turn is replaced by the new action.
  const PendingVoiceRoom* held = pending ? &*pending : nullptr;
  drop_pending_room(control.commands, shell, held);
  if (!in_room) {
    if (target.empty()) return;
    const SessionWords words = SessionWords::of(*control.session.get());
    state.set_changed();
    // The join goes out first because its identifier is part of the entry inserted next. With that
    // number set, drop_pending_room will keep the entry until the reply arrives.
    const std::uint64_t id = send_join(control.outbound, state, words, target);
    control.commands.entity(shell).insert(PendingVoiceRoom{target.server, target.channel, id});
    return;
  }
  // In room (7, 20), a toggle or join aimed at (7, 21) switches, while a toggle on (7, 20) or on
  // an empty selection leaves.
  if (!target.empty() && target != current) {
    control.commands.trigger(VoiceRoomSwitchRequested{{}, target.server, target.channel});
  } else {
    control.commands.trigger(common::event::VoiceRoomLeft{});
  }
}

// Ends the current call, with `next` as the room to join afterwards, or none. For a switch from
// (7, 20) to (7, 21) it stores {7, 21, 0}, sends the leave and sets Leaving. The accepted reply
// resets the session, start_pending_voice_room then sends the join and stores its identifier, and
// handle_channel_call_created completes it.
void leave(VoiceLeave& leave, std::optional<Room> next) {
  auto& [shell, state, view, pending, chosen] = leave.shell.get();
  const PendingVoiceRoom* held = pending ? &*pending : nullptr;
  const std::uint8_t status = state.bypass_change_detection().status_code();
  const SessionWords words = SessionWords::of(*leave.session.get());
  // Without a call there is nothing to leave. A plain leave, or a switch during a transition, just
  // forgets a waiting room; from a settled status the next room is joined at once.
  if (status != IN_CALL) {
    if (!next || transition_pending(status)) {
      drop_pending_room(leave.commands, shell, held);
      return;
    }
    const std::uint64_t id = send_join(leave.outbound, state, words, *next);
    leave.commands.entity(shell).insert(PendingVoiceRoom{next->server, next->channel, id});
    return;
  }
  // The 0 says that no join has been sent. It cannot be sent here, because the session still
  // belongs to the old call until the leave is answered.
  if (next) {
    leave.commands.entity(shell).insert(PendingVoiceRoom{next->server, next->channel, 0});
  } else {
    leave.commands.entity(shell).remove<PendingVoiceRoom>();
  }
  const std::uint64_t call = state.bypass_change_detection().call_id();
  const std::uint64_t second = state.bypass_change_detection().local_participant_id();
  // The session state holds no room, so the room is looked up on the call entity that has the same
  // call identifier. If none matches, both identifiers are 0.
  const ServerChannel* room = nullptr;
  for (auto [session, marker] : leave.room) {
    if (session.call_id() == call) {
      room = &marker;
      break;
    }
  }
  const std::uint64_t server = room ? server_of(*room) : 0, channel = room ? channel_of(*room) : 0;
  // Request and reply share one record type, which is why a LeaveReply is built here for sending.
  const std::uint64_t id = leave.outbound.send(
      [&](std::uint64_t rid) { return LeaveReply::new_(rid, words.session, words.account, channel, second).shared(); });
  const CallView& shown = view.bypass_change_detection();
  // Both switches are read before they are cleared below. They travel in PendingVoiceLeave so that
  // a refused leave can switch the same media on again.
  const bool camera = shown.camera() != 0, share = shown.screen_share() != 0;
  PendingVoiceLeave sent{id, call, camera, std::nullopt};
  // The chosen source is copied because the component is removed at the end of this function; the
  // copy is what a refusal puts back.
  if (share && chosen) sent.share = *chosen;
  leave.commands.entity(shell).insert(std::move(sent));
  state->set_status_code(LEAVING);
  // Each participant row of this call gets its own unsubscribe; rows of other calls are skipped.
  for (const CallSessionParticipant& p : leave.participants) {
    if (p.call_id() != call) continue;
    const std::uint64_t participant = p.participant_id();
    leave.outbound.send([&](std::uint64_t rid) {
      return UnsubscribeRequest::new_(rid, words.session, words.account, server, channel, call, participant).shared();
    });
  }
  // Media stops now, without waiting for the server. The microphone switch is left as it is, and
  // handle_channel_call_left reads it to decide whether audio has to be restarted after a refusal.
  leave.commands.trigger(call::session::lifecycle::EndCallMedia{call});
  if (camera) view->set_camera(0);
  if (share) view->set_screen_share(0);
  // One notification covers both switches, and none is sent if neither was on.
  if ((camera || share) && leave.queue) (*leave.queue)->push_state_updated(CallView::TAG);
  leave.commands.entity(shell).remove<ChosenScreenSource>();
}

}  // namespace

std::uint64_t server_of(const ServerChannel& room) noexcept { return RoomKey::read(room.bytes).server_id; }
std::uint64_t channel_of(const ServerChannel& room) noexcept { return RoomKey::read(room.bytes).channel_id; }
// Inverse of server_of and channel_of: the pair is packed into the bytes that those two read back.
ServerChannel room_key(std::uint64_t server, std::uint64_t channel) noexcept {
  return ServerChannel{RoomKey{server, channel}.packed()};
}

// The toggle acts on the room selected in the dashboard, which need not be the room the user is
// in.
void handle_voice_room_toggled(ecs::On<common::event::VoiceRoomToggled>, VoiceControl control) {
  const DashboardView& view = std::get<1>(control.shell.get());
  room_action(control, false, Room{view.selected_server_id(), view.selected_channel_id()});
}

void handle_voice_room_join_requested(ecs::On<common::event::VoiceRoomJoinRequested> join, VoiceControl control) {
  room_action(control, true, Room{join->server_id, join->channel_id});
}

// The parameter is also called `leave` and hides the function, hence the qualified call.
void handle_voice_room_switch_requested(ecs::On<VoiceRoomSwitchRequested> next, VoiceLeave leave) {
  voice::leave(leave, Room{next->server_id, next->channel_id});
}

void handle_voice_room_left(ecs::On<common::event::VoiceRoomLeft>, VoiceLeave leave) {
  voice::leave(leave, std::nullopt);
}

// Completes or fails the join that send_join started. A reply changes the session only if the
// session is in Creating and the pending entry carries the reply's request identifier; otherwise
// it is logged and dropped.
void handle_channel_call_created(
    ecs::On<CreateReply> reply,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::Mut<CallView>, ecs::Opt<const PendingVoiceRoom&>,
                ecs::With<AppShell>>
        shell,
    ecs::ResMut<call::session::pending::Deferred> deferred,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue, ecs::Commands commands) {
  auto& [entity, state, view, pending] = shell.get();
  const CreateReply& r = reply.event();
  const std::uint8_t status = state.bypass_change_detection().status_code();
  const std::uint16_t code = r.view().raw_error_code();
  log().info("voice room join response phase={} server_id={} channel_id={} error={}", phase(status), r.server_id(),
             r.channel_id(), r.view().error_code().name());
  if (status != CREATING) return;
  // Only the answer to the join in flight: a session in Creating may belong
  // to an anonymous create, or to a later join than this reply's.
  if (!pending || pending->request_id == 0 || pending->request_id != r.view().request_id()) {
    log().debug("voice join reply {} answers no join in flight; ignored", r.view().request_id());
    return;
  }
  // The entry goes on success and on failure alike, since the join is answered either way. Kept
  // after a failure, it would let start_pending_voice_room send the join again.
  commands.entity(entity).remove<PendingVoiceRoom>();
  // A code that this build does not know is stored as 0, so Failed can appear without an error
  // code.
  if (code != 0) {
    state->set_status_code(FAILED);
    state->set_error_code(ServiceErrorCode::is_known(code) ? code : 0);
    return;
  }
  const std::uint64_t call = r.call_id(), second = r.participant_id();
  state->set_call_id(call);
  state->set_local_participant_id(second);
  state->set_status_code(IN_CALL);
  // A room is entered muted: a microphone left on is switched off, and the view is reported as
  // changed only in that case.
  if (view.bypass_change_detection().microphone() != 0) {
    view->set_microphone(0);
    if (queue) (*queue)->push_state_updated(CallView::TAG);
  }
  // The removal has to precede the push, because both concern the same call identifier.
  deferred->remove_call(call);
  deferred->push(call::session::pending::ChannelCallEstablished{call, second, room_key(r.server_id(), r.channel_id()).bytes});
  commands.trigger(common::event::CallDevicesUpdateIntent{});
}

// Settles a leave in one of three ways: a reply that is not ours changes nothing, a real refusal
// restores the room, and an accepted leave, or one for a call the server no longer has, clears the
// session. A waiting PendingVoiceRoom survives the last way, which is how a switch goes on to its
// join.
void handle_channel_call_left(
    ecs::On<LeaveReply> reply,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::Mut<VoiceRoom>, const CallView&,
                ecs::Opt<const PendingVoiceLeave&>, ecs::With<AppShell>>
        shell,
    ecs::Query<ecs::Entity, const CallSession&, ecs::With<ServerChannel>> calls,
    ecs::ResMut<call::session::pending::Deferred> deferred,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue, ecs::Commands commands) {
  auto& [entity, state, room, view, pending] = shell.get();
  const LeaveReply& r = reply.event();
  const CallSessionState& held = state.bypass_change_detection();
  const std::uint64_t x = r.call_id();
  const std::uint16_t code = r.view().raw_error_code();
  // A refusal may come back as the request itself, whose byte 33 is the
  // channel: the request identifier alone names it. An accepted leave must
  // name the call too.
  const bool ours = held.status_code() == LEAVING && pending && pending->call == held.call_id() &&
                    r.view().request_id() == pending->request_id && (code != 0 || x == pending->call);
  if (!ours) {
    log().warn("ignoring channel leave echo for SnowflakeId({}); current call is SnowflakeId({}) in {}", x,
               held.call_id(), phase(held.status_code()));
    return;
  }
  const std::uint64_t call = pending->call;
  const ServiceErrorCode error = r.view().error_code();
  // These three errors mean that the server has no such call or participant any more. Returning to
  // InCall would hold the user in a room that is gone, so they count as a completed leave.
  const bool lost = error == ServiceErrorCode::CallNotFound || error == ServiceErrorCode::CallParticipantNotFound ||
                    error == ServiceErrorCode::CallAlreadyEnded;
  if (code != 0 && !lost) {
    log().warn("channel leave refused ({}) — still in the room", error.name());
    state->set_status_code(IN_CALL);
    state->set_error_code(ServiceErrorCode::is_known(code) ? code : 0);
    // The user stays in the old room, so a switch waiting for this leave is given up as well.
    commands.entity(entity).remove<PendingVoiceRoom>();
    commands.entity(entity).remove<PendingVoiceLeave>();
    // The leave stopped the call's media and switched the camera and share
    // off; the room is put back as it was before the leave (the remote
    // tracks are subscribed again once InCall).
    if (view.microphone() != 0) commands.trigger(common::event::TrackEnabledSetIntent{{}, true, KIND_AUDIO});
    // The entry is still readable here although its removal was requested above, since commands
    // are applied later.
    if (pending->camera) commands.trigger(common::event::TrackEnabledSetIntent{{}, true, KIND_VIDEO});
    if (pending->share) {
      // The source is inserted before the intent is triggered, so that it is in place when the
      // share is started again.
      commands.entity(entity).insert(*pending->share);
      commands.trigger(common::event::TrackEnabledSetIntent{{}, true, KIND_SCREEN});
    }
    // The session's last error says why the user is still in the room.
    if (queue) (*queue)->push_state_updated(CallSessionState::TAG);
    return;
  }
  if (lost) log().info("channel leave refused ({}) — the server has already lost us; tearing down anyway", error.name());
  // The call entity has to go: start_pending_voice_room does not send a join while a CallSession
  // entity exists.
  for (auto [e, session] : calls) {
    if (session.call_id() == call) {
      commands.entity(e).despawn();
      break;
    }
  }
  deferred->remove_call(call);
  commands.entity(entity).remove<PendingVoiceLeave>();
  *state = CallSessionState::default_();
  *room = VoiceRoom{};
}

// Second half of a switch, run while a PendingVoiceRoom exists. It sends the join once the old
// call's entity is gone and the session is settled.
void start_pending_voice_room(
    ecs::Single<ecs::Entity, const ConnectionState&, ecs::Mut<CallSessionState>, const PendingVoiceRoom&,
                ecs::With<AppShell>>
        shell,
    ecs::Query<ecs::Entity, ecs::With<CallSession>> calls, Session session, client_transport::Outbound outbound,
    ecs::Commands commands) {
  auto& [entity, connection, state, pending] = shell.get();
  // Losing the connection drops the entry even if its join was already sent; a late reply then
  // finds no entry to match.
  if (connection.status() != CONNECTED) {
    commands.entity(entity).remove<PendingVoiceRoom>();
    return;
  }
  if (!calls.is_empty()) return;
  // This also prevents a second join: after the first one the status is Creating, so later runs
  // stop here although the entry still exists.
  if (transition_pending(state.bypass_change_detection().status_code())) return;
  state.set_changed();
  const Room room{pending.server, pending.channel};
  const std::uint64_t id = send_join(outbound, state, SessionWords::of(*session.get()), room);
  // The same room is stored again, now with its request identifier, which turns the entry from
  // waiting into in flight.
  commands.entity(entity).insert(PendingVoiceRoom{room.server, room.channel, id});
}

}  // namespace quon_engine::features::dashboard::voice
