#include "quon_engine/features/wallet/balance.hpp"

#include <gtest/gtest.h>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"
#include "../../recording_transport.hpp"

namespace quon_engine::features::wallet::balance {
namespace {

using fenk_protocol::entity::state::app::store::response::ReceivedBalance;

struct Received {
  std::vector<std::uint64_t> balances;
};
void on_received(ecs::On<ReceivedBalance> ev, ecs::ResMut<Received> r) { r->balances.push_back(ev->balance); }

class BalanceTest : public ::testing::Test {
 protected:
  BalanceTest() {
    world_.init_resource<Received>();
    ecs::add_observer<&on_received>(world_);
  }
  void apply(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    ecs::Commands commands = world_.commands();
    apply_wallet_balance(state_, send_, reaction_, a, b, c, commands);
    world_.flush();
  }
  std::vector<std::uint64_t> received() { return std::exchange(world_.resource<Received>().balances, {}); }

  ecs::World world_;
  WalletState state_ = WalletState::default_();
  WalletSendView send_ = WalletSendView::default_();
  EnergyReactionFormState reaction_ = EnergyReactionFormState::default_();
};

TEST_F(BalanceTest, CompareThenWriteAndAnnounce) {
  apply(1, 500, 3);
  EXPECT_EQ(received(), (std::vector<std::uint64_t>{500}));
  EXPECT_EQ(state_.balance_status(), 2);
  EXPECT_EQ(state_.energy_sequence(), 3u);

  // The same triple: WalletState stays untouched (its buffer is not even
  // copied), the views still get the balance, nothing is announced.
  const auto held = state_;
  send_.set_available(0);
  apply(1, 500, 3);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(state_.bytes().data(), held.bytes().data());
  EXPECT_EQ(send_.available(), 500u);
  EXPECT_EQ(reaction_.balance(), 500u);

  apply(2, 500, 4);  // a or c alone: written, not announced
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(state_.balance_first(), 2u);

  state_.set_balance_status(1);  // loading again: the same balance is announced
  state_.set_balance_error(3000);
  apply(2, 500, 4);
  EXPECT_EQ(received(), (std::vector<std::uint64_t>{500}));
  EXPECT_EQ(state_.balance_error(), 0);
}

TEST_F(BalanceTest, SendFormIsRevalidated) {
  send_.set_amount_text(fenk_protocol::entity::primitives::string::FixedString<32>::try_from_str("120").value());
  send_.set_recipient_id(9);
  apply(0, 100, 0);
  EXPECT_EQ(send_.amount(), 120u);
  EXPECT_EQ(send_.can_send(), 0);  // more than the balance
  apply(0, 120, 0);
  EXPECT_EQ(send_.can_send(), 1);
}

TEST(WalletRequests, OneOutstandingOfEachKind) {
  ecs::World world;
  auto transport = std::make_shared<quon_engine::testing::RecordingTransport>();
  world.insert_resource(vorla_framework::transport::TransportService(transport));
  world.init_resource<client_transport::RequestId>();
  auto out = quon_engine::testing::outbound_of(world);
  cache::WalletProjectionCache c;
  request_wallet_balance(c, out);
  request_wallet_tx_list(c, out);
  EXPECT_TRUE(transport->sent.empty()) << "no key";
  c.key = std::pair<std::uint64_t, std::uint64_t>{5, 6};
  request_wallet_balance(c, out);
  request_wallet_balance(c, out);
  request_wallet_tx_list(c, out);
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(c.balance_pending, std::optional<std::uint64_t>(1));
  EXPECT_EQ(c.tx_list_pending, std::optional<std::uint64_t>(2));
  c.balance_pending.reset();
  c.balance_loaded = true;
  request_wallet_balance(c, out);
  EXPECT_EQ(transport->sent.size(), 2u);
}

TEST(EnrollmentKey, DecimalAccount) {
  EXPECT_EQ(resources::storage::biometric_enrollment_key(0), "qv.biometric_enrollment.0");
  EXPECT_EQ(resources::storage::biometric_enrollment_key(UINT64_MAX), "qv.biometric_enrollment.18446744073709551615");
}

}  // namespace
}  // namespace quon_engine::features::wallet::balance
