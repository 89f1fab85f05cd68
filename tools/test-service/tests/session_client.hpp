#pragma once
// Helpers of the test service's tests: the service's certificate, a
// server started on a free port, a UDP socket on loopback, and a client of
// the session core driven by the test's thread (it dials, sends control
// records each on a stream of its own and keeps the control frames that
// come back, and it can simply stop, as a vanished client does).

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "quon_test_service/quic_server.hpp"
#include "vorla_framework/transport/framing.hpp"
#include "vorla_framework/transport/quic/inbound.hpp"
#include "vorla_framework/transport/quic/session.hpp"
#include "vorla_framework/transport/quic/tls.hpp"

namespace quon_test_service::test_support {

using namespace std::chrono_literals;
namespace quic = vorla_framework::transport::quic;
namespace framing = vorla_framework::transport::framing;
using Bytes = std::vector<std::uint8_t>;

inline const Certificate& server_cert() {
  static const auto cert = *make_self_signed({"localhost"});
  return cert;
}

inline std::unique_ptr<QuicServer> start_server(ServerOptions options = {}) {
  options.certificate = server_cert();
  auto s = QuicServer::start(std::move(options));
  EXPECT_TRUE(s) << s.error().message;
  return s ? std::move(*s) : nullptr;
}

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP socket on loopback connected to the service.
class UdpPeer {
 public:
  explicit UdpPeer(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(port);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &len);
    local_port_ = ntohs(me.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  int fd() const { return fd_; }
  std::uint16_t local_port() const { return local_port_; }
  void send(std::span<const std::uint8_t> d) const { ::send(fd_, d.data(), d.size(), 0); }
  // The next datagram within `timeout`.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout = 300ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    Bytes buf(65536);
    ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  int fd_ = -1;
  std::uint16_t local_port_ = 0;
};

// A client of the session core, driven by the test's thread: it dials the
// service, sends control records each on a stream of its own and counts the
// streams that come back.
class TestClient final : public quic::SessionEvents {
 public:
  explicit TestClient(std::uint16_t port, quic::SessionSettings settings = {}) : peer_(port) {
    gnutls_certificate_allocate_credentials(&cred_);
    gnutls_session_t tls = nullptr;
    gnutls_init(&tls, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
    gnutls_priority_set_direct(tls, quic::QUIC_TLS_PRIORITY, nullptr);
    ngtcp2_crypto_gnutls_configure_client_session(tls);
    gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred_);
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("moq-00")), 6};
    gnutls_alpn_set_protocols(tls, &alpn, 1, 0);
    quic::Session::Addresses a;
    a.local.in = loopback(peer_.local_port());
    a.local_len = sizeof(sockaddr_in);
    a.remote.in = loopback(port);
    a.remote_len = sizeof(sockaddr_in);
    auto s = quic::Session::client(a, tls, settings, *this);
    if (!s) {
      gnutls_deinit(tls);
      ADD_FAILURE() << s.error().message;
      return;
    }
    session_ = std::move(*s);
  }
  ~TestClient() override {
    session_.reset();
    gnutls_certificate_free_credentials(cred_);
  }

  // The packets of the client's first flight, not sent.
  std::vector<Bytes> first_flight() {
    std::vector<Bytes> out;
    session_->flush([&](const ngtcp2_path&, std::span<const std::uint8_t> p) {
      out.emplace_back(p.begin(), p.end());
      return true;
    }, quic::now());
    return out;
  }
  void send_record(Bytes record) { records_.push_back(std::move(record)); }
  // Runs the connection until `done` holds (true) or `timeout` passes or the
  // connection fails (false).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (failed_ || std::chrono::steady_clock::now() > end) return false;
      write_records();
      if (session_->flush([&](const ngtcp2_path&, std::span<const std::uint8_t> p) {
            peer_.send(p);
            return true;
          }, quic::now()) != 0) {
        failed_ = true;
        continue;
      }
      const quic::Timestamp expiry = session_->expiry(), ts = quic::now();
      const auto wait = std::chrono::milliseconds(expiry <= ts ? 0 : std::min<quic::Timestamp>((expiry - ts) / 1'000'000, 10));
      while (auto d = peer_.receive(wait)) {
        if (session_->read_packet(*d, quic::now()) != 0) failed_ = true;
      }
      if (session_->expiry() <= quic::now() && session_->handle_expiry(quic::now()) != 0) failed_ = true;
    }
    return true;
  }
  bool established() const { return established_; }
  std::size_t streams_received() const { return streams_received_; }
  // The control frames received so far, in arrival order.
  const std::vector<Bytes>& frames() const { return frames_; }

 private:
  void write_records() {
    while (established_ && !records_.empty()) {
      quic::Session::Opened o = session_->open_uni();
      if (o.outcome != quic::Session::OpenOutcome::Opened) return;
      (void)session_->write(o.id, vorla_framework::transport::SharedBytes(framing::encode_control_stream(records_.front())));
      (void)session_->finish(o.id);
      session_->release(o.id);
      records_.pop_front();
    }
  }
  void on_handshake_completed() override { established_ = true; }
  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) override {
    streams_received_ += fin;
    (void)inbound_.on_data(id, data, fin, [&](std::uint8_t, std::vector<std::uint8_t> frame) {
      frames_.push_back(std::move(frame));
    });
  }
  void on_stream_closed(std::int64_t id) override { inbound_.on_closed(id); }

  UdpPeer peer_;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::unique_ptr<quic::Session> session_;
  std::deque<Bytes> records_;
  bool established_ = false;
  bool failed_ = false;
  std::size_t streams_received_ = 0;
  quic::InboundStreams inbound_;
  std::vector<Bytes> frames_;
};

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace quon_test_service::test_support
