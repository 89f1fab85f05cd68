#pragma once
// QuicTransport: the TransportBackend over QUIC with TLS 1.3.
//
// Each connect starts one connection run on an I/O thread of its own (UDP
// socket, epoll, an eventfd for queued work, a timerfd for QUIC's timers).
// The run dials, verifies the server (a pinned SHA-256 of the leaf
// certificate, or the trust anchors with the server name), posts Status 2,
// then writes each control record on a unidirectional stream of its own,
// sends datagrams and video groups of pictures, reads the peer's streams and
// datagrams, and samples the round-trip time every 500 ms, until it ends with
// Status 0 (closed cleanly, by us or by the peer) or 3 (failed or lost).
//
// Guarantees:
// - Events of one run are posted in order: 2 before 0 or 3.
// - A second connect closes the earlier connection; that run ends without a
//   status event, and nothing queued for it is sent on the new connection.
// - Control records sent before the first connect, and those sent after a
//   connect and before its handshake completes, leave in order once the
//   handshake completes. Records sent while no connection run is alive are
//   dropped, as are those still queued when a run ends.
// - Datagrams and video frames sent while no connection is established are
//   dropped.
// All operations may be called from any thread; none blocks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/transport/error.hpp"
#include "vorla_framework/transport/transport_event.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace vorla_framework::transport::quic {

// One encoded video frame on its way to the video router.
struct VideoFrameOut {
  SharedBytes record;
  std::uint64_t track_key = 0;
  std::uint8_t layer = 0;
  bool keyframe = false;
};

struct QuicTransportOptions {
  // PEM anchors of root verification; empty: the built-in anchors. Tests
  // replace them with a test authority.
  std::string trust_anchors_pem;
};

class ConnectionRun;
class ClientTls;

class QuicTransport final : public TransportBackend {
 public:
  // Fails with InvalidArgument without an event sink, with Tls when the TLS
  // library cannot start or the trust anchors do not parse.
  static base::Result<std::shared_ptr<QuicTransport>, Error> create(std::shared_ptr<TransportEventSink> events,
                                                                    QuicTransportOptions options = {});
  // Closes the live connection (Status 0) and joins every I/O thread.
  ~QuicTransport() override;

  void connect(ConnectConfig config) override;
  void send_control(SharedBytes record) override;
  void send_media_datagram(SharedBytes datagram) override;
  void send_video_frame(std::uint64_t track_key, std::uint8_t layer, SharedBytes record, bool keyframe) override;
  std::optional<std::chrono::microseconds> round_trip_time() const override;

 private:
  QuicTransport() = default;
  std::shared_ptr<ConnectionRun> live_run() const;

  std::shared_ptr<TransportEventSink> events_;
  std::shared_ptr<ClientTls> tls_;
  mutable std::mutex mu_;
  std::shared_ptr<ConnectionRun> current_;
  std::vector<std::shared_ptr<ConnectionRun>> runs_;  // started, not yet joined
  bool connected_once_ = false;
  std::deque<SharedBytes> before_first_connect_;
};

}  // namespace vorla_framework::transport::quic
