// The energy reaction form, its requests and replies, the inbox and the
// per-message totals, in a world of their own.
#include "quon_engine/features/energy_reaction/energy_reaction.hpp"

#include <gtest/gtest.h>

#include "../record_builder.hpp"
#include "../recording_transport.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::energy_reaction {
namespace {

namespace tr = ::vorla_framework::transport;
using fenk_protocol::entity::primitives::le::load;
using fenk_protocol::entity::state::app::wallet::WalletState;
using quon_engine::testing::record;

// A sent request carries its tag at byte 2, and a reply is built with the tag of the request it
// answers. ACCOUNT decides whether a settled reaction counts as our own; SESSION is expected at
// byte 17 of a create request.
constexpr std::uint64_t ACCOUNT = 6, SESSION = 14;
constexpr std::uint32_t CREATE = 0x724d69df, STATUS = 0x5351ecb5, LIST = 0x3356ba3a, INBOX = 0x7e97050f;

// Packs the fields without checking them, so tests can also hand the form targets that valid()
// refuses.
PackedTarget target(std::uint8_t kind, std::uint64_t scope, std::uint64_t primary, std::uint64_t secondary,
                    std::uint64_t message) {
  return Target{kind, scope, primary, secondary, message}.packed();
}
// Same fields as the first valid row of the table below. keyed() writes it into the replies and
// pushes, so its message id 11 is the one the totals are stored under and the list intents name.
const PackedTarget GOOD = target(1, 7, 9, 0, 11);

// The rows fix the rule for each kind. Kind 1 needs a scope and no secondary id. Kind 2 needs a
// secondary id that differs from the message id, so 3 with message 11 passes and 11 with 11 does
// not. Kind 3 must have scope 0, with a primary and a message id. Kinds 0 and 4 are refused.
TEST(EnergyReactionTarget, Rules) {
  struct Case {
    Target t;
    bool valid;
  };
  const Case cases[] = {
      {{1, 7, 9, 0, 11}, true},  {{1, 0, 9, 0, 11}, false}, {{1, 7, 9, 3, 11}, false},
      {{2, 7, 9, 3, 11}, true},  {{2, 7, 9, 11, 11}, false}, {{2, 7, 9, 0, 11}, false},
      {{3, 0, 9, 0, 11}, true},  {{3, 7, 9, 0, 11}, false}, {{3, 0, 0, 0, 11}, false},
      {{3, 0, 9, 0, 0}, false},  {{0, 7, 9, 0, 11}, false}, {{4, 7, 9, 0, 11}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.valid(), c.valid) << int(c.t.kind) << " " << c.t.scope_id << " " << c.t.secondary_id;
    // Checked for the invalid rows too: packing and reading back keep the fields as they are and
    // leave the judgement to valid().
    EXPECT_EQ(Target::read(c.t.packed()).packed(), c.t.packed());
  }
}

struct Lists {
  std::vector<std::uint64_t> messages;
  int statuses = 0;
};
// The four values are scope, primary, secondary and message id, so index 3 is the message. The
// observer sees the intents a test fires as well as those raised in answer to a push.
void on_list(ecs::On<common::event::EnergyReactionListIntent> ev, ecs::ResMut<Lists> l) {
  l->messages.push_back(ev->values[3]);
}

// Holds a world with one shell entity, which carries wallet and form, and one account entity,
// which carries the session. The transport is shared with the app's service, so what the feature
// sends can be read back through take().
class EnergyReactionTest : public ::testing::Test {
 protected:
  EnergyReactionTest() : transport_(std::make_shared<quon_engine::testing::RecordingTransport>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<resources::protocol::ProtocolRegistry>();
    app_.init_resource<resources::random::RandomService>();
    app_.init_resource<Lists>();
    auto wallet = WalletState::default_();
    // Opening the form copies this balance into it, so 100 is the limit the amount checks below
    // work against.
    wallet.set_available(100);
    shell_ = app_.world().spawn(common::shell::AppShell{}, wallet, EnergyReactionFormState::default_());
    account_ = app_.world().spawn(common::account::Account{}, AccountSessionState::new_(ACCOUNT, SESSION));
    app_.add_plugins(EnergyReactionPlugin{});
    app_.add_observer<&on_list>();
  }
  ecs::World& w() { return app_.world(); }
  // Triggers the event and flushes the world, so the work its observers queued is done before the
  // test looks at the form or the sent requests.
  template <class E>
  void fire(E ev) {
    w().trigger(std::move(ev));
    w().flush();
  }
  const EnergyReactionFormState& form() { return *w().get<EnergyReactionFormState>(shell_); }
  EnergyReactionInbox& inbox() { return w().resource<EnergyReactionInbox>(); }
  // Empties the list as it returns it. A call therefore yields what was sent since the previous
  // call, and a request nobody took still counts in the next one.
  std::vector<std::vector<std::uint8_t>> take() { return std::exchange(transport_->sent, {}); }
  // Returns a copy, so a test can hold on to the key and compare it after the form has been given
  // another.
  ReactionKey form_key() {
    ReactionKey k{};
    std::copy_n(form().idempotency_key().begin(), 16, k.begin());
    return k;
  }
  // A form open on GOOD with `amount` typed.
  void ready(std::string amount) {
    // Opening comes first because it rewrites the form; an amount typed before it would be lost.
    // The amount is not judged here, so a test can also bring in one that is over the balance.
    fire(form::OpenEnergyReaction{GOOD});
    fire(form::SetEnergyReactionAmount{std::move(amount)});
  }
  // A reply or push image carrying `key` at `key_at` and the target at
  // `target_at`.
  static fenk_protocol::entity::primitives::RecordView keyed(std::uint32_t tag, std::size_t size, std::size_t key_at,
                                                             const ReactionKey& key, std::size_t target_at,
                                                             std::vector<std::pair<std::size_t, std::uint64_t>> u64s,
                                                             std::vector<quon_engine::testing::U8At> u8s = {}) {
    // The listed values are written first and the key and target copied over them. Nothing checks
    // the copies against the size: the 16 key bytes and the whole target must fit behind their
    // offsets. With the key at 33 and the target at 49 the two lie side by side.
    auto b = quon_engine::testing::record_bytes(tag, size, std::move(u64s), std::move(u8s));
    std::copy(key.begin(), key.end(), b.begin() + static_cast<std::ptrdiff_t>(key_at));
    std::copy(GOOD.begin(), GOOD.end(), b.begin() + static_cast<std::ptrdiff_t>(target_at));
    return fenk_protocol::entity::primitives::RecordView(
        fenk_protocol::entity::primitives::SharedBytes::copy_of(b));
  }

