// The energy ledger of the test service behind its router: balances,
// transfers (atomic and idempotent by key), energy reactions on
// conversation messages, and what hostile senders cannot do.

#include "quon_test_service/energy_registry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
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
namespace energy = fenk_protocol::entity::events::account::energy;
namespace reaction = fenk_protocol::entity::messaging::message::energy_reaction;
using fenk_protocol::ServiceErrorCode;

// Tags of the records the ledger pushes or lists, written as fixed numbers for comparison with
// what `tag()` reads.
constexpr std::uint32_t SNAPSHOT = 0x2b7226c6;
constexpr std::uint32_t UPDATED = 0x19d131ff;
constexpr std::uint32_t LEDGER_ENTRY = 0x192d90cc;
constexpr std::uint32_t SETTLED = 0x40c76334;
constexpr std::uint32_t RECEIPT = 0x807b6863;
constexpr std::uint32_t RECEIVED = 0xa47203af;
// What each account starts with in the fixture's ledger. It counts as a ledger entry of its own,
// so an account that made one transfer has two entries.
constexpr std::uint64_t GRANT = 100;


// Connection and sign-in are kept apart, which lets the hostile cases claim an account or session
// that the connection does not have.
struct User {
  std::uint64_t conn = 0;
  AccountRegistry::SignedIn in;
  std::uint64_t id() const { return in.account_id; }
};

struct Fixture {
  AccountRegistry accounts;
  CallRegistry calls;
  SocialRegistry social{accounts};
  ConversationRegistry conversations{accounts};
  // This member shares its name with the namespace alias. Before `::` the compiler looks up only
  // namespaces and types, so `energy::transfer` below still means the alias.
  EnergyRegistry energy{accounts, conversations, EnergyRegistryOptions{GRANT, 0}};
  // Energy is an addition to the router and not a constructor argument, hence the lambda. It runs
  // during member initialization and uses all the registries, so the router has to stay declared
  // last.
  ServiceRouter router = [this] {
    ServiceRouter r{calls, accounts, social, conversations};
    r.add_energy(energy);
    return r;
  }();

  User user(std::uint64_t conn) { return User{conn, accounts.seed_account(conn)}; }
  std::vector<Outgoing> send(const User& u, const Bytes& r) { return router.on_record(u.conn, r); }
  // Finds the reply by its tag instead of its position; pushes to the sender are skipped. Without
  // a reply the test is marked failed and zeros are returned: 129 bytes are enough to read the u64
  // at byte 121 of a transfer reply.
  Bytes ask(const User& u, const Bytes& r) {
    Bytes reply;
    for (auto& o : send(u, r)) {
      if (o.conn == u.conn && tag(o.record) == tag(r)) reply = std::move(o.record);
    }
    if (reply.empty()) ADD_FAILURE() << "no reply to tag " << tag(r);
    return reply.empty() ? Bytes(129, 0) : reply;
  }
  // `key` is the idempotency key, here a text of the sender's choice. Tests reuse it to repeat a
  // transfer and change it to make a new one.
  Bytes transfer(const User& u, std::string_view key, std::uint64_t to, std::uint64_t amount) {
    return bytes(energy::transfer::EnergyTransferRequest::new_(9, u.in.session_id, u.id(), key, to, amount));
  }
  Bytes balance_query(const User& u) {
    return bytes(energy::balance::get::EnergyBalanceQueryRequest::new_(5, u.in.session_id, u.id()));
  }
  // Asks through the router as a client would and reads the balance at byte 33. The value comes
  // back unsigned, so checks on its sign have to cast it first.
  std::uint64_t balance(const User& u) { return u64(ask(u, balance_query(u)), 33); }

  // A conversation of a and b with one message by `author`; the message's
  // reaction target.
  std::array<std::uint8_t, 33> message_target(const User& a, const User& b, const User& author) {
    // `author` has to be a or b, since only members can write to the conversation.
    std::array<std::uint8_t, 16> key{};
    const Bytes made = ask(a, bytes(cv::create::ConversationCreateRequest::new_(1, a.in.session_id, a.id(), b.id(), {},
                                                                                0, key, 0, 0)));
    const std::uint64_t conversation = u64(made, 177);
    using Create = cv::message::create::ConversationMessageCreateRequest;
    Bytes body(8, 0x2a);
    std::memcpy(body.data(), "FXUI", 4);
    const Bytes sent = ask(author, bytes(Create::with_body(
                                       Create::new_(2, author.in.session_id, author.id(), conversation, 0, 0, {}), body)));
    // The target names the conversation and the message by the ids their replies returned, and is
    // packed into the 33 bytes that reaction requests carry.
    return reaction::ReactionTarget{3, 0, conversation, 0, u64(sent, 41)}.packed();
  }
  // Repeating `key_byte` repeats the reaction's key. Keys belong to one test's registry, so tests
  // can reuse the same numbers.
  Bytes react(const User& u, std::uint8_t key_byte, const std::array<std::uint8_t, 33>& target, std::uint64_t amount) {
    std::array<std::uint8_t, 16> key{};
    key[0] = key_byte;
    return bytes(reaction::MessageEnergyReactionCreateRequest::new_(7, u.in.session_id, u.id(), key, target, amount));
  }
};

