/*
 * Turns ban, kick and time-out intents into requests, logs the replies that carry an error, and
 * keeps the signed-in account's own time-outs by server in AccountTimeouts. A pushed time-out sets
 * or removes the entry of its server, expire_timeouts drops entries whose end has passed, and a
 * session other than the held one clears the map. Code that may leave the map alone reads it
 * through bypass_change_detection first and takes the tracked access only to write, so a change is
 * marked only when there is one. add_observers registers the event handlers but not
 * expire_timeouts, which has to be run separately.
 */
#include "quon_engine/features/account/server/member.hpp"

#include <algorithm>
#include <vector>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/account/server/server.hpp"

namespace quon_engine::features::account::server::member {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace ce = ::quon_engine::features::common::event;
namespace sm = fp::events::server::member;
using client_transport::catalogue::SessionWords;
using fp::account::session::AccountSessionState;

constexpr std::string_view MODULE = "quon_engine::features::account::server::member";

base::log::Logger& log_of() {
  static base::log::Logger& l = base::log::get(MODULE);
  return l;
}

// The words to send with, when the intent may go: signed in, a server and a
// target that is not the signed-in account.
std::optional<SessionWords> moderation_words(const AccountSessionState& session, std::uint64_t server,
                                             std::uint64_t target) {
  const SessionWords words = SessionWords::of(session);
  if (!words.signed_in() || server == 0 || target == 0 || target == words.account) return std::nullopt;
  return words;
}

void handle_ban(ecs::On<ce::ServerMemberBanIntent> intent, SessionParam session, client_transport::Outbound out) {
  const auto& e = intent.event();
  const auto words = moderation_words(*session.get(), e.server_id, e.target_id);
  if (!words) return;
  out.send([&](std::uint64_t id) {
    auto r = sm::ban::ServerMemberBanRequest::new_(id, words->session, words->account, e.server_id, e.target_id, {});
    r.set_text(e.text);
    return r;
  });
}

void handle_kick(ecs::On<ce::ServerMemberKickIntent> intent, SessionParam session, client_transport::Outbound out) {
  const auto& e = intent.event();
  const auto words = moderation_words(*session.get(), e.server_id, e.target_id);
  if (!words) return;
  out.send([&](std::uint64_t id) {
    auto r = sm::kick::ServerMemberKickRequest::new_(id, words->session, words->account, e.server_id, e.target_id, {});
    r.set_text(e.text);
    return r;
  });
}

void handle_timeout(ecs::On<ce::ServerMemberTimeoutIntent> intent, SessionParam session,
                    client_transport::Outbound out) {
  const auto& e = intent.event();
  const auto words = moderation_words(*session.get(), e.server_id, e.target_id);
  // A time-out needs a non-zero value on top of the checks shared with ban and kick; zero sends
  // nothing.
  if (!words || e.value == 0) return;
  out.send([&](std::uint64_t id) {
    auto r = sm::timeout::ServerMemberTimeoutRequest::new_(id, words->session, words->account, e.server_id,
                                                           e.target_id, e.value, {});
    r.set_text(e.text);
    return r;
  });
}

// Serves all three moderation replies. Code 0 is success and leaves no log line; a refusal is only
// logged, and no state changes either way.
template <class Reply>
void log_refused(ecs::On<Reply> reply, std::string_view words) {
  const std::uint16_t code = reply->view().raw_error_code();
  if (code != 0) log_of().warn("{}{}", words, op::error_name(code));
}
void handle_ban_response(ecs::On<sm::ban::ServerMemberBanRequest> reply) {
  log_refused(reply, "server member ban failed: ");
}
void handle_kick_response(ecs::On<sm::kick::ServerMemberKickRequest> reply) {
  log_refused(reply, "server member kick failed: ");
}
void handle_timeout_response(ecs::On<sm::timeout::ServerMemberTimeoutRequest> reply) {
  log_refused(reply, "server member timeout failed: ");
}

// A push about an account with no session here is ignored. An end later than now sets the entry
// for that server, and any other end lifts it: with now at 1000, an end of 1500 is stored while
// 1000 or 0 removes what was held.
void handle_timed_out(ecs::On<sm::timed_out::ServerMemberTimedOut> push,
                      ecs::Query<const AccountSessionState&> sessions, ecs::ResMut<AccountTimeouts> timeouts) {
  const std::uint64_t account = push->account_id();
  bool ours = false;
  for (const AccountSessionState& s : sessions) ours = ours || SessionWords::of(s).account == account;
  if (!ours) return;
  const std::uint64_t server = push->server_id();
  const std::int64_t now = fp::primitives::now_micros();
  const auto& held = timeouts.bypass_change_detection().by_server;
  const auto found = held.find(server);
  if (push->ends_us() > now) {
    AccountTimeouts::Entry entry;
    entry.ends_us = push->ends_us();
    const auto image = push->text_image();
    // The copy stops at the size of the entry's buffer, so a longer text image is cut rather than
    // written past the end.
    std::copy_n(image.begin(), std::min(image.size(), entry.text.size()), entry.text.begin());
    // A repeated push with the same end and text stops here, before the tracked access below would
    // mark the resource changed.
    if (found != held.end() && found->second == entry) return;
    timeouts->by_server[server] = entry;
  } else if (found != held.end()) {
    timeouts->by_server.erase(server);
  }
}

// Another signed-in account's session: the time-outs were the earlier one's.
void forget_timeouts_of_another_account(ecs::On<AccountSessionState> session,
                                        ecs::Query<const AccountSessionState&, ecs::With<common::account::Account>> held,
                                        ecs::ResMut<AccountTimeouts> timeouts) {
  if (timeouts.bypass_change_detection().by_server.empty()) return;
  const std::uint64_t incoming = SessionWords::of(session.event()).session;
  for (const AccountSessionState& s : held) {
    // The same session announced again keeps the time-outs; one held session that differs from the
    // incoming one is enough to drop them all.
    if (SessionWords::of(s).session != incoming) {
      timeouts->by_server.clear();
      return;
    }
  }
}

}  // namespace

bool holds_timeouts(ecs::Res<AccountTimeouts> timeouts) { return !timeouts->by_server.empty(); }

// Tests before erasing, so a pass in which nothing has ended does not mark the resource changed.
// An entry is over once its end equals now, which matches handle_timed_out, where only an end
// later than now is stored.
void expire_timeouts(ecs::ResMut<AccountTimeouts> timeouts) {
  const auto& held = timeouts.bypass_change_detection().by_server;
  if (held.empty()) return;
  const std::int64_t now = fp::primitives::now_micros();
  const auto over = [&](const auto& kv) { return kv.second.ends_us <= now; };
  if (std::none_of(held.begin(), held.end(), over)) return;
  std::erase_if(timeouts->by_server, over);
}

void add_observers(ecs::App& app) {
  app.add_observer<&handle_timeout>();
  app.add_observer<&handle_timeout_response>();
  app.add_observer<&handle_timed_out>();
  app.add_observer<&handle_kick>();
  app.add_observer<&handle_kick_response>();
  app.add_observer<&handle_ban>();
  app.add_observer<&handle_ban_response>();
  app.add_observer<&forget_timeouts_of_another_account>();
}

}  // namespace quon_engine::features::account::server::member
