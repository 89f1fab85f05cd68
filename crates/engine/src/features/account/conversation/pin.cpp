// Pinned messages and members of one conversation (modules
// conversation::pin::list, ::pin::unpin and ::member::list).
#include <vector>

#include "base/log.hpp"
#include "observers.hpp"
#include "quon_engine/features/account/profile/fetch.hpp"

namespace quon_engine::features::account::conversation {

namespace {
namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;

// Drops the stored pin of `message`; true when one was stored.
bool drop_pin(rp::ProtocolRegistry& registry, ecs::Commands& commands, std::uint64_t message) {
  // Taking the id out of the registry also yields the entity to despawn. When no pin is stored
  // under this message the function ends here, so a repeated delete neither despawns twice nor
  // counts twice.
  const auto entity = registry.remove(rp::KIND_CONVERSATION_PINNED_MESSAGE, message);
  if (!entity) return false;
  commands.entity(*entity).despawn();
  // Goes up once for each pin really removed, never for a miss.
  ++registry.change_counter;
  return true;
}
}  // namespace

namespace rows {

// The intent carries nothing that is used here; the conversation is whatever the form holds at the
// moment of sending.
PinList::Request PinList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.conversation_id());
}

// Paging is decided by the form: its cursor and limit go out as they stand.
MemberList::Request MemberList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.conversation_id(), form.cursor(), form.limit());
}

// The local pin is dropped as soon as the unpin request is sent, so a refused unpin leaves the
// stored list short of one. Asking for the list again brings it back in line.
void Unpin::after(const Request& reply, ecs::Commands& commands) {
  if (reply.view().raw_error_code() != 0) commands.trigger(ev::ConversationPinnedMessageListIntent{});
}

}  // namespace rows

namespace pin::unpin {

QUON_LOG_TARGET("quon_engine::features::account::conversation::pin::unpin")

void handle_conversation_unpin(ecs::On<ev::ConversationMessageUnpinned> intent, SessionParam session,
                               ecs::ResMut<rp::ProtocolRegistry> registry, client_transport::Outbound out,
                               ecs::Commands commands) {
  const SessionWords words = SessionWords::of(*session.get());
  const std::uint64_t conversation = intent->conversation_id;
  const std::uint64_t message = intent->message_id;
  // Zero counts as no id for both the conversation and the message; with either missing nothing is
  // sent and the stored pin stays.
  if (!words.signed_in() || conversation == 0 || message == 0) {
    log().warn("{}", rows::Unpin::ROW.refusal);
    return;
  }
  out.send([&](std::uint64_t id) {
    return rows::Unpin::Request::new_(id, words.session, words.account, conversation, message);
  });
  // The look-up goes through the bypass so that a message without a stored pin does not mark the
  // registry as changed. Dereferencing it for drop_pin does mark it.
  if (registry.bypass_change_detection().find(rp::KIND_CONVERSATION_PINNED_MESSAGE, message)) {
    drop_pin(*registry, commands, message);
  }
}

// The push is not read at all; the whole list is asked for again instead of one pin being added
// from it.
void on_conversation_pin_created(
    ecs::On<fp::events::conversation::message::pin::created::ConversationMessagePinCreated>, ecs::Commands commands) {
  commands.trigger(ev::ConversationPinnedMessageListIntent{});
}

void on_conversation_pin_deleted(
    ecs::On<fp::events::conversation::message::pin::deleted::ConversationMessagePinDeleted> push,
    ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Commands commands) {
  const std::uint64_t message = push->message_id();
  // A pin this client removed itself is already gone when its push arrives, so a miss is normal
  // here.
  if (registry.bypass_change_detection().find(rp::KIND_CONVERSATION_PINNED_MESSAGE, message)) {
    drop_pin(*registry, commands, message);
  }
  // Sent whether or not a pin was stored here.
  queue->push_state_updated(PIN_SUBJECT);
}

}  // namespace pin::unpin

namespace member::list {

QUON_LOG_TARGET("quon_engine::features::account::conversation::member::list")

void handle_conversation_member_list_response(ecs::On<rows::MemberList::Request> reply,
                                              ecs::Res<rp::ProtocolRegistry> registry,
                                              ecs::Query<const rp::entity::StoredConversationMember&> members,
                                              client_transport::Outbound out,
                                              ecs::ResMut<resources::queue::EventQueue> queue) {
  // log_failure returns true for a reply without an error, so profiles are requested after a
  // success only.
  if (op::log_failure<rows::MemberList>(reply.event())) {
    std::vector<std::uint64_t> accounts;
    // Accounts come from the members stored for this conversation, not from the reply's own page,
    // so the fetch may also name members of earlier pages. An entity without the member component
    // is passed over.
    for (ecs::Entity e : registry->group(rp::Group::MembersByConversation, reply->conversation_id())) {
      if (auto member = members.get(e)) {
        accounts.push_back(fp::conversation::ConversationMember::wrap(member->record).account_id());
      }
    }
    profile::fetch::request_profiles(accounts, *registry, out);
  }
  // Outside the branch, so a failed list still sends the notice.
  queue->push_state_updated(rows::MemberList::ROW.notice);
}

}  // namespace member::list

}  // namespace quon_engine::features::account::conversation