// The tests compare the whole map. Entries of one connection keep the order in which they were
// sent, so the comparison checks order within a connection but not between two connections.
std::multimap<std::uint64_t, std::uint32_t> pushes(const std::vector<Outgoing>& out, std::uint32_t reply) {
  std::multimap<std::uint64_t, std::uint32_t> m;
  for (const auto& o : out) {
    if (tag(o.record) != reply) m.emplace(o.conn, tag(o.record));
  }
  return m;
}

TEST(EnergyRegistry, TransferMovesEnergyOnceAndPushesBothSides) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  EXPECT_EQ(f.balance(a), GRANT);
  const auto out = f.send(a, f.transfer(a, "k1", b.id(), 30));
  Bytes reply;
  std::map<std::uint64_t, Bytes> snapshot;
  for (const auto& o : out) {
    // The reply is picked out by its tag, the same one that is passed to `pushes` below.
    if (tag(o.record) == 0x61af58a4) reply = o.record;
    if (tag(o.record) == SNAPSHOT) snapshot[o.conn] = o.record;
  }
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(error(reply), 0);
  EXPECT_NE(u64(reply, 121), 0u) << "the transfer's ledger entry";
  // Each side gets its snapshot first, then EnergyUpdated.
  EXPECT_EQ(pushes(out, 0x61af58a4), (std::multimap<std::uint64_t, std::uint32_t>{
                                          {1, SNAPSHOT}, {1, UPDATED}, {2, SNAPSHOT}, {2, UPDATED}}));
  // The snapshot has its account at byte 6 and the balance at 54. From grants of 100, a transfer
  // of 30 leaves 70 and 130.
  EXPECT_EQ(u64(snapshot[1], 6), a.id());
  EXPECT_EQ(static_cast<std::int64_t>(u64(snapshot[1], 54)), 70);
  EXPECT_EQ(u64(snapshot[1], 62), u64(snapshot[1], 54)) << "nothing reserved";
  EXPECT_EQ(static_cast<std::int64_t>(u64(snapshot[2], 54)), 130);
  EXPECT_EQ(f.balance(a), 70u);
  EXPECT_EQ(f.balance(b), 130u);

  // A second change raises revision and sequence and keeps the projection.
  const auto again = f.send(a, f.transfer(a, "k2", b.id(), 5));
  // Only the sender's snapshot is compared with its earlier one, so other records are skipped.
  for (const auto& o : again) {
    if (o.conn != 1 || tag(o.record) != SNAPSHOT) continue;
    EXPECT_EQ(u64(o.record, 30), u64(snapshot[1], 30) + 1);
    EXPECT_EQ(u64(o.record, 46), u64(snapshot[1], 46) + 1);
    EXPECT_GE(u64(o.record, 38), u64(o.record, 46));
    // The 16 bytes from 14 up to 30 must be the same in both snapshots; a client can rely on them
    // while the counters grow.
    EXPECT_TRUE(std::equal(o.record.begin() + 14, o.record.begin() + 30, snapshot[1].begin() + 14));
  }

  // The ledger: entries (newest first) before the reply, the total at 45.
  const auto listed =
      f.send(a, bytes(energy::tx::list::EnergyTxListRequest::new_(6, a.in.session_id, a.id(), 0, 50)));
  // Three entries, which are the grant, the transfer of 30 and the transfer of 5, and then the
  // reply.
  ASSERT_EQ(listed.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tag(listed[i].record), LEDGER_ENTRY);
    EXPECT_EQ(listed[i].record.size(), 94u);
    // The entry ends with a u64 at byte 86 (86 + 8 = 94) that repeats the one at byte 6.
    EXPECT_EQ(u64(listed[i].record, 86), u64(listed[i].record, 6));
  }
  // A debit is stored as a negative amount, so the field has to be read as signed.
  EXPECT_EQ(static_cast<std::int64_t>(u64(listed[0].record, 30)), -5);
  EXPECT_EQ(as<energy::tx::list::EnergyTxListRequest>(listed[3].record).total(), 3u);
}

