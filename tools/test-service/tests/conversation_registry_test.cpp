// Conversations of the test service behind its router: creates, messages,
// receipts, members and pins, and what other accounts may not do.

#include "quon_test_service/conversation_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/social_registry.hpp"
#include "records.hpp"

namespace quon_test_service {
namespace {

using namespace records;

namespace cv = fenk_protocol::entity::events::conversation;
using fenk_protocol::ServiceErrorCode;

// Tags the tests expect on records coming out of the router. They are spelled out rather than
// taken from the protocol types, so pushes are compared with fixed numbers.
constexpr std::uint32_t MESSAGE = 0x69e9d241;
constexpr std::uint32_t MESSAGE_CREATED = 0x667d3779;
constexpr std::uint32_t MESSAGE_UPDATED = 0x9ae304f1;
constexpr std::uint32_t MESSAGE_DELETED = 0x5a2daa9e;
constexpr std::uint32_t RECEIPT = 0xc91ee6b2;
constexpr std::uint32_t RECEIPT_UPDATED = 0x9b9fa4cf;
constexpr std::uint32_t MEMBER = 0x33172b39;
constexpr std::uint32_t METADATA = 0xbfda9909;
constexpr std::uint32_t ACCOUNT_CONVERSATION = 0xb2edc9c9;
constexpr std::uint32_t CREATED = 0xeb1f6a24;
constexpr std::uint32_t PINNED = 0x5992746a;
constexpr std::uint32_t PIN_CREATED = 0x5301dd34;
constexpr std::uint32_t PIN_DELETED = 0xd38d177f;
constexpr std::uint32_t POLICY = 0x0d34a391;
// The largest u64. As a list cursor it asks for the page that ends with the newest message.
constexpr std::uint64_t ALL_ONES = ~0ull;

// A message body of `size` bytes that begins with FXUI. The size must be at least 4, since the
// copy writes four bytes whatever the size. A body without this beginning is refused as
// InvalidLayout.
Bytes arena(std::size_t size) {
  Bytes a(size, 0x2a);
  std::memcpy(a.data(), "FXUI", 4);
  return a;
}

// A connection and the sign-in used on it. They are separate fields so that a test can pair one
// user's connection with another user's session.
struct User {
  std::uint64_t conn = 0;
  AccountRegistry::SignedIn in;
  std::uint64_t id() const { return in.account_id; }
};

// Members are built in the order they are declared: `accounts` has to come before the registries
// that take it, and the router after everything it is given.
struct Fixture {
  AccountRegistry accounts;
  CallRegistry calls;
  SocialRegistry social{accounts};
  ConversationRegistry conversations{accounts};
  ServiceRouter router{calls, accounts, social, conversations};

  // Seeds the account straight into the registry, so no sign-in records pass through the router.
  User user(std::uint64_t conn) { return User{conn, accounts.seed_account(conn)}; }
  // Handles the record as if it had arrived on the user's connection and returns the outgoing
  // records for all connections, the sender's own included.
  std::vector<Outgoing> send(const User& u, const Bytes& r) { return router.on_record(u.conn, r); }
  // Everything sent back to the sender; the reply last.
  std::vector<Bytes> to_sender(const User& u, const Bytes& r) {
    std::vector<Bytes> out;
    for (auto& o : send(u, r)) {
      if (o.conn == u.conn) out.push_back(std::move(o.record));
    }
    return out;
  }
  // Relies on two rules of the router: the reply carries the tag of its request, and it comes
  // after the other records for the sender. ADD_FAILURE marks the test as failed without ending
  // it, so the function still has to return a record.
  Bytes ask(const User& u, const Bytes& r) {
    auto out = to_sender(u, r);
    if (out.empty() || tag(out.back()) != tag(r)) {
      ADD_FAILURE() << "no reply to tag " << tag(r);
      return Bytes(64, 0);
    }
    return out.back();
  }