  ecs::App app_;
  std::shared_ptr<quon_engine::testing::RecordingTransport> transport_;
  // Despawning account_ takes the session away while the form on shell_ stays, which is how a test
  // signs out.
  ecs::Entity shell_, account_;
};

// The first target has its message id as secondary id, the second is of kind 3 with a scope. Both
// leave the form at its default, where the kind is 0.
TEST_F(EnergyReactionTest, OpenRewritesTheFormOnlyForAValidTarget) {
  fire(form::OpenEnergyReaction{target(2, 7, 9, 11, 11)});
  fire(form::OpenEnergyReaction{target(3, 7, 9, 0, 11)});
  EXPECT_EQ(form().target_kind(), 0);
  fire(form::OpenEnergyReaction{GOOD});
  EXPECT_EQ(Target::read(form().target()).packed(), GOOD);
  EXPECT_EQ(form().available(), 100);
  EXPECT_EQ(form().status(), 0);
}

// A text that is no whole number gives 0 instead of its leading digits: "1,000" is 0, not 1. The
// largest 64-bit value, 18446744073709551615, is still read, and one more overflows to 0.
TEST_F(EnergyReactionTest, AmountsAreWholeNumbersTrimmed) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {" 25 ", 25},   {"+7", 7},  {"1,000", 0}, {"1.5", 0}, {"-3", 0}, {"+", 0}, {"", 0},
      {"18446744073709551615", ~0ull}, {"18446744073709551616", 0},
  };
  fire(form::OpenEnergyReaction{GOOD});
  for (const auto& [text, want] : cases) {
    fire(form::SetEnergyReactionAmount{text});
    EXPECT_EQ(form().amount(), want) << text;
  }
  fire(form::SetEnergyReactionAmount{" 25 "});
  EXPECT_EQ(form().amount_text(), "25");
  // A text over 32 bytes is not kept, but its value still counts.
  const std::string long_text = std::string(31, '0') + "42";
  // 31 zeros and two digits make 33 bytes, one more than the text field holds.
  fire(form::SetEnergyReactionAmount{long_text});
  EXPECT_EQ(form().amount_text(), "");
  EXPECT_EQ(form().amount(), 42u);
  // Reviewing: editing is ignored.
  fire(form::ReviewEnergyReaction{});
  // 42 is within the balance of 100, so the review was accepted and the form has left status 0,
  // the one in which typing counts.
  fire(form::SetEnergyReactionAmount{"7"});
  EXPECT_EQ(form().amount(), 42u);
}

