#pragma once
// The life of one anonymous call as this client sees it: create or join,
// the service's replies, leave, failure and the reset when the link drops.
//
// `step` is the transition table as a pure function: from the status and
// what happened, the next status, what to do and which line to log. The
// observers and systems below carry it out on the app shell's
// CallSessionState.
//
// Two rules differ from a plain reading of the table and are deliberate:
// - create and join replies are matched by request identifier: a reply to
//   an earlier attempt (for instance one made before a reset) is ignored
//   with a debug line;
// - a refused leave of our call ends the call here (status Idle, the error
//   kept): its media already stopped when the leave began, so returning to
//   "in call" would show a call without audio or video.
//
// Requests leave through the engine's send path, declared by each observer
// and system that sends (client_transport::OptionalOutbound). In an app
// without the transport service or the request counter an intent that would
// send is refused with the warning "call requests are not available yet" and
// the status does not move.
//
// Thread: main thread.

#include <cstdint>
#include <optional>
#include <string>

#include "client_transport/outbound.hpp"
#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/session/identity.hpp"
#include "quon_engine/features/call/session/pending.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/queue.hpp"

namespace quon_engine::features::call::session::lifecycle {

using Status = ::fenk_protocol::entity::state::app::call::CallStatus;

enum class Event : std::uint8_t {
  CreateIntent,
  JoinIntent,
  CreateReply,
  JoinReply,
  LeaveIntent,
  LeaveReply,
  LinkNotConnected,  // an update while the connection is not Connected
};

struct Input {
  Event event = Event::CreateIntent;
  std::uint16_t error = 0;       // replies: the error code at byte 15
  bool request_matches = true;   // create/join replies: it answers the outstanding request
  bool current_call = false;     // leave intent: names the state's (non-zero) call
  bool ours = false;             // leave reply: status Leaving and the state's call
};

// What a transition does, as bits.
enum Action : std::uint32_t {
  SEND_CREATE = 1u << 0,        // stamp the identity, send the create request
  SEND_JOIN = 1u << 1,          // stamp the identity, send the join request
  ESTABLISH = 1u << 2,          // take the identifiers, park the establish entry, refresh devices
  SET_ERROR = 1u << 3,          // keep the reply's error code (0 when not in the table)
  SEND_LEAVE = 1u << 4,         // unsubscribe every remote track, send the leave request
  END_CALL_MEDIA = 1u << 5,     // EndCallMedia for the call
  CLEAR_SHARE = 1u << 6,        // clear the screen-share toggle and the chosen source
  DESPAWN_CALL = 1u << 7,       // despawn the reply's call entity and drop its deferred entries
  RESET = 1u << 8,              // clear the deferred list, reset CallSessionState
  END_EVERY_CALL = 1u << 9,     // EndCallMedia and despawn for every call entity
};

enum class Line : std::uint8_t {
  None,
  CreateIgnored,     // warn "create ignored: the call is already {status}"
  JoinIgnored,       // warn "join ignored: the call is already {status}"
  EstablishFailed,   // warn "call {Creating|Joining} failed: {code}"
  StaleReply,        // debug: a reply to another request
  LeaveIgnored,      // warn "leave intent for {id} ≠ current call; ignored"
  LeaveRefused,      // warn "leave refused for {call} ({code}) — ..."
  LeaveLost,         // info "leave refused for {call} ({code}) — the server has already lost us; tearing down anyway"
  LinkLost,          // warn "link is {link} while the call is {status} — ending the call"
};

struct Transition {
  Status next = Status::Idle;
  std::uint32_t actions = 0;
  Line line = Line::None;
};

// The transition table.
Transition step(Status from, const Input& in);

// The text of a transition's line. `call_id` is the intent's or the reply's
// call; `link` the connection status name; `request` and `outstanding` the
// reply's and the awaited request identifiers.
std::string line_text(Line line, Status from, const Input& in, std::uint64_t call_id, std::string_view link,
                      std::uint64_t request = 0, std::uint64_t outstanding = 0);

// The three codes that mean the service already lost us.
bool is_lost_call(std::uint16_t code);

// The create or join request awaiting its reply (0: none).
struct OutstandingRequest {
  std::uint64_t request_id = 0;
};

// Triggered with the call identifier when a call's media must stop.
struct EndCallMedia {
  std::uint64_t call_id = 0;
};

}  // namespace quon_engine::features::call::session::lifecycle