TEST(EnergyRegistry, AKeyIsAppliedOnceAndBoundToItsFields) {
  Fixture f;
  const User a = f.user(1), b = f.user(2), c = f.user(3);
  const Bytes first = f.ask(a, f.transfer(a, "replayed", b.id(), 40));
  ASSERT_EQ(error(first), 0);
  for (int i = 0; i < 5; ++i) {
    const auto out = f.send(a, f.transfer(a, "replayed", b.id(), 40));
    ASSERT_EQ(out.size(), 1u) << "a repeat pushes nothing";
    // The whole reply is the same, byte for byte, including the ledger entry's id. A client that
    // lost the first answer can repeat the request and learn its outcome.
    EXPECT_EQ(out[0].record, first);
  }
  EXPECT_EQ(f.balance(a), 60u);
  // The grant and a single debit; the five repeats added no entry.
  EXPECT_EQ(f.energy.ledger_size(a.id()), 2u);
  // The key with another amount or recipient is refused and moves nothing.
  EXPECT_EQ(error(f.ask(a, f.transfer(a, "replayed", b.id(), 41))), code(ServiceErrorCode::EnergyTransferFailed));
  // Only the recipient differs here, so the key is bound to it as well as to the amount.
  EXPECT_EQ(error(f.ask(a, f.transfer(a, "replayed", c.id(), 40))), code(ServiceErrorCode::EnergyTransferFailed));
  // Keys are the sender's: another sender may use the same text.
  EXPECT_EQ(error(f.ask(b, f.transfer(b, "replayed", c.id(), 40))), 0);
  // The two refusals and b's own transfer left a at 100 - 40 = 60.
  EXPECT_EQ(f.balance(a), 60u);
}

TEST(EnergyRegistry, RefusedTransfersMoveNothing) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  struct Case {
    const char* name;
    std::string key;
    std::uint64_t to;
    std::uint64_t amount;
    ServiceErrorCode want;
  };
  // Each case has a key of its own, so no refusal can come from a key that is already bound. The
  // amount 1 << 63 is the first that an i64 cannot hold.
  const Case cases[] = {
      {"zero", "z", b.id(), 0, ServiceErrorCode::EnergyInvalidAmount},
      {"above i64", "big", b.id(), 1ull << 63, ServiceErrorCode::EnergyInvalidAmount},
      {"u64 max", "max", b.id(), ~0ull, ServiceErrorCode::EnergyInvalidAmount},
      {"over the balance", "over", b.id(), GRANT + 1, ServiceErrorCode::EnergyInsufficientBalance},
      {"oneself", "self", a.id(), 1, ServiceErrorCode::EnergyTransferFailed},
      {"unknown account", "nobody", 424242, 1, ServiceErrorCode::EnergyTransferFailed},
      {"empty key", "", b.id(), 1, ServiceErrorCode::EnergyTransferFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = f.send(a, f.transfer(a, c.key, c.to, c.amount));
    // Just the reply: a refusal sends neither side a snapshot.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(error(out[0].record), code(c.want));
  }
  // A refusal keeps no key: the key may carry another transfer later.
  EXPECT_EQ(error(f.ask(a, f.transfer(a, "over", b.id(), 1))), 0);
  // The transfer above took 1 of the 100, so GRANT - 1 = 99 is exactly what is left.
  EXPECT_EQ(error(f.ask(a, f.transfer(a, "exact", b.id(), GRANT - 1))), 0) << "the whole balance may go";
  EXPECT_EQ(f.balance(a), 0u);
}

TEST(EnergyRegistry, ABalanceNeverPassesTheSignedLimit) {
  AccountRegistry accounts;
  CallRegistry calls;
  SocialRegistry social{accounts};
  ConversationRegistry conversations{accounts};
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Both accounts start at the largest i64, so any credit at all would pass the limit. The fixture
  // is not used because its grant is fixed at 100.
  EnergyRegistry energy{accounts, conversations, EnergyRegistryOptions{MAX, 0}};
  const auto a = accounts.seed_account(1), b = accounts.seed_account(2);
  // Goes to the registry directly, without a router, and returns the error code of the last
  // record, which is the reply.
  const auto send = [&](std::string_view key, std::uint64_t amount) {
    const auto out = energy.on_record(1, bytes(energy::transfer::EnergyTransferRequest::new_(
                                             1, a.session_id, a.account_id, key, b.account_id, amount)));
    return error(out.back().record);
  };
  EXPECT_EQ(send("one", 1), code(ServiceErrorCode::EnergyTransferFailed));
  // The sender had enough, and the recipient's limit is what refuses the transfer. The debit must
  // not remain without its credit, so both balances are unchanged.
  EXPECT_EQ(energy.balance(a.account_id), static_cast<std::int64_t>(MAX));
  EXPECT_EQ(energy.balance(b.account_id), static_cast<std::int64_t>(MAX));
}

