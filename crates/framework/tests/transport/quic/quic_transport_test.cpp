// The client transport against the real test service over loopback QUIC.

#include "vorla_framework/transport/quic/quic_transport.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "../support.hpp"
#include "quon_test_service/quic_server.hpp"
#include "vorla_framework/transport/framing.hpp"

namespace vorla_framework::transport::quic {
namespace {

using namespace std::chrono_literals;
using quon_test_service::ConnectionRecord;
using quon_test_service::QuicServer;
using quon_test_service::ServerOptions;
using quon_test_service::ServerState;
using testing::CollectingSink;
using testing::LogCapture;
using testing::server_cert;

SharedBytes bytes_of(std::vector<std::uint8_t> v) { return SharedBytes(std::move(v)); }
// Bytes count up from seed and wrap at 256, so record(300, 1) starts at 1 and has a 0 at index
// 255. Different seeds make swapped or shifted records compare unequal.
SharedBytes record(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i);
  return SharedBytes(std::move(v));
}

// Tests start the service and create the transport themselves, because many of them need options
// of their own. Members are destroyed in reverse order, so the transport goes before the service
// and the sink it talks to.
class QuicTransportTest : public ::testing::Test {
 protected:
  // Returns void and sets the member because ASSERT can only be used in a function returning void.
  void start_server(ServerOptions options = {}) {
    // A certificate chosen by the test is kept, which the root verification test depends on;
    // otherwise the shared one is filled in.
    if (options.certificate.der.empty()) options.certificate = server_cert();
    auto s = QuicServer::start(std::move(options));
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
  }
  void make_transport(QuicTransportOptions options = {}) {
    // The sink is handed over at creation, so a test that wants another sink must replace the
    // member before calling this.
    auto t = QuicTransport::create(sink, std::move(options));
    ASSERT_TRUE(t) << t.error().message;
    transport = std::move(*t);
  }
  // Needs a started service, since the port and the hash are read from it.
  ConnectConfig pinned(std::string host = "127.0.0.1") const {
    ConnectConfig c;
    c.host = std::move(host);
    c.port = server->port();
    c.server_name = "localhost";
    c.cert_hash_hex = server->cert_hash();
    c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
    return c;
  }
  // False means the condition did not come true within t. A test can therefore also use it with a
  // short t to check that something does not happen.
  bool server_has(const std::function<bool(const ServerState&)>& done, std::chrono::milliseconds t = 5s) {
    return server->wait_for(done, t);
  }
  // Returns a copy, so a test can look through it after inspect has returned. A number the service
  // does not know gives an empty record instead of an exception.
  ConnectionRecord connection(std::uint64_t n) {
    ConnectionRecord out;
    server->inspect([&](const ServerState& s) {
      if (auto it = s.connections.find(n); it != s.connections.end()) out = it->second;
    });
    return out;
  }

