/*
 * Decides how a call moves between statuses, without performing any of it. step maps the current
 * status and one event to the next status, a bit set of actions and a Line naming what to log;
 * line_text later turns that Line into words. Neither function keeps state, so the caller must
 * carry out the actions, store the status and pass the same input and the status it came from to
 * line_text.
 */
#include <fmt/format.h>

#include "fenk_protocol/error.hpp"
#include "quon_engine/features/call/session/lifecycle.hpp"

namespace quon_engine::features::call::session::lifecycle {

bool is_lost_call(std::uint16_t code) {
  using C = fenk_protocol::ServiceErrorCode;
  // These codes mean the server no longer holds the call or our place in it, so a refused leave
  // with one of them still counts as having left.
  return code == C::CallNotFound || code == C::CallParticipantNotFound || code == C::CallAlreadyEnded;
}

Transition step(Status from, const Input& in) {
  // Idle, Failed and Leaving are not busy, so a new create or join may start from them.
  const bool busy = from == Status::Creating || from == Status::Joining || from == Status::InCall;
  switch (in.event) {
    case Event::CreateIntent:
      if (busy) return {from, 0, Line::CreateIgnored};
      return {Status::Creating, SEND_CREATE, Line::None};
    case Event::JoinIntent:
      if (busy) return {from, 0, Line::JoinIgnored};
      return {Status::Joining, SEND_JOIN, Line::None};
    case Event::CreateReply:
    case Event::JoinReply: {
      const Status expected = in.event == Event::CreateReply ? Status::Creating : Status::Joining;
      // A create reply counts only while Creating and a join reply only while Joining; in other
      // statuses it is dropped without a log line.
      if (from != expected) return {from, 0, Line::None};
      // Checked before the error, so a failure that answers an earlier request cannot fail the
      // attempt now waiting.
      if (!in.request_matches) return {from, 0, Line::StaleReply};
      if (in.error != 0) return {Status::Failed, SET_ERROR, Line::EstablishFailed};
      return {Status::InCall, ESTABLISH, Line::None};
    }
    case Event::LeaveIntent:
      // Only the current call can be left; the status itself is not tested here.
      if (!in.current_call) return {from, 0, Line::LeaveIgnored};
      // Media and share end with the request, before the server answers. The call entity stays
      // until LeaveReply brings DESPAWN_CALL.
      return {Status::Leaving, SEND_LEAVE | END_CALL_MEDIA | CLEAR_SHARE, Line::None};
    case Event::LeaveReply: {
      const bool lost = in.error != 0 && is_lost_call(in.error);
      if (in.error != 0 && !lost) {
        // Our call's media already ended with the leave: the call ends here.
        if (in.ours) return {Status::Idle, DESPAWN_CALL | RESET | SET_ERROR, Line::LeaveRefused};
        return {from, 0, Line::LeaveRefused};
      }
      const Line line = lost ? Line::LeaveLost : Line::None;
      if (in.ours) return {Status::Idle, DESPAWN_CALL | RESET, line};
      // The reply concerns a call other than ours, so that call is despawned while our status and
      // state stay as they are.
      return {from, DESPAWN_CALL, line};
    }
    case Event::LinkNotConnected:
      // With the status already Idle there is no call to end, so repeated reports of a dead link
      // cause no further actions or log lines.
      if (from == Status::Idle) return {from, 0, Line::None};
      return {Status::Idle, END_EVERY_CALL | RESET, Line::LinkLost};
  }
  return {from, 0, Line::None};
}

std::string line_text(Line line, Status from, const Input& in, std::uint64_t call_id, std::string_view link,
                      std::uint64_t request, std::uint64_t outstanding) {
  namespace st = ::fenk_protocol::entity::state::app::call;
  const auto code = fenk_protocol::ServiceErrorCode::from_u16(in.error).name();
  switch (line) {
    case Line::None: return {};
    case Line::CreateIgnored: return fmt::format("create ignored: the call is already {}", st::name(from));
    case Line::JoinIgnored: return fmt::format("join ignored: the call is already {}", st::name(from));
    case Line::EstablishFailed: return fmt::format("call {} failed: {}", st::name(from), code);
    case Line::StaleReply:
      return fmt::format("ignoring the reply to request {}: the call is {} waiting for request {}", request,
                         st::name(from), outstanding);
    case Line::LeaveIgnored: return fmt::format("leave intent for {} ≠ current call; ignored", call_id);
    case Line::LeaveRefused:
      return in.ours ? fmt::format("leave refused for SnowflakeId({}) ({}) — the call's media already ended; "
                                   "the call ends here",
                                   call_id, code)
                     : fmt::format("leave refused for SnowflakeId({}) ({}) — not the current call; nothing changes",
                                   call_id, code);
    case Line::LeaveLost:
      return fmt::format("leave refused for SnowflakeId({}) ({}) — the server has already lost us; tearing down anyway",
                         call_id, code);
    case Line::LinkLost: return fmt::format("link is {} while the call is {} — ending the call", link, st::name(from));
  }
  return {};
}

}  // namespace quon_engine::features::call::session::lifecycle