  // `key_byte` goes into the first byte of the idempotency key: the same byte repeats an earlier
  // create, another byte makes a separate request.
  Bytes create(const User& u, std::uint64_t peer, std::uint8_t key_byte = 0) {
    std::array<std::uint8_t, 16> key{};
    key[0] = key_byte;
    return bytes(cv::create::ConversationCreateRequest::new_(1, u.in.session_id, u.id(), peer, {}, 0, key, 0, 0));
  }
  // The conversation's id stands at byte 177 of the create reply. Calling this again for the same
  // pair gives the same id, because two accounts share one direct conversation.
  std::uint64_t direct(const User& a, const User& b) {
    const Bytes reply = ask(a, create(a, b.id()));
    EXPECT_EQ(error(reply), 0);
    return u64(reply, 177);
  }
  Bytes message(const User& u, std::uint64_t conversation, const Bytes& body) {
    using Create = cv::message::create::ConversationMessageCreateRequest;
    return bytes(Create::with_body(Create::new_(2, u.in.session_id, u.id(), conversation, 0, 0, {}), body));
  }
  Bytes update(const User& u, std::uint64_t conversation, std::uint64_t id, const Bytes& body) {
    using Update = cv::message::update::ConversationMessageUpdateRequest;
    return bytes(Update::with_body(Update::new_(3, u.in.session_id, u.id(), conversation, id, {}), body));
  }
  // Serves requests whose `new_` begins with a number, the session and the account; callers pass
  // just the arguments after these. R has to be named, as nothing in the arguments reveals it.
  template <class R, class... A>
  Bytes req(const User& u, A... args) {
    return bytes(R::new_(4, u.in.session_id, u.id(), args...));
  }
};

// Maps each connection to the tags pushed to it and leaves out records with the tag `reply`. A
// multimap keeps entries with equal keys in insertion order, which lets tests check the order of
// pushes on one connection. Where there is no reply, as after a direct `pin`, the caller passes 0.
std::multimap<std::uint64_t, std::uint32_t> pushes(const std::vector<Outgoing>& out, std::uint32_t reply) {
  std::multimap<std::uint64_t, std::uint32_t> m;
  for (const auto& o : out) {
    if (tag(o.record) != reply) m.emplace(o.conn, tag(o.record));
  }
  return m;
}

TEST(ConversationRegistry, DirectCreatesAreIdempotentAndReachBothMembers) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  const auto out = f.send(a, f.create(a, b.id(), 7));
  const auto reply = out.back().record;
  ASSERT_EQ(error(reply), 0);
  const std::uint64_t id = u64(reply, 177);
  EXPECT_NE(id, 0u);
  // The creator is told the same as the peer. The records describing the conversation come first,
  // with one MEMBER for each of the two members, and CREATED closes the list.
  for (const User* u : {&a, &b}) {
    std::vector<std::uint32_t> got;
    for (const auto& o : out) {
      if (o.conn == u->conn && tag(o.record) != tag(reply)) got.push_back(tag(o.record));
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{ACCOUNT_CONVERSATION, METADATA, MEMBER, MEMBER, CREATED}));
  }
  EXPECT_EQ(u64(f.ask(a, f.create(a, b.id(), 7)), 177), id) << "same key";
  // A size of 1 is the reply alone, so the repeat told neither member anything.
  EXPECT_EQ(f.send(a, f.create(a, b.id(), 7)).size(), 1u) << "and no pushes again";
  EXPECT_EQ(u64(f.ask(b, f.create(b, a.id(), 9)), 177), id) << "the pair has one direct conversation";
  EXPECT_EQ(error(f.ask(a, f.create(a, a.id()))), code(ServiceErrorCode::ConversationSelfDirectMessage));
  EXPECT_EQ(error(f.ask(a, f.create(a, 424242))), code(ServiceErrorCode::AccountNotFound));
  // The policy of the asked account: mode 1 before the reply.
  const auto policy = f.to_sender(
      a, f.req<fenk_protocol::entity::events::account::message_request_policy::AccountMessageRequestPolicyGetRequest>(
             a, b.id()));
  // The policy record and the reply.
  ASSERT_EQ(policy.size(), 2u);
  EXPECT_EQ(tag(policy[0]), POLICY);
  EXPECT_EQ(u64(policy[0], 6), b.id());
  EXPECT_EQ(policy[0][14], 1);
}

