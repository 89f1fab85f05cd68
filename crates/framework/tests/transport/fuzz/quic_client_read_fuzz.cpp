// libFuzzer entry over the client side of the QUIC session core: a fresh
// client session per input (the transport's own ClientTls, made once) that
// has sent its first Initial, then fed the input's datagrams the way the
// connection's I/O loop feeds received packets, flushing what it would send
// after each (thrown away). A failed read ends the input the way the loop
// ends a connection: the peer's close is read when draining, a close packet
// is written otherwise.
//
// The session's connection ids are random, so no input can carry packets
// that decrypt: what this reaches is header parsing and the handling of
// packets that need no keys of this connection, Version Negotiation, Retry
// (its integrity tag) and stateless resets, plus what ngtcp2 does with
// packets it drops.
//
// Input: datagrams, each a 16-bit big-endian length (cut to what is left)
// and its bytes. The seeds are a real server's answer to a client Initial,
// Version Negotiation, Retry and stateless reset packets.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quic_fuzz_support.hpp"

namespace {
namespace quic = quic_fuzz::quic;

bool discard(const ngtcp2_path&, std::span<const std::uint8_t>) { return true; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quic_fuzz::ClientSide client(std::string(64, '0'));
  quic::SessionEvents events;
  auto session = client.dial(events, discard);
  for (std::span<const std::uint8_t> datagram : quic_fuzz::split_datagrams(data, size)) {
    int rv = session->read_packet(datagram, quic::now());
    if (rv == 0) rv = session->flush(discard, quic::now());
    if (rv == NGTCP2_ERR_DRAINING) {
      (void)session->peer_close();
      break;
    }
    if (rv != 0) {
      if (rv != NGTCP2_ERR_IDLE_CLOSE && rv != NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        (void)session->error_close_packet(rv, quic::now());
      }
      break;
    }
  }
  return 0;
}
