// The wallet plugin in a world of its own: balance queries and their
// replies, snapshots, energy-updated pushes, the ledger count and
// transfers, with requests recorded as sent.
#include "quon_engine/features/wallet/balance.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../../log_capture.hpp"
#include "../../record_builder.hpp"
#include "../../recording_transport.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/wallet/recompute.hpp"
#include "quon_engine/features/wallet/transfer.hpp"
#include "quon_engine/features/wallet/wallet.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"

namespace quon_engine::features::wallet {
namespace {

namespace tr = ::vorla_framework::transport;
namespace energy = ::fenk_protocol::entity::events::account::energy;
namespace st = ::fenk_protocol::entity::state;
using balance::AccountSessionState;
using balance::EnergyReactionFormState;
using balance::WalletSendView;
using balance::WalletState;
using fenk_protocol::entity::primitives::le::load;
using fenk_protocol::entity::state::app::store::response::ReceivedBalance;
using quon_engine::testing::record;
using transfer::WalletSendState;

// The two words that mark a request or reply as ours. Helpers put SESSION at byte 17 and ACCOUNT
// at byte 25, so a reply built with any other value there has to be ignored.
constexpr std::uint64_t ACCOUNT = 6, SESSION = 14;
// Record tags, held little-endian at byte 2 of each record. The same constants build the replies
// and identify the requests that were sent.
constexpr std::uint32_t BALANCE = 0x6a530423, TX_LIST = 0x9b8dcf86, TRANSFER = 0x61af58a4;

// Filled by the two observers below. `refreshes` counts each refresh intent, including those a
// test fires itself, so it shows the plugin's own refreshes only in tests that never call
// refresh().
struct Seen {
  std::vector<std::uint64_t> received;
  int refreshes = 0;
};
// Despite the event field's name, the number recorded is the spendable amount: a reply of balance
// 500 with 450 available is seen here as 450.
void on_received(ecs::On<ReceivedBalance> ev, ecs::ResMut<Seen> s) { s->received.push_back(ev->balance); }
void on_refresh(ecs::On<common::event::WalletRefreshIntent>, ecs::ResMut<Seen> s) { ++s->refreshes; }

class WalletTest : public ::testing::Test {
 protected:
  // Resources, shell and account are in place before the plugin is added. The closing update
  // matters as well: an update is what carries the account's session state into the cache
  // identity, without which the cache refuses every snapshot.
  WalletTest() : transport_(std::make_shared<quon_engine::testing::RecordingTransport>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<resources::protocol::ProtocolRegistry>();
    app_.init_resource<resources::random::RandomService>();
    app_.init_resource<Seen>();
    shell_ = app_.world().spawn(common::shell::AppShell{}, WalletState::default_(), WalletSendView::default_(),
                                WalletSendState::default_(), EnergyReactionFormState::default_());
    account_ = app_.world().spawn(common::account::Account{}, AccountSessionState::new_(ACCOUNT, SESSION));
    app_.add_plugins(WalletPlugin{});
    app_.add_observer<&on_received>();
    app_.add_observer<&on_refresh>();
    app_.update();
  }
  ecs::World& w() { return app_.world(); }
  template <class E>
  void fire(E ev) {
    // Flushing right after the trigger lets a test read the outcome on the next line, with no app
    // update in between.
    w().trigger(std::move(ev));
    w().flush();
  }
  const WalletState& state() { return *w().get<WalletState>(shell_); }
  const WalletSendView& send_view() { return *w().get<WalletSendView>(shell_); }
  const WalletSendState& send_state() { return *w().get<WalletSendState>(shell_); }
  cache::WalletProjectionCache& cache() { return w().resource<cache::WalletProjectionCache>(); }
  // Empties the list as it returns it, so each call yields just the records sent since the last
  // one. Checks that nothing went out depend on earlier requests having been taken.
  std::vector<std::vector<std::uint8_t>> take() { return std::exchange(transport_->sent, {}); }
  // Neither this nor id_of checks the length: the record must hold at least 14 bytes, so a test
  // asserts that a request exists before reading it.
  static std::uint32_t tag_of(const std::vector<std::uint8_t>& r) { return load<std::uint32_t>(r.data() + 2); }
  static std::uint64_t id_of(const std::vector<std::uint8_t>& r) { return load<std::uint64_t>(r.data() + 6); }

