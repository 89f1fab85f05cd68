// The energy ledger over real QUIC on loopback: two connections of one
// account send transfers at once from their own transport threads. The
// service applies each whole on its I/O thread, so the balance never goes
// below zero and every success is exactly one debit; a replayed key is
// answered again without a second debit.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/quic_server.hpp"
#include "records.hpp"
#include "session_client.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"

namespace quon_test_service {
namespace {

using namespace test_support;
namespace transport = vorla_framework::transport;
using Transfer = fenk_protocol::entity::events::account::energy::transfer::EnergyTransferRequest;
using Snapshot = fenk_protocol::entity::events::account::energy::snapshot_updated::EnergyBalanceSnapshotUpdated;

constexpr std::uint32_t SNAPSHOT = 0x2b7226c6;
constexpr std::uint64_t GRANT = 100, AMOUNT = 7;
constexpr int PER_CONNECTION = 25;

using records::as;
using records::error;
using records::tag;

// A client of the transport library that keeps every control record.
class Client final : public transport::TransportEventSink {
 public:
  explicit Client(const QuicServer& server) {
    transport_ = *transport::quic::QuicTransport::create(std::shared_ptr<Client>(this, [](Client*) {}));
    transport::ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.server_name = "localhost";
    c.cert_hash_hex = server.cert_hash();
    c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
    transport_->connect(c);
  }
  ~Client() override { transport_.reset(); }
  void write(transport::TransportEvent event) override {
    std::lock_guard lock(mu_);
    if (auto* c = std::get_if<transport::TransportEvent::Control>(&event.value)) records_.push_back(std::move(c->bytes));
    cv_.notify_all();
  }
  void send(const Transfer& r) { transport_->send_control(transport::SharedBytes::copy_of(r.bytes())); }
  // The records of tag `t` once there are `n` of them (fewer after 30 s).
  std::vector<Bytes> wait_for(std::uint32_t t, std::size_t n) {
    std::unique_lock lock(mu_);
    std::vector<Bytes> out;
    cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      out.clear();
      for (const Bytes& r : records_) {
        if (tag(r) == t) out.push_back(r);
      }
      return out.size() >= n;
    });
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> records_;
  std::shared_ptr<transport::quic::QuicTransport> transport_;
};

// Connects a client and waits for the service to number its connection.
std::uint64_t connect(QuicServer& server, std::unique_ptr<Client>& out) {
  std::size_t before = 0;
  server.inspect([&](const ServerState& s) { before = s.connections.size(); });
  out = std::make_unique<Client>(server);
  std::uint64_t conn = 0;
  server.wait_for(
      [&](const ServerState& s) {
        for (const auto& [n, c] : s.connections) {
          if (c.established && n > before) conn = n;
        }
        return conn != 0;
      },
      std::chrono::seconds(20));
  return conn;
}

TEST(EnergyService, TwoConnectionsOfOneAccountNeverOverdrawIt) {
  ServerOptions o;
  o.serve_calls = true;
  o.energy.starting_energy = GRANT;
  auto server = start_server(std::move(o));
  ASSERT_TRUE(server);
  std::unique_ptr<Client> a1, a2, b;
  const std::uint64_t c1 = connect(*server, a1), c2 = connect(*server, a2), c3 = connect(*server, b);
  ASSERT_TRUE(c1 != 0 && c2 != 0 && c3 != 0);
  const auto in1 = server->seed_sign_in(c1);
  ASSERT_TRUE(in1);
  const auto in2 = server->seed_sign_in(c2, in1->account_id);
  const auto to = server->seed_sign_in(c3);
  ASSERT_TRUE(in2 && to);

  const auto burst = [&](Client& c, const AccountRegistry::SignedIn& in, char device) {
    for (int i = 0; i < PER_CONNECTION; ++i) {
      const std::string key = std::string(1, device) + std::to_string(i);
      c.send(Transfer::new_(static_cast<std::uint64_t>(i + 1), in.session_id, in.account_id, key, to->account_id,
                            AMOUNT));
    }
  };
  {
    std::jthread t1(burst, std::ref(*a1), *in1, 'x'), t2(burst, std::ref(*a2), *in2, 'y');
  }

  std::size_t successes = 0;
  for (Client* c : {a1.get(), a2.get()}) {
    const auto replies = c->wait_for(Transfer::TAG, PER_CONNECTION);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(PER_CONNECTION));
    for (const Bytes& r : replies) {
      if (error(r) == 0) {
        ++successes;
      } else {
        EXPECT_EQ(error(r), fenk_protocol::ServiceErrorCode(fenk_protocol::ServiceErrorCode::EnergyInsufficientBalance)
                                .to_u16());
      }
    }
  }
  EXPECT_EQ(successes, GRANT / AMOUNT);
  const auto held = server->energy_of(in1->account_id);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->first, static_cast<std::int64_t>(GRANT - AMOUNT * successes));
  EXPECT_EQ(held->second, 1 + successes) << "the grant and one entry per success";
  EXPECT_EQ(server->energy_of(to->account_id)->first, static_cast<std::int64_t>(GRANT + AMOUNT * successes));
  // Every snapshot either device saw is of a balance of 0 or more, and the
  // last shows what is left.
  for (Client* c : {a1.get(), a2.get()}) {
    const auto snapshots = c->wait_for(SNAPSHOT, successes);
    ASSERT_GE(snapshots.size(), successes);
    std::int64_t lowest = static_cast<std::int64_t>(GRANT);
    for (const Bytes& s : snapshots) {
      const auto snapshot = as<Snapshot>(s);
      if (snapshot.account_id() == in1->account_id) lowest = std::min(lowest, snapshot.balance());
    }
    EXPECT_EQ(lowest, static_cast<std::int64_t>(GRANT - AMOUNT * successes));
  }

  // A replayed key is answered again and debits nothing more (from the
  // device whose key it is: either may have had every success).
  struct Device {
    Client* client;
    AccountRegistry::SignedIn in;
    char prefix;
  };
  for (const Device& d : {Device{a1.get(), *in1, 'x'}, Device{a2.get(), *in2, 'y'}}) {
    const auto replies = d.client->wait_for(Transfer::TAG, PER_CONNECTION);
    const auto applied = std::find_if(replies.begin(), replies.end(), [](const Bytes& r) { return error(r) == 0; });
    if (applied == replies.end()) continue;
    const auto i = as<Transfer>(*applied).view().request_id() - 1;
    d.client->send(Transfer::new_(900, d.in.session_id, d.in.account_id, d.prefix + std::to_string(i),
                                  to->account_id, AMOUNT));
    const auto again = d.client->wait_for(Transfer::TAG, PER_CONNECTION + 1);
    ASSERT_EQ(again.size(), static_cast<std::size_t>(PER_CONNECTION + 1));
    EXPECT_EQ(error(again.back()), 0);
    EXPECT_EQ(as<Transfer>(again.back()).transfer_result(), as<Transfer>(*applied).transfer_result()) << "the first outcome";
    EXPECT_EQ(server->energy_of(in1->account_id)->first, static_cast<std::int64_t>(GRANT - AMOUNT * successes));
    return;
  }
  ADD_FAILURE() << "no transfer was applied";
}

}  // namespace
}  // namespace quon_test_service
