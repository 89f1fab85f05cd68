// The test service against hostile and greedy peers over loopback: datagrams
// crafted on a raw UDP socket, first flights that never go further, and a
// client of the session core that withholds stream credit.

#include "quon_test_service/quic_server.hpp"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "base/testing/log_capture.hpp"
#include "vorla_framework/transport/framing.hpp"
#include "vorla_framework/transport/quic/session.hpp"
#include "vorla_framework/transport/quic/tls.hpp"
#include "session_client.hpp"

namespace quon_test_service {
namespace {

using namespace std::chrono_literals;
namespace quic = vorla_framework::transport::quic;
namespace framing = vorla_framework::transport::framing;
using Bytes = std::vector<std::uint8_t>;
using namespace test_support;

// The fields of a long header packet that version negotiation is about.
struct LongHeader {
  std::uint32_t version = 0;
  Bytes dcid, scid;
  Bytes rest;  // what follows the connection ids
};
std::optional<LongHeader> parse_long_header(const Bytes& p) {
  if (p.size() < 7 || !(p[0] & 0x80)) return std::nullopt;
  LongHeader h;
  h.version = std::uint32_t{p[1]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 8 | p[4];
  std::size_t at = 5;
  for (Bytes* cid : {&h.dcid, &h.scid}) {
    if (at >= p.size() || at + 1 + p[at] > p.size()) return std::nullopt;
    cid->assign(p.begin() + static_cast<std::ptrdiff_t>(at + 1), p.begin() + static_cast<std::ptrdiff_t>(at + 1 + p[at]));
    at += 1 + p[at];
  }
  h.rest.assign(p.begin() + static_cast<std::ptrdiff_t>(at), p.end());
  return h;
}

// A datagram shaped like a client's first Initial of `version` (8-byte
// connection ids, no token) whose protected part is random bytes.
Bytes initial_shaped(std::uint32_t version, std::mt19937& rng, std::size_t size = 1200) {
  Bytes d{0xc3};
  for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(version >> s));
  for (int cid = 0; cid < 2; ++cid) {
    d.push_back(8);
    for (int i = 0; i < 8; ++i) d.push_back(static_cast<std::uint8_t>(rng()));
  }
  d.push_back(0);  // token length
  const std::size_t rest = size - d.size() - 2;
  d.push_back(static_cast<std::uint8_t>(0x40 | (rest >> 8)));
  d.push_back(static_cast<std::uint8_t>(rest));
  while (d.size() < size) d.push_back(static_cast<std::uint8_t>(rng()));
  return d;
}

// The first Initial of an ngtcp2 client that chooses `version` and offers
// `others` in its version_information: a real, decryptable packet, as a
// client of a draft or version 2 stack would send.
Bytes foreign_initial(std::uint32_t version, std::vector<std::uint32_t> others) {
  struct Client {
    ngtcp2_crypto_conn_ref ref{};
    ngtcp2_conn* conn = nullptr;
  } client;
  client.ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<Client*>(r->user_data)->conn; };
  client.ref.user_data = &client;
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_certificate_allocate_credentials(&cred);
  gnutls_session_t tls = nullptr;
  gnutls_init(&tls, GNUTLS_CLIENT);
  gnutls_priority_set_direct(tls, quic::QUIC_TLS_PRIORITY, nullptr);
  ngtcp2_crypto_gnutls_configure_client_session(tls);
  gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("moq-00")), 6};
  gnutls_alpn_set_protocols(tls, &alpn, 1, 0);
  gnutls_session_set_ptr(tls, &client.ref);

  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = [](std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
  };
  cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
    cid->datalen = len;
    gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, len);
    gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  };

  sockaddr_in local = loopback(50000), remote = loopback(4433);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), sizeof local},
                   {reinterpret_cast<sockaddr*>(&remote), sizeof remote},
                   nullptr};
  ngtcp2_settings st;
  ngtcp2_settings_default(&st);
  st.other_versions = others.data();
  st.other_versionslen = others.size();
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = 16;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  Bytes out(1500);
  if (ngtcp2_conn_client_new(&client.conn, &dcid, &scid, &path, version, &cb, &st, &params, nullptr, &client) == 0) {
    ngtcp2_conn_set_tls_native_handle(client.conn, tls);
    ngtcp2_ssize n = ngtcp2_conn_write_pkt(client.conn, &path, nullptr, out.data(), out.size(), 1);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ngtcp2_conn_del(client.conn);
  } else {
    out.clear();
  }
  gnutls_deinit(tls);
  gnutls_certificate_free_credentials(cred);
  return out;
}


