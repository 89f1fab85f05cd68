/*
 * Creates GnuTLS client sessions for QUIC dials and decides whether the server's certificate is
 * accepted. One set of credentials serves many sessions, so its single callback finds the Session
 * behind the TLS handle and runs the check that attach stored there. Attach must therefore run
 * before the handshake reaches the certificate, or the callback refuses it. GnuTLS only sees -1
 * for a refusal; the readable reason is left on the Session.
 */
#include "transport/quic/client_tls.hpp"

#include <arpa/inet.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "base/hex.hpp"
#include "vorla_framework/transport/quic/session.hpp"
#include "vorla_framework/transport/quic/tls.hpp"

namespace vorla_framework::transport::quic {

namespace {

bool is_ip_literal(const std::string& host) {
  // Room for an IPv6 address, the larger of the two; the parsed bytes are not used.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

base::Err<Error> tls_error(std::string text) { return base::Err{Error{ErrorKind::Tls, std::move(text)}}; }

int verify_function(gnutls_session_t tls) {
  Session* s = Session::from_tls(tls);
  if (!s || !s->verify_peer) return -1;  // never accept a certificate nobody checked
  return s->verify_peer(tls);
}

}  // namespace

// Meant for after the handshake, when the selection is final. The returned text is the complete
// reason, including the list that was offered.
std::optional<std::string> alpn_refusal(gnutls_session_t tls, const std::vector<std::vector<std::uint8_t>>& offered) {
  if (offered.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& p : offered) names.emplace_back(p.begin(), p.end());
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(tls, &selected) != 0 || selected.size == 0) {
    return fmt::format("server does not speak the expected protocol: it selected no application protocol (ALPN {} offered)",
                       names);
  }
  // The selected name comes as pointer and length without a terminator, so it is copied by size
  // before comparing.
  const std::string chosen(reinterpret_cast<const char*>(selected.data), selected.size);
  if (std::find(names.begin(), names.end(), chosen) != names.end()) return std::nullopt;
  return fmt::format("server does not speak the expected protocol: it selected {:?}, which was not offered (ALPN {})",
                     chosen, names);
}

PinnedCertVerifier::PinnedCertVerifier(const std::string& configured_hex)
    : expected_hex_(ascii_lower(configured_hex)), expected_(base::hex::decode(configured_hex)) {}

std::optional<std::string> PinnedCertVerifier::verify(std::span<const std::uint8_t> leaf_der) const {
  const Sha256 got = sha256(leaf_der);
  // This form of equal also compares the lengths: a configured hash that decodes to 31 bytes
  // matches nothing, where a prefix comparison could accept it.
  if (expected_ && std::equal(expected_->begin(), expected_->end(), got.begin(), got.end())) return std::nullopt;
  return fmt::format("pinned cert hash mismatch: expected {}, got {}", expected_hex_, base::hex::encode(got));
}

base::Result<std::shared_ptr<ClientTls>, Error> ClientTls::create(std::string_view trust_anchors_pem) {
  std::shared_ptr<ClientTls> t(new ClientTls());
  if (int rv = gnutls_certificate_allocate_credentials(&t->cred_); rv != 0) {
    // Leaves nothing for the destructor to free after a failed allocation.
    t->cred_ = nullptr;
    return tls_error(gnutls_strerror(rv));
  }
  // Without anchors the credentials still work for pinned dials, which do not consult them.
  if (!trust_anchors_pem.empty()) {
    gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(trust_anchors_pem.data())),
                       static_cast<unsigned>(trust_anchors_pem.size())};
    // Gives the number of certificates read, or a negative error code. On an error the shared
    // pointer releases the credentials.
    int n = gnutls_certificate_set_x509_trust_mem(t->cred_, &pem, GNUTLS_X509_FMT_PEM);
    if (n < 0) return tls_error(fmt::format("trust anchors: {}", gnutls_strerror(n)));
    t->anchor_count_ = static_cast<std::size_t>(n);
  }
  gnutls_certificate_set_verify_function(t->cred_, &verify_function);
  return t;
}