TEST(EnergyRegistry, HostileSendersMoveNothing) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  // Another account's words, the right account with another session, and a
  // short record.
  const User spoof{1, {b.id(), b.in.session_id}};
  // Connection and account are right here; only the session id differs from the one signed in.
  const User other_session{1, {a.id(), a.in.session_id + 1}};
  for (const User* u : {&spoof, &other_session}) {
    // The recipient is whichever account the sender does not claim to be: a for `spoof`, b for
    // `other_session`. A transfer to oneself can thus not be the reason for the refusal.
    const auto out = f.send(*u, f.transfer(*u, "x", a.id() == u->id() ? b.id() : a.id(), 10));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(error(out[0].record), code(ServiceErrorCode::AccountSessionNotFound));
  }
  Bytes short_transfer = f.transfer(a, "y", b.id(), 10);
  // The front of the record survives the cut, so it is still routed as a transfer and refused for
  // its length.
  short_transfer.resize(120);
  EXPECT_EQ(error(f.ask(a, short_transfer)), code(ServiceErrorCode::InvalidLayout));
  EXPECT_EQ(f.balance(a), GRANT);
  EXPECT_EQ(f.balance(b), GRANT);
}

TEST(EnergyRegistry, InterleavedTransfersOfTwoDevicesNeverOverdraw) {
  Fixture f;
  const User a1 = f.user(1), b = f.user(3);
  // A second session of the same account, on connection 2. b took connection 3 to leave this one
  // free.
  const User a2{2, f.accounts.seed_session(2, a1.id())};
  // 50 transfers of 7 from two connections of A, interleaved: 14 fit the
  // grant of 100; the balance never goes below 0 and every success is
  // exactly one debit.
  std::size_t successes = 0;
  // Even rounds use one device and odd rounds the other. Both draw on one balance, since energy
  // belongs to the account and not to the session.
  for (int i = 0; i < 50; ++i) {
    const User& u = i % 2 == 0 ? a1 : a2;
    // The round number makes each key new, so no transfer is taken for a repeat of an earlier one.
    const Bytes reply = f.ask(u, f.transfer(u, "t" + std::to_string(i), b.id(), 7));
    if (error(reply) == 0) {
      ++successes;
    } else {
      EXPECT_EQ(error(reply), code(ServiceErrorCode::EnergyInsufficientBalance));
    }
    // The cast matters: read as unsigned, a negative balance would look like a huge one and pass
    // the check.
    EXPECT_GE(static_cast<std::int64_t>(f.balance(a1)), 0);
  }
  EXPECT_EQ(successes, 14u);
  // 14 transfers take 98 and leave 2, too little for another 7, so the other 36 are refused. b
  // ends at 198.
  EXPECT_EQ(f.balance(a1), GRANT - 7 * successes);
  EXPECT_EQ(f.balance(b), GRANT + 7 * successes);
  // The grant's entry and one for each success: 15.
  EXPECT_EQ(f.energy.ledger_size(a1.id()), 1 + successes);
}