  LogCapture logs;  // first, so it sees every line and outlives the transport
  std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
  std::unique_ptr<QuicServer> server;
  std::shared_ptr<QuicTransport> transport;

};

// The sink also collects control and media events, so its total count would not tell how many
// statuses came.
std::size_t status_count(const std::vector<TransportEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += std::holds_alternative<TransportEvent::Status>(e.value);
  return n;
}

// Relies on a connect posting two statuses, connecting and then the outcome. Counting from what is
// already there lets a test connect repeatedly: with 2 statuses before, it waits for 4 and returns
// the one at index 3. If the outcome does not come within 10 seconds the result is 255, which the
// tests do not expect from any connect.
std::uint8_t connect_and_wait(QuicTransport& t, CollectingSink& sink, ConnectConfig config) {
  std::size_t before = sink.statuses().size();
  t.connect(std::move(config));
  sink.wait_for([&](const auto& ev) { return status_count(ev) >= before + 2; }, 10s);
  auto st = sink.statuses();
  return st.size() >= before + 2 ? st[before + 1] : 255;
}

TEST(QuicTransportCreate, RefusesAMissingSinkAndUnreadableAnchors) {
  auto no_sink = QuicTransport::create(nullptr);
  ASSERT_FALSE(no_sink);
  EXPECT_EQ(no_sink.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(no_sink.error().message, "quic transport: no event sink");

  QuicTransportOptions options;
  // The PEM frame is well formed and only its body is unreadable, so the refusal has to come from
  // actually parsing the anchors at creation, before any connect.
  options.trust_anchors_pem = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  auto bad_anchors = QuicTransport::create(std::make_shared<CollectingSink>(), options);
  ASSERT_FALSE(bad_anchors);
  EXPECT_EQ(bad_anchors.error().kind, ErrorKind::Tls);
  EXPECT_EQ(bad_anchors.error().message.rfind("quic transport: trust anchors: ", 0), 0u) << bad_anchors.error().message;
}

TEST_F(QuicTransportTest, PinnedHashConnectsInEitherCaseAndReportsRtt) {
  start_server();
  make_transport();
  EXPECT_FALSE(transport->round_trip_time());  // no connection yet
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper);
    ConnectConfig c = pinned();
    if (upper) {
      // The cast to unsigned char is required because toupper is undefined for negative values,
      // which a plain char may hold.
      for (char& ch : c.cert_hash_hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(connect_and_wait(*transport, *sink, c), STATUS_ESTABLISHED);
  }
  EXPECT_EQ(sink->statuses(), (std::vector<std::uint8_t>{1, 2, 1, 2}));  // the second connect replaced the first
  // Being replaced must also close the first connection on the wire, not merely stop its events.
  // The close travels as a packet, hence the wait.
  EXPECT_TRUE(server_has([](const ServerState& s) { return s.connections.size() == 2 && s.connections.at(1).closed; }));
  // A round trip is known only after the peer has acknowledged something, which may come after the
  // established status, so this polls for up to half a second.
  for (int i = 0; i < 100 && !transport->round_trip_time(); ++i) std::this_thread::sleep_for(5ms);
  auto rtt = transport->round_trip_time();
  ASSERT_TRUE(rtt);
  EXPECT_LT(*rtt, 333ms);  // measured, not the initial estimate
  EXPECT_TRUE(logs.contains("handshake OK"));
  transport.reset();
  // Destroying the transport ends the live connection and posts its last status before reset
  // returns, so no wait is needed.
  EXPECT_EQ(sink->statuses().back(), STATUS_CLOSED);
  EXPECT_TRUE(logs.contains("connection closed"));
}

// A zero-length UDP datagram is no QUIC packet: the service drops it and
// goes on accepting connections.
TEST_F(QuicTransportTest, ServiceDropsAnEmptyDatagramAndKeepsServing) {
  start_server();
  make_transport();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const ssize_t sent = ::sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
  // For a datagram without bytes sendto returns 0 on success and -1 on failure, so 0 proves that
  // it went out.
  ASSERT_EQ(sent, 0);
  EXPECT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
}

// A sink that, when the second connect reports Status 1, makes the first
// connection fail and waits until that run has finished with it.
class FailEarlierRunOnReconnect final : public TransportEventSink {
 public:
  FailEarlierRunOnReconnect(QuicServer& server, LogCapture& logs) : server_(server), logs_(logs) {}
  void write(TransportEvent event) override {
    bool second_connect = false;
    {
      // The lock covers only the bookkeeping. The wait below can last 5 seconds, and holding the
      // lock through it would block statuses() in the test thread.
      std::lock_guard lock(mu_);
      auto* s = std::get_if<TransportEvent::Status>(&event.value);
      if (s) statuses_.push_back(s->status);
      // Counting the connecting statuses lets the first connect pass untouched; only the second
      // one, with the count at 2, sets off the failure.
      second_connect = s && s->status == STATUS_CONNECTING &&
                       std::count(statuses_.begin(), statuses_.end(), STATUS_CONNECTING) == 2;
    }
    if (!second_connect) return;
    server_.close_connection(1, 7);
    for (int i = 0; i < 500; ++i) {
      // The old run may notice its replacement first or the peer's close first, and either line
      // shows that it is through. The loop ends after 500 rounds of 10 ms, so a missing line
      // cannot hang the test.
      if (logs_.contains("replaced by a new connection") || logs_.contains("closed by peer with application error 7")) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::vector<std::uint8_t> statuses() {
    std::lock_guard lock(mu_);
    return statuses_;
  }

 private:
  QuicServer& server_;
  LogCapture& logs_;
  std::mutex mu_;
  std::vector<std::uint8_t> statuses_;
};

TEST_F(QuicTransportTest, ReplacedRunPostsNothingAfterTheNewConnectsStatus) {
  start_server();
  // The sink keeps references to the service and the log capture. Both are fixture members, so
  // they outlive the transport, which is local to this test.
  auto gate = std::make_shared<FailEarlierRunOnReconnect>(*server, logs);
  auto t = QuicTransport::create(gate);
  ASSERT_TRUE(t) << t.error().message;
  auto wait_statuses = [&](std::size_t n) {
    for (int i = 0; i < 1000 && gate->statuses().size() < n; ++i) std::this_thread::sleep_for(5ms);
  };
  (*t)->connect(pinned());
  wait_statuses(2);
  ASSERT_EQ(gate->statuses(), (std::vector<std::uint8_t>{1, 2}));
  // The service must hold connection 1 as established before the second connect, because the sink
  // closes it by that number.
  ASSERT_TRUE(server_has([](const ServerState& s) { return s.connections.count(1) && s.connections.at(1).established; }));
  (*t)->connect(pinned());
  // If the old run posted its failure, that status would stand among the four and the comparison
  // below would fail.
  wait_statuses(4);
  // The engine reads 1 as the new connection's: a 3 after it would be taken
  // as the new connection failing.
  EXPECT_EQ(gate->statuses(), (std::vector<std::uint8_t>{1, 2, 1, 2}));
}

TEST_F(QuicTransportTest, Ipv6LiteralDialsFromTheIpv6AnyAddress) {
  ServerOptions options;
  options.host = "::1";
  start_server(std::move(options));
  make_transport();
  EXPECT_EQ(connect_and_wait(*transport, *sink, pinned("::1")), STATUS_ESTABLISHED);
  // An IPv6 destination cannot be reached from a socket bound to an IPv4 address, so the local
  // address has to follow the family of the one dialed.
  EXPECT_TRUE(logs.contains("bind=[::]:0"));
  EXPECT_TRUE(logs.contains("addr=[::1]:"));
}

TEST_F(QuicTransportTest, PinnedHashMismatchFailsTheHandshake) {
  start_server();
  make_transport();
  auto other = *quon_test_service::make_self_signed({"localhost"});
  const std::string actual = server->cert_hash();
  // Three ways to be wrong: the hash of another certificate, the right hash with a colon after its
  // first byte, and the right hash with one byte too many. The comparison covers the whole string
  // and forgives only upper or lower case.
  for (std::string wrong : {other.sha256_hex(), actual.substr(0, 2) + ":" + actual.substr(2), actual + "00"}) {
    SCOPED_TRACE(wrong);
    ConnectConfig c = pinned();
    c.cert_hash_hex = wrong;
    EXPECT_EQ(connect_and_wait(*transport, *sink, c), STATUS_FAILED);
    // The log quotes the configured value as it was given, colon and extra digits included.
    EXPECT_TRUE(logs.contains("connection error: handshake: pinned cert hash mismatch: expected " + wrong +
                              ", got " + actual));
  }
  EXPECT_FALSE(transport->round_trip_time());
  // Waits 100 ms for something that must not happen. The client gives up before completing the
  // handshake, so the service must not come to see the connection as established.
  EXPECT_FALSE(server_has([](const ServerState& s) { return !s.connections.empty() && s.connections.at(1).established; }, 100ms));
}

TEST_F(QuicTransportTest, RootVerificationUsesTheAnchorsAndTheServerName) {
  auto ca = *quon_test_service::make_authority("Quon Test Root");
  ServerOptions options;
  options.certificate = *quon_test_service::make_signed(ca, {"localhost"});
  start_server(std::move(options));

  make_transport({ca.cert_pem});
  ConnectConfig c = pinned();
  // Without a pinned hash the client checks the certificate chain against its anchors and the name
  // against server_name.
  c.cert_hash_hex.clear();
  EXPECT_EQ(connect_and_wait(*transport, *sink, c), STATUS_ESTABLISHED);

  // The chain is still good, but the certificate was issued for localhost only, so the name alone
  // makes this attempt fail.
  c.server_name = "other.example";
  EXPECT_EQ(connect_and_wait(*transport, *sink, c), STATUS_FAILED);
  EXPECT_TRUE(logs.contains("connection error: handshake: certificate verification failed"));

  // The built-in anchors do not know the test authority.
  transport.reset();
  make_transport();
  c.server_name = "localhost";
  // The name is right again, so what is left to fail is the unknown authority.
  EXPECT_EQ(connect_and_wait(*transport, *sink, c), STATUS_FAILED);
}

TEST_F(QuicTransportTest, UnresolvableHostsFailWithoutDialing) {
  // No service is started, since neither host may get as far as being dialed. The port below is
  // just a filler.
  make_transport();
  struct Case {
    std::string host;
    std::string error;
  };
  // The top-level name invalid is reserved and does not resolve. Its expected text is shorter
  // because resolvers differ in how they report an unknown name.
  for (const Case& k : {Case{"", "connection error: resolve: "}, Case{"no-such-host.invalid", "connection error: "}}) {
    SCOPED_TRACE(k.host);
    ConnectConfig c;
    c.host = k.host;
    c.port = 9;
    c.server_name = "localhost";
    c.cert_hash_hex = "00";
    EXPECT_EQ(connect_and_wait(*transport, *sink, c), STATUS_FAILED);
    EXPECT_TRUE(logs.contains(k.error));
  }
  EXPECT_TRUE(logs.contains("resolve: ") || logs.contains("no address for host"));
  // The captured lines add up over the loop, so this one check covers both hosts.
  EXPECT_FALSE(logs.contains("dialing"));
}

TEST_F(QuicTransportTest, ControlRecordsTravelOneStreamEachInOrder) {
  start_server();
  make_transport();
  // Two records before the first connect, one between connect and handshake.
  transport->send_control(record(0, 0));
  // Records sent before the very first connect are kept for it. Once a connection has ended they
  // are dropped instead, as NothingQueuedForAnEndedConnectionReachesTheNextOne checks.
  transport->send_control(record(300, 1));
  transport->connect(pinned());
  transport->send_control(record(5000, 2));
  ASSERT_TRUE(sink->wait_status(STATUS_ESTABLISHED));
  for (std::uint8_t i = 3; i < 40; ++i) transport->send_control(record(i * 10u, i));

  ASSERT_TRUE(server_has([](const ServerState& s) {
    return s.connections.count(1) && s.connections.at(1).frames.size() == 40;
  }));
  ConnectionRecord conn = connection(1);
  std::vector<std::size_t> sizes = {0, 300, 5000};
  for (std::size_t i = 3; i < 40; ++i) sizes.push_back(i * 10);
  for (std::size_t i = 0; i < 40; ++i) {
    SharedBytes expected = record(sizes[i], static_cast<std::uint8_t>(i));
    // Frames are compared by position, so this checks the order across 40 separate streams as well
    // as the content.
    EXPECT_EQ(conn.frames[i].bytes, std::vector<std::uint8_t>(expected.span().begin(), expected.span().end()))
        << "record " << i;
    EXPECT_EQ(conn.frames[i].kind, framing::KIND_CONTROL);
    const auto& stream = conn.streams.at(conn.frames[i].stream);
    // The record of 300 bytes makes a stream of 305 and the empty one a stream of 5. An exact size
    // shows that no second record shares the stream.
    EXPECT_EQ(stream.bytes.size(), sizes[i] + 5);  // kind, length, record
    EXPECT_TRUE(stream.fin);
  }
}

TEST_F(QuicTransportTest, InboundStreamsBecomeControlOrMediaByKind) {
  start_server();
  make_transport();
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  // The service may lag behind the client's established status, and it has to have the connection
  // ready before it can send on it.
  ASSERT_TRUE(server_has([](const ServerState& s) { return s.connections.count(1) && s.connections.at(1).established; }));
  server->send_frame(1, 0, {10});
  server->send_frame(1, 1, {11});
  server->send_frame(1, 3, {});
  server->send_frame(1, 255, {13});
  // Kind 2 is the one that becomes media; 0, 1, 3 and 255 all become control.
  server->send_frame(1, 2, {20, 21});
  // Several frames on one stream, the first one empty.
  std::vector<std::uint8_t> multi{1, 0, 0, 0, 0, 1, 0, 0, 0, 14};
  server->send_stream(1, multi);
  // Two statuses, five frames on streams of their own and two frames from the shared stream.
  ASSERT_TRUE(sink->wait_for([](const auto& ev) { return ev.size() >= 2 + 7; }));
  auto controls = sink->controls();
  // Frames on different streams may arrive in any order, so they are sorted before the comparison.
  // The two empty ones are the kind 3 frame and the first frame of the shared stream.
  std::sort(controls.begin(), controls.end());
  EXPECT_EQ(controls, (std::vector<std::vector<std::uint8_t>>{{}, {}, {10}, {11}, {13}, {14}}));
  EXPECT_EQ(sink->media(), (std::vector<std::vector<std::uint8_t>>{{20, 21}}));
}

TEST_F(QuicTransportTest, EchoedRecordsComeBackAsControlEvents) {
  ServerOptions options;
  options.echo_control = true;
  start_server(std::move(options));
  make_transport();
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  for (std::uint8_t i = 0; i < 150; ++i) transport->send_control(record(i, i));  // beyond 100 open streams
  ASSERT_TRUE(sink->wait_for([](const auto& ev) { return ev.size() == 2 + 150; }))
      << sink->events().size() << " events; service got " << connection(1).frames.size();
  auto controls = sink->controls();
  for (std::uint8_t i = 0; i < 150; ++i) {
    SharedBytes expected = record(i, i);
    // Not sorted first, so the echoes must also come back in the order of sending.
    EXPECT_EQ(controls[i], std::vector<std::uint8_t>(expected.span().begin(), expected.span().end()));
  }
}

TEST_F(QuicTransportTest, OversizeFrameAbandonsTheStreamWithStopSending0) {
  start_server();
  make_transport();
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  ASSERT_TRUE(server_has([](const ServerState& s) { return s.connections.count(1) && s.connections.at(1).established; }));
  std::vector<std::uint8_t> bytes{1, 1, 0, 0, 0, 42, 0x01, 0x00, 0x00, 0x01};  // a frame, then 16,777,217
  // These bytes follow the bad length and must not be read as further frames.
  bytes.resize(bytes.size() + 5000, 0);
  server->send_stream(1, bytes, false);
  ASSERT_TRUE(server_has([](const ServerState& s) { return !s.connections.at(1).stop_sending.empty(); }));
  EXPECT_EQ(connection(1).stop_sending.begin()->second, 0u);
  // The frame that was complete before the bad length is still delivered, and nothing from after
  // it.
  EXPECT_EQ(sink->controls(), (std::vector<std::vector<std::uint8_t>>{{42}}));
  // The connection itself goes on.
  server->send_frame(1, 1, {43});
  // Two statuses, the frame with 42 and the one with 43 make four events.
  EXPECT_TRUE(sink->wait_for([](const auto& ev) { return ev.size() >= 4; }));
}

TEST_F(QuicTransportTest, PeerCloseAndIdleLossEndTheRunAtOnce) {
  struct Case {
    const char* name;
    std::function<void(QuicServer&)> act;
    std::uint8_t status;
    const char* log;
    std::chrono::milliseconds server_idle;
  };
  // A short idle timeout on the service's side makes the idle loss quick:
  // the client honours the smaller of the two.
  std::vector<Case> cases = {
      {"clean close", [](QuicServer& s) { s.close_connection(1, 0); }, STATUS_CLOSED, "connection closed", 8000ms},
      {"close with an error", [](QuicServer& s) { s.close_connection(1, 7); }, STATUS_FAILED,
       "connection lost: closed by peer with application error 7", 8000ms},
      {"silent peer", [](QuicServer& s) { s.go_silent(1); }, STATUS_FAILED, "connection lost: idle timeout", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each case starts the status count at zero. It has to be set before
    // make_transport, which passes it on.
    sink = std::make_shared<CollectingSink>();
    ServerOptions options;
    options.settings.idle_timeout = c.server_idle;
    start_server(std::move(options));
    make_transport();
    ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
    ASSERT_TRUE(server_has([](const ServerState& s) { return s.connections.count(1) && s.connections.at(1).established; }));
    auto started = std::chrono::steady_clock::now();
    c.act(*server);
    // The three statuses are connecting, established and the end.
    ASSERT_TRUE(sink->wait_for([](const auto& ev) { return status_count(ev) == 3; }, 5s));
    EXPECT_EQ(sink->statuses().back(), c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // not held until the next record
    EXPECT_TRUE(logs.contains(c.log));
    EXPECT_FALSE(transport->round_trip_time());
    transport.reset();
    // Destroying the transport posts a closed status only for a live connection. Here the run has
    // already reported its end, so the count stays at 3.
    EXPECT_EQ(status_count(sink->events()), 3u);  // nothing more after the run ended
    server.reset();
  }
}

// The service may close as soon as the client is through its handshake,
// before the service has seen the client's Finished: a close with an error
// code is still a failure, not a clean close.
TEST_F(QuicTransportTest, ErrorCloseRightAfterTheHandshakeIsAFailure) {
  start_server();
  make_transport();
  // Which side is ahead varies from run to run, so the race is tried three times.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::size_t before = sink->statuses().size();
    ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
    // Sent without first waiting for the service to be established, which is the very point of
    // this test. Connections are numbered from 1, so round 0 closes connection 1.
    server->close_connection(static_cast<std::uint64_t>(round) + 1, 7);
    // Each round adds connecting, established and failed to the statuses of the earlier rounds.
    ASSERT_TRUE(sink->wait_for([&](const auto& ev) { return status_count(ev) == before + 3; }, 10s));
    EXPECT_EQ(sink->statuses().back(), STATUS_FAILED);
  }
}

TEST_F(QuicTransportTest, NothingQueuedForAnEndedConnectionReachesTheNextOne) {
  start_server();
  make_transport();
  ConnectConfig bad = pinned();
  bad.cert_hash_hex = std::string(64, '0');
  EXPECT_EQ(connect_and_wait(*transport, *sink, bad), STATUS_FAILED);
  transport->send_control(bytes_of({1, 1, 1}));  // no connection: dropped
  transport->send_media_datagram(bytes_of({2}));
  // Control records, datagrams and video are each tried once, since any of them could be held back
  // and leak into the next connection.
  transport->send_video_frame(1, 0, bytes_of({3}), true);
  EXPECT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  transport->send_control(bytes_of({4}));
  ASSERT_TRUE(server_has([](const ServerState& s) {
    // The failed attempt may have left a record at the service too, so the search covers all
    // connections instead of assuming a number for the good one.
    for (const auto& [n, c] : s.connections) if (!c.frames.empty()) return true;
    return false;
  }));
  // Gives a leaked datagram or frame time to arrive after the expected record; without the pause
  // the checks below could pass too early.
  std::this_thread::sleep_for(50ms);
  server->inspect([](const ServerState& s) {
    for (const auto& [n, c] : s.connections) {
      EXPECT_TRUE(c.datagrams.empty());
      ASSERT_LE(c.frames.size(), 1u);
      if (!c.frames.empty()) {
        EXPECT_EQ(c.frames[0].bytes, (std::vector<std::uint8_t>{4}));
      }
    }
  });
}

TEST_F(QuicTransportTest, DatagramsTravelAndRefusalsAreLoggedOncePerBurst) {
  ServerOptions options;
  options.echo_datagrams = true;
  start_server(std::move(options));
  make_transport();
  transport->send_media_datagram(bytes_of({9}));  // before any connection: dropped
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  transport->send_media_datagram(record(100, 1));
  for (int i = 0; i < 3; ++i) transport->send_media_datagram(record(2000, 2));  // beyond any path
  transport->send_media_datagram(record(200, 3));
  // Only the datagrams of 100 and 200 bytes can arrive. The last one also shows that refusals do
  // not stop later sends.
  ASSERT_TRUE(server_has([](const ServerState& s) { return s.connections.at(1).datagrams.size() == 2; }));
  auto got = connection(1).datagrams;
  EXPECT_EQ(got[0].size(), 100u);
  EXPECT_EQ(got[1].size(), 200u);
  EXPECT_EQ(logs.count("media datagram send failed (dropped): datagram of 2000 bytes exceeds"), 2u);  // first + summary
  EXPECT_TRUE(logs.contains("(3 datagrams in the burst)"));
  // The echo comes back as media.
  EXPECT_TRUE(sink->wait_for([](const auto& ev) { return ev.size() >= 4; }));
  // The first echo is the 100-byte datagram, so the one sent before the connection was not kept
  // for it.
  EXPECT_EQ(sink->media().front().size(), 100u);
}

TEST_F(QuicTransportTest, PeerWithoutDatagramSupportRefusesEveryDatagram) {
  ServerOptions options;
  // Announcing a maximum size of 0 is how a QUIC peer says that it takes no datagrams.
  options.settings.max_datagram_frame_size = 0;
  start_server(std::move(options));
  make_transport();
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  for (int i = 0; i < 5; ++i) transport->send_media_datagram(record(50, 1));
  transport->send_control(bytes_of({1}));  // proves the connection still works
  ASSERT_TRUE(server_has([](const ServerState& s) { return s.connections.at(1).frames.size() == 1; }));
  EXPECT_TRUE(connection(1).datagrams.empty());
  // Five refusals have left a single line at this point, whereas the oversize test gets its second
  // line after a datagram that fits was sent.
  EXPECT_EQ(logs.count("media datagram send failed (dropped): peer does not support datagrams"), 1u);
}

TEST_F(QuicTransportTest, DatagramBurstBeyondTheSendBufferKeepsTheNewest) {
  start_server();
  make_transport();
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  constexpr int BURST = 3000;  // 3 MB of 1,000-byte datagrams against a 1 MiB buffer
  for (int i = 0; i < BURST; ++i) {
    std::vector<std::uint8_t> d(1000, 0);
    // The index is stored in two bytes, lowest first, to identify each datagram at the far end.
    // 2999 becomes 183 and 11, and 183 + 256 * 11 is 2999 again.
    d[0] = static_cast<std::uint8_t>(i);
    d[1] = static_cast<std::uint8_t>(i >> 8);
    transport->send_media_datagram(SharedBytes(std::move(d)));
  }
  auto last_seen = [](const ServerState& s) {
    for (const auto& d : s.connections.at(1).datagrams) {
      if (d[0] + 256 * d[1] == BURST - 1) return true;
    }
    return false;
  };
  // The newest datagram must get through, since a full buffer gives up its oldest entries.
  // Loopback delivers quickly, but the burst is still about three times what the buffer holds.
  ASSERT_TRUE(server_has(last_seen));
  // Fewer arrivals than sends show that the burst really overflowed the buffer.
  EXPECT_LT(connection(1).datagrams.size(), static_cast<std::size_t>(BURST));
}

TEST_F(QuicTransportTest, VideoGroupsTravelOnStreamsOfTheirOwn) {
  start_server();
  make_transport();
  transport->send_video_frame(5, 0, bytes_of({0}), true);  // no connection: dropped
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  auto frames_seen = [&](std::size_t n) {
    return server_has([n](const ServerState& s) { return s.connections.at(1).frames.size() >= n; });
  };
  transport->send_video_frame(5, 0, bytes_of({1}), true);
  transport->send_video_frame(5, 0, bytes_of({2}), false);
  transport->send_video_frame(6, 1, bytes_of({7}), true);  // another pair, its own stream
  // The next keyframe resets the stream of frames 1 and 2, and a reset can discard data not yet
  // delivered. Waiting for all three frames first makes the bytes compared below certain.
  ASSERT_TRUE(frames_seen(3));
  transport->send_video_frame(5, 0, bytes_of({3}), true);
  ASSERT_TRUE(frames_seen(4));
  // The reset and the new group's frame belong to different streams and can arrive in either
  // order, so seeing the fourth frame does not prove that the reset is in.
  ASSERT_TRUE(server_has([](const ServerState& s) {
    for (const auto& [id, st] : s.connections.at(1).streams) if (st.reset_code) return true;
    return false;
  }));
  ConnectionRecord conn = connection(1);
  std::vector<std::vector<std::uint8_t>> stream_bytes;
  int resets = 0;
  for (const auto& [id, st] : conn.streams) {
    stream_bytes.push_back(st.bytes);
    if (st.reset_code) {
      EXPECT_EQ(*st.reset_code, 1u);
      ++resets;
    }
  }
  // Only the replaced group of pair 5 and 0 is reset. The new group, and the stream of pair 6 and
  // 1, stay open.
  EXPECT_EQ(resets, 1);
  std::sort(stream_bytes.begin(), stream_bytes.end());
  // Each stream is the kind byte 2 followed by frames with a four-byte length, lowest byte first.
  // Frames 1 and 2 share a stream as 2, 1 0 0 0 1, 1 0 0 0 2, while 3 and 7 have one each.
  EXPECT_EQ(stream_bytes, (std::vector<std::vector<std::uint8_t>>{
                              {2, 1, 0, 0, 0, 1, 1, 0, 0, 0, 2}, {2, 1, 0, 0, 0, 3}, {2, 1, 0, 0, 0, 7}}));
  for (const auto& f : conn.frames) EXPECT_EQ(f.kind, framing::KIND_VIDEO);
}

// The long-running service keeps nothing per stream when recording is off:
// every keyframe resets the previous group's stream, so a call would grow it
// without bound.
TEST_F(QuicTransportTest, ServiceWithoutRecordingKeepsNoStreamState) {
  ServerOptions options;
  options.record = false;
  start_server(std::move(options));
  make_transport();
  ASSERT_EQ(connect_and_wait(*transport, *sink, pinned()), STATUS_ESTABLISHED);
  constexpr int GROUPS = 20;
  for (int i = 0; i < GROUPS; ++i) {
    // One group at a time: a backlog of groups would be skipped to the newest.
    transport->send_video_frame(5, 0, bytes_of({static_cast<std::uint8_t>(i)}), true);
    // The frame counter goes on working without recording, so it serves as the signal here. Group
    // 0 waits until the count is above 0, with at most 1000 rounds of 2 ms for each group.
    for (int n = 0; n < 1000 && server->frames_received() <= static_cast<std::uint64_t>(i); ++n) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(server->frames_received(), static_cast<std::uint64_t>(i) + 1);
  }
  transport.reset();  // the close follows the resets on the wire
  ASSERT_TRUE(server_has([](const ServerState& s) { return s.connections.count(1) && s.connections.at(1).closed; }));
  ConnectionRecord conn = connection(1);
  // Of the 20 groups, 19 had their stream replaced by a later keyframe, so a service that kept
  // anything per stream would show it here. The connection's own record does remain.
  EXPECT_TRUE(conn.streams.empty()) << conn.streams.size() << " streams kept";
  EXPECT_TRUE(conn.stop_sending.empty());
}

}  // namespace
}  // namespace vorla_framework::transport::quic
