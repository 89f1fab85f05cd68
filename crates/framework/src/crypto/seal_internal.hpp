#pragma once
// The sealed-value layout with a caller-chosen nonce and associated data.
// The public seal always draws the nonce and passes no associated data;
// these forms exist so that the layout can be checked against the RFC 8439
// test vectors, which use both.

#include "vorla_framework/crypto/seal.hpp"

namespace vorla_framework::crypto::detail {

using SealNonce = std::array<std::uint8_t, SEAL_NONCE_BYTES>;

// nonce || ciphertext || tag of `plaintext`, or `EncryptionFailed`.
base::Result<std::vector<std::uint8_t>, CryptoError> seal_with_nonce(
    const SealKey& key, const SealNonce& nonce, std::span<const std::uint8_t> aad,
    std::span<const std::uint8_t> plaintext);

// The plaintext of `sealed` under `key` and `aad`, or `DecryptionFailed`.
base::Result<std::vector<std::uint8_t>, CryptoError> open_with_aad(
    const SealKey& key, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed);

}  // namespace vorla_framework::crypto::detail
