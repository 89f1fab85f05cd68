#pragma once
// The conversation operations of ConversationPlugin: the account's list,
// direct creates and the message-request policy (list, create), the pinned
// messages and members of one conversation (pin::list, pin::unpin,
// member::list), and the conversation panel (panel) that opens
// conversations and starts new ones.
//
// Requests carry the session words of op.hpp (byte 14 of the session record
// at 17, byte 6 at 25). "Own account" in what follows: the sign-in checks
// read the signed-in word; comparisons with accounts the service names
// (members, receipts, chosen accounts) use byte 6, the word the service
// knows the account by.
//
// list
// - handle_conversation_list (ConversationListIntent): refuses before
//   sign-in ("conversation list before sign-in; ignored"); sends the query
//   form's cursor (14) and limit (22).
// - its response: failed, "conversation list failed: <code>"; succeeded,
//   one member list (cursor 0, limit 50) for every stored group
//   conversation of the account whose stored members are fewer than its
//   metadata's count, then the missing profiles of the members of every
//   listed conversation. Pushes the account-conversation notice either way.
// create
// - handle_conversation_create (ConversationCreateIntent): refuses with
//   "conversation create with no identity/recipient; ignored"; sends the
//   create form's recipient, text, conversation id (a fresh snowflake id
//   when 0), request key (a fresh UUID v7 when all zero), policy and sender
//   values. What it generates is never written back.
// - its response: "conversation create failed: <code>", notice always.
// - handle_message_request_policy_lookup: asks the policy of the create
//   form's recipient; recipient 0 does nothing, silently.
// - handle_message_request_policy (AccountMessageRequestPolicy): fills the
//   create form (mode, value, detail, a fresh key and id, flag 0) and with
//   mode 1 clears the sender value and triggers the create. An answer is
//   taken only for the recipient whose policy was asked last (and is still
//   the form's recipient), once; any other is logged at debug level and
//   changes nothing, so that a stray answer never starts a conversation.
// message, receipt: send (ConversationSendMessageIntent, its payload or the
// message form), update and delete (the edit form), the message list and
// the receipt update and list; every answer pushes the account-conversation
// notice. Pushes: a conversation created or updated announces 0xb2edc9c9; a
// message created is noted in PendingLiveMessages; a message created or
// updated announces 0x69e9d241; a message deleted is dropped from the
// registry and announced; a receipt update announces 0xc91ee6b2.
// pin::list, pin::unpin, member::list: as their rows below; an unpin drops
// the stored pin at once and a refused unpin reloads the pin list; a
// pin-created push reloads the list of the query form's conversation; a
// pin-deleted push drops the pin; a member list answer asks for the
// members' missing profiles. Pin notices 0x5992746a, member notice
// 0xb2edc9c9, each failed or not.
//
// Thread: main thread, inside observers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/common/event.hpp"
#include "remote/richtext/compose.hpp"