// The order is target, then amount, then balance. The last row has a bad target and a zero amount
// and reports 3790, the target's code. 2^63 is also far above the balance, yet reports 3794, so
// the sign is looked at before the balance.
TEST_F(EnergyReactionTest, ReviewChecksInOrder) {
  struct Case {
    PackedTarget t;
    std::string amount;
    std::uint16_t code;
  };
  const Case cases[] = {
      {GOOD, "100", 0},
      {GOOD, "0", 3794},
      {GOOD, "9223372036854775808", 3794},  // 2^63 reads as negative
      {GOOD, "101", 3795},
      {target(1, 0, 9, 0, 11), "0", 3790},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    // The first row ends in reviewing, where a typed amount is ignored, so the form is brought
    // back to status 0 before the next row.
    fire(form::DismissEnergyReaction{});
    auto f = w().get_mut<EnergyReactionFormState>(shell_);
    // Set on the component directly, because opening the form would refuse the bad target of the
    // last row. The balance has to be set by hand for the same reason.
    f->set_target(c.t);
    f->set_available(100);
    fire(form::SetEnergyReactionAmount{c.amount});
    fire(form::ReviewEnergyReaction{});
    EXPECT_EQ(form().error_code(), c.code);
    // A refused review stays in status 0 with its code, so the amount can be corrected at once.
    EXPECT_EQ(form().status(), c.code == 0 ? 1 : 0);
  }
  fire(form::BackEnergyReaction{});
  EXPECT_EQ(form().status(), 0);
}

TEST_F(EnergyReactionTest, CreateKeepsItsKeyUntilTheFormOpensAgain) {
  ready("30");
  fire(common::event::EnergyReactionCreateIntent{});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  // The offsets of a create request: tag at 2, session at 17, key at 33, target at 49 and amount
  // at 82.
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), CREATE);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 17), SESSION);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 82), 30u);
  EXPECT_TRUE(std::equal(GOOD.begin(), GOOD.end(), sent[0].begin() + 49));
  const ReactionKey key = form_key();
  EXPECT_TRUE(is_v7(key));
  EXPECT_TRUE(std::equal(key.begin(), key.end(), sent[0].begin() + 33));
  // The form's status runs 0 editing, 1 reviewing, 2 sent, 3 pending, 4 settled, 5 failed. A
  // create goes to 2 without a review before it.
  EXPECT_EQ(form().status(), 2);

  // A reply for another key is not ours; a refusal of ours fails the form.
  ReactionKey other = key;
  // Changes one bit of the last byte, so a comparison that stopped short of the full 16 bytes
  // would take the reply as ours.
  other[15] ^= 1;
  fire(records::MessageEnergyReactionCreateRequest::wrap(keyed(CREATE, 107, 33, other, 49, {}, {{98, 2}})));
  EXPECT_EQ(form().status(), 2);
  // The error code is little-endian at bytes 15 and 16: 0xd1 and 0x0e give 0x0ed1, which is 3793.
  fire(records::MessageEnergyReactionCreateRequest::wrap(keyed(CREATE, 107, 33, key, 49, {}, {{15, 0xd1}, {16, 0x0e}})));
  EXPECT_EQ(form().status(), 5);
  EXPECT_EQ(form().error_code(), 3793);  // EnergyReactionSelfTransfer

  // The retry sends the same key; after opening the form, a new one.
  fire(common::event::EnergyReactionCreateIntent{});
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  // An idempotency key must survive the retry, or the receiver could not tell the second request
  // from a new transfer.
  EXPECT_TRUE(std::equal(key.begin(), key.end(), sent[0].begin() + 33));
  ready("30");
  fire(common::event::EnergyReactionCreateIntent{});
  EXPECT_NE(form_key(), key);

  // Pending: a status request follows and settles the form.
  fire(records::MessageEnergyReactionCreateRequest::wrap(keyed(CREATE, 107, 33, form_key(), 49, {}, {{98, 1}})));
  EXPECT_EQ(form().status(), 3);
  sent = take();
  // The first of the two is the create request from above, which was not taken; the pending reply
  // itself caused the second, without an update in between.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(load<std::uint32_t>(sent[1].data() + 2), STATUS);
  // A status reply has its result at byte 82, where 2 means settled; a create reply has it at byte
  // 98.
  fire(records::MessageEnergyReactionStatusRequest::wrap(keyed(STATUS, 83, 33, form_key(), 49, {}, {{82, 2}})));
  EXPECT_EQ(form().status(), 4);
}

