/*
 * Declares observer functions whose first parameter, an ecs::On, names the event that runs them: a
 * local one or a protocol message. They hand state to one another through forms and the view on
 * the app shell entity, through resources such as PanelWaits, and through events triggered on
 * Commands. A typed start shows the path: the submit handler sends a lookup, its reply handler
 * fills the create form and triggers the next intent, and the reply to the create settles the
 * view. Res and ShellRef parameters are for reading, ResMut and ShellMut for writing.
 */
#pragma once
// The observers ConversationPlugin registers and the parameter shapes they
// share (conversation.hpp tells what each does).

#include "client_transport/outbound.hpp"
#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/features/account/conversation/conversation.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/random.hpp"

namespace quon_engine::features::account::conversation {

namespace ev = ::quon_engine::features::common::event;
using op::SessionWords;
using SessionParam = op::detail::SessionParam;
// Read access to the T on the one entity that carries AppShell, for observers that take their
// input from a form.
template <class T>
using ShellRef = ecs::Single<ecs::Ref<T>, ecs::With<common::shell::AppShell>>;
// Write access to the same component. What one observer sets here is what another reads through
// ShellRef: the panel fills CreateForm this way before it triggers the intents whose observers
// take CreateFormRef.
template <class T>
using ShellMut = ecs::Single<ecs::Mut<T>, ecs::With<common::shell::AppShell>>;
using CreateForm = ::fenk_protocol::entity::state::view::conversation::create::ConversationCreateFormState;
using CreateFormRef = ShellRef<CreateForm>;
using CreateFormMut = ShellMut<CreateForm>;
using View = ::fenk_protocol::entity::state::app::conversation::ConversationView;
using QueryForm = ::fenk_protocol::entity::state::view::conversation::ConversationQueryFormState;
using MessageForm = ::fenk_protocol::entity::state::view::conversation::message::ConversationMessageFormState;
using ReceiptForm = ::fenk_protocol::entity::state::view::conversation::ConversationReceiptFormState;
using EditForm = ::fenk_protocol::entity::state::view::conversation::message::ConversationMessageEditFormState;

// Must equal the kind under which the metadata records are stored. The panel walks this kind to
// find an existing direct conversation; with another value it would find none and create a new one
// each time.
inline constexpr std::uint32_t KIND_CONVERSATION_METADATA = 0xbfda9909;
inline constexpr std::uint32_t KIND_CONVERSATION_MEMBER = 0x33172b39;

namespace list {
void handle_conversation_list_response(
    ecs::On<rows::List::Request> reply, ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredAccountConversation&> conversations,
    ecs::Query<const resources::protocol::entity::StoredConversationMetadata&> metadata,
    ecs::Query<const resources::protocol::entity::StoredConversationMember&> members, SessionParam session,
    client_transport::Outbound out, ecs::ResMut<resources::queue::EventQueue> queue);
}  // namespace list

namespace create {
// The panel triggers the intent without values, so the form has to name the recipient before that.
void handle_conversation_create(ecs::On<ev::ConversationCreateIntent>, CreateFormRef form, SessionParam session,
                                ecs::ResMut<resources::random::RandomService> random, client_transport::Outbound out);
// Like the create, this relies on a form that already names the recipient; the panel triggers it
// once a lookup has found the account.
void handle_message_request_policy_lookup(ecs::On<ev::ConversationMessageRequestPolicyIntent>, CreateFormRef form,
                                          SessionParam session, ecs::ResMut<panel::PanelWaits> waits,
                                          client_transport::Outbound out);
// Takes the same PanelWaits as the lookup above, the place where the panel keeps the id of a
// request until its answer comes.
void handle_message_request_policy(
    ecs::On<::fenk_protocol::entity::events::account::message_request_policy::AccountMessageRequestPolicy> answer,
    CreateFormMut form, ecs::ResMut<panel::PanelWaits> waits, ecs::ResMut<resources::random::RandomService> random,
    ecs::Commands commands);
}  // namespace create

namespace message::send {
void handle_conversation_send_message(ecs::On<ev::ConversationSendMessageIntent> intent, ShellRef<MessageForm> form,
                                      SessionParam session, ecs::Res<resources::protocol::ProtocolRegistry> registry,
                                      ecs::Query<const resources::protocol::entity::StoredAccountProfile&> profiles,
                                      client_transport::Outbound out);
}  // namespace message::send
namespace message::update {
void handle_conversation_message_update(ecs::On<ev::ConversationMessageUpdateIntent>, ShellRef<EditForm> form,
                                        SessionParam session, ecs::Res<resources::protocol::ProtocolRegistry> registry,
                                        ecs::Query<const resources::protocol::entity::StoredAccountProfile&> profiles,
                                        client_transport::Outbound out);
}  // namespace message::update

namespace pushes {
namespace cv = ::fenk_protocol::entity::events::conversation;
void on_conversation_created(ecs::On<cv::created::ConversationCreated>, ecs::ResMut<resources::queue::EventQueue> queue);
void on_conversation_updated(ecs::On<cv::updated::ConversationUpdated>, ecs::ResMut<resources::queue::EventQueue> queue);
void on_conversation_message_created(ecs::On<cv::message::created::ConversationMessageCreated> push,
                                     ecs::ResMut<resources::queue::EventQueue> queue,
                                     ecs::ResMut<notification::PendingLiveMessages> pending);
void on_conversation_message_updated(ecs::On<cv::message::update::ConversationMessageUpdated>,
                                     ecs::ResMut<resources::queue::EventQueue> queue);
// Unlike the observers for created and updated messages, this one gets the registry for writing.
void on_conversation_message_deleted(ecs::On<cv::message::delete_::ConversationMessageDeleted> push,
                                     ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
                                     ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands);
void on_conversation_read_receipt_updated(ecs::On<cv::receipt::updated::ConversationReadReceiptUpdated>,
                                          ecs::ResMut<resources::queue::EventQueue> queue);
}  // namespace pushes

namespace pin::unpin {
void handle_conversation_unpin(ecs::On<ev::ConversationMessageUnpinned> intent, SessionParam session,
                               ecs::ResMut<resources::protocol::ProtocolRegistry> registry,
                               client_transport::Outbound out, ecs::Commands commands);
void on_conversation_pin_created(
    ecs::On<::fenk_protocol::entity::events::conversation::message::pin::created::ConversationMessagePinCreated>,
    ecs::Commands commands);
void on_conversation_pin_deleted(
    ecs::On<::fenk_protocol::entity::events::conversation::message::pin::deleted::ConversationMessagePinDeleted> push,
    ecs::ResMut<resources::protocol::ProtocolRegistry> registry, ecs::ResMut<resources::queue::EventQueue> queue,
    ecs::Commands commands);
}  // namespace pin::unpin

namespace member::list {
void handle_conversation_member_list_response(
    ecs::On<rows::MemberList::Request> reply, ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredConversationMember&> members,
    client_transport::Outbound out, ecs::ResMut<resources::queue::EventQueue> queue);
}  // namespace member::list

namespace panel {
// Ignores a conversation id of 0. Otherwise the view, the query form and the message form all move
// to the new conversation before the four list intents are triggered, so that listing and sending
// speak of the same one.
void handle_conversation_opened(ecs::On<ev::ConversationOpened> event, ShellMut<View> view,
                                ShellMut<QueryForm> query, ShellMut<MessageForm> message, ecs::Commands commands);
// Sets the open id to 0, which advance_receipt_on_list takes as no conversation open. The query
// and message forms keep the id they had.
void handle_conversation_closed(ecs::On<ev::ConversationClosed>, ShellMut<View> view);
// Starts from an idle status, no error and an empty input, whatever an earlier attempt left
// behind.
void handle_conversation_start_opened(ecs::On<ev::ConversationStartOpened>, ShellMut<View> view);
// Going back to idle also disarms replies still on their way: lookup replies need the status
// LOOKING_UP and create replies need RESOLVED, so neither acts until a new start moves the status
// on.
void handle_conversation_start_cancelled(ecs::On<ev::ConversationStartCancelled>, ShellMut<View> view);
// Needs a signed-in session and an idle status, so a second submit during a lookup or a create is
// dropped. A code lookup leaves its request id in waits; a username reply brings back the name and
// number that are then searched for.
void handle_conversation_start_submitted(ecs::On<ev::ConversationStartSubmitted>, SessionParam session,
                                         ShellMut<View> view, ecs::ResMut<PanelWaits> waits,
                                         client_transport::Outbound out);
// Touches neither the start status nor PanelWaits, so its reply goes past
// handle_conversation_code_resolved although it has the same type. An account id of 0 sends
// nothing.
void handle_account_profile_lookup(ecs::On<ev::AccountProfileLookupIntent> intent, client_transport::Outbound out);
void handle_conversation_code_resolved(
    ecs::On<::fenk_protocol::entity::events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest>
        reply,
    ecs::Res<resources::protocol::ProtocolRegistry> registry, ShellMut<View> view, CreateFormMut form,
    ecs::ResMut<PanelWaits> waits, ecs::Commands commands);
// Takes the profile query, which the code handler does without: a code already is the account id,
// while a username has to be searched for among the stored profiles.
void handle_conversation_username_resolved(
    ecs::On<::fenk_protocol::entity::events::account::profile::get_by_username::AccountProfileGetByUsernameRequest>
        reply,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredAccountProfile&> profiles, ShellMut<View> view,
    CreateFormMut form, ecs::Commands commands);
// One chosen account leads to a direct conversation, an existing one if the stored records show
// it, and two or more lead to a group. No lookup is made here, so the status goes straight to
// RESOLVED when something is created.
void handle_conversation_accounts_submitted(
    ecs::On<ev::ConversationStartAccountsSubmitted> event, SessionParam session, client_transport::Outbound out,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredConversationMetadata&> metadata,
    ecs::Query<const resources::protocol::entity::StoredConversationMember&> members,
    ecs::Query<const resources::protocol::entity::StoredAccountProfile&> profiles, ShellMut<View> view,
    CreateFormMut form, ecs::Commands commands);
// This and the group version below end in the same settlement, so a change to how a create
// finishes belongs there.
void handle_conversation_start_created(ecs::On<rows::Create::Request> reply, ShellMut<View> view,
                                       ecs::Commands commands);
void handle_group_conversation_start_created(
    ecs::On<::fenk_protocol::entity::events::conversation::group::create::GroupConversationCreateRequest> reply,
    ShellMut<View> view, ecs::Commands commands);
// Takes only the error code from the reply. The conversation comes from the view and the messages
// from the registry, so the listed messages must be stored before this runs if the receipt is to
// reach them.
void advance_receipt_on_list(
    ecs::On<::fenk_protocol::entity::events::conversation::message::list::ConversationMessageListRequest> reply,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredMessage&> messages,
    ecs::Query<const resources::protocol::entity::StoredMessageReadReceipt&> receipts, SessionParam session,
    ShellRef<View> view, ShellMut<ReceiptForm> receipt, ecs::Commands commands);
}  // namespace panel

}  // namespace quon_engine::features::account::conversation
