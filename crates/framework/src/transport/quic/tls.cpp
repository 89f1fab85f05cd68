#include "vorla_framework/transport/quic/tls.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vorla_framework::transport::quic {

std::string sha256_hex(std::span<const std::uint8_t> der) {
  std::array<std::uint8_t, 32> digest{};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data()) != 0) {
    std::fprintf(stderr, "quic: sha-256 unavailable\n");
    std::abort();
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 0xf];
  }
  return out;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace vorla_framework::transport::quic