  // The reply to request `id` of `tag` under our words, with extra fields.
  static fenk_protocol::entity::primitives::RecordView reply(std::uint32_t tag, std::size_t size, std::uint64_t id,
                                                              std::vector<std::pair<std::size_t, std::uint64_t>> u64s,
                                                              std::uint16_t error = 0,
                                                              std::vector<quon_engine::testing::U8At> u8s = {}) {
    // Common fields go in front of the caller's. Fields are written in order, so a caller's value
    // at the same offset would win.
    u64s.insert(u64s.begin(), {{6, id}, {17, SESSION}, {25, ACCOUNT}});
    // The error is a 16-bit little-endian value at bytes 15 and 16, just below the session. Code
    // 3001 (0x0BB9) becomes 0xB9 then 0x0B, and 0 means success.
    u8s.push_back({15, static_cast<std::uint8_t>(error & 0xff)});
    u8s.push_back({16, static_cast<std::uint8_t>(error >> 8)});
    return record(tag, size, u64s, u8s);
  }
  // Balance sits at 33, available at 41 and the sequence at 57, which ends the record at 65 bytes.
  // Bytes 49 to 56 stay zero.
  void answer_balance(std::uint64_t id, std::uint64_t bal, std::uint64_t avail, std::uint64_t seq,
                      std::uint16_t error = 0) {
    fire(energy::balance::get::EnergyBalanceQueryRequest::wrap(
        reply(BALANCE, 65, id, {{33, bal}, {41, avail}, {57, seq}}, error)));
  }
  // Refresh, and the ids of the balance and ledger requests it sent.
  std::pair<std::uint64_t, std::uint64_t> refresh() {
    // Both kinds of request must be idle beforehand. If one is still in flight only the other is
    // sent, and the count check below fails.
    fire(common::event::WalletRefreshIntent{});
    const auto sent = take();
    EXPECT_EQ(sent.size(), 2u);
    // A helper that returns a value cannot use ASSERT, so this early return is what keeps the
    // indexing below in range.
    if (sent.size() != 2) return {0, 0};
    EXPECT_EQ(tag_of(sent[0]), BALANCE);
    EXPECT_EQ(tag_of(sent[1]), TX_LIST);
    EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 17), SESSION);
    EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 25), ACCOUNT);
    return {id_of(sent[0]), id_of(sent[1])};
  }
  // The cache takes the snapshot first and the event with the same fields follows, so observers
  // run with it already held. A refused snapshot fails the test and fires no event, but the ASSERT
  // leaves only this helper: the calling test carries on.
  void push_snapshot(cache::Snapshot s) {
    ASSERT_NE(cache().apply_snapshot(s), cache::SnapshotOutcome::Rejected);
    // Signed amounts travel as their two's-complement bits, so -25 goes out as 2^64 - 25 and must
    // be read back as signed.
    std::vector<std::pair<std::size_t, std::uint64_t>> u64s = {
        {6, s.account_id},  {30, s.revision}, {38, s.ledger_head},
        {46, s.sequence},   {54, static_cast<std::uint64_t>(s.balance)},
        {62, static_cast<std::uint64_t>(s.available)}, {70, s.reserved}};
    // Only the first byte of the projection id is copied, at byte 14. A snapshot whose id differs
    // in later bytes would reach the observers as another projection.
    auto r = record(0x2b7226c6, 86, u64s, {{14, s.projection_id[0]}});
    fire(energy::snapshot_updated::EnergyBalanceSnapshotUpdated::wrap(r));
  }
  // Available equals balance, which the cache accepts only with nothing reserved. Every further
  // snapshot in a test needs a higher `revision`, since one with changed contents under the same
  // revision is refused.
  static cache::Snapshot snapshot(std::int64_t balance, std::uint64_t sequence, std::uint64_t revision = 1) {
    cache::Snapshot s;
    s.account_id = ACCOUNT;
    s.projection_id[0] = 1;
    s.revision = revision;
    s.ledger_head = s.sequence = sequence;
    s.balance = s.available = balance;
    return s;
  }
  // Setting the text alone changes no amount. The recompute derives `amount` and `can_send` from
  // the text, the recipient and the available balance, so it has to come last.
  void type_send(std::string_view amount, std::uint64_t recipient) {
    auto v = w().get_mut<WalletSendView>(shell_);
    v->set_amount_text(fenk_protocol::entity::primitives::string::FixedString<32>::from_str_or_empty(amount));
    v->set_recipient_id(recipient);
    recompute_send_view(*v);
  }

  ecs::App app_;
  // Shared with the TransportService resource, which is how the tests see what the app sends.
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport_;
  ecs::Entity shell_, account_;
};