namespace quon_engine::features::call::session {

namespace lc = lifecycle;
namespace ev = ::fenk_protocol::entity::events;
using common::shell::AppShell;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using CallView = ::fenk_protocol::entity::state::view::call::CallView;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;
using CreateReply = ev::anonymous::call::session::create::AnonymousCallCreateRequest;
using JoinReply = ev::anonymous::call::session::join::AnonymousCallJoinRequest;
using LeaveReply = ev::anonymous::call::session::leave::AnonymousCallLeaveRequest;

namespace create {
void handle_create_anonymous_call(ecs::On<common::event::AnonymousCallCreateIntent>,
                                  ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
                                  client_transport::OptionalOutbound requests, ecs::ResMut<lc::OutstandingRequest> outstanding,
                                  ecs::ResMut<resources::random::RandomService> random,
                                  ecs::ResMut<identity::AnonIdentity> identity,
                                  ecs::Option<ecs::Res<resources::storage::StorageService>> storage);
void handle_anonymous_call_create_response(ecs::On<CreateReply> reply, ecs::Commands commands,
                                           ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
                                           ecs::ResMut<pending::Deferred> deferred,
                                           ecs::ResMut<lc::OutstandingRequest> outstanding);
}  // namespace create

namespace join {
void handle_join_anonymous_call(ecs::On<common::event::AnonymousCallJoinIntent>,
                                ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, const CallView&, ecs::With<AppShell>> shell,
                                client_transport::OptionalOutbound requests, ecs::ResMut<lc::OutstandingRequest> outstanding,
                                ecs::ResMut<resources::random::RandomService> random,
                                ecs::ResMut<identity::AnonIdentity> identity,
                                ecs::Option<ecs::Res<resources::storage::StorageService>> storage);
void handle_anonymous_call_join_response(ecs::On<JoinReply> reply, ecs::Commands commands,
                                         ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
                                         ecs::ResMut<pending::Deferred> deferred,
                                         ecs::ResMut<lc::OutstandingRequest> outstanding);
}  // namespace join

namespace leave {
void handle_leave_anonymous_call(
    ecs::On<common::event::AnonymousCallLeaveIntent> intent, ecs::Commands commands,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::Mut<CallView>, ecs::With<AppShell>> shell,
    client_transport::OptionalOutbound requests,
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               ecs::With<participant::track::entity::Remote>>
        remote_tracks,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue);
void handle_anonymous_call_leave_response(
    ecs::On<LeaveReply> reply, ecs::Commands commands,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
    ecs::ResMut<pending::Deferred> deferred,
    ecs::Query<ecs::Entity, const ::fenk_protocol::entity::call::session::metadata::CallSession&> calls);
}  // namespace leave

namespace link {
void end_call_on_link_loss(
    ecs::Commands commands,
    ecs::Single<ecs::Entity, const ConnectionState&, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
    ecs::ResMut<pending::Deferred> deferred,
    ecs::Query<ecs::Entity, const ::fenk_protocol::entity::call::session::metadata::CallSession&> calls);
}  // namespace link

namespace exit {
// Outside a call (not InCall or Leaving) a set screen-share toggle in
// CallView is cleared with an info line and the CallView notice.
void end_local_share_on_call_exit(
    ecs::Single<ecs::Entity, const CallSessionState&, ecs::Mut<CallView>, ecs::With<AppShell>> shell,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue);
}  // namespace exit

}  // namespace quon_engine::features::call::session
