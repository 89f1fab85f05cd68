#include "vorla_framework/crypto/ed25519.hpp"

#include "crypto/detail.hpp"

#include <sodium.h>

namespace vorla_framework::crypto {

namespace {

// libsodium's expanded form of a secret: the seed followed by the public key.
// It is what signing takes; the seed is the only part worth keeping.
using ExpandedKey = std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES>;

static_assert(crypto_sign_SEEDBYTES == ED25519_SECRET_KEY_BYTES);
static_assert(crypto_sign_PUBLICKEYBYTES == ED25519_PUBLIC_KEY_BYTES);
static_assert(crypto_sign_BYTES == ED25519_SIGNATURE_BYTES);

}  // namespace

base::Result<Ed25519PublicKey, CryptoError> ed25519_public_key(const Ed25519SecretKey& secret) {
  if (!detail::sodium_ready()) return base::Err{CryptoError::Unsupported};
  Ed25519PublicKey public_key{};
  ExpandedKey expanded{};
  detail::WipeOnExit wipe_expanded(expanded);
  // seed_keypair hashes the seed with SHA-512, clamps the first half into the
  // scalar and multiplies the base point; it cannot fail for any seed. The
  // digest lives in `expanded` while it works and is wiped with it.
  crypto_sign_seed_keypair(public_key.data(), expanded.data(), secret.data());
  return public_key;
}

base::Result<Ed25519Signature, CryptoError> ed25519_sign(const Ed25519SecretKey& secret,
                                                         std::span<const std::uint8_t> message) {
  if (!detail::sodium_ready()) return base::Err{CryptoError::Unsupported};
  Ed25519PublicKey public_key{};
  ExpandedKey expanded{};
  detail::WipeOnExit wipe_expanded(expanded);
  crypto_sign_seed_keypair(public_key.data(), expanded.data(), secret.data());
  Ed25519Signature signature{};
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                           expanded.data()) != 0) {
    return base::Err{CryptoError::Unsupported};
  }
  return signature;
}

bool ed25519_verify(const Ed25519PublicKey& public_key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) noexcept {
  if (!detail::sodium_ready()) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace vorla_framework::crypto
