/*
 * Digests a byte span with SHA-256 through GnuTLS, raw or as hex text, and lowercases ASCII text.
 */
#include "vorla_framework/transport/quic/tls.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include "base/check.hpp"
#include "base/hex.hpp"

namespace vorla_framework::transport::quic {

Sha256 sha256(std::span<const std::uint8_t> der) {
  Sha256 digest{};
  const int rv = gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data());
  QUON_CHECK(rv == 0, "quic: sha-256 unavailable");
  return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> der) { return base::hex::encode(sha256(der)); }

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    // The explicit range ignores the locale and leaves bytes outside A-Z alone: "Ab-9" becomes
    // "ab-9".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace vorla_framework::transport::quic