TEST(ConversationRegistry, GroupsTakeTwoToThirtyTwoDistinctOthers) {
  Fixture f;
  const User a = f.user(1);
  std::vector<User> others;
  // Connections 2 to 34 make 33 others, one more than the slots can hold.
  for (std::uint64_t c = 2; c <= 34; ++c) others.push_back(f.user(c));
  // Asks for a group of `n` others and returns the reply. A nonzero `replace_first` takes the
  // place of the first id, which lets a case slip in the creator or a repeated account.
  const auto group = [&](std::size_t n, std::uint64_t replace_first = 0) {
    // Thirty-two slots; a larger count names more members than they hold.
    std::array<std::uint64_t, 32> ids{};
    // At most 32 ids are copied: `group(33)` fills every slot and sends the count 33, so the
    // refusal comes from the count.
    for (std::size_t i = 0; i < std::min(n, ids.size()); ++i) ids[i] = i == 0 && replace_first ? replace_first : others[i].id();
    std::array<std::uint8_t, 256> slots{};
    // 32 ids of 8 bytes fill the 256 bytes exactly. The copy takes the host's byte order, so it
    // yields little-endian slots on a little-endian host.
    std::memcpy(slots.data(), ids.data(), slots.size());  // little-endian u64 slots
    return f.ask(a, f.req<cv::group::create::GroupConversationCreateRequest>(a, "Team", slots,
                                                                             static_cast<std::uint8_t>(n)));
  };
  EXPECT_EQ(error(group(1)), code(ServiceErrorCode::ConversationInvalidMemberCount));
  EXPECT_EQ(error(group(33)), code(ServiceErrorCode::ConversationInvalidMemberCount));
  EXPECT_EQ(error(group(3, a.id())), code(ServiceErrorCode::ConversationInvalidMemberCount)) << "oneself";
  // `others[1]` now stands in slot 0 and also in its own slot 1.
  EXPECT_EQ(error(group(3, others[1].id())), code(ServiceErrorCode::ConversationInvalidMemberCount)) << "a repeat";
  const Bytes ok = group(32);
  ASSERT_EQ(error(ok), 0);
  const std::uint64_t id = u64(ok, 498);
  // `others[31]` sits in the last slot, so finding the group there shows that the slots are read
  // to the end.
  EXPECT_EQ(f.conversations.conversations_of(others[31].id()), std::vector<std::uint64_t>{id});
  // The list streams the group with its 33 members.
  const auto listed = f.to_sender(a, f.req<cv::list::ConversationListRequest>(a, 0, 50));
  // One record before the metadata, the metadata itself, 33 members (the creator and 32 others)
  // and the reply: 36 in all.
  ASSERT_EQ(listed.size(), 1u + 1u + 33u + 1u);
  EXPECT_EQ(listed[1][14], 1) << "a group";
  EXPECT_EQ(as<fenk_protocol::entity::conversation::ConversationMetadata>(listed[1]).member_count(), 33u);
}