TEST_F(EnergyReactionTest, TheSettlementPushOfTheFormsKeySettlesItInAnyStatus) {
  fire(common::event::EnergyReactionStatusIntent{});
  EXPECT_TRUE(take().empty()) << "no key yet: no status request";
  ready("30");
  fire(common::event::EnergyReactionCreateIntent{});
  take();
  const ReactionKey key = form_key();
  fire(form::BackEnergyReaction{});
  EXPECT_EQ(form().status(), 2) << "back works only from reviewing or failed";
  // A settled push has the key at 6, the target at 22, then sender, recipient and amount at 55, 63
  // and 71. No request of ours is answered here: the key alone ties it to the form.
  fire(records::MessageEnergyReactionSettled::wrap(
      keyed(0x40c76334, 79, 6, key, 22, {{55, ACCOUNT}, {63, 41}, {71, 30}})));
  EXPECT_EQ(form().status(), 4);
  // A late failure reply for the same key still moves the status.
  fire(records::MessageEnergyReactionCreateRequest::wrap(keyed(CREATE, 107, 33, key, 49, {}, {{98, 7}})));
  // The error code of this reply is 0, so the 7 at byte 98 is enough to fail the form, even from
  // settled.
  EXPECT_EQ(form().status(), 5);
  fire(form::DismissEnergyReaction{});
  EXPECT_EQ(form().status(), 0);
  // Dismissing drops the key as well, so a later create cannot repeat this one.
  EXPECT_FALSE(is_v7(form().idempotency_key()));
}

TEST_F(EnergyReactionTest, CreateRefusesWithoutSessionOrWithABadForm) {
  // The create makes the balance check itself, since no review came before. Unlike a refused
  // review, it ends in status 5.
  ready("500");
  fire(common::event::EnergyReactionCreateIntent{});
  EXPECT_EQ(form().status(), 5);
  EXPECT_EQ(form().error_code(), 3795);
  w().despawn(account_);
  ready("5");
  fire(common::event::EnergyReactionCreateIntent{});
  // 5 is within the balance, so the missing session is the one thing left to refuse.
  EXPECT_EQ(form().error_code(), 304);
  fire(common::event::EnergyReactionInboxIntent{});
  fire(common::event::EnergyReactionListIntent{{}, 1, {7, 9, 0, 11}});
  // Nothing was taken earlier in this test, so this also covers both refused creates.
  EXPECT_TRUE(take().empty());
}

