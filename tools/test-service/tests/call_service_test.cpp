// The call service over real QUIC on loopback: clients of the transport
// library create, join and leave calls through the service's QUIC core, and
// a client that vanishes without a word leaves its call once the service's
// idle timeout passes.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_test_service/quic_server.hpp"
#include "records.hpp"
#include "session_client.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"

namespace quon_test_service {
namespace {

using namespace test_support;
namespace transport = vorla_framework::transport;
namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
using Name = prim::string::FixedString<48>;
using Create = ev::anonymous::call::session::create::AnonymousCallCreateRequest;
using Join = ev::anonymous::call::session::join::AnonymousCallJoinRequest;
using Leave = ev::anonymous::call::session::leave::AnonymousCallLeaveRequest;
using Publish = ev::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
using Participant = fenk_protocol::entity::call::session::participant::CallSessionParticipant;
using Track = fenk_protocol::entity::call::session::track::CallSessionTrack;

using records::as;
using records::error;
using records::tag;

// What the transport hands back: the control records and the status.
class Inbox final : public transport::TransportEventSink {
 public:
  void write(transport::TransportEvent event) override {
    std::lock_guard lock(mu_);
    if (auto* c = std::get_if<transport::TransportEvent::Control>(&event.value)) records_.push_back(std::move(c->bytes));
    cv_.notify_all();
  }
  // Waits (generously) for a record that `match` accepts and returns it.
  std::optional<Bytes> wait(const std::function<bool(const Bytes&)>& match, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<Bytes> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const Bytes& r : records_) {
        if (match(r)) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> records_;
};

// A client of the transport library and the control records it received.
class Client {
 public:
  explicit Client(const QuicServer& server) {
    transport_ = *transport::quic::QuicTransport::create(inbox_);
    transport::ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.server_name = "localhost";
    c.cert_hash_hex = server.cert_hash();
    c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
    transport_->connect(c);
  }
  template <class R>
  void send(const R& record) {
    transport_->send_control(transport::SharedBytes::copy_of(record.bytes()));
  }
  // Closes the connection (the service sees a clean close).
  void close() { transport_.reset(); }
  std::optional<Bytes> wait(const std::function<bool(const Bytes&)>& match, std::chrono::seconds timeout = 20s) {
    return inbox_->wait(match, timeout);
  }
  std::optional<Bytes> wait_tag(std::uint32_t t) {
    return wait([t](const Bytes& r) { return tag(r) == t; });
  }

