// Makes the raw packets that the QUIC fuzz targets' seed corpora start from
// (scripts/fuzz-seeds runs it): a client's first flight and a server's answer
// to it, captured in-process from real sessions, and the packets a client
// handles without keys (Version Negotiation, Retry, stateless reset) addressed
// to that client's connection ids. Prints one line per datagram: its kind and
// its bytes in hex.
#include <gnutls/crypto.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "quic_fuzz_support.hpp"

namespace {
namespace quic = quic_fuzz::quic;
using Datagrams = std::vector<std::vector<std::uint8_t>>;

quic::PacketWriter collect(Datagrams& out) {
  return [&out](const ngtcp2_path&, std::span<const std::uint8_t> pkt) {
    out.emplace_back(pkt.begin(), pkt.end());
    return true;
  };
}

void print(const char* kind, std::span<const std::uint8_t> bytes) {
  std::printf("%s %s\n", kind, base::hex::encode(bytes).c_str());
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  if (gnutls_rnd(GNUTLS_RND_NONCE, out.data(), out.size()) != 0) quic_fuzz::die("random");
  return out;
}

std::vector<std::uint8_t> written(ngtcp2_ssize n, std::vector<std::uint8_t> buf, const char* what) {
  if (n <= 0) quic_fuzz::die(what);
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}
}  // namespace

int main() {
  const quic_fuzz::ServerTls server_tls;
  const quic_fuzz::ClientSide client(server_tls.certificate().sha256_hex());

  quic::SessionEvents client_events;
  Datagrams first_flight;
  auto client_session = client.dial(client_events, collect(first_flight));
  if (first_flight.empty()) quic_fuzz::die("no first flight");

  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, first_flight[0].data(), first_flight[0].size()) != 0) quic_fuzz::die("accept");
  gnutls_session_t tls = server_tls.make_session();
  if (!tls) quic_fuzz::die("server session");
  quic::SessionEvents server_events;
  auto server = quic::Session::server(quic_fuzz::loopback(false), hd, tls, quic::SessionSettings{}, server_events);
  if (!server) quic_fuzz::die(server.error().message);
  for (const auto& d : first_flight) {
    if ((*server)->read_packet(d, quic::now()) != 0) quic_fuzz::die("server read");
  }
  Datagrams answer;
  if ((*server)->flush(collect(answer), quic::now()) != 0 || answer.empty()) quic_fuzz::die("server answer");

  for (const auto& d : first_flight) print("client_initial", d);
  for (const auto& d : answer) print("server_answer", d);

  // hd.scid is the client's own id, hd.dcid the one it chose for the server.
  std::vector<std::uint8_t> buf(1500);
  const std::uint32_t versions[] = {0x6b3343cf, 0x1a2a3a4a};
  print("version_negotiation",
        written(ngtcp2_pkt_write_version_negotiation(buf.data(), buf.size(), 0x40, hd.scid.data, hd.scid.datalen,
                                                     hd.dcid.data, hd.dcid.datalen, versions, 2),
                buf, "version negotiation"));
  ngtcp2_cid retry_scid;
  retry_scid.datalen = 18;
  auto id = random_bytes(retry_scid.datalen);
  std::copy(id.begin(), id.end(), retry_scid.data);
  auto token = random_bytes(32);
  print("retry", written(ngtcp2_crypto_write_retry(buf.data(), buf.size(), NGTCP2_PROTO_VER_V1, &hd.scid,
                                                   &retry_scid, &hd.dcid, token.data(), token.size()),
                         buf, "retry"));
  auto reset_token = random_bytes(NGTCP2_STATELESS_RESET_TOKENLEN);
  auto filler = random_bytes(40);
  print("stateless_reset", written(ngtcp2_pkt_write_stateless_reset(buf.data(), buf.size(), reset_token.data(),
                                                                    filler.data(), filler.size()),
                                   buf, "stateless reset"));
  return 0;
}
