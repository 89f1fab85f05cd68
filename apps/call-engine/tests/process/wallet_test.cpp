// Energy between real processes: two signed-up quon-call-headless clients on
// the test service with a grant of 100 each. A sends 30 to B; the reply is
// lost, both wallets still agree on the service's snapshots, and A's resend
// (the same key) is answered without a second debit. B pays an energy
// reaction on A's conversation message: A's inbox and both totals show it.
#include "signed_up.hpp"

#include "fenk_protocol/entity/primitives/snowflake.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

class Wallet : public SignedUpClients {
 protected:
  void SetUp() override {
    open_service("wallet", [](quon_test_service::ServerOptions& options) {
      options.energy.starting_energy = 100;
      // The first transfer's reply never comes.
      options.energy.drop_transfer_replies = 1;
    });
  }
  // Waits for the wallet line whose balance and available are `energy`.
  static bool holds(HeadlessClient& c, std::uint64_t energy, std::size_t& at) {
    const std::string e = std::to_string(energy);
    return c.wait_report("wallet", {{"status", "2"}, {"balance", e}, {"available", e}}, WAIT, &at).has_value();
  }
};

TEST_F(Wallet, TransfersAgreeAResendIsAppliedOnceAndReactionsReachTheAuthor) {
  std::unique_ptr<HeadlessClient> a, b;
  std::uint64_t account_a = 0, account_b = 0;
  ASSERT_NO_FATAL_FAILURE(sign_up_two(a, account_a, b, account_b));
  const std::string a_id = std::to_string(account_a), b_id = std::to_string(account_b);

  // Both wallets load the grant (the dashboard may have refreshed them
  // already, so the lines are looked for from the start).
  std::size_t at = 0, bt = 0;
  a->send("wallet");
  b->send("wallet");
  ASSERT_TRUE(holds(*a, 100, at)) << a->transcript();
  ASSERT_TRUE(holds(*b, 100, bt)) << b->transcript();

  // 30 to B, whose reply is lost: A stays submitting, but the service
  // applied it and both sides' snapshots agree. (One update may report the
  // wallet and the transfer together, in either order: each kind of line is
  // followed on its own.)
  std::size_t transfers = a->line_count();
  a->send("transfer " + b_id + " 30");
  ASSERT_TRUE(a->wait_report("transfer", {{"status", "1"}, {"error", "0"}, {"result", "0"}}, WAIT, &transfers))
      << a->transcript();
  ASSERT_TRUE(holds(*a, 70, at)) << a->transcript();
  ASSERT_TRUE(holds(*b, 130, bt)) << b->transcript();
  // A opens the send view again and resends: the same key, answered as the
  // first time. A further transfer of 1 shows the balance it started from.
  a->send("transfer " + b_id + " 30");
  const auto resent = a->wait_report("transfer", {{"status", "2"}, {"error", "0"}}, WAIT, &transfers);
  ASSERT_TRUE(resent) << a->transcript();
  a->send("transfer " + b_id + " 1");
  ASSERT_TRUE(a->wait_fields(
      [&](const Fields& f) {
        return f.topic == "transfer" && f.at("status") == "2" && f.at("error") == "0" && f != *resent;
      },
      WAIT, &transfers))
      << a->transcript();
  ASSERT_TRUE(holds(*a, 69, at)) << "one debit of 30, not two:\n" << a->transcript();
  ASSERT_TRUE(holds(*b, 131, bt)) << b->transcript();

  // A writes to B; B pays 25 on A's message.
  std::size_t opens = a->line_count(), messages = b->line_count();
  a->send("start " + ::fenk_protocol::entity::primitives::snowflake::SnowflakeId(account_b).to_base32());
  const auto opened =
      a->wait_fields([](const Fields& f) { return f.topic == "open" && f.at("conversation") != "0"; }, WAIT, &opens);
  ASSERT_TRUE(opened) << a->transcript();
  const std::string conversation = opened->at("conversation");
  a->send("send hello");
  const auto at_b = b->wait_report("message", {{"author", a_id}, {"conversation", conversation}}, WAIT, &messages);
  ASSERT_TRUE(at_b) << b->transcript();
  const std::string message = at_b->at("id");

  std::size_t reactions = b->line_count(), inbox_a = a->line_count(), inbox_b = b->line_count();
  std::size_t totals_a = a->line_count(), totals_b = b->line_count();
  b->send("react " + conversation + " " + message + " 25");
  ASSERT_TRUE(b->wait_report("reaction", {{"status", "4"}, {"error", "0"}}, WAIT, &reactions)) << b->transcript();
  ASSERT_TRUE(a->wait_fields(
      [&](const Fields& f) { return f.topic == "inbox" && f.at("entries").starts_with("in:" + b_id + ":25"); }, WAIT,
      &inbox_a))
      << a->transcript();
  ASSERT_TRUE(b->wait_fields(
      [&](const Fields& f) { return f.topic == "inbox" && f.at("entries").starts_with("out:" + b_id + ":25"); }, WAIT,
      &inbox_b))
      << b->transcript();
  const std::map<std::string, std::string> total = {{"message", message}, {"count", "1"}, {"energy", "25"}};
  ASSERT_TRUE(a->wait_report("reaction-total", total, WAIT, &totals_a)) << a->transcript();
  ASSERT_TRUE(b->wait_report("reaction-total", total, WAIT, &totals_b)) << b->transcript();
  ASSERT_TRUE(holds(*a, 94, at)) << a->transcript();
  ASSERT_TRUE(holds(*b, 106, bt)) << b->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing
