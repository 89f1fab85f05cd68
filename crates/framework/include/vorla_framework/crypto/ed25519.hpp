#pragma once
// Ed25519 (RFC 8032, pure, no context or prehash) over libsodium.

#include "vorla_framework/crypto/error.hpp"

#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorla_framework::crypto {

inline constexpr std::size_t ED25519_SECRET_KEY_BYTES = 32;  // the RFC 8032 seed
inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

using Ed25519SecretKey = std::array<std::uint8_t, ED25519_SECRET_KEY_BYTES>;
using Ed25519PublicKey = std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES>;
using Ed25519Signature = std::array<std::uint8_t, ED25519_SIGNATURE_BYTES>;

// The compressed public point of `secret` (RFC 8032 section 5.1.5). Every
// 32-byte value is a valid secret, all zeros included. The working copies
// of the digest and the expanded key are wiped before returning. Fails only
// with `Unsupported` when libsodium cannot be initialised.
base::Result<Ed25519PublicKey, CryptoError> ed25519_public_key(const Ed25519SecretKey& secret);

// The deterministic signature of `message` under `secret`. The expanded
// signing key is wiped before returning. Fails only with `Unsupported`.
base::Result<Ed25519Signature, CryptoError> ed25519_sign(const Ed25519SecretKey& secret,
                                                         std::span<const std::uint8_t> message);

// True when `signature` is a valid signature of `message` under
// `public_key` (libsodium's strict check: canonical encodings, no small-order
// key). False for every other input, and when libsodium cannot be
// initialised. Thread-safe.
bool ed25519_verify(const Ed25519PublicKey& public_key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) noexcept;

}  // namespace vorla_framework::crypto
