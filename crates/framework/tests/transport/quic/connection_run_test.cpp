// The kinds of a connection run's failures, against the real test service
// over loopback QUIC. The texts are those of the "connection error" log line.

#include "transport/quic/connection_run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "../support.hpp"
#include "quon_test_service/quic_server.hpp"

namespace vorla_framework::transport::quic {
namespace {

using namespace std::chrono_literals;
using quon_test_service::QuicServer;
using quon_test_service::ServerOptions;
using quon_test_service::ServerState;
using testing::CollectingSink;
using testing::server_cert;

// Puts the certificate shared by this file's tests into whatever options it gets, so the default
// hash in pinned matches each service started here. EXPECT is used because ASSERT needs a function
// returning void; a failed start is recorded as a test failure and comes back as null.
std::unique_ptr<QuicServer> start_server(ServerOptions options) {
  options.certificate = server_cert();
  auto s = QuicServer::start(std::move(options));
  EXPECT_TRUE(s) << s.error().message;
  return s ? std::move(*s) : nullptr;
}

// Offers the single protocol moq-00, which is the list the texts of the two protocol cases quote.
// With the default hash the pin matches; passing another hash changes the pin and nothing else.
ConnectConfig pinned(std::uint16_t port, std::string hash = server_cert().sha256_hex()) {
  ConnectConfig c;
  c.host = "127.0.0.1";
  c.port = port;
  c.server_name = "localhost";
  c.cert_hash_hex = std::move(hash);
  c.alpn = {{'m', 'o', 'q', '-', '0', '0'}};
  return c;
}

// Polls every 5 ms, at most 1000 times, so about 5 seconds. ended() is read once more after the
// loop, so a run that ends during the last sleep still counts.
bool wait_ended(const ConnectionRun& run) {
  for (int i = 0; i < 1000 && !run.ended(); ++i) std::this_thread::sleep_for(5ms);
  return run.ended();
}

// One way for a run to end and what must be seen of it. The client configuration is a function
// because the port is known only once the case's service has started.
struct Case {
  const char* name;
  ServerOptions server;
  std::function<ConnectConfig(std::uint16_t port)> config;
  // Done to the service's connection 1 once the run is established; empty:
  // the run never gets there.
  std::function<void(QuicServer&)> after_handshake;
  std::optional<ErrorKind> kind;  // nothing: a clean close
  std::string message;            // the start of the error text
  std::string server_close;       // why the service saw connection 1 end; empty: not checked
};

TEST(ConnectionRun, FailuresCarryTheirKindAndTheLoggedText) {
  ServerOptions other_alpn;
  other_alpn.alpn = {"other"};
  ServerOptions no_alpn;
  no_alpn.alpn = {};
  ServerOptions quick_idle;
  // The idle timeout in effect is the smaller of what the two ends announce, so this value alone
  // makes the silent-peer case end quickly.
  quick_idle.settings.idle_timeout = 300ms;
  const std::string wrong_hash(64, 'a');

  const Case cases[] = {
      {"empty host", {}, [](std::uint16_t port) {
         ConnectConfig c = pinned(port);
         c.host.clear();
         return c;
       }, nullptr, ErrorKind::Resolve, "resolve: empty host name"},
      {"nothing listens", {}, [](std::uint16_t) {
         // A port the service held a moment ago and let go.
         std::uint16_t closed = start_server({})->port();
         // The temporary service was destroyed at the end of the previous statement, so its port
         // is free again when the run dials it. The port of the case's own service is deliberately
         // left unused.
         return pinned(closed);
       }, nullptr, ErrorKind::Refused, "handshake: Connection refused"},
      {"pinned hash mismatch", {}, [&](std::uint16_t port) { return pinned(port, wrong_hash); }, nullptr,
       ErrorKind::Certificate, "handshake: pinned cert hash mismatch: expected " + wrong_hash + ", got "},
      {"no common application protocol", other_alpn, [](std::uint16_t port) { return pinned(port); }, nullptr,
       ErrorKind::Alpn,
       "handshake: server does not speak the expected protocol: it shares none of the offered application "
       "protocols (ALPN [\"moq-00\"]), closed by peer with tls alert 120"},
      {"server negotiates no application protocol", no_alpn, [](std::uint16_t port) { return pinned(port); },
       nullptr, ErrorKind::Alpn,
       "handshake: server does not speak the expected protocol: it selected no application protocol "
       "(ALPN [\"moq-00\"] offered)", "closed by peer with tls alert 120"},
      {"peer closes with an error", {}, [](std::uint16_t port) { return pinned(port); },
       [](QuicServer& s) { s.close_connection(1, 7); }, ErrorKind::Closed,
       "connection lost: closed by peer with application error 7"},
      {"silent peer", quick_idle, [](std::uint16_t port) { return pinned(port); },
       [](QuicServer& s) { s.go_silent(1); }, ErrorKind::Timeout, "connection lost: idle timeout"},
      {"clean close", {}, [](std::uint16_t port) { return pinned(port); },
       [](QuicServer& s) { s.close_connection(1, 0); }, std::nullopt, ""},
  };
  // Declared outside the loop so that it outlives each run that is built with it.
  auto tls = ClientTls::create("");
  ASSERT_TRUE(tls) << tls.error().message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case makes the run its connection 1, the number that the actions and
    // the checks below use.
    auto server = start_server(c.server);
    ASSERT_TRUE(server);
    auto sink = std::make_shared<CollectingSink>();
    ConnectionRun run(c.config(server->port()), sink, *tls, {});
    run.start();
    if (c.after_handshake) {
      ASSERT_TRUE(sink->wait_status(STATUS_ESTABLISHED));
      // The client can complete its handshake before the service has handled the client's last
      // handshake packets. Waiting for the service's own view keeps the action from hitting a
      // half-finished connection. count comes before at because at throws for a missing
      // connection.
      ASSERT_TRUE(server->wait_for(
          [](const ServerState& s) { return s.connections.count(1) && s.connections.at(1).established; }, 5s));
      c.after_handshake(*server);
    }
    const bool ended = wait_ended(run);
    if (!ended) run.shutdown();  // so that a run that never fails still lets the test end
    // Joined before anything is asserted, so the failure and the statuses read below are final.
    run.join();
    ASSERT_TRUE(ended);
    if (!c.kind) {
      EXPECT_FALSE(run.failure());
      EXPECT_EQ(sink->statuses().back(), STATUS_CLOSED);
      continue;
    }
    ASSERT_TRUE(run.failure());
    EXPECT_EQ(run.failure()->kind, *c.kind);
    // rfind at position 0 yields 0 just when the text begins with the expected part. The pin
    // mismatch needs this: its text goes on with the hash the service presented.
    EXPECT_EQ(run.failure()->message.rfind(c.message, 0), 0u) << run.failure()->message;
    EXPECT_EQ(sink->statuses().back(), STATUS_FAILED);
    if (!c.server_close.empty()) {
      // The service learns of the client's close from a packet that may still be on its way, so
      // its reason is awaited for up to 5 seconds.
      EXPECT_TRUE(server->wait_for(
          [&](const ServerState& s) {
            return s.connections.count(1) && s.connections.at(1).close_reason == c.server_close;
          },
          5s));
    }
  }
}

TEST(ConnectionRun, ALiveRunLetGoWithoutShutdownClosesOnItsWayOut) {
  auto server = start_server({});
  ASSERT_TRUE(server);
  auto tls = ClientTls::create("");
  ASSERT_TRUE(tls) << tls.error().message;
  auto sink = std::make_shared<CollectingSink>();
  {
    ConnectionRun run(pinned(server->port()), sink, *tls, {});
    run.start();
    ASSERT_TRUE(sink->wait_status(STATUS_ESTABLISHED));
  }  // the destructor must stop the run, not wait for it forever
  // No wait is needed: the destructor has returned, so the last status has been posted. Letting go
  // of a live run counts as a clean close, not as a failure.
  EXPECT_EQ(sink->statuses().back(), STATUS_CLOSED);
}

}  // namespace
}  // namespace vorla_framework::transport::quic
