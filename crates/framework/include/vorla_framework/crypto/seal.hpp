#pragma once
// Sealed values: ChaCha20-Poly1305 (RFC 8439) under a 32-byte key with a
// fresh nonce and no associated data.
//
// Layout of a sealed value of an n-byte plaintext (n + 28 bytes):
//   [0, 12)        nonce, fresh random bytes for every seal
//   [12, 12 + n)   ciphertext
//   [12 + n, +16)  Poly1305 tag
// The layout is stored (the keyset sealed under the PIN) and exchanged (the
// 92-byte sealed account seed), so it never changes.

#include "vorla_framework/crypto/error.hpp"

#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorla_framework::crypto {

inline constexpr std::size_t SEAL_KEY_BYTES = 32;
inline constexpr std::size_t SEAL_NONCE_BYTES = 12;
inline constexpr std::size_t SEAL_TAG_BYTES = 16;
inline constexpr std::size_t SEAL_OVERHEAD = SEAL_NONCE_BYTES + SEAL_TAG_BYTES;  // 28
inline constexpr std::size_t SEALED_64_BYTES = 64 + SEAL_OVERHEAD;              // 92

using SealKey = std::array<std::uint8_t, SEAL_KEY_BYTES>;
using Sealed64 = std::array<std::uint8_t, SEALED_64_BYTES>;

// Seals `plaintext` under `key` with a nonce drawn from the system's secure
// random source. Fails with `EncryptionFailed` when the random source or the
// cipher fails, or when the plaintext is beyond the cipher's limit. The
// working copy of the key is wiped before returning.
// Thread-safe: no state is shared between calls.
base::Result<std::vector<std::uint8_t>, CryptoError> seal_with_key(
    const SealKey& key, std::span<const std::uint8_t> plaintext);

// Opens a sealed value of any length. Fails with `DecryptionFailed` when it
// is shorter than 28 bytes or its tag does not verify; no plaintext byte is
// released before the tag has been checked.
base::Result<std::vector<std::uint8_t>, CryptoError> open_sealed(
    const SealKey& key, std::span<const std::uint8_t> sealed);

// Opens a 92-byte sealed value to exactly 64 bytes, `DecryptionFailed`
// otherwise (since 92 - 28 = 64, only an authentication failure remains).
base::Result<std::array<std::uint8_t, 64>, CryptoError> open_sealed_64(const SealKey& key,
                                                                       const Sealed64& sealed);

}  // namespace vorla_framework::crypto