TEST(ConversationRegistry, MessagesKeepTheSendersArenaAndOnlyTheirAuthorChangesThem) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  const std::uint64_t id = f.direct(a, b);
  const Bytes body = arena(40);
  const auto out = f.send(a, f.message(a, id, body));
  const Bytes reply = out.back().record;
  ASSERT_EQ(error(reply), 0);
  const std::uint64_t message = u64(reply, 41);
  const auto p = pushes(out, tag(reply));
  // The author is pushed to as well. On each connection the message record comes before the event
  // announcing it, so a client already holds the message when the event arrives.
  for (const User* u : {&a, &b}) {
    EXPECT_EQ(p.count(u->conn), 2u);
    EXPECT_EQ(p.find(u->conn)->second, MESSAGE);
    EXPECT_EQ(std::next(p.find(u->conn))->second, MESSAGE_CREATED);
  }
  // The stored record has the message id at byte 6, its author at 14, the conversation at 54, and
  // the sender's body unchanged from byte 70 to the end.
  const auto stored = f.conversations.message(message);
  ASSERT_TRUE(stored);
  EXPECT_EQ(tag(*stored), MESSAGE);
  EXPECT_EQ(u64(*stored, 6), message);
  EXPECT_EQ(u64(*stored, 14), a.id());
  EXPECT_EQ(u64(*stored, 46), 0u);
  EXPECT_EQ(u64(*stored, 54), id);
  EXPECT_EQ(Bytes(stored->begin() + 70, stored->end()), body);

  // The limit is inclusive: one byte above MAX_ARENA is refused, and exactly MAX_ARENA is accepted
  // by the next check.
  EXPECT_EQ(error(f.ask(a, f.message(a, id, arena(ConversationRegistry::MAX_ARENA + 1)))),
            code(ServiceErrorCode::ConversationMessageContentTooLong));
  EXPECT_EQ(error(f.ask(a, f.message(a, id, arena(ConversationRegistry::MAX_ARENA)))), 0) << "65,536 bytes fit";
  EXPECT_EQ(error(f.ask(a, f.message(a, id, Bytes{'x', 'y', 'z', 'w'}))), code(ServiceErrorCode::InvalidLayout));

  using Delete = cv::message::delete_::ConversationMessageDeleteRequest;
  // b belongs to the conversation, so it is refused for not being the author. Someone outside
  // would get ConversationNotFound instead.
  EXPECT_EQ(error(f.ask(b, f.update(b, id, message, arena(8)))), code(ServiceErrorCode::InsufficientPermissions));
  EXPECT_EQ(error(f.ask(b, f.req<Delete>(b, id, message))), code(ServiceErrorCode::InsufficientPermissions));
  const auto kept = f.conversations.message(message);
  EXPECT_EQ(Bytes(kept->begin() + 70, kept->end()), body) << "unchanged";

  const auto edited = f.send(a, f.update(a, id, message, arena(12)));
  EXPECT_EQ(error(edited.back().record), 0);
  const auto edit_pushes = pushes(edited, tag(edited.back().record));
  EXPECT_EQ(edit_pushes.count(b.conn), 2u);
  EXPECT_EQ(std::next(edit_pushes.find(b.conn))->second, MESSAGE_UPDATED);
  // 82 bytes: the new body of 12 replaced the old one of 40 behind the same 70-byte front.
  EXPECT_EQ(f.conversations.message(message)->size(), 70u + 12u);
  const auto deleted = f.send(a, f.req<Delete>(a, id, message));
  ASSERT_EQ(error(deleted.back().record), 0);
  std::vector<std::uint32_t> to_b;
  for (const auto& o : deleted) {
    if (o.conn == b.conn) to_b.push_back(tag(o.record));
  }
  // A deletion sends the message record once more, now marked, and then the event.
  EXPECT_EQ(to_b, (std::vector<std::uint32_t>{MESSAGE, MESSAGE_DELETED}));
  for (const auto& o : deleted) {
    if (o.conn == b.conn && tag(o.record) == MESSAGE) {
      // The lowest bit of the field at byte 38 marks the record as a deletion.
      EXPECT_EQ(u64(o.record, 38) & 1, 1u) << "a deletion record";
    }
  }
  // The registry keeps no readable copy of a deleted message, so the lookup comes back empty.
  EXPECT_FALSE(f.conversations.message(message));
}

TEST(ConversationRegistry, ListsPageFromTheCursorAndReceiptsNeverMoveBack) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  const std::uint64_t id = f.direct(a, b);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(u64(f.ask(a, f.message(a, id, arena(8))), 41));
  using List = cv::message::list::ConversationMessageListRequest;
  // With five messages and a limit of 3, the page holds `ids[2]` to `ids[4]`; the reply makes four
  // records.
  auto listed = f.to_sender(b, f.req<List>(b, id, ALL_ONES, 3));
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(u64(listed[0], 6), ids[2]) << "the newest three, oldest first";
  EXPECT_EQ(u64(listed[2], 6), ids[4]);
  // The cursor is exclusive: only `ids[0]` and `ids[1]` lie before `ids[2]`, followed by the
  // reply. Passing the oldest id of one page as the next cursor therefore neither repeats nor
  // skips a message.
  listed = f.to_sender(b, f.req<List>(b, id, ids[2], 50));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(u64(listed[1], 6), ids[1]);

  using Update = cv::receipt::update::ConversationReceiptUpdateRequest;
  const auto moved = f.send(b, f.req<Update>(b, id, ids[3]));
  EXPECT_EQ(error(moved.back().record), 0);
  std::vector<std::uint32_t> to_a;
  for (const auto& o : moved) {
    if (o.conn == a.conn) to_a.push_back(tag(o.record));
  }
  EXPECT_EQ(to_a, (std::vector<std::uint32_t>{RECEIPT, RECEIPT_UPDATED}));
  EXPECT_EQ(f.send(b, f.req<Update>(b, id, ids[1])).size(), 1u) << "backwards: only the reply";
  EXPECT_EQ(f.conversations.receipt(id, b.id()), ids[3]);
  // An id that is no message of the conversation is refused, with the same code as an unknown
  // conversation membership.
  EXPECT_EQ(error(f.ask(b, f.req<Update>(b, id, 999))), code(ServiceErrorCode::ConversationNotFound));
  const auto receipts = f.to_sender(a, f.req<cv::receipt::list::ConversationReceiptListRequest>(a, id));
  // One receipt and the reply. Although a wrote every message, it has no receipt: sending does not
  // move the sender's own.
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(u64(receipts[0], 14), b.id());
  EXPECT_EQ(u64(receipts[0], 22), ids[3]);
}

