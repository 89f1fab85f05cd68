#pragma once
// HKDF with HMAC-SHA256 (RFC 5869), extract then expand.

#include "vorla_framework/crypto/error.hpp"

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorla_framework::crypto {

// RFC 5869 caps the output at 255 blocks of the hash: 255 * 32 bytes.
inline constexpr std::size_t HKDF_SHA256_MAX_OUTPUT = 255 * 32;

// Fills `out` with HKDF-SHA256(salt, ikm, info). An absent salt means the
// RFC's default, 32 zero bytes (an empty salt gives the same key, since HMAC
// pads its key with zeros). Fails with `InvalidLength` only when `out` is
// longer than HKDF_SHA256_MAX_OUTPUT, leaving it zero-filled; the
// pseudo-random key and every intermediate block are wiped.
base::Result<void, CryptoError> hkdf_sha256(std::optional<std::span<const std::uint8_t>> salt,
                                            std::span<const std::uint8_t> ikm,
                                            std::span<const std::uint8_t> info,
                                            std::span<std::uint8_t> out);

}  // namespace vorla_framework::crypto