 private:
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::shared_ptr<transport::quic::QuicTransport> transport_;
};

std::shared_ptr<Client> connected(const QuicServer& server) { return std::make_shared<Client>(server); }

std::unique_ptr<QuicServer> call_service(std::chrono::milliseconds idle = 8000ms) {
  ServerOptions o;
  o.serve_calls = true;
  o.record = false;
  o.settings.idle_timeout = idle;
  o.settings.keep_alive = 300ms;  // keeps the clients that are still there alive
  return start_server(std::move(o));
}

auto participant_left(std::uint64_t participant) {
  return [participant](const Bytes& r) {
    const auto left = fenk_protocol::entity::call::push::read_call_push(r);
    return left && left->tag == PARTICIPANT_LEFT_TAG && left->second == participant;
  };
}

TEST(CallService, TwoClientsMeetInOneCall) {
  auto server = call_service();
  ASSERT_TRUE(server);
  auto a = connected(*server), b = connected(*server);

  a->send(Create::new_(1, 11, Name::from_str_truncated("A")));
  auto created = a->wait_tag(Create::TAG);
  ASSERT_TRUE(created);
  const std::uint64_t call = as<Create>(*created).call_id(), pa = as<Create>(*created).participant_id();
  a->send(Publish::new_(2, call, pa, 0, 1));
  auto published = a->wait_tag(Publish::TAG);
  ASSERT_TRUE(published);
  const std::uint64_t mic = as<Publish>(*published).track_id();

  b->send(Join::new_(1, call, 22, Name::from_str_truncated("B")));
  auto joined = b->wait_tag(Join::TAG);
  ASSERT_TRUE(joined);
  const std::uint64_t pb = as<Join>(*joined).participant_id();
  EXPECT_EQ(error(*joined), 0);
  // B learns A and A's microphone; A learns B.
  EXPECT_TRUE(b->wait([&](const Bytes& r) { return tag(r) == Participant::TAG && as<Participant>(r).participant_id() == pa; }));
  EXPECT_TRUE(b->wait([&](const Bytes& r) { return tag(r) == Track::TAG && as<Track>(r).track_id() == mic; }));
  EXPECT_TRUE(a->wait([&](const Bytes& r) { return tag(r) == Participant::TAG && as<Participant>(r).participant_id() == pb; }));
  EXPECT_EQ(server->open_calls(), 1u);

  b->send(Leave::new_(2, call, pb));
  EXPECT_TRUE(b->wait_tag(Leave::TAG));
  EXPECT_TRUE(a->wait(participant_left(pb)));

  // A closes its connection: the call ends with it.
  a->close();
  EXPECT_TRUE(eventually([&] { return server->open_calls() == 0; }, 20s));
}

TEST(CallService, AVanishedClientLeavesAfterTheIdleTimeout) {
  auto server = call_service(1500ms);
  ASSERT_TRUE(server);
  auto a = connected(*server);
  a->send(Create::new_(1, 11, Name{}));
  auto created = a->wait_tag(Create::TAG);
  ASSERT_TRUE(created);
  const std::uint64_t call = as<Create>(*created).call_id();

  // A client of the session core joins, then stops without a word.
  std::uint64_t pb = 0;
  {
    TestClient b(server->port());
    const auto join = Join::new_(1, call, 22, Name{});
    b.send_record(Bytes(join.bytes().begin(), join.bytes().end()));
    ASSERT_TRUE(b.run_until([&] {
      for (const Bytes& r : b.frames()) {
        if (tag(r) == Join::TAG) pb = as<Join>(r).participant_id();
      }
      return pb != 0;
    }, 20s));
  }
  EXPECT_TRUE(a->wait([&](const Bytes& r) { return tag(r) == Participant::TAG && as<Participant>(r).participant_id() == pb; }));
  // Its departure reaches A once the service gives up on it; A itself stays.
  EXPECT_TRUE(a->wait(participant_left(pb), 30s));
  EXPECT_EQ(server->open_calls(), 1u);
}

TEST(CallService, HundredCallsOfThreeMembers) {
  auto server = call_service();
  ASSERT_TRUE(server);
  constexpr int CALLS = 100;
  std::vector<std::array<std::shared_ptr<Client>, 3>> members(CALLS);
  std::vector<std::uint64_t> call_ids(CALLS);
  std::vector<std::array<std::uint64_t, 3>> participants(CALLS);
  for (auto& m : members) {
    for (auto& c : m) c = connected(*server);
  }
  for (int i = 0; i < CALLS; ++i) members[i][0]->send(Create::new_(1, 1, Name{}));
  for (int i = 0; i < CALLS; ++i) {
    auto created = members[i][0]->wait_tag(Create::TAG);
    ASSERT_TRUE(created) << i;
    call_ids[i] = as<Create>(*created).call_id();
    participants[i][0] = as<Create>(*created).participant_id();
    for (int m = 1; m < 3; ++m) members[i][m]->send(Join::new_(1, call_ids[i], 1, Name{}));
  }
  for (int i = 0; i < CALLS; ++i) {
    for (int m = 1; m < 3; ++m) {
      auto joined = members[i][m]->wait_tag(Join::TAG);
      ASSERT_TRUE(joined) << i;
      ASSERT_EQ(error(*joined), 0);
      participants[i][m] = as<Join>(*joined).participant_id();
    }
  }
  EXPECT_EQ(server->open_calls(), static_cast<std::size_t>(CALLS));
  // Every member hears of the other two, and of no one else.
  for (int i = 0; i < CALLS; ++i) {
    for (int m = 0; m < 3; ++m) {
      for (int other = 0; other < 3; ++other) {
        ASSERT_TRUE(members[i][m]->wait([&](const Bytes& r) {
          return tag(r) == Participant::TAG && as<Participant>(r).participant_id() == participants[i][other];
        })) << i << " " << m;
      }
      EXPECT_FALSE(members[i][m]->wait([&](const Bytes& r) {
        return tag(r) == Participant::TAG && as<Participant>(r).call_id() != call_ids[i];
      }, 0s));
    }
  }
  // The third member of each call leaves by closing: the other two hear it.
  for (int i = 0; i < CALLS; ++i) members[i][2]->close();
  for (int i = 0; i < CALLS; ++i) {
    for (int m = 0; m < 2; ++m) ASSERT_TRUE(members[i][m]->wait(participant_left(participants[i][2]))) << i;
  }
  for (auto& m : members) {
    for (auto& c : m) c->close();
  }
  EXPECT_TRUE(eventually([&] { return server->open_calls() == 0; }, 30s));
}

}  // namespace
}  // namespace quon_test_service
