#pragma once
// The client side of TLS for QUIC: one set of GnuTLS credentials per
// transport (the trust anchors are parsed once), and one GnuTLS session per
// dial configured for ngtcp2 with the dial's verification.

#include <gnutls/gnutls.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/transport/connect_config.hpp"
#include "vorla_framework/transport/error.hpp"

namespace vorla_framework::transport::quic {

class Session;

// The server-certificate check of a dial with a pinned hash: the SHA-256 of
// the end-entity certificate's DER, as 64 lower-case hex digits, must equal
// the configured hash with its ASCII letters lower-cased. The trust anchors,
// the server name, the validity period and intermediate certificates are
// not looked at; GnuTLS still verifies the handshake signature with the
// certificate's key, so the server must hold the pinned key.
class PinnedCertVerifier {
 public:
  explicit PinnedCertVerifier(const std::string& configured_hex);
  // Nothing when accepted, otherwise the refusal text.
  std::optional<std::string> verify(std::span<const std::uint8_t> leaf_der) const;
  const std::string& expected_hex() const { return expected_hex_; }

 private:
  std::string expected_hex_;
  std::optional<std::vector<std::uint8_t>> expected_;  // nothing: not a hex text, matches no certificate
};

// Why a completed handshake is refused for its application protocol: the
// server selected none, or one that was not offered. Nothing when nothing
// was offered or the selection is one of the offered protocols.
std::optional<std::string> alpn_refusal(gnutls_session_t tls, const std::vector<std::vector<std::uint8_t>>& offered);

class ClientTls {
 public:
  // `trust_anchors_pem`: the anchors of root verification. Failures are of
  // kind Tls.
  static base::Result<std::shared_ptr<ClientTls>, Error> create(std::string_view trust_anchors_pem);
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  // A client session for `config`: its server name, application protocols
  // and, once attached to a Session, its verification (attach()). Failures
  // are of kind Tls.
  base::Result<gnutls_session_t, Error> make_session(const ConnectConfig& config) const;

  // Installs the verification that `config` selects on `session`: a pinned
  // hash when cert_hash_hex is non-empty (the anchors are never consulted),
  // otherwise path validation against the anchors with server_name as the
  // reference identity.
  static void attach(Session& session, const ConnectConfig& config);

  std::size_t anchor_count() const { return anchor_count_; }

 private:
  ClientTls() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::size_t anchor_count_ = 0;
};

}  // namespace vorla_framework::transport::quic
