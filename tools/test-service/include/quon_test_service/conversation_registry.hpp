#pragma once
// Direct and group conversations of the local test service's accounts: the
// message-request policy, creates, lists, messages, read receipts, members
// and pins.
//
// Every request is signed in (its session words at 17 and 25 must be the
// connection's, else AccountSessionNotFound and nothing changes), and one
// that names a conversation is answered ConversationNotFound, with nothing
// streamed, unless the sender is a member. A record too short for its type
// or of another version is answered InvalidLayout. Replies are the request's
// head with the error code at 15; records that a reply lists come before it;
// "to the members" means every connection signed in to any member.
//
//   - AccountMessageRequestPolicyGetRequest: the AccountMessageRequestPolicy
//     record (asked account at 6, mode 1 = open, detail and value 0), then
//     the reply. Unknown account AccountNotFound.
//   - ConversationCreateRequest: a direct conversation with the account at
//     33 (unknown AccountNotFound, oneself ConversationSelfDirectMessage).
//     A request key (185) the sender used before, or a pair that has a
//     direct conversation already, answers that conversation and changes
//     nothing. Otherwise the id at 177 (0 or taken: a new one); the
//     conversation's records and ConversationCreated go to the members.
//     The reply carries the id at 177.
//   - GroupConversationCreateRequest: the sender and the 2 to 32 distinct
//     accounts of the member slots (241, count at 497; outside 2..32, a 0,
//     a repeat or the sender ConversationInvalidMemberCount, an unknown one
//     AccountNotFound), named by the text at 33. Records and push as above;
//     the reply carries the id at 498.
//   - ConversationListRequest: the sender's conversations, newest first,
//     below the cursor (33; 0 and all ones: from the newest), at most the
//     limit (41; 0 or above 100: 100), each as its AccountConversation,
//     ConversationMetadata and ConversationMember records.
//   - ConversationMemberListRequest: the members (30-byte records) after
//     the account cursor at 41 (0 and all ones: from the first), at most
//     the limit at 49.
//   - ConversationMessageCreateRequest: the arena after the 643-byte head
//     (it must start "FXUI"; more than 65,536 bytes
//     ConversationMessageContentTooLong) becomes a message of the sender;
//     the Message record and ConversationMessageCreated go to the members;
//     the reply carries the new message's id at 41.
//   - ConversationMessageUpdateRequest (arena after 627) and
//     ConversationMessageDeleteRequest: the message at 41 of the
//     conversation at 33 (unknown ConversationNotFound); only its author
//     may change it (InsufficientPermissions). The new record and
//     ConversationMessageUpdated, or a deletion record (bit 0 of 38) and
//     ConversationMessageDeleted, go to the members.
//   - ConversationMessageListRequest: the messages below the cursor (41;
//     all ones = from the newest), the newest up to the limit (49; 0 or
//     above 100: 100), streamed oldest first.
//   - ConversationReceiptUpdateRequest: the sender's receipt moves to the
//     message at 41 (a message of the conversation, else
//     ConversationNotFound) unless it is there or beyond already; a move
//     sends the MessageReadReceipt record and ConversationReadReceiptUpdated
//     to the members.
//   - ConversationReceiptListRequest: every receipt of the conversation.
//   - ConversationPinnedMessageListRequest: the conversation's pins.
//   - ConversationMessageUnpinRequest: drops the pin of the message at 41
//     (none: ConversationNotFound); ConversationMessagePinDeleted to the
//     members. No client request pins: pins are made through pin() below.
//
// Records (layouts also in tools/test-service/README.md):
//   Message 0x69e9d241: id 6, author 14, created ms 22, edited ms 30,
//     flags 38 (bit 0: deleted), server 46 (0), conversation 54, 0 at 62,
//     the arena from 70.
//   MessageReadReceipt 0xc91ee6b2 (30): conversation 6, account 14, last
//     read message 22.
//   AccountConversation 0xb2edc9c9 (22): conversation 6, type 14.
//   ConversationMetadata 0xbfda9909 (252): conversation 6, type 14 (1 =
//     group), name 15 (64 + u64 length), avatar version 239, flags 247,
//     member count 248.
//   ConversationMember 0x33172b39 (30): conversation 6, account 14, joined
//     ms 22.
//   ConversationPinnedMessage 0x5992746a (38): message 6, conversation 14,
//     pinned by 22, pinned ms 30.
//   Pushes (22 bytes): conversation 6, then the message (created, updated,
//     deleted, pin created, pin deleted) or the account (receipt, with the
//     message at 22: 30 bytes) at 14; ConversationCreated (14):
//     conversation 6.
//
// Not thread-safe: the QUIC core calls it on its I/O thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quon_test_service/account_registry.hpp"
#include "quon_test_service/call_registry.hpp"

namespace quon_test_service {

class ConversationRegistry {
 public:
  static constexpr std::size_t MAX_ARENA = 65536;

  explicit ConversationRegistry(AccountRegistry& accounts);
  ~ConversationRegistry();
  ConversationRegistry(const ConversationRegistry&) = delete;
  ConversationRegistry& operator=(const ConversationRegistry&) = delete;

  static std::span<const std::uint32_t> tags();
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);

  // Pins `message` of `conversation` for `by` (a member); the record and
  // ConversationMessagePinCreated go to the members. Empty when the message
  // is not one of the conversation's.
  std::vector<Outgoing> pin(std::uint64_t conversation, std::uint64_t message, std::uint64_t by);

  // For tests: the stored record of a message (without the deletion ones),
  // a member's last read message, and the conversations of an account.
  std::optional<std::vector<std::uint8_t>> message(std::uint64_t id) const;
  std::uint64_t receipt(std::uint64_t conversation, std::uint64_t account) const;
  std::vector<std::uint64_t> conversations_of(std::uint64_t account) const;

 private:
  struct State;
  struct Call;
  std::unique_ptr<State> state_;
};

}  // namespace quon_test_service