TEST_F(WalletTest, RefreshAsksOnceAndAMatchingReplySetsTheBalance) {
  const auto [balance_id, ledger_id] = refresh();
  // Status reads 0 at rest, 1 while a query is out, 2 once a reply has set the balance and 3 after
  // a failure.
  EXPECT_EQ(state().status(), 1);
  fire(common::event::WalletRefreshIntent{});
  EXPECT_TRUE(take().empty()) << "one query of each kind in flight";

  // Replies under other words, to another id, or for another session are
  // ignored.
  fire(energy::balance::get::EnergyBalanceQueryRequest::wrap(
      record(BALANCE, 65, {{6, balance_id}, {17, SESSION}, {25, ACCOUNT + 1}, {33, 9}, {41, 9}})));
  // The words are right and only the id is unknown, so this covers the id check apart from the
  // account check above.
  answer_balance(balance_id + 100, 9, 9, 1);
  EXPECT_EQ(state().status(), 1);
  answer_balance(balance_id, 500, 450, 3);
  EXPECT_EQ(state().status(), 2);
  EXPECT_EQ(state().balance(), 500u);
  EXPECT_EQ(state().available(), 450u);
  EXPECT_EQ(state().sequence(), 3u);
  // The views get the available 450, not the balance of 500: what is reserved cannot be spent.
  EXPECT_EQ(send_view().available(), 450);
  EXPECT_EQ(w().get<EnergyReactionFormState>(shell_)->available(), 450);
  EXPECT_EQ(w().resource<Seen>().received, (std::vector<std::uint64_t>{450}));
  answer_balance(balance_id, 1, 1, 4);
  EXPECT_EQ(state().available(), 450u) << "the request is answered already";

  // One byte at 45 is enough for the count, since 12 fits in it and the bytes above are zero.
  fire(energy::tx::list::EnergyTxListRequest::wrap(reply(TX_LIST, 49, ledger_id, {}, 0, {{45, 12}})));
  EXPECT_EQ(state().ledger_count(), 12u);
  EXPECT_TRUE(cache().ledger_known);
}

