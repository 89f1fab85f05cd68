// Channel messages (message.hpp).

#include "quon_engine/features/account/server/message.hpp"

#include <algorithm>
#include <span>

#include "base/log.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/features/account/conversation/conversation.hpp"
#include "quon_engine/features/account/conversation/message/lookup.hpp"
#include "quon_engine/features/account/server/server.hpp"
#include "quon_engine/features/common/stored.hpp"

namespace quon_engine::features::account::server::channel::message {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
using list::ServerChannelMessageHistory;
using resources::queue::EventQueue;
using DashboardView = fp::state::app::dashboard::DashboardView;
using MessageForm = forms::server::message::ServerChannelMessageFormState;
using QueryForm = forms::server::query::ServerQueryFormState;
using ListRequest = List::Request;

// Reaches the T of the entity marked AppShell, which is where the handlers below find the message
// form, the query form and the dashboard view.
template <class T>
using ShellRef = ecs::Single<ecs::Ref<T>, ecs::With<common::shell::AppShell>>;
using Profiles = ecs::Query<const common::stored::StoredAccountProfile&>;

// The start position that asks for the newest messages.
constexpr std::int64_t NEWEST = -1;

// Each Row type gets its own static logger, looked up on first use under the module named in that
// row, so create, update and list failures are logged under their own rows.
template <class Row>
base::log::Logger& log_of() {
  static base::log::Logger& l = base::log::get(Row::ROW.module);
  return l;
}

// Turns the form's text into the message body; the registry and the stored profiles feed the
// lookup that resolves mentions. Create and update share it, so both encode text the same way.
std::vector<std::uint8_t> arena_of(const MessageForm& form, const rp::ProtocolRegistry& registry,
                                   const Profiles& profiles) {
  return conversation::message_arena(form.text(), conversation::message::mention_lookup(registry, profiles));
}

// Returns the id of the request sent, which the callers keep as pending_request to recognise the
// reply. The start is signed here but travels as an unsigned word: NEWEST, -1, becomes the value
// with all 64 bits set.
std::uint64_t send_list(client_transport::Outbound& out, SessionWords w, std::uint64_t server, std::uint64_t channel,
                        std::int64_t start, std::uint32_t count) {
  return out.send([&](std::uint64_t id) {
    return ListRequest::new_(id, w.session, w.account, server, channel, static_cast<std::uint64_t>(start), count);
  });
}

// ---- intents

void handle_server_channel_message_create(ecs::On<intent::ServerChannelMessageCreateIntent>, ShellRef<MessageForm> form,
                                          SessionParam session, ecs::Res<rp::ProtocolRegistry> registry,
                                          Profiles profiles, client_transport::Outbound out) {
  const SessionWords w = SessionWords::of(*session.get());
  const MessageForm& held = *form.get();
  // A new message needs both a server and a channel; without them, or when signed out, the refusal
  // is logged and nothing is sent.
  if (!w.signed_in() || held.server_id() == 0 || held.channel_id() == 0) {
    log_of<Create>().warn("{}", Create::ROW.refusal);
    return;
  }
  const auto arena = arena_of(held, *registry, profiles);
  out.send([&](std::uint64_t id) {
    // The message id slot is 0 because the message has none yet. The form's reference goes along
    // here, while an update passes 0 after its message id.
    return Create::Request::with_body(Create::Request::new_(id, w.session, w.account, held.server_id(),
                                                            held.channel_id(), 0, held.reference(), {}),
                                      arena);
  });
}

void handle_server_channel_message_update(ecs::On<intent::ServerChannelMessageUpdateIntent>, ShellRef<MessageForm> form,
                                          SessionParam session, ecs::Res<rp::ProtocolRegistry> registry,
                                          Profiles profiles, client_transport::Outbound out) {
  const SessionWords w = SessionWords::of(*session.get());
  const MessageForm& held = *form.get();
  // An update is addressed by the id of an existing message, so a form without one is refused.
  if (!w.signed_in() || held.message_id() == 0) {
    log_of<Update>().warn("{}", Update::ROW.refusal);
    return;
  }
  const auto arena = arena_of(held, *registry, profiles);
  out.send([&](std::uint64_t id) {
    return Update::Request::with_body(Update::Request::new_(id, w.session, w.account, held.server_id(),
                                                            held.channel_id(), held.message_id(), 0, {}),
                                      arena);
  });
}

void handle_server_channel_message_list(ecs::On<intent::ServerChannelMessageListIntent>, ShellRef<QueryForm> form,
                                        SessionParam session, ecs::ResMut<ServerChannelMessageHistory> history,
                                        client_transport::Outbound out) {
  const SessionWords w = SessionWords::of(*session.get());
  const std::uint64_t server = form.get()->server_id();
  const std::uint64_t channel = form.get()->channel_id();
  if (!w.signed_in() || server == 0 || channel == 0) {
    log_of<List>().warn("{}", List::ROW.refusal);
    return;
  }
  // Opening a channel asks for the newest page, whatever was paged before.
  const std::uint64_t request = send_list(out, w, server, channel, NEWEST, PAGE);
  // The reply counter must be read before the state is overwritten, so that it keeps counting
  // across channels. The overwrite also replaces pending_request, so a late reply to an earlier
  // list no longer matches and cannot move the new channel's position.
  const std::uint64_t replies = history->replies;
  *history = ServerChannelMessageHistory{server, channel, request, replies, 0, 1, 0};
}

void handle_server_channel_message_history(ecs::On<intent::ServerChannelMessageHistoryIntent>,
                                           ShellRef<DashboardView> view, SessionParam session,
                                           ecs::ResMut<ServerChannelMessageHistory> history,
                                           client_transport::Outbound out) {
  const ServerChannelMessageHistory& h = history.bypass_change_detection();
  // Older pages can be asked for only once a first page has loaded, and one at a time: while a
  // request is pending, further intents are dropped.
  if (h.loaded == 0 || h.pending != 0) return;
  // The paged channel must still be the selected one, or the page would be fetched for a channel
  // no longer in view.
  if (h.server != view.get()->selected_server_id() || h.channel != view.get()->selected_channel_id()) return;
  // Position 0 is the first message, so there is nothing older to ask for.
  if (h.oldest == 0) return;
  // Asks for the page that ends just before the oldest loaded position. If PAGE were 50, an oldest
  // of 120 would give start 70 and count 50, and an oldest of 30 would give start 0 and count 30.
  // The test keeps the unsigned subtraction from wrapping.
  const std::uint32_t start = h.oldest >= PAGE ? h.oldest - PAGE : 0;
  const SessionWords w = SessionWords::of(*session.get());
  if (!w.signed_in()) return;
  history->pending_request = send_list(out, w, h.server, h.channel, start, h.oldest - start);
  history->pending = 1;
}

// ---- replies

void handle_server_channel_message_list_response(ecs::On<ListRequest> reply,
                                                 ecs::ResMut<ServerChannelMessageHistory> history,
                                                 ecs::ResMut<EventQueue> queue) {
  const ListRequest& r = reply.event();
  const std::uint16_t code = r.view().raw_error_code();
  const ServerChannelMessageHistory& h = history.bypass_change_detection();
  // Only the reply to the latest request for the paged channel moves the paging state. A
  // pending_request of 0 stands for no request, so a reply with id 0 cannot match it.
  if (h.pending_request != 0 && r.view().request_id() == h.pending_request && r.server_id() == h.server &&
      r.channel_id() == h.channel) {
    // Cleared on failure too, so that paging is not blocked for good. A failed older page leaves
    // oldest as it was and can be asked for again; after a failed first page, loaded stays 0 and a
    // new list intent is needed.
    history->pending = 0;
    ++history->replies;
    if (code == 0) {
      const std::uint32_t total = r.total();
      const std::int64_t start = r.start();
      // A negative start means the newest messages were asked for, so the position is counted back
      // from the total: total 120 and count 50 give 70, while total 30 and count 50 give 0.
      // Otherwise the start itself is the oldest position, capped at the total.
      history->oldest = start < 0 ? total - std::min(total, r.count())
                                  : static_cast<std::uint32_t>(std::min<std::int64_t>(total, start));
      history->loaded = 1;
    }
  }
  // Runs for unmatched replies as well: a late failure is still logged, and the update is queued
  // whatever the outcome.
  if (code != 0) log_of<List>().warn("{}{}", List::ROW.failure, op::error_name(code));
  queue->push_state_updated(ops::SERVER_SUBJECT);
}

// Removes the stored message with its index entries and entity; a message
// not stored changes nothing.
void remove_stored(ecs::ResMut<rp::ProtocolRegistry>& registry, ecs::Commands& commands, std::uint64_t message) {
  // A deletion can arrive both as a reply and as a push. The second finds nothing stored and
  // returns before the registry is marked changed or its counter moves.
  if (!registry.bypass_change_detection().find(rp::KIND_MESSAGE, message)) return;
  registry->remove_message(commands, message);
  ++registry->change_counter;
}

void handle_server_channel_message_delete_response(ecs::On<Delete::Request> reply,
                                                   ecs::ResMut<rp::ProtocolRegistry> registry,
                                                   ecs::ResMut<EventQueue> queue, ecs::Commands commands) {
  // A reply that does not pass this check leaves the stored message in place and queues no update.
  if (!op::log_failure<Delete>(reply.event())) return;
  const std::uint64_t message = reply->message_id();
  remove_stored(registry, commands, message);
  queue->push_state_updated(MESSAGE_SUBJECT);
}

// ---- pushes

void on_server_channel_message_created(ecs::On<ev::messaging::created::ServerChannelMessageCreated> push,
                                       ecs::ResMut<notification::PendingLiveMessages> pending,
                                       ecs::ResMut<EventQueue> queue) {
  // Only the id is noted as pending here; this handler does not store the message itself.
  pending->ids.insert(push->message_id());
  queue->push_state_updated(MESSAGE_SUBJECT);
}

// Announces the change without touching the registry or reading the push.
void on_server_channel_message_updated(ecs::On<ev::messaging::update::ServerChannelMessageUpdated>,
                                       ecs::ResMut<EventQueue> queue) {
  queue->push_state_updated(MESSAGE_SUBJECT);
}

// Does the same removal as the delete reply, so the order in which the two arrive does not matter.
// The update is queued even if the message was not stored.
void on_server_channel_message_deleted(ecs::On<ev::messaging::delete_::ServerChannelMessageDeleted> push,
                                       ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<EventQueue> queue,
                                       ecs::Commands commands) {
  const std::uint64_t message = push->message_id();
  remove_stored(registry, commands, message);
  queue->push_state_updated(MESSAGE_SUBJECT);
}

// Another signed-in account's session: the paged channel was the earlier
// account's.
void forget_history_of_another_account(
    ecs::On<fp::account::session::AccountSessionState> session,
    ecs::Query<const fp::account::session::AccountSessionState&, ecs::With<common::account::Account>> held,
    ecs::ResMut<ServerChannelMessageHistory> history) {
  // State still at its defaults has nothing to forget, and returning here avoids marking it
  // changed.
  if (history.bypass_change_detection() == ServerChannelMessageHistory{}) return;
  const std::uint64_t incoming = SessionWords::of(session.event()).session;
  for (const auto& s : held) {
    // A repeat of the held session keeps the paging position; a different one resets the whole
    // state, reply counter included.
    if (SessionWords::of(s).session != incoming) {
      *history = ServerChannelMessageHistory{};
      return;
    }
  }
}

}  // namespace