namespace quon_engine::features::account::conversation {

inline constexpr std::uint32_t CONVERSATION_SUBJECT = 0xb2edc9c9;
inline constexpr std::uint32_t PIN_SUBJECT = 0x5992746a;

namespace rows {

namespace cv = ::fenk_protocol::entity::events::conversation;
namespace cs = ::fenk_protocol::entity::state::view::conversation;
namespace intent = ::quon_engine::features::common::event;
using op::NoForm;
using op::NoticePolicy;
using op::OpSpec;
using op::SessionWords;

inline constexpr std::string_view CONVERSATION_NAMES[] = {"conversation"};
inline constexpr std::string_view PIN_NAMES[] = {"conversation", "message"};

struct List {
  static constexpr OpSpec ROW{"quon_engine::features::account::conversation::list",
                               "ConversationListIntent",
                               "ConversationQueryFormState",
                               cv::list::ConversationListRequest::TAG,
                               op::Guard::SignIn,
                               "conversation list before sign-in; ignored",
                               "conversation list failed: ",
                               CONVERSATION_SUBJECT,
                               NoticePolicy::Always};
  using Intent = intent::ConversationListIntent;
  using Form = cs::ConversationQueryFormState;
  using Request = cv::list::ConversationListRequest;
  static Request build(std::uint64_t id, SessionWords w, const Form& form, const Intent&);
};

struct Create {
  static constexpr OpSpec ROW{"quon_engine::features::account::conversation::create",
                               "ConversationCreateIntent",
                               "ConversationCreateFormState",
                               cv::create::ConversationCreateRequest::TAG,
                               op::Guard::SignIn,
                               "conversation create with no identity/recipient; ignored",
                               "conversation create failed: ",
                               CONVERSATION_SUBJECT,
                               NoticePolicy::Always};
  using Request = cv::create::ConversationCreateRequest;
};

struct PinList {
  static constexpr OpSpec ROW{"quon_engine::features::account::conversation::pin::list",
                               "ConversationPinnedMessageListIntent",
                               "ConversationQueryFormState",
                               cv::message::pin::list::ConversationPinnedMessageListRequest::TAG,
                               op::Guard::SignIn,
                               "conversation pin list with no identity/conversation; ignored",
                               "conversation pin list failed: ",
                               PIN_SUBJECT,
                               NoticePolicy::Always,
                               CONVERSATION_NAMES};
  using Intent = intent::ConversationPinnedMessageListIntent;
  using Form = cs::ConversationQueryFormState;
  using Request = cv::message::pin::list::ConversationPinnedMessageListRequest;
  static std::array<std::uint64_t, 1> guard_ids(const Form& form, const Intent&) { return {form.conversation_id()}; }
  static Request build(std::uint64_t id, SessionWords w, const Form& form, const Intent&);
};

struct Unpin {
  static constexpr OpSpec ROW{"quon_engine::features::account::conversation::pin::unpin",
                               "ConversationMessageUnpinned",
                               "",
                               cv::message::pin::delete_::ConversationMessageUnpinRequest::TAG,
                               op::Guard::SignIn,
                               "conversation unpin with no identity/conversation/message; ignored",
                               "conversation unpin failed: ",
                               PIN_SUBJECT,
                               NoticePolicy::Always,
                               PIN_NAMES};
  using Request = cv::message::pin::delete_::ConversationMessageUnpinRequest;
  // A refused unpin brings the pin list back.
  static void after(const Request& reply, ecs::Commands& commands);
};

struct MemberList {
  static constexpr OpSpec ROW{"quon_engine::features::account::conversation::member::list",
                               "ConversationMemberListIntent",
                               "ConversationQueryFormState",
                               cv::member::list::ConversationMemberListRequest::TAG,
                               op::Guard::SignIn,
                               "conversation member list with no identity/conversation; ignored",
                               "conversation member list failed: ",
                               CONVERSATION_SUBJECT,
                               NoticePolicy::Always,
                               CONVERSATION_NAMES};
  using Intent = intent::ConversationMemberListIntent;
  using Form = cs::ConversationQueryFormState;
  using Request = cv::member::list::ConversationMemberListRequest;
  static std::array<std::uint64_t, 1> guard_ids(const Form& form, const Intent&) { return {form.conversation_id()}; }
  static Request build(std::uint64_t id, SessionWords w, const Form& form, const Intent&);
};

// The message and receipt operations. Send and update compose the text into
// a message document (mentions and block authors looked up among the stored
// profiles) and append its arena to the request head.
#define QUON_CONVERSATION_ROW(NAME, MODULE, INTENT, FORM, REQUEST, REFUSAL, FAILURE, NAMES)               \
  struct NAME {                                                                                        \
    static constexpr OpSpec ROW{"quon_engine::features::account::conversation::" MODULE,             \
                                 #INTENT, #FORM, REQUEST::TAG, op::Guard::SignIn, REFUSAL, FAILURE,   \
                                 CONVERSATION_SUBJECT, NoticePolicy::Always, NAMES};                  \
    using Intent = intent::INTENT;                                                                     \
    using Form = FORM;                                                                                 \
    using Request = REQUEST;                                                                           \
    static std::array<std::uint64_t, 1> guard_ids(const Form& form, const Intent&);                    \
    static Request build(std::uint64_t id, SessionWords w, const Form& form, const Intent&);           \
  };

inline constexpr std::string_view MESSAGE_NAMES[] = {"message"};
QUON_CONVERSATION_ROW(MessageDelete, "message::delete", ConversationMessageDeleteIntent,
                      cs::message::ConversationMessageEditFormState,
                      cv::message::delete_::ConversationMessageDeleteRequest,
                      "conversation message delete with no identity/message; ignored",
                      "conversation message delete failed: ", MESSAGE_NAMES)
QUON_CONVERSATION_ROW(MessageList, "message::list", ConversationMessageListIntent, cs::ConversationQueryFormState,
                      cv::message::list::ConversationMessageListRequest,
                      "conversation message list with no identity/conversation; ignored",
                      "conversation message list failed: ", CONVERSATION_NAMES)
QUON_CONVERSATION_ROW(ReceiptUpdate, "receipt::update", ConversationReceiptUpdateIntent,
                      cs::ConversationReceiptFormState, cv::receipt::update::ConversationReceiptUpdateRequest,
                      "conversation receipt update with no identity/conversation; ignored",
                      "conversation receipt update failed: ", CONVERSATION_NAMES)
QUON_CONVERSATION_ROW(ReceiptList, "receipt::list", ConversationReceiptListIntent, cs::ConversationQueryFormState,
                      cv::receipt::list::ConversationReceiptListRequest,
                      "conversation receipt list with no identity/conversation; ignored",
                      "conversation receipt list failed: ", CONVERSATION_NAMES)
#undef QUON_CONVERSATION_ROW

struct Send {
  static constexpr OpSpec ROW{"quon_engine::features::account::conversation::message::send",
                               "ConversationSendMessageIntent",
                               "ConversationMessageFormState",
                               cv::message::create::ConversationMessageCreateRequest::TAG,
                               op::Guard::SignIn,
                               "conversation send with no identity/conversation; ignored",
                               "conversation send failed: ",
                               CONVERSATION_SUBJECT,
                               NoticePolicy::Always,
                               CONVERSATION_NAMES};
  using Request = cv::message::create::ConversationMessageCreateRequest;
};
struct MessageUpdate {
  static constexpr OpSpec ROW{"quon_engine::features::account::conversation::message::update",
                               "ConversationMessageUpdateIntent",
                               "ConversationMessageEditFormState",
                               cv::message::update::ConversationMessageUpdateRequest::TAG,
                               op::Guard::SignIn,
                               "conversation message update with no identity/message; ignored",
                               "conversation message update failed: ",
                               CONVERSATION_SUBJECT,
                               NoticePolicy::Always,
                               MESSAGE_NAMES};
  using Request = cv::message::update::ConversationMessageUpdateRequest;
};

}  // namespace rows

// The message document's arena for a typed text (the first 512 bytes; text
// that is not UTF-8 is sent as an empty document).
std::vector<std::uint8_t> message_arena(std::string_view text, const remote::richtext::ProfileLookup& lookup);

// ---- the panel

namespace panel {

// What the panel waits for: the request id of its account-code lookup (only
// that reply settles it) and the recipient whose message-request policy it
// asked for (0: none).
struct PanelWaits {
  std::uint64_t code_lookup = 0;
  std::uint64_t policy_recipient = 0;
};

// What the start input names: an account code, a username with its number
// (0 when none was given), or nothing.
struct AccountCode {
  std::uint64_t account_id = 0;
  friend bool operator==(const AccountCode&, const AccountCode&) = default;
};
struct UsernameTarget {
  std::string username;  // lower-cased
  std::uint32_t number = 0;
  friend bool operator==(const UsernameTarget&, const UsernameTarget&) = default;
};
struct InvalidTarget {
  friend bool operator==(const InvalidTarget&, const InvalidTarget&) = default;
};
using StartTarget = std::variant<AccountCode, UsernameTarget, InvalidTarget>;

// The input trimmed of Unicode white space: a 13-character account code
// (the snowflake text form; a zero id is invalid), else "name" or
// "name#number" (the number a u32 in decimal with an optional "+"; "#"
// first, nothing or a lone sign after it, or anything else there is
// invalid), the name lower-cased in full Unicode. Empty input is invalid.
StartTarget parse_start_target(std::string_view input);

// The name of a group started from chosen accounts: each account's trimmed
// display name (`names[i]` for `accounts[i]`; empty or missing: "Account
// <id>"), joined by ", ", cut back by whole characters to at most 64
// bytes.
std::string group_name(std::span<const std::uint64_t> accounts, std::span<const std::string> names);

}  // namespace panel

}  // namespace quon_engine::features::account::conversation