TEST_F(WalletTest, FailedStaleAndSnapshotTimeReplies) {
  const auto [first, ledger] = refresh();
  // The balance query alone is answered. The ledger request stays open through the rest of the
  // test, which is why later refreshes are expected to send a single record.
  answer_balance(first, 0, 0, 0, fenk_protocol::ServiceErrorCode::EnergyLedgerUnavailable);
  EXPECT_EQ(state().status(), 3);
  EXPECT_EQ(state().error_code(), 3000);

  // A reply older than the sequence known asks again while the balance is
  // unknown (the ledger request is still in flight: only the query goes).
  cache().sequence = 9;
  fire(common::event::WalletRefreshIntent{});
  const auto second = take();
  ASSERT_EQ(second.size(), 1u);
  // Sequence 8 is below the 9 planted in the cache, so the amounts are dropped and a fresh query
  // goes out with no new intent.
  answer_balance(id_of(second[0]), 5, 5, 8);
  const auto again = take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(tag_of(again[0]), BALANCE);
  EXPECT_EQ(state().status(), 1);

  // Once a snapshot is held, a query reply never sets the balance.
  push_snapshot(snapshot(70, 10));
  EXPECT_EQ(state().available(), 70u);
  // Marking the balance unknown makes the refresh ask again even though a snapshot is held.
  cache().balance_known = false;
  fire(common::event::WalletRefreshIntent{});
  const auto third = take();
  ASSERT_FALSE(third.empty());
  // Sequence 50 is well ahead of the snapshot's 10, so it is the held snapshot and not staleness
  // that keeps 999 out.
  answer_balance(id_of(third[0]), 999, 999, 50);
  EXPECT_EQ(state().status(), 3);
  EXPECT_EQ(state().error_code(), 3000);
  EXPECT_EQ(state().available(), 70u);
}

