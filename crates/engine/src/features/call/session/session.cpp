// The session lifecycle's observers and systems: they carry out
// lifecycle::step on the app shell's CallSessionState.

#include "base/log.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"

namespace quon_engine::features::call::session {

namespace {

using lc::Event;
using lc::Status;
using Name = ::fenk_protocol::entity::primitives::string::FixedString<48>;
using fenk_protocol::ServiceErrorCode;

// Writes through Mut, so each call marks the state as changed; the handlers read with
// bypass_change_detection() to avoid that.
void set_status(ecs::Mut<CallSessionState>& state, Status s) {
  state->set_status_code(static_cast<std::uint8_t>(s));
}
std::uint16_t known_or_zero(std::uint16_t code) { return ServiceErrorCode::is_known(code) ? code : 0; }

// Stamps the identity and sends a create or join request; false when the
// send path is not there.
template <class Build>
bool send_establish(ecs::Mut<CallSessionState>& state, client_transport::OptionalOutbound& requests, lc::OutstandingRequest& outstanding,
                    resources::random::RandomService& random, identity::AnonIdentity& identity,
                    ecs::Option<ecs::Res<resources::storage::StorageService>>& storage, base::log::Logger& log,
                    std::string_view what, Build&& build) {
  // Tested before anything is written: with no send path, no identity is minted and the state
  // stays as it was.
  if (!requests.ready()) {
    log.warn("call requests are not available yet: the {} is not sent", what);
    return false;
  }
  const auto* store = storage ? &**storage : nullptr;
  const std::uint64_t id = identity.get_or_mint(random, store);
  // handle_participant_created() compares this id with a pushed record's to tell the local
  // participant from remote ones, so it has to be in place before the call's participants arrive.
  state->set_identity_id(id);
  const Name name = Name::from_str_or_empty(identity.name());
  const std::uint64_t caps = util::capability::advertised_capabilities();
  // Kept so that apply_establish_reply() can match the answer to this request. A later send
  // overwrites it, and the earlier answer then no longer matches.
  outstanding.request_id = requests.send([&](std::uint64_t rid) { return build(rid, id, name, caps); });
  return true;
}

// The common handling of create and join replies.
void apply_establish_reply(base::log::Logger& log, Event event, const ::fenk_protocol::entity::primitives::RecordView& reply,
                           std::uint64_t call, std::uint64_t participant, ecs::Commands& commands,
                           ecs::Mut<CallSessionState>& state, pending::Deferred& deferred,
                           lc::OutstandingRequest& outstanding) {
  const Status from = state.bypass_change_detection().status();
  // The last value tells the step whether this answers the request in flight: with 7 outstanding,
  // a reply to 5 enters as false.
  lc::Input in{event, reply.raw_error_code(), reply.request_id() == outstanding.request_id};
  const lc::Transition t = lc::step(from, in);
  // Returns before the outstanding id is cleared, so the reply still awaited can match.
  if (t.line == lc::Line::StaleReply) {
    log.debug("{}", lc::line_text(t.line, from, in, 0, {}, reply.request_id(), outstanding.request_id));
    return;
  }
  if (t.actions == 0) return;  // a late or repeated reply: dropped
  // From here on the reply counts and no request is awaited, so a repeat with the same non-zero id
  // no longer matches.
  outstanding.request_id = 0;
  // A refused request leaves the call and participant ids alone and parks nothing.
  if (t.actions & lc::SET_ERROR) {
    log.warn("{}", lc::line_text(t.line, from, in, 0, {}));
    set_status(state, t.next);
    state->set_error_code(known_or_zero(in.error));
    return;
  }
  state->set_call_id(call);
  state->set_local_participant_id(participant);
  set_status(state, t.next);
  // The reply and the push that spawns the call entity are separate messages, so tagging the
  // entity is left to reconcile_pending_arrivals(), which keeps this entry waiting while the call
  // is not found.
  deferred.push(pending::AnonymousCallEstablished{call, participant});
  commands.trigger(common::event::CallDevicesUpdateIntent{});
}

}  // namespace

namespace create {
QUON_LOG_TARGET("quon_engine::features::call::session::create")

void handle_create_anonymous_call(ecs::On<common::event::AnonymousCallCreateIntent>,
                                  ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
                                  client_transport::OptionalOutbound requests, ecs::ResMut<lc::OutstandingRequest> outstanding,
                                  ecs::ResMut<resources::random::RandomService> random,
                                  ecs::ResMut<identity::AnonIdentity> identity,
                                  ecs::Option<ecs::Res<resources::storage::StorageService>> storage) {
  auto& [e, state] = shell.get();
  // Read without marking the state, so a refused intent leaves no change for other systems to
  // react to.
  const Status from = state.bypass_change_detection().status();
  const lc::Transition t = lc::step(from, {Event::CreateIntent});
  // For this intent a line to log means refusal: nothing is sent and the status stays.
  if (t.line != lc::Line::None) {
    log().warn("{}", lc::line_text(t.line, from, {Event::CreateIntent}, 0, {}));
    return;
  }
  const bool sent = send_establish(state, requests, *outstanding, *random, *identity, storage, log(), "create",
                                   [](std::uint64_t rid, std::uint64_t id, const Name& name, std::uint64_t caps) {
                                     auto r = CreateReply::new_(rid, id, name);
                                     r.set_capabilities(caps);
                                     return r.shared();
                                   });
  // The status moves only once the request is out. With no send path it stays, and the same intent
  // can be raised again.
  if (sent) set_status(state, t.next);
}
}  // namespace create

namespace establish {
// One log target for both create and join replies, which share apply_establish_reply().
QUON_LOG_TARGET("quon_engine::features::call::session::establish")
}

// Defined by its qualified name down here because it needs establish::log() declared first. Create
// and join replies take the same path and differ only in the event handed to the step.
void create::handle_anonymous_call_create_response(ecs::On<CreateReply> reply, ecs::Commands commands,
                                                   ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
                                                   ecs::ResMut<pending::Deferred> deferred,
                                                   ecs::ResMut<lc::OutstandingRequest> outstanding) {
  auto& [e, state] = shell.get();
  apply_establish_reply(establish::log(), Event::CreateReply, reply->view(), reply->call_id(), reply->participant_id(),
                        commands, state, *deferred, *outstanding);
}

namespace join {
QUON_LOG_TARGET("quon_engine::features::call::session::join")

void handle_join_anonymous_call(ecs::On<common::event::AnonymousCallJoinIntent>,
                                ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, const CallView&, ecs::With<AppShell>> shell,
                                client_transport::OptionalOutbound requests, ecs::ResMut<lc::OutstandingRequest> outstanding,
                                ecs::ResMut<resources::random::RandomService> random,
                                ecs::ResMut<identity::AnonIdentity> identity,
                                ecs::Option<ecs::Res<resources::storage::StorageService>> storage) {
  auto& [e, state, view] = shell.get();
  const Status from = state.bypass_change_detection().status();
  const lc::Transition t = lc::step(from, {Event::JoinIntent});
  if (t.line != lc::Line::None) {
    log().warn("{}", lc::line_text(t.line, from, {Event::JoinIntent}, 0, {}));
    return;
  }
  // Read from the view when the intent fires; this code is the one value a join request has beyond
  // a create request.
  const std::uint64_t code = view.call_code();
  const bool sent = send_establish(state, requests, *outstanding, *random, *identity, storage, log(), "join",
                                   [code](std::uint64_t rid, std::uint64_t id, const Name& name, std::uint64_t caps) {
                                     auto r = JoinReply::new_(rid, code, id, name);
                                     r.set_capabilities(caps);
                                     return r.shared();
                                   });
  if (sent) set_status(state, t.next);
}

void handle_anonymous_call_join_response(ecs::On<JoinReply> reply, ecs::Commands commands,
                                         ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
                                         ecs::ResMut<pending::Deferred> deferred,
                                         ecs::ResMut<lc::OutstandingRequest> outstanding) {
  auto& [e, state] = shell.get();
  apply_establish_reply(establish::log(), Event::JoinReply, reply->view(), reply->call_id(), reply->participant_id(),
                        commands, state, *deferred, *outstanding);
}
}  // namespace join

namespace leave {
QUON_LOG_TARGET("quon_engine::features::call::session::leave")

using Unsubscribe = ev::anonymous::call::track::unsubscribe::AnonymousCallTrackUnsubscribeRequest;

void handle_leave_anonymous_call(
    ecs::On<common::event::AnonymousCallLeaveIntent> intent, ecs::Commands commands,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::Mut<CallView>, ecs::With<AppShell>> shell,
    client_transport::OptionalOutbound requests,
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               ecs::With<participant::track::entity::Remote>>
        remote_tracks,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue) {
  auto& [e, state, view] = shell.get();
  const CallSessionState& held = state.bypass_change_detection();
  const Status from = held.status();
  const std::uint64_t call = held.call_id(), me = held.local_participant_id();
  lc::Input in{Event::LeaveIntent};
  // Without the zero test, an intent for call 0 would match a state whose call id is 0. With it,
  // that intent enters the step as not current.
  in.current_call = call != 0 && call == intent->call_id;
  const lc::Transition t = lc::step(from, in);
  if (t.line != lc::Line::None) {
    log().warn("{}", lc::line_text(t.line, from, in, intent->call_id, {}));
    return;
  }
  // Checked before any change, so without a send path the status, the media and the screen share
  // all stay as they are.
  if (!requests.ready()) {
    log().warn("call requests are not available yet: the leave is not sent");
    return;
  }
  // The remote tracks of this call; the media pipelines narrow this to the
  // subscribed ones.
  for (const auto& track : remote_tracks) {
    if (track.call_id() != call) continue;
    const std::uint64_t track_id = track.track_id();
    requests.send([&](std::uint64_t rid) { return Unsubscribe::new_(rid, call, me, track_id).shared(); });
  }
  // Sent last, so the unsubscribes go out ahead of the leave itself.
  requests.send([&](std::uint64_t rid) { return LeaveReply::new_(rid, call, me).shared(); });
  // The call id stays in the state: handle_anonymous_call_leave_response() needs it to recognise
  // its own reply.
  set_status(state, t.next);
  // Media is told to end now rather than on the reply. The call entity itself is not despawned
  // here; that is left to the leave reply or a lost link.
  commands.trigger(lc::EndCallMedia{call});
  view->set_screen_share(0);
  if (queue) (*queue)->push_state_updated(CallView::TAG);
}

void handle_anonymous_call_leave_response(
    ecs::On<LeaveReply> reply, ecs::Commands commands,
    ecs::Single<ecs::Entity, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
    ecs::ResMut<pending::Deferred> deferred,
    ecs::Query<ecs::Entity, const ::fenk_protocol::entity::call::session::metadata::CallSession&> calls) {
  auto& [e, state] = shell.get();
  const CallSessionState& held = state.bypass_change_detection();
  const Status from = held.status();
  const std::uint64_t call = reply->call_id();
  lc::Input in{Event::LeaveReply, reply->view().raw_error_code()};
  // Both tests are needed: a reply for the held call counts as ours only while a leave is under
  // way, and one for a different call never does.
  in.ours = from == Status::Leaving && call == held.call_id();
  const lc::Transition t = lc::step(from, in);
  const std::string line = lc::line_text(t.line, from, in, call, {});
  if (t.line == lc::Line::LeaveRefused) log().warn("{}", line);
  if (t.line == lc::Line::LeaveLost) log().info("{}", line);
  // Despawning and resetting are separate actions, so a step can remove the named call without
  // touching the session.
  if (t.actions & lc::DESPAWN_CALL) {
    for (auto [entity, session] : calls) {
      if (session.call_id() == call) {
        commands.entity(entity).despawn();
        break;
      }
    }
    deferred->remove_call(call);
  }
  if (t.actions & lc::RESET) {
    // Empties the whole list, including entries of other calls that remove_call() left in place.
    deferred->clear();
    *state = CallSessionState::default_();
    // Written after the default state is put back; the other way round, the reset would wipe the
    // error.
    if (t.actions & lc::SET_ERROR) state->set_error_code(known_or_zero(in.error));
  }
}
}  // namespace leave

namespace link {
QUON_LOG_TARGET("quon_engine::features::call::session::link")

void end_call_on_link_loss(
    ecs::Commands commands,
    ecs::Single<ecs::Entity, const ConnectionState&, ecs::Mut<CallSessionState>, ecs::With<AppShell>> shell,
    ecs::ResMut<pending::Deferred> deferred,
    ecs::Query<ecs::Entity, const ::fenk_protocol::entity::call::session::metadata::CallSession&> calls) {
  auto& [e, connection, state] = shell.get();
  const Status from = state.bypass_change_detection().status();
  if (connection.status() == 2) return;
  const lc::Transition t = lc::step(from, {Event::LinkNotConnected});
  // No line to log means the step has nothing to end in this status, so calls and parked entries
  // are left alone.
  if (t.line == lc::Line::None) return;
  static constexpr std::string_view LINK[] = {"Idle", "Connecting", "Connected", "Failed"};
  // A status past the table reads as Unknown instead of indexing outside it: 3 gives Failed, 4
  // gives Unknown.
  const std::string_view link = connection.status() < 4 ? LINK[connection.status()] : "Unknown";
  log().warn("{}", lc::line_text(t.line, from, {Event::LinkNotConnected}, 0, link));
  // Ends every call entity in the world, not just the one named in the state, and sends no leave
  // since the link is not connected. The trigger is queued before the despawn, so EndCallMedia
  // observers run while the call entity still exists.
  for (auto [entity, session] : calls) {
    commands.trigger(lc::EndCallMedia{session.call_id()});
    commands.entity(entity).despawn();
  }
  // Only the taker of the list's content marks it; an empty list stays quiet.
  if (!deferred.bypass_change_detection().entries.empty()) deferred->clear();
  *state = CallSessionState::default_();
}
}  // namespace link

namespace exit {
QUON_LOG_TARGET("quon_engine::features::call::session::exit")

void end_local_share_on_call_exit(
    ecs::Single<ecs::Entity, const CallSessionState&, ecs::Mut<CallView>, ecs::With<AppShell>> shell,
    ecs::Option<ecs::ResMut<resources::queue::EventQueue>> queue) {
  auto& [e, state, view] = shell.get();
  if (state.status() == Status::InCall || state.status() == Status::Leaving) return;
  // A toggle already at 0 ends here, so repeated runs neither mark the view nor queue another
  // update. With a share of 1 and no call, the first run clears it and the next stops at this
  // test.
  if (view.bypass_change_detection().screen_share() == 0) return;
  log().info("no call to share into — clearing the screen-share toggle");
  view->set_screen_share(0);
  if (queue) (*queue)->push_state_updated(CallView::TAG);
}
}  // namespace exit

}  // namespace quon_engine::features::call::session