TEST(ConversationRegistry, PinsAreSeededAndUnpinnedByMembers) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  const std::uint64_t id = f.direct(a, b);
  const std::uint64_t message = u64(f.ask(a, f.message(a, id, arena(8))), 41);
  // Pins are made by calling the registry directly rather than by sending a record. An empty
  // result means nothing was pinned and nobody is told.
  EXPECT_TRUE(f.conversations.pin(id, 999, a.id()).empty()) << "not a message of the conversation";
  const auto pinned = f.conversations.pin(id, message, a.id());
  const auto pin_pushes = pushes(pinned, 0);
  ASSERT_EQ(pin_pushes.count(b.conn), 2u);
  EXPECT_EQ(std::next(pin_pushes.find(b.conn))->second, PIN_CREATED);
  const auto listed = f.to_sender(b, f.req<cv::message::pin::list::ConversationPinnedMessageListRequest>(b, id));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(tag(listed[0]), PINNED);
  EXPECT_EQ(u64(listed[0], 6), message);
  using Unpin = cv::message::pin::delete_::ConversationMessageUnpinRequest;
  // a pinned the message and b removes the pin: membership is enough, unlike editing or deleting a
  // message.
  const auto unpinned = f.send(b, f.req<Unpin>(b, id, message));
  EXPECT_EQ(error(unpinned.back().record), 0);
  const auto unpin_pushes = pushes(unpinned, tag(unpinned.back().record));
  ASSERT_EQ(unpin_pushes.count(a.conn), 1u);
  EXPECT_EQ(unpin_pushes.find(a.conn)->second, PIN_DELETED);
  // The pin is gone after the first request, so a second one finds nothing to remove.
  EXPECT_EQ(error(f.ask(b, f.req<Unpin>(b, id, message))), code(ServiceErrorCode::ConversationNotFound));
}

TEST(ConversationRegistry, NonMembersAndOtherWordsGetNothing) {
  Fixture f;
  const User a = f.user(1), b = f.user(2), c = f.user(3);
  const std::uint64_t id = f.direct(a, b);
  const std::uint64_t message = u64(f.ask(a, f.message(a, id, arena(8))), 41);
  // The pin has to exist before the requests below. Without it, c's unpin would fail for lack of a
  // pin, and would say nothing about membership.
  f.conversations.pin(id, message, a.id());
  const Bytes hostile[] = {
      f.req<cv::message::list::ConversationMessageListRequest>(c, id, ALL_ONES, 50),
      f.req<cv::receipt::list::ConversationReceiptListRequest>(c, id),
      f.req<cv::member::list::ConversationMemberListRequest>(c, id, 0, 50),
      f.req<cv::message::pin::list::ConversationPinnedMessageListRequest>(c, id),
      f.req<cv::receipt::update::ConversationReceiptUpdateRequest>(c, id, message),
      f.req<cv::message::pin::delete_::ConversationMessageUnpinRequest>(c, id, message),
      f.message(c, id, arena(8)),
  };
  for (const Bytes& r : hostile) {
    const auto out = f.send(c, r);
    // The single record is the refusal itself. This also covers the list requests, which would
    // otherwise stream records ahead of their reply.
    ASSERT_EQ(out.size(), 1u) << "tag " << tag(r) << ": nothing streamed, nothing pushed";
    EXPECT_EQ(error(out[0].record), code(ServiceErrorCode::ConversationNotFound)) << "tag " << tag(r);
  }
  // c's connection with a's words.
  const User posing{c.conn, a.in};
  // a's session and account are genuine but belong to connection 1, and here they arrive on
  // connection 3. A session counts only on the connection it was signed in on.
  const auto out = f.send(posing, f.message(posing, id, arena(8)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(error(out[0].record), code(ServiceErrorCode::AccountSessionNotFound));
  // Cut to 40 bytes, the record still has its tag and reaches its handler, which has to check the
  // length before reading the fields.
  Bytes short_record = f.req<cv::message::list::ConversationMessageListRequest>(a, id, ALL_ONES, 50);
  short_record.resize(40);
  EXPECT_EQ(error(f.send(a, short_record).at(0).record), code(ServiceErrorCode::InvalidLayout));
}

}  // namespace
}  // namespace quon_test_service
