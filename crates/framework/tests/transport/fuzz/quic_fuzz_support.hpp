#pragma once
// Shared pieces of the QUIC fuzz targets and their seed maker: the split of
// one input into datagrams, a loopback path, and the TLS set-up of each side
// made the way the test service and the client transport make it.

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quon_test_service/certificate.hpp"
#include "transport/quic/client_tls.hpp"
#include "vorla_framework/transport/connect_config.hpp"
#include "vorla_framework/transport/quic/session.hpp"
#include "vorla_framework/transport/quic/tls.hpp"

namespace quic_fuzz {

namespace quic = vorla_framework::transport::quic;

// An input is a run of datagrams, each a 16-bit big-endian length (cut to
// what is left) and its bytes; at most MAX_DATAGRAMS are taken.
inline constexpr std::size_t MAX_DATAGRAMS = 8;

inline std::vector<std::span<const std::uint8_t>> split_datagrams(const std::uint8_t* data, std::size_t size) {
  std::vector<std::span<const std::uint8_t>> out;
  std::size_t at = 0;
  while (out.size() < MAX_DATAGRAMS && size - at >= 2) {
    const std::size_t want = std::size_t{data[at]} << 8 | data[at + 1];
    at += 2;
    const std::size_t len = want < size - at ? want : size - at;
    out.emplace_back(data + at, len);
    at += len;
  }
  return out;
}

inline std::vector<std::uint8_t> join_datagrams(const std::vector<std::vector<std::uint8_t>>& datagrams) {
  std::vector<std::uint8_t> out;
  for (const auto& d : datagrams) {
    out.push_back(static_cast<std::uint8_t>(d.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(d.size()));
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "quic fuzz set-up: %s\n", what.c_str());
  std::abort();
}

// Client 127.0.0.1:50000 and server 127.0.0.1:4433; `client_side` picks
// which end is local.
inline quic::Session::Addresses loopback(bool client_side) {
  quic::Session::Addresses a;
  auto fill = [](ngtcp2_sockaddr_union& u, ngtcp2_socklen& len, std::uint16_t port) {
    u.in.sin_family = AF_INET;
    u.in.sin_port = htons(port);
    u.in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
  };
  fill(a.local, a.local_len, client_side ? 50000 : 4433);
  fill(a.remote, a.remote_len, client_side ? 4433 : 50000);
  return a;
}

inline const char* const ALPN = "moq-00";

// The server's credentials: a self-signed certificate made once, and one
// GnuTLS server session per connection configured as the test service
// configures its own.
class ServerTls {
 public:
  ServerTls() {
    auto made = quon_test_service::make_self_signed({"localhost"});
    if (!made) die(made.error().message);
    cert_ = std::move(*made);
    if (gnutls_certificate_allocate_credentials(&cred_) != 0) die("credentials");
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(cert_.cert_pem.data()),
                        static_cast<unsigned>(cert_.cert_pem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(cert_.key_pem.data()),
                       static_cast<unsigned>(cert_.key_pem.size())};
    if (gnutls_certificate_set_x509_key_mem(cred_, &cert, &key, GNUTLS_X509_FMT_PEM) < 0) die("certificate");
    alpn_ = {reinterpret_cast<unsigned char*>(const_cast<char*>(ALPN)), 6};
  }
  ~ServerTls() { gnutls_certificate_free_credentials(cred_); }
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  const quon_test_service::Certificate& certificate() const { return cert_; }

  // A configured server session, or null.
  gnutls_session_t make_session() const {
    gnutls_session_t tls = nullptr;
    if (gnutls_init(&tls, GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0) return nullptr;
    if (gnutls_priority_set_direct(tls, quic::QUIC_TLS_PRIORITY, nullptr) != 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(tls) != 0 ||
        gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred_) != 0 ||
        gnutls_alpn_set_protocols(tls, &alpn_, 1, GNUTLS_ALPN_MANDATORY) != 0) {
      gnutls_deinit(tls);
      return nullptr;
    }
    return tls;
  }

 private:
  quon_test_service::Certificate cert_;
  gnutls_certificate_credentials_t cred_ = nullptr;
  gnutls_datum_t alpn_{};
};

// The client's TLS: the transport's own ClientTls (no trust anchors) and a
// dial that pins the hash of `cert_hash_hex`.
class ClientSide {
 public:
  explicit ClientSide(std::string cert_hash_hex) {
    auto tls = quic::ClientTls::create("");
    if (!tls) die(tls.error().message);
    tls_ = std::move(*tls);
    config_.host = "127.0.0.1";
    config_.port = 4433;
    config_.server_name = "localhost";
    config_.cert_hash_hex = std::move(cert_hash_hex);
    config_.alpn = {std::vector<std::uint8_t>(ALPN, ALPN + 6)};
  }

  // A client session that has written its first flight through `writer`.
  std::unique_ptr<quic::Session> dial(quic::SessionEvents& events, const quic::PacketWriter& writer) const {
    auto tls = tls_->make_session(config_);
    if (!tls) die(tls.error().message);
    auto session = quic::Session::client(loopback(true), *tls, quic::SessionSettings{}, events);
    if (!session) {
      gnutls_deinit(*tls);
      die(session.error().message);
    }
    quic::ClientTls::attach(**session, config_);
    if ((*session)->flush(writer, quic::now()) != 0) die("first flight");
    return std::move(*session);
  }

 private:
  std::shared_ptr<quic::ClientTls> tls_;
  vorla_framework::transport::ConnectConfig config_;
};

}  // namespace quic_fuzz
