// Messages and read receipts of conversations (modules conversation::message
// and conversation::receipt) and the conversation pushes.
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "observers.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/features/account/conversation/message/lookup.hpp"
#include "wire/arena.hpp"

namespace quon_engine::features::account::conversation {

namespace {
namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
constexpr std::size_t TEXT_CAPACITY = 512;
constexpr std::uint32_t MESSAGE_SUBJECT = 0x69e9d241;
constexpr std::uint32_t RECEIPT_SUBJECT = 0xc91ee6b2;

}  // namespace

std::vector<std::uint8_t> message_arena(std::string_view text, const remote::richtext::ProfileLookup& lookup) {
  if (text.size() > TEXT_CAPACITY) text = text.substr(0, TEXT_CAPACITY);
  if (!base::utf8::valid(text)) text = {};
  return wire::arena::encode(remote::richtext::compose_document(text, lookup));
}

namespace rows {

std::array<std::uint64_t, 1> MessageDelete::guard_ids(const Form& form, const Intent&) { return {form.message_id()}; }
MessageDelete::Request MessageDelete::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.conversation_id(), form.message_id());
}
std::array<std::uint64_t, 1> MessageList::guard_ids(const Form& form, const Intent&) {
  return {form.conversation_id()};
}
MessageList::Request MessageList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.conversation_id(), form.cursor(), form.limit());
}
std::array<std::uint64_t, 1> ReceiptUpdate::guard_ids(const Form& form, const Intent&) {
  return {form.conversation_id()};
}
ReceiptUpdate::Request ReceiptUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.conversation_id(), form.message_id());
}
std::array<std::uint64_t, 1> ReceiptList::guard_ids(const Form& form, const Intent&) {
  return {form.conversation_id()};
}
ReceiptList::Request ReceiptList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.conversation_id());
}

}  // namespace rows

namespace message::send {

QUON_LOG_TARGET("quon_engine::features::account::conversation::message::send")

void handle_conversation_send_message(ecs::On<ev::ConversationSendMessageIntent> intent, ShellRef<MessageForm> form,
                                      SessionParam session, ecs::Res<rp::ProtocolRegistry> registry,
                                      ecs::Query<const rp::entity::StoredAccountProfile&> profiles,
                                      client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  const auto& payload = intent->payload;
  const std::uint64_t conversation = payload ? payload->conversation_id : form.get()->conversation_id();
  if (!words.signed_in() || conversation == 0) {
    log().warn("{}", rows::Send::ROW.refusal);
    return;
  }
  const std::string_view text = payload ? std::string_view(payload->text) : form.get()->text();
  const auto arena = message_arena(text, message::mention_lookup(*registry, profiles));
  out.send([&](std::uint64_t id) {
    return rows::Send::Request::with_body(
        rows::Send::Request::new_(id, words.session, words.account, conversation, 0, 0, {}), arena);
  });
}

}  // namespace message::send

namespace message::update {

QUON_LOG_TARGET("quon_engine::features::account::conversation::message::update")

void handle_conversation_message_update(ecs::On<ev::ConversationMessageUpdateIntent>, ShellRef<EditForm> form,
                                        SessionParam session, ecs::Res<rp::ProtocolRegistry> registry,
                                        ecs::Query<const rp::entity::StoredAccountProfile&> profiles,
                                        client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  const auto& held = *form.get();
  if (!words.signed_in() || held.message_id() == 0) {
    log().warn("{}", rows::MessageUpdate::ROW.refusal);
    return;
  }
  const auto arena = message_arena(held.text(), message::mention_lookup(*registry, profiles));
  out.send([&](std::uint64_t id) {
    return rows::MessageUpdate::Request::with_body(
        rows::MessageUpdate::Request::new_(id, words.session, words.account, held.conversation_id(),
                                           held.message_id(), {}),
        arena);
  });
}

}  // namespace message::update

namespace pushes {

void on_conversation_announced(ecs::ResMut<resources::queue::EventQueue>& queue) {
  queue->push_state_updated(CONVERSATION_SUBJECT);
}

void on_conversation_created(ecs::On<fp::events::conversation::created::ConversationCreated>,
                             ecs::ResMut<resources::queue::EventQueue> queue) {
  on_conversation_announced(queue);
}
void on_conversation_updated(ecs::On<fp::events::conversation::updated::ConversationUpdated>,
                             ecs::ResMut<resources::queue::EventQueue> queue) {
  on_conversation_announced(queue);
}
void on_conversation_message_created(ecs::On<fp::events::conversation::message::created::ConversationMessageCreated> push,
                                     ecs::ResMut<resources::queue::EventQueue> queue,
                                     ecs::ResMut<notification::PendingLiveMessages> pending) {
  // The notice first: its share of the notice's bytes is an atomic add,
  // which would otherwise wait for the set's store to reach the cache.
  queue->push_state_updated(MESSAGE_SUBJECT);
  pending->ids.insert(push->message_id());
}
void on_conversation_message_updated(ecs::On<fp::events::conversation::message::update::ConversationMessageUpdated>,
                                     ecs::ResMut<resources::queue::EventQueue> queue) {
  queue->push_state_updated(MESSAGE_SUBJECT);
}
void on_conversation_message_deleted(ecs::On<fp::events::conversation::message::delete_::ConversationMessageDeleted> push,
                                     ecs::ResMut<rp::ProtocolRegistry> registry,
                                     ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands) {
  const std::uint64_t message = push->message_id();
  if (registry.bypass_change_detection().find(rp::KIND_MESSAGE, message)) {
    registry->remove_message(commands, message);
    ++registry->change_counter;
  }
  queue->push_state_updated(MESSAGE_SUBJECT);
}
void on_conversation_read_receipt_updated(
    ecs::On<fp::events::conversation::receipt::updated::ConversationReadReceiptUpdated>,
    ecs::ResMut<resources::queue::EventQueue> queue) {
  queue->push_state_updated(RECEIPT_SUBJECT);
}

}  // namespace pushes

}  // namespace quon_engine::features::account::conversation