std::size_t established_count(const QuicServer& server) {
  std::size_t n = 0;
  server.inspect([&](const ServerState& s) {
    for (const auto& [number, r] : s.connections) n += r.established;
  });
  return n;
}

// Runs `client` until the service, too, has seen its handshake complete.
bool connect(TestClient& client, const QuicServer& server, std::chrono::milliseconds timeout = 5s) {
  const std::size_t before = established_count(server);
  return client.run_until([&] { return client.established() && established_count(server) > before; }, timeout);
}

TEST(QuicServer, AnswersOtherVersionsWithVersionNegotiation) {
  auto server = start_server();
  ASSERT_TRUE(server);
  UdpPeer peer(server->port());
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    Bytes initial;
  };
  const Case cases[] = {
      {"draft-29 offering version 1", foreign_initial(NGTCP2_PROTO_VER_DRAFT_MIN, {NGTCP2_PROTO_VER_DRAFT_MIN, NGTCP2_PROTO_VER_V1})},
      {"version 2 draft offering version 1", foreign_initial(NGTCP2_PROTO_VER_V2_DRAFT, {NGTCP2_PROTO_VER_V2_DRAFT, NGTCP2_PROTO_VER_V1})},
      {"a version no stack speaks", initial_shaped(0x1a2a3a4a, rng)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.initial.size(), 1200u);
    auto sent = parse_long_header(c.initial);
    ASSERT_TRUE(sent);
    peer.send(c.initial);
    auto reply = peer.receive();
    ASSERT_TRUE(reply);
    auto vn = parse_long_header(*reply);
    ASSERT_TRUE(vn);
    EXPECT_EQ(vn->version, 0u) << "not a Version Negotiation packet";
    EXPECT_EQ(vn->dcid, sent->scid);
    EXPECT_EQ(vn->scid, sent->dcid);
    EXPECT_EQ(vn->rest, (Bytes{0, 0, 0, 1}));  // the one version the service speaks
    EXPECT_FALSE(peer.receive(50ms));
    EXPECT_EQ(server->live_connections(), 0u);
  }
  // A datagram shorter than a client's first is not answered: the answer
  // must never amplify a spoofed sender's traffic.
  peer.send(initial_shaped(0x1a2a3a4a, rng, 1199));
  EXPECT_FALSE(peer.receive(100ms));

  TestClient client(server->port());
  EXPECT_TRUE(connect(client, *server));
}

TEST(QuicServer, ConnectionsThatNeverCompleteTheirHandshakeLeaveNothing) {
  ServerOptions options;
  options.record = false;
  options.max_connections = 16;
  options.settings.idle_timeout = 1s;
  auto server = start_server(options);
  ASSERT_TRUE(server);
  UdpPeer peer(server->port());
  std::mt19937 rng(11);
  // The service reads datagrams in order: once it answers this probe, it
  // has handled everything sent before. A burst can overflow the socket's
  // receive buffer and the kernel then drops the probe too, so it is sent
  // again until its own answer comes (an earlier probe's late answer names
  // another connection ID).
  auto settled = [&] {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const Bytes probe = initial_shaped(0x1a2a3a4a, rng);
      const auto sent = parse_long_header(probe);
      peer.send(probe);
      while (auto d = peer.receive(500ms)) {
        const auto h = parse_long_header(*d);
        if (h && h->version == 0 && h->dcid == sent->scid) return true;
      }
    }
    return false;
  };
  // First flights of real clients that never answer, twice the limit: the
  // newest take the places of the oldest.
  for (int i = 0; i < 32; ++i) {
    TestClient gone(server->port());
    for (const Bytes& p : gone.first_flight()) peer.send(p);
  }
  ASSERT_TRUE(settled());
  EXPECT_EQ(server->live_connections(), options.max_connections);
  // Garbage behind a version 1 Initial header opens nothing and pushes no
  // half-open client out.
  for (int i = 0; i < 2000; ++i) peer.send(initial_shaped(NGTCP2_PROTO_VER_V1, rng));
  ASSERT_TRUE(settled());
  EXPECT_EQ(server->live_connections(), options.max_connections);

  // A real client still gets through, in place of a half-open connection.
  TestClient client(server->port());
  ASSERT_TRUE(connect(client, *server));
  EXPECT_LE(server->live_connections(), options.max_connections);

  // The idle timeout ends them all; only the established connection's
  // record is left.
  EXPECT_TRUE(eventually([&] { return server->live_connections() == 0; }));
  server->inspect([](const ServerState& s) {
    EXPECT_EQ(s.connections.size(), 1u);
    for (const auto& [n, r] : s.connections) EXPECT_TRUE(r.established && r.closed);
  });
}

