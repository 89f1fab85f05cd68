// libFuzzer entry over the server side of the QUIC session core, fed the way
// the test service feeds it: every datagram is routed by its destination
// connection id to the session that issued it, and a datagram for no known
// id that ngtcp2 accepts as a client's first Initial of version 1 opens a new session
// (certificate and credentials made once, a fresh GnuTLS session and QUIC
// connection per accepted datagram). After each datagram every session
// flushes what it would send (thrown away); a failed read ends its session
// the way the service ends it, with a close packet unless draining.
//
// Input: datagrams, each a 16-bit big-endian length (cut to what is left)
// and its bytes. The seeds are a real client Initial and variants of it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quic_fuzz_support.hpp"

namespace {

namespace quic = quic_fuzz::quic;

// The length of the connection ids the sessions issue.
constexpr std::size_t SERVER_CID_LEN = 18;
// New sessions one input may open.
constexpr std::size_t MAX_SESSIONS = 4;

struct Server;

struct Conn final : quic::SessionEvents {
  Conn(Server& s) : server(s) {}
  void on_new_cid(const ngtcp2_cid& cid) override;
  void on_retired_cid(const ngtcp2_cid& cid) override;
  Server& server;
  std::unique_ptr<quic::Session> session;
  std::vector<std::string> cids;
};

std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

struct Server {
  explicit Server(const quic_fuzz::ServerTls& t) : tls(t) {}

  void accept(std::span<const std::uint8_t> pkt) {
    if (conns.size() >= MAX_SESSIONS) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, pkt.data(), pkt.size()) != 0) return;
    if (hd.version != NGTCP2_PROTO_VER_V1) return;  // the service answers other versions, opening nothing
    gnutls_session_t session_tls = tls.make_session();
    if (!session_tls) return;
    auto conn = std::make_unique<Conn>(*this);
    Conn* c = conn.get();
    conns.push_back(std::move(conn));
    auto session = quic::Session::server(quic_fuzz::loopback(false), hd, session_tls, quic::SessionSettings{}, *c);
    if (!session) {
      gnutls_deinit(session_tls);
      remove(c);
      return;
    }
    c->session = std::move(*session);
    std::string key = cid_key(hd.dcid.data, hd.dcid.datalen);
    by_cid[key] = c;
    c->cids.push_back(key);
    read(c, pkt);
  }

  void on_packet(std::span<const std::uint8_t> pkt) {
    if (pkt.empty()) return;  // as the service drops zero-length datagrams
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), SERVER_CID_LEN) != 0) return;
    auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
    if (it == by_cid.end()) {
      accept(pkt);
      return;
    }
    read(it->second, pkt);
  }

  void read(Conn* c, std::span<const std::uint8_t> pkt) {
    if (int rv = c->session->read_packet(pkt, quic::now()); rv != 0) fail(c, rv);
  }

  void fail(Conn* c, int rv) {
    if (rv == NGTCP2_ERR_DRAINING) {
      (void)c->session->peer_close();
    } else if (rv != NGTCP2_ERR_IDLE_CLOSE) {
      (void)c->session->error_close_packet(rv, quic::now());
    }
    remove(c);
  }

  void remove(Conn* c) {
    for (const std::string& k : c->cids) by_cid.erase(k);
    std::erase_if(conns, [c](const std::unique_ptr<Conn>& p) { return p.get() == c; });
  }

  void flush_all() {
    std::vector<std::pair<Conn*, int>> failed;
    for (auto& c : conns) {
      int rv = c->session->flush([](const ngtcp2_path&, std::span<const std::uint8_t>) { return true; }, quic::now());
      if (rv != 0) failed.emplace_back(c.get(), rv);
    }
    for (auto [c, rv] : failed) fail(c, rv);
  }

  const quic_fuzz::ServerTls& tls;
  std::map<std::string, Conn*> by_cid;
  std::vector<std::unique_ptr<Conn>> conns;
};

void Conn::on_new_cid(const ngtcp2_cid& cid) {
  std::string key = cid_key(cid.data, cid.datalen);
  server.by_cid[key] = this;
  cids.push_back(std::move(key));
}

void Conn::on_retired_cid(const ngtcp2_cid& cid) { server.by_cid.erase(cid_key(cid.data, cid.datalen)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quic_fuzz::ServerTls tls;
  Server server(tls);
  for (std::span<const std::uint8_t> datagram : quic_fuzz::split_datagrams(data, size)) {
    server.on_packet(datagram);
    server.flush_all();
  }
  return 0;
}