ClientTls::~ClientTls() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

// On success the caller owns the session and must free it or pass it on; every failure after
// gnutls_init frees it here.
base::Result<gnutls_session_t, Error> ClientTls::make_session(const ConnectConfig& config) const {
  gnutls_session_t s = nullptr;
  // QUIC has no EndOfEarlyData message (RFC 9001), hence the last flag.
  int rv = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return tls_error(gnutls_strerror(rv));
  auto fail = [&](int code) -> base::Result<gnutls_session_t, Error> {
    gnutls_deinit(s);
    return tls_error(gnutls_strerror(code));
  };
  if ((rv = gnutls_priority_set_direct(s, QUIC_TLS_PRIORITY, nullptr)) != 0) return fail(rv);
  if (ngtcp2_crypto_gnutls_configure_client_session(s) != 0) {
    gnutls_deinit(s);
    return tls_error("cannot configure the session for QUIC");
  }
  // GnuTLS keeps only a pointer to the credentials, so this object must outlive the sessions it
  // makes.
  if ((rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred_)) != 0) return fail(rv);

  std::vector<gnutls_datum_t> protos;
  for (const auto& p : config.alpn) {
    protos.push_back({const_cast<unsigned char*>(p.data()), static_cast<unsigned>(p.size())});
  }
  // With an empty list no protocol is offered, and alpn_refusal then has nothing to object to.
  if (!protos.empty()) {
    if ((rv = gnutls_alpn_set_protocols(s, protos.data(), static_cast<unsigned>(protos.size()), 0)) != 0) {
      return fail(rv);
    }
  }
  // Server name indication carries host names only, never address literals.
  if (!config.server_name.empty() && !is_ip_literal(config.server_name)) {
    rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, config.server_name.data(), config.server_name.size());
    if (rv != 0) return fail(rv);
  }
  return s;
}

void ClientTls::attach(Session& session, const ConnectConfig& config) {
  if (!config.cert_hash_hex.empty()) {
    // The closure is stored in the session it refers to, so the session must keep its address. The
    // verifier is held by value and does not depend on config.
    session.verify_peer = [&session, verifier = PinnedCertVerifier(config.cert_hash_hex)](gnutls_session_t tls) {
      unsigned n = 0;
      const gnutls_datum_t* certs = gnutls_certificate_get_peers(tls, &n);
      if (!certs || n == 0) {
        session.set_tls_failure("server sent no certificate");
        return -1;
      }
      // GnuTLS lists the server's own certificate first; the rest of the chain is not compared.
      if (auto refused = verifier.verify({certs[0].data, certs[0].size})) {
        session.set_tls_failure(std::move(*refused));
        return -1;
      }
      return 0;
    };
    return;
  }
  std::string name = config.server_name;
  session.verify_peer = [&session, name](gnutls_session_t tls) {
    // Without a name to compare, a valid chain issued for some other host would pass.
    if (name.empty()) {
      session.set_tls_failure("certificate verification needs a server name");
      return -1;
    }
    unsigned status = 0;
    // Two separate answers: a negative return means that the verification could not be carried
    // out, while a non-zero status means that it ran and rejected the certificate.
    int rv = gnutls_certificate_verify_peers3(tls, name.c_str(), &status);
    if (rv < 0) {
      session.set_tls_failure(fmt::format("certificate verification failed: {}", gnutls_strerror(rv)));
      return -1;
    }
    if (status != 0) {
      gnutls_datum_t out{};
      std::string why = "invalid certificate";
      // On success the text is allocated by GnuTLS and freed here; otherwise the general wording
      // stays.
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        why.assign(reinterpret_cast<const char*>(out.data), out.size);
        gnutls_free(out.data);
      }
      session.set_tls_failure(fmt::format("certificate verification failed: {}", why));
      return -1;
    }
    return 0;
  };
}

}  // namespace vorla_framework::transport::quic