// Names the message id as the one id to guard on, the same id the update handler requires to be
// non-zero.
std::array<std::uint64_t, 1> Delete::guard_ids(const Form& form, const Intent&) { return {form.message_id()}; }
Delete::Request Delete::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.channel_id(), form.message_id());
}

// The history resource is set up first because the list, history and session observers take it.
// Create and Update pair their own intent handler with the shared reply handler; Delete does the
// reverse, since its reply must also drop the stored message.
void add_observers(ecs::App& app) {
  app.init_resource<ServerChannelMessageHistory>();
  app.add_observer<&handle_server_channel_message_create>();
  app.add_observer<&op::handle_response<Create>>();
  app.add_observer<&handle_server_channel_message_update>();
  app.add_observer<&op::handle_response<Update>>();
  app.add_observer<&op::handle_intent<Delete>>();
  app.add_observer<&handle_server_channel_message_delete_response>();
  app.add_observer<&handle_server_channel_message_list>();
  app.add_observer<&handle_server_channel_message_list_response>();
  app.add_observer<&handle_server_channel_message_history>();
  app.add_observer<&on_server_channel_message_created>();
  app.add_observer<&on_server_channel_message_updated>();
  app.add_observer<&on_server_channel_message_deleted>();
  app.add_observer<&forget_history_of_another_account>();
}

}  // namespace quon_engine::features::account::server::channel::message