TEST_F(WalletTest, SignedAmountsMeetUnsignedFields) {
  // A negative snapshot balance: WalletState holds 0, the views keep the
  // debt, and no amount can be sent.
  type_send("5", 42);
  push_snapshot(snapshot(-25, 1));
  EXPECT_EQ(state().balance(), 0u);
  EXPECT_EQ(state().available(), 0u);
  EXPECT_EQ(send_view().available(), -25);
  EXPECT_EQ(w().get<EnergyReactionFormState>(shell_)->available(), -25);
  EXPECT_EQ(send_view().can_send(), 0);
  EXPECT_EQ(w().resource<Seen>().received, (std::vector<std::uint64_t>{0}));

  push_snapshot(snapshot(std::numeric_limits<std::int64_t>::max(), 2, 2));
  EXPECT_EQ(state().available(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // The 5 typed at the start is still on the form. It becomes sendable without another type_send,
  // so a snapshot has to recompute the form as well as set its balance.
  EXPECT_EQ(send_view().can_send(), 1);
  type_send("18446744073709551615", 42);  // u64 max, above any i64 balance
  // The amount has to stay unsigned in the comparison. Cast to i64 it would be -1, which is below
  // any positive balance and would pass as sendable.
  EXPECT_EQ(send_view().amount(), ~0ull);
  EXPECT_EQ(send_view().can_send(), 0);
}

TEST_F(WalletTest, QueryAmountsAboveI64SaturateInTheViews) {
  const auto [id, ledger] = refresh();
  // Read as i64, all ones would be -1 and show as a debt. Clamping gives 2^63 - 1 instead, and
  // WalletState holds the clamped number too.
  answer_balance(id, ~0ull, ~0ull, 1);
  EXPECT_EQ(send_view().available(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(state().available(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(WalletTest, EnergyUpdatedDrivesQueriesOnlyWithoutASnapshot) {
  const auto [id, ledger] = refresh();
  answer_balance(id, 100, 100, 5);
  const auto updated = [&](std::uint64_t account, std::uint64_t seq) {
    // The push is 22 bytes, with the account at 6 and its sequence at 14. It carries no amounts,
    // so the new balance has to be asked for.
    fire(energy::updated::EnergyUpdated::wrap(record(0x19d131ff, 22, {{6, account}, {14, seq}})));
  };
  // Sequence 5 is the one already held, and the next push has a newer sequence but another
  // account. Neither may cause a query.
  updated(ACCOUNT, 5);
  updated(ACCOUNT + 1, 9);
  EXPECT_TRUE(take().empty());
  updated(ACCOUNT, 6);
  const auto asked = take();
  ASSERT_EQ(asked.size(), 1u) << "the ledger request is still in flight";
  EXPECT_EQ(tag_of(asked[0]), BALANCE);
  EXPECT_EQ(state().status(), 1);
  // The pushed sequence is adopted at once, before any reply, and the form shows 0 until the new
  // balance arrives.
  EXPECT_EQ(state().sequence(), 6u);
  EXPECT_EQ(send_view().available(), 0);
  push_snapshot(snapshot(100, 7));
  updated(ACCOUNT, 20);
  EXPECT_TRUE(take().empty()) << "snapshots set the balance now";
}

TEST_F(WalletTest, SnapshotsKeepTheLedgerCountAndOverflowIsAnError) {
  const auto [id, ledger] = refresh();
  // The reply gives the base count of 10. Snapshots then add only the distance their ledger head
  // moves: the first, at head 10, adds nothing, and head 13 adds 3.
  fire(energy::tx::list::EnergyTxListRequest::wrap(reply(TX_LIST, 49, ledger, {}, 0, {{45, 10}})));
  push_snapshot(snapshot(100, 10));
  EXPECT_EQ(state().ledger_count(), 10u);
  push_snapshot(snapshot(90, 13, 2));
  EXPECT_EQ(state().ledger_count(), 13u);
  // Clearing the delta leaves only the next move to count. Head 13 to 15 adds 2 to 4294967294, one
  // more than 32 bits can hold, so the count is dropped to 0 and the ledger marked unknown rather
  // than wrapped.
  cache().ledger_delta = 0;
  w().get_mut<WalletState>(shell_)->set_ledger_count(std::numeric_limits<std::uint32_t>::max() - 1);
  push_snapshot(snapshot(80, 15, 3));
  EXPECT_EQ(state().ledger_count(), 0u);
  EXPECT_EQ(state().error_code(), 3000);
  EXPECT_FALSE(cache().ledger_known);
}

TEST_F(WalletTest, AccountChangeResetsTheViewsBeforeTheNextUpdate) {
  const auto [id, ledger] = refresh();
  answer_balance(id, 100, 100, 1);
  *w().get_mut<AccountSessionState>(account_) = AccountSessionState::new_(ACCOUNT + 1, SESSION + 1);
  // Replacing the component changes nothing by itself here; this update moves the cache to the new
  // identity and clears the amounts of the old account.
  app_.update();
  EXPECT_EQ(cache().identity, (cache::Identity{ACCOUNT + 1, SESSION + 1}));
  EXPECT_EQ(state().status(), 0);
  EXPECT_EQ(state().available(), 0u);
  EXPECT_EQ(send_view().available(), 0);
  fire(common::event::ConnectionEstablished{});
  EXPECT_FALSE(cache().balance_known);
}

class WalletTransferTest : public WalletTest {
 protected:
  WalletTransferTest() {
    auto v = w().get_mut<WalletSendView>(shell_);
    // Funds are written straight to the form, so the cache itself knows no balance or snapshot.
    // That is why a successful transfer in this fixture leads to a refresh unless a test pushes a
    // snapshot first.
    v->set_available(100);
  }
  // Sends and returns the request (empty when nothing went out).
  std::vector<std::uint8_t> transfer() {
    // Records still waiting from earlier steps would be taken as well and make a refused transfer
    // look sent, so tests clear them beforehand.
    fire(common::event::WalletTransferIntent{});
    auto sent = take();
    return sent.empty() ? std::vector<std::uint8_t>{} : sent.back();
  }
  static std::string key_of(const std::vector<std::uint8_t>& r) {
    // The key lies in a 64-byte field from 33 to 97, and the u64 after it gives the length in use.
    // Reading by length leaves out the padding.
    return std::string(reinterpret_cast<const char*>(r.data() + 33), load<std::uint64_t>(r.data() + 97));
  }
  void answer(std::uint64_t id, std::uint16_t error = 0) {
    // The result, 77, is the last field of the 129-byte reply, at 121.
    fire(energy::transfer::EnergyTransferRequest::wrap(reply(TRANSFER, 129, id, {{121, 77}}, error)));
  }
};

TEST_F(WalletTransferTest, LocalCheckSessionAndTheRequest) {
  quon_engine::testing::LogCapture log({"quon_engine::features::wallet::transfer"});
  // With 100 available, these are one over the balance, an amount of zero and a missing recipient.
  // Each is logged and ignored, and the status stays 0.
  for (auto [amount, recipient] : {std::pair{"101", 9ull}, {"0", 9ull}, {"5", 0ull}}) {
    type_send(amount, recipient);
    EXPECT_TRUE(transfer().empty());
  }
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines().at(0), "warning wallet transfer failed local validation; ignored");
  EXPECT_EQ(send_state().status(), 0);

  type_send("1 000", 9);  // spaces are dropped: 1000 is above the balance
  EXPECT_TRUE(transfer().empty());
  // Exactly the available amount, the upper limit that must still pass.
  type_send("100", 9);
  const auto sent = transfer();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(tag_of(sent), TRANSFER);
  EXPECT_EQ(load<std::uint64_t>(sent.data() + 105), 9u);
  EXPECT_EQ(load<std::uint64_t>(sent.data() + 113), 100u);
  const std::string key = key_of(sent);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(send_state().status(), 1);
  EXPECT_EQ(send_state().request_id(), id_of(sent));
  EXPECT_EQ(send_state().amount(), 100u);

  // In flight: another intent is ignored, a reply to another id too.
  EXPECT_TRUE(transfer().empty());
  answer(id_of(sent) + 1);
  EXPECT_EQ(send_state().status(), 1);
  answer(id_of(sent));
  EXPECT_EQ(send_state().status(), 2);
  EXPECT_EQ(send_state().transfer_result(), 77u);
  EXPECT_EQ(w().resource<Seen>().refreshes, 1) << "queries set the balance: refresh";

  // Drops the queries sent by the refresh; otherwise the next transfer() would return one of them
  // and not be empty.
  take();
  // Without an account there is no session to send under. Unlike a failed local check, this does
  // move the form to status 3.
  w().despawn(account_);
  w().get_mut<WalletSendState>(shell_)->set_status(0);
  EXPECT_TRUE(transfer().empty());
  EXPECT_EQ(send_state().status(), 3);
}

// A comma may be a decimal mark: "1,5" is refused on the form, never sent as
// 15, and "1,000" is refused too; so is any other text that is no amount.
TEST_F(WalletTransferTest, AnAmountTextThatIsNoAmountFailsTheForm) {
  quon_engine::testing::LogCapture log({"quon_engine::features::wallet::transfer"});
  for (const char* text : {"1,5", "1,000", "12,34", "1.000,50", "1'000", "abc", ""}) {
    SCOPED_TRACE(text);
    // Each round ends in status 3, so it is reset to make sure the next 3 comes from the text
    // under test.
    w().get_mut<WalletSendState>(shell_)->set_status(0);
    type_send(text, 9);
    // Unreadable text also gives amount 0, yet it must not be handled like a typed "0": that one
    // is ignored with status 0, while this sets status 3 and an error code.
    EXPECT_EQ(send_view().amount(), 0u);
    EXPECT_TRUE(transfer().empty());
    EXPECT_EQ(send_state().status(), 3);
    EXPECT_EQ(send_state().error_code(), fenk_protocol::ServiceErrorCode::EnergyInvalidAmount);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "warning wallet transfer amount is not a valid amount; refused");
  }
  type_send("1,0", 9);
  EXPECT_TRUE(transfer().empty());
  // No status reset this time: a failed form has to accept a corrected amount directly.
  type_send("10", 9);
  ASSERT_FALSE(transfer().empty());
  EXPECT_EQ(send_state().status(), 1);
  EXPECT_EQ(send_state().error_code(), 0) << "a sent transfer clears the form's error";
}

TEST_F(WalletTransferTest, AKeyLivesUntilADefiniteReply) {
  type_send("30", 9);
  const auto first = transfer();
  ASSERT_FALSE(first.empty());
  // No reply comes; the send view is opened again and the same transfer
  // resent: the same key goes out, so the service applies it once.
  w().get_mut<WalletSendState>(shell_)->set_status(0);
  // The key names the transfer and the request id names the attempt. A resend therefore keeps the
  // first and changes the second.
  const auto resent = transfer();
  ASSERT_FALSE(resent.empty());
  EXPECT_EQ(key_of(resent), key_of(first));
  EXPECT_NE(id_of(resent), id_of(first));
  answer(id_of(first));
  EXPECT_EQ(send_state().status(), 1) << "the late reply of the first request is not this one's";
  // A refusal by the service is as definite as a success, so it retires the key too.
  answer(id_of(resent), fenk_protocol::ServiceErrorCode::EnergyInsufficientBalance);
  EXPECT_EQ(send_state().status(), 3);
  EXPECT_EQ(send_state().error_code(), 3001);
  // Answered: the next transfer, even of the same amount, is a new one.
  const auto next = transfer();
  ASSERT_FALSE(next.empty());
  EXPECT_NE(key_of(next), key_of(first));
  // Another amount or recipient while one is unanswered: a new key.
  w().get_mut<WalletSendState>(shell_)->set_status(0);
  // The transfer of 30 is still unanswered here. Reusing its key for 31 would present two
  // different transfers as one.
  type_send("31", 9);
  EXPECT_NE(key_of(transfer()), key_of(next));
}

TEST_F(WalletTransferTest, SnapshotKnownBalanceNeedsNoRefresh) {
  push_snapshot(snapshot(100, 1));
  type_send("10", 9);
  const auto sent = transfer();
  answer(id_of(sent));
  EXPECT_EQ(send_state().status(), 2);
  // A held snapshot means later snapshots bring the new balance, so the reply triggers no query.
  EXPECT_EQ(w().resource<Seen>().refreshes, 0);
}

TEST(WalletTopUp, ContinuesOnlyFromItsScreenWithAChoice) {
  ecs::App app;
  using st::view::wallet::WalletTopUpView;
  const ecs::Entity shell =
      app.world().spawn(common::shell::AppShell{}, st::app::nav::NavState::default_(), WalletTopUpView::default_());
  // Only this handler is observed and no plugin is added, so nothing else can move the step.
  app.add_observer<&topup::handle_wallet_topup_continue>();
  auto run = [&](std::uint8_t screen, std::uint8_t can) {
    app.world().get_mut<st::app::nav::NavState>(shell)->set_screen(screen);
    auto v = app.world().get_mut<WalletTopUpView>(shell);
    // Resetting the step makes the returned value the effect of this one intent, not of an earlier
    // run.
    v->set_step(0);
    v->set_can_continue(can);
    app.world().trigger(common::event::WalletTopUpContinueIntent{});
    app.world().flush();
    return app.world().get<WalletTopUpView>(shell)->step();
  };
  EXPECT_EQ(run(13, 1), 1);
  EXPECT_EQ(run(12, 1), 0);
  EXPECT_EQ(run(13, 0), 0);
}

TEST(EnrollmentKey, DecimalAccount) {
  EXPECT_EQ(resources::storage::biometric_enrollment_key(0), "qv.biometric_enrollment.0");
  // The largest u64 must print in full as 20 digits; passing through a signed type would give -1.
  EXPECT_EQ(resources::storage::biometric_enrollment_key(UINT64_MAX), "qv.biometric_enrollment.18446744073709551615");
}

}  // namespace
}  // namespace quon_engine::features::wallet