TEST_F(EnergyReactionTest, TheInboxKeepsFiftyAndBelongsToOneAccount) {
  // The pushes carry the keys 0 to 50 and new entries go to the front. The 51st pushes out key 0,
  // which leaves 50 in front and 1 at the back.
  for (std::uint8_t i = 0; i < 51; ++i) {
    ReactionKey k{};
    k[0] = i;
    fire(records::AccountEnergyReactionReceived::wrap(keyed(0xa47203af, 71, 6, k, 22, {{55, 40}, {63, i}})));
  }
  ASSERT_EQ(inbox().entries.size(), 50u);
  EXPECT_EQ(inbox().entries.front().reaction_key[0], 50);
  EXPECT_EQ(inbox().entries.back().reaction_key[0], 1) << "the oldest went";
  EXPECT_TRUE(inbox().entries.front().incoming);
  // A push asks for the totals of its message even when the entry it adds costs an older one its
  // place.
  EXPECT_EQ(w().resource<Lists>().messages.size(), 51u);

  // A receipt for a held reaction updates it in place.
  ReactionKey k{};
  k[0] = 20;
  fire(records::EnergyReactionReceipt::wrap(keyed(0x807b6863, 79, 6, k, 22, {{55, 40}, {63, ACCOUNT}, {71, 99}})));
  ASSERT_EQ(inbox().entries.size(), 50u);
  // With key 50 at index 0, key 20 stands at index 30. The receipt changes its amount and
  // recipient without moving it to the front.
  EXPECT_EQ(inbox().entries[30].amount, 99u);
  EXPECT_EQ(inbox().entries[30].recipient_account_id, ACCOUNT);

  // Settled: someone else's touches nothing but asks for the totals; ours
  // is kept as sent.
  k[0] = 200;
  // Sender 40 and recipient 41 are both not account 6, so the entries stay as they are, but the
  // message's totals have changed and are asked for.
  fire(records::MessageEnergyReactionSettled::wrap(keyed(0x40c76334, 79, 6, k, 22, {{55, 40}, {63, 41}, {71, 5}})));
  EXPECT_EQ(inbox().entries.front().reaction_key[0], 50);
  EXPECT_EQ(w().resource<Lists>().messages.back(), 11u);
  fire(records::MessageEnergyReactionSettled::wrap(
      keyed(0x40c76334, 79, 6, k, 22, {{55, ACCOUNT}, {63, 41}, {71, 5}})));
  EXPECT_FALSE(inbox().entries.front().incoming);
  EXPECT_EQ(inbox().entries.front().recipient_account_id, 41u);

  // Another account signs in: its inbox starts empty.
  fire(AccountSessionState::new_(ACCOUNT + 1, SESSION + 1));
  // The new session arrived as an event; the account entity still holds the old one.
  EXPECT_TRUE(inbox().entries.empty());
}

TEST_F(EnergyReactionTest, TotalsReplaceOnlyWithCountersNotBelowTheStoredOnes) {
  fire(common::event::EnergyReactionListIntent{{}, 1, {7, 9, 0, 11}});
  const auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), LIST);
  EXPECT_EQ(load<std::uint16_t>(sent[0].data() + 82), 100);
  // Here the target comes before the key, at 33 and 66, and the two counters follow at 84 and 92.
  // One byte of the error code is written, so a code passed in must stay below 256. The update
  // lets the app run once before the store is read.
  const auto list_reply = [&](std::uint64_t first, std::uint64_t second, std::uint16_t error = 0) {
    fire(records::MessageEnergyReactionListRequest::wrap(
        keyed(LIST, 100, 66, ReactionKey{}, 33, {{84, first}, {92, second}},
              {{15, static_cast<std::uint8_t>(error)}})));
    app_.update();
  };
  // Reads the aggregate stored for message 11, or a pair of zeros if there is none yet.
  const auto stored = [&]() -> std::pair<std::uint64_t, std::uint64_t> {
    auto e = w().resource<resources::protocol::ProtocolRegistry>().find(0x41ed08d1, 11);
    if (!e) return {0, 0};
    const auto a = records::EnergyReactionAggregate::wrap(
        w().get<resources::protocol::entity::StoredEnergyReactionAggregate>(*e)->record);
    return {a.first_count(), a.second_count()};
  };
  list_reply(2, 30);
  EXPECT_EQ(stored(), (std::pair<std::uint64_t, std::uint64_t>{2, 30}));
  // One counter below the stored one is enough to refuse the whole reply: 1 is under 2, so the
  // higher 40 is not taken over either.
  list_reply(1, 40);
  EXPECT_EQ(stored(), (std::pair<std::uint64_t, std::uint64_t>{2, 30})) << "older";
  list_reply(9, 90, 5);
  EXPECT_EQ(stored(), (std::pair<std::uint64_t, std::uint64_t>{2, 30})) << "an error";
  // Counters equal to the stored ones do no harm, and a reply with both higher still replaces them
  // afterwards.
  list_reply(2, 30);
  list_reply(3, 35);
  EXPECT_EQ(stored(), (std::pair<std::uint64_t, std::uint64_t>{3, 35}));
  fire(common::event::WalletOpened{});
  const auto inbox_sent = take();
  // Also shows that none of the list replies above sent anything, since the last take() came
  // before them.
  ASSERT_EQ(inbox_sent.size(), 1u);
  EXPECT_EQ(load<std::uint32_t>(inbox_sent[0].data() + 2), INBOX);
}

}  // namespace
}  // namespace quon_engine::features::energy_reaction