TEST(QuicServer, AtTheLimitEstablishedConnectionsStay) {
  ServerOptions options;
  options.max_connections = 2;
  auto server = start_server(options);
  ASSERT_TRUE(server);
  base::testing::LogCapture logs({"quon_test_service"});
  TestClient first(server->port()), second(server->port());
  ASSERT_TRUE(connect(first, *server));
  ASSERT_TRUE(connect(second, *server));
  EXPECT_EQ(server->live_connections(), 2u);

  TestClient third(server->port());
  EXPECT_FALSE(third.run_until([&] { return third.established(); }, 500ms));
  EXPECT_EQ(server->live_connections(), 2u);
  EXPECT_EQ(logs.count_messages("2 connections established: new clients are ignored"), 1u);

  first.send_record({1, 2, 3});
  ASSERT_TRUE(first.run_until([&] { return server->frames_received() == 1; }));
}

TEST(QuicServer, EchoQueueIsBoundedPerConnection) {
  constexpr std::size_t RECORDS = 200, RECORD_SIZE = 1000;
  constexpr std::size_t STREAM_SIZE = 1 + 4 + RECORD_SIZE;  // kind byte, length, record
  struct Case {
    const char* name;
    std::uint64_t client_streams;  // the stream credit the client grants
    std::size_t queue_bytes;
    std::size_t dropped, echoed;
  };
  const Case cases[] = {
      {"client grants no streams", 0, 64 * 1024, RECORDS - 64 * 1024 / STREAM_SIZE, 0},
      {"client takes its echoes", 100, 1 << 20, 0, RECORDS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.echo_control = true;
    options.echo_queue_bytes = c.queue_bytes;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    base::testing::LogCapture logs({"quon_test_service"});
    quic::SessionSettings settings;
    settings.max_streams_uni = c.client_streams;
    TestClient client(server->port(), settings);
    for (std::size_t i = 0; i < RECORDS; ++i) client.send_record(Bytes(RECORD_SIZE, static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(client.run_until([&] {
      return server->frames_received() == RECORDS && client.streams_received() == c.echoed;
    }));
    EXPECT_EQ(server->echoes_dropped(), c.dropped);
    EXPECT_EQ(logs.count_messages("echo queue full"), c.dropped > 0 ? 1u : 0u);
  }
}

// The cap bounds what waits, not what one record may be: an idle
// connection gets back a record larger than the whole cap (as the default
// cap of 1 MiB is to a record of the largest legal size, 16 MiB).
TEST(QuicServer, EmptyEchoQueueTakesARecordLargerThanItsCap) {
  ServerOptions options;
  options.echo_control = true;
  options.echo_queue_bytes = 64 * 1024;
  auto server = start_server(options);
  ASSERT_TRUE(server);
  TestClient client(server->port());
  client.send_record(Bytes(1 << 20, 0x5a));
  ASSERT_TRUE(client.run_until([&] { return client.streams_received() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(server->echoes_dropped(), 0u);
}

}  // namespace
}  // namespace quon_test_service