TEST(EnergyRegistry, ReactionsSettleAtOnceWithThreePushesAndTotals) {
  Fixture f;
  const User a = f.user(1), b = f.user(2);
  // a wrote the message, so a reaction by b pays a.
  const auto target = f.message_target(a, b, a);
  const auto out = f.send(b, f.react(b, 1, target, 25));
  Bytes reply;
  for (const auto& o : out) {
    if (o.conn == b.conn && tag(o.record) == 0x724d69df) reply = o.record;
  }
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(error(reply), 0);
  // Byte 98 of the reply gives the reaction's state, and the u64 at byte 90 the account that is
  // paid.
  EXPECT_EQ(reply[98], 2) << "settled";
  EXPECT_EQ(u64(reply, 90), a.id());
  // The author on connection 1 gets RECEIVED, the payer on connection 2 gets SETTLED, and both get
  // RECEIPT. On each connection the reaction's records come before the snapshot and the balance
  // event.
  EXPECT_EQ(pushes(out, 0x724d69df),
            (std::multimap<std::uint64_t, std::uint32_t>{{1, RECEIPT},  {1, RECEIVED}, {1, SNAPSHOT}, {1, UPDATED},
                                                         {2, SETTLED},  {2, RECEIPT},  {2, SNAPSHOT}, {2, UPDATED}}));
  EXPECT_EQ(f.balance(a), GRANT + 25);
  EXPECT_EQ(f.balance(b), GRANT - 25);
  // A repeat answers the same and pays nothing; the key with another amount
  // is a conflict.
  EXPECT_EQ(f.send(b, f.react(b, 1, target, 25)).size(), 1u);
  EXPECT_EQ(error(f.ask(b, f.react(b, 1, target, 26))), code(ServiceErrorCode::EnergyReactionIdempotencyConflict));
  // A new key makes a second reaction by the same account on the same message: they add up and do
  // not replace each other.
  EXPECT_EQ(error(f.ask(b, f.react(b, 2, target, 5))), 0);
  const Bytes listed = f.ask(a, bytes(reaction::MessageEnergyReactionListRequest::new_(
                                    8, a.in.session_id, a.id(), target, std::array<std::uint8_t, 16>{}, 100)));
  EXPECT_EQ(error(listed), 0);
  // Two reactions with a total of 25 + 5 = 30. Neither the repeat nor the refused 26 is counted.
  EXPECT_EQ(u64(listed, 84), 2u);
  EXPECT_EQ(u64(listed, 92), 30u);
  // The same bytes that `react` builds from `key_byte` 1, so the query asks about the first
  // reaction.
  std::array<std::uint8_t, 16> key{};
  key[0] = 1;
  const Bytes status = f.ask(b, bytes(reaction::MessageEnergyReactionStatusRequest::new_(9, b.in.session_id, b.id(),
                                                                                        key, target)));
  // The status reply has the state at byte 82, with the same value the create reply gave at byte
  // 98.
  EXPECT_EQ(status[82], 2);
}

TEST(EnergyRegistry, ReactionRefusals) {
  Fixture f;
  const User a = f.user(1), b = f.user(2), outsider = f.user(3);
  const auto target = f.message_target(a, b, a);
  // All three start as copies of the good target, made before any field is changed, so each
  // differs from it only in the fields set below.
  auto other_kind = reaction::ReactionTarget::read(target), no_message = other_kind, broken = other_kind;
  other_kind.kind = 1;
  // The case with this target expects MessageUnavailable and not TargetInvalid, so kind and scope
  // have to form a pair that is accepted as well formed.
  other_kind.scope_id = 5;
  no_message.message_id = 999;
  broken.scope_id = 5;  // kind 3 with a scope
  struct Case {
    const char* name;
    const User* who;
    std::array<std::uint8_t, 33> target;
    std::uint64_t amount;
    ServiceErrorCode want;
  };
  const Case cases[] = {
      {"own message", &a, target, 5, ServiceErrorCode::EnergyReactionSelfTransfer},
      {"invalid target", &b, broken.packed(), 5, ServiceErrorCode::EnergyReactionTargetInvalid},
      {"not a member", &outsider, target, 5, ServiceErrorCode::EnergyReactionMessageUnavailable},
      {"unknown message", &b, no_message.packed(), 5, ServiceErrorCode::EnergyReactionMessageUnavailable},
      {"a kind this service holds none of", &b, other_kind.packed(), 5, ServiceErrorCode::EnergyReactionMessageUnavailable},
      {"zero", &b, target, 0, ServiceErrorCode::EnergyReactionInvalidAmount},
      {"above i64", &b, target, 1ull << 63, ServiceErrorCode::EnergyReactionInvalidAmount},
      {"over the balance", &b, target, GRANT + 1, ServiceErrorCode::EnergyReactionInsufficientAvailable},
  };
  // Counts up with each case, so every request has a fresh key and none can be refused as a
  // conflict.
  std::uint8_t key = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = f.send(*c.who, f.react(*c.who, key++, c.target, c.amount));
    ASSERT_EQ(out.size(), 1u) << "a refusal pushes nothing";
    EXPECT_EQ(error(out[0].record), code(c.want));
  }
  // Checked once after all the cases: had any refusal moved energy, one of the two balances would
  // differ from its grant.
  EXPECT_EQ(f.balance(a), GRANT);
  EXPECT_EQ(f.balance(b), GRANT);
}

}  // namespace
}  // namespace quon_test_service
