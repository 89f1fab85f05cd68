#pragma once
// TLS pieces shared by the client transport and the local test service.
// Internal tier.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vorla_framework::transport::quic {

// The GnuTLS priorities of every QUIC session: TLS 1.3 only, without the
// middlebox compatibility mode that QUIC forbids.
inline constexpr const char* QUIC_TLS_PRIORITY =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of `der`.
Sha256 sha256(std::span<const std::uint8_t> der);
// SHA-256 of `der` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> der);

// `text` with ASCII letters A to Z turned to lower case, nothing else changed.
std::string ascii_lower(std::string text);

}  // namespace vorla_framework::transport::quic
