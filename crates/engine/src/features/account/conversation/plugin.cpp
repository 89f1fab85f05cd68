// ConversationPlugin: registers the conversation observers. Where several
// observe one reply (a create's, a message list's) they run in this order.
#include "ecs/app/app.hpp"
#include "observers.hpp"
#include "quon_engine/features/account/account.hpp"

namespace quon_engine::features::account {

// Most operations are a pair of shared handlers, one turning the intent into a request and one
// taking the reply. A function named outright replaces a half that needs more than its row can
// say. Adding an observer in the wrong place can change which one sees a reply first.
void ConversationPlugin::build(ecs::App& app) {
  using namespace conversation;
  app.init_resource<panel::PanelWaits>();
  app.add_observer<&create::handle_conversation_create>();
  app.add_observer<&create::handle_message_request_policy_lookup>();
  app.add_observer<&create::handle_message_request_policy>();
  app.add_observer<&op::handle_response<rows::Create>>();
  app.add_observer<&op::handle_intent<rows::List>>();
  app.add_observer<&list::handle_conversation_list_response>();
  // The intent side is shared, but the reply has its own observer because it goes on to request
  // the members' profiles.
  app.add_observer<&op::handle_intent<rows::MemberList>>();
  app.add_observer<&member::list::handle_conversation_member_list_response>();

  app.add_observer<&message::send::handle_conversation_send_message>();
  app.add_observer<&op::handle_response<rows::Send>>();
  app.add_observer<&message::update::handle_conversation_message_update>();
  app.add_observer<&op::handle_response<rows::MessageUpdate>>();
  app.add_observer<&op::handle_intent<rows::MessageDelete>>();
  app.add_observer<&op::handle_response<rows::MessageDelete>>();
  app.add_observer<&op::handle_intent<rows::MessageList>>();
  app.add_observer<&op::handle_response<rows::MessageList>>();
  app.add_observer<&op::handle_intent<rows::ReceiptUpdate>>();
  app.add_observer<&op::handle_response<rows::ReceiptUpdate>>();
  app.add_observer<&op::handle_intent<rows::ReceiptList>>();
  app.add_observer<&op::handle_response<rows::ReceiptList>>();

  app.add_observer<&op::handle_intent<rows::PinList>>();
  app.add_observer<&op::handle_response<rows::PinList>>();
  // Unpinning has its own intent handler since it drops the stored pin without waiting for the
  // reply. The reply side is the shared one, and the row's after hook reloads the list on an
  // error.
  app.add_observer<&pin::unpin::handle_conversation_unpin>();
  app.add_observer<&op::handle_response<rows::Unpin>>();
  // A created pin leads to a new list request, a deleted one is removed in place.
  app.add_observer<&pin::unpin::on_conversation_pin_created>();
  app.add_observer<&pin::unpin::on_conversation_pin_deleted>();

  // These stand after the shared reply handlers above. For a reply that both observe, the shared
  // handler has therefore run before the panel's; moving this block up would turn that round.
  app.add_observer<&panel::handle_conversation_opened>();
  app.add_observer<&panel::handle_conversation_closed>();
  app.add_observer<&panel::handle_conversation_start_opened>();
  app.add_observer<&panel::handle_conversation_start_cancelled>();
  app.add_observer<&panel::handle_conversation_start_submitted>();
  app.add_observer<&panel::handle_account_profile_lookup>();
  app.add_observer<&panel::handle_conversation_accounts_submitted>();
  app.add_observer<&panel::handle_conversation_username_resolved>();
  app.add_observer<&panel::handle_conversation_code_resolved>();
  app.add_observer<&panel::handle_conversation_start_created>();
  app.add_observer<&panel::handle_group_conversation_start_created>();
  app.add_observer<&panel::advance_receipt_on_list>();

  app.add_observer<&pushes::on_conversation_created>();
  app.add_observer<&pushes::on_conversation_updated>();
  app.add_observer<&pushes::on_conversation_message_created>();
  app.add_observer<&pushes::on_conversation_message_updated>();
  app.add_observer<&pushes::on_conversation_message_deleted>();
  app.add_observer<&pushes::on_conversation_read_receipt_updated>();
}

}  // namespace quon_engine::features::account
