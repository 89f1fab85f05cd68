/*
 * Implements the crypto interface over the framework's primitives and wraps an implementation in a
 * service that must not be null. Failures split in two: key, signature and decapsulation errors
 * stop the process through fatal, while sealing and opening report failure to the caller. Secret
 * intermediates are wiped as soon as the value handed back has been copied or derived. Passphrase
 * seals carry their salt in front, so that opening can derive the same key again.
 */
#include "quon_engine/resources/crypto/crypto_service.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "base/check.hpp"

namespace quon_engine::resources::crypto {

namespace fw = vorla_framework::crypto;

namespace {

// The key of a passphrase seal: Argon2id output, 32 bytes, fed to the seal.
using PassphraseKey = SealKey;

template <class Array>
void wipe(Array& bytes) noexcept {
  // Used in place of memset, which the compiler may remove when the buffer is not read afterwards.
  sodium_memzero(bytes.data(), bytes.size());
}

// The value of a primitive that cannot fail while present, or the stop with
// `what`. The Result's own copy is wiped so that only the returned one
// remains.
template <class Array>
Array take(base::Result<Array, CryptoError>&& result, std::string_view what) {
  if (!result) fatal(what, result.error());
  // The copy has to be made before the wipe, which zeroes the bytes inside the result itself.
  Array out = *result;
  wipe(*result);
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Prefix followed by the revision in decimal, so revision 7 ends in "7". The text is signed to
// derive the seed, so changing its form changes every derived key.
std::string e2e_seed_message(std::uint32_t revision) {
  std::string message(E2E_MESSAGE_PREFIX);
  message += std::to_string(revision);
  return message;
}

std::string fatal_message(std::string_view what, CryptoError error) {
  std::string message(what);
  message += ": ";
  message += fw::to_string(error);
  return message;
}

void fatal(std::string_view what, CryptoError error) { base::fatal(fatal_message(what, error)); }

// --- BuiltinCrypto ---------------------------------------------------------

Ed25519PublicKey BuiltinCrypto::ed25519_public_key(const Ed25519SecretKey& secret) const {
  return take(fw::ed25519_public_key(secret), "crypto feature is on: ed25519 public key");
}

Ed25519Signature BuiltinCrypto::ed25519_sign(const Ed25519SecretKey& secret,
                                             std::span<const std::uint8_t> message) const {
  return take(fw::ed25519_sign(secret, message), "crypto feature is on: ed25519 sign");
}

MlKem768EncapsulationKey BuiltinCrypto::mlkem_public_key(const MlKem768Seed& seed) const {
  return take(fw::mlkem768_public_key(seed), "crypto feature is on: ml-kem public key");
}

MlKem768SharedSecret BuiltinCrypto::mlkem_decapsulate(const MlKem768Seed& seed,
                                                      const MlKem768Ciphertext& ciphertext) const {
  return take(fw::mlkem768_decapsulate(seed, ciphertext),
              "crypto feature is on: ml-kem decapsulate");
}

std::optional<Value64> BuiltinCrypto::open_sealed_64(const SealKey& key,
                                                     const Sealed64& sealed) const {
  auto opened = fw::open_sealed_64(key, sealed);
  if (!opened) return std::nullopt;
  // Same pattern as take, but a failed open is an expected outcome and gives nullopt instead of
  // stopping.
  Value64 value = *opened;
  wipe(*opened);
  return value;
}

// Nothing needs storing to get this seed back: Ed25519 signatures are deterministic, so the same
// identity and revision sign to the same bytes, and HKDF expands those to the same seed. A new
// revision gives an unrelated seed.
MlKem768Seed BuiltinCrypto::derive_e2e_mlkem_seed(const Ed25519SecretKey& identity,
                                                  std::uint32_t revision) const {
  const std::string message = e2e_seed_message(revision);
  // The signature is as secret as the seed it expands to.
  Ed25519Signature signature = ed25519_sign(identity, bytes_of(message));
  MlKem768Seed seed{};
  auto expanded = fw::hkdf_sha256(std::nullopt, signature, bytes_of(E2E_SEED_INFO), seed);
  // Wiped ahead of the error check, because fatal would leave the function with the signature
  // still in memory.
  wipe(signature);
  if (!expanded) fatal("64 bytes is within HKDF-SHA256 output limit", expanded.error());
  return seed;
}

base::Result<Bytes, CryptoError> BuiltinCrypto::passphrase_encrypt(
    std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> plaintext) const {
  // A fresh salt for each seal means the same passphrase gives a different key every time. If
  // random bytes cannot be had, nothing is sealed.
  fw::PassphraseSalt salt{};
  if (!fw::random_bytes(salt)) return base::Err{CryptoError::EncryptionFailed};

  PassphraseKey key{};
  if (!fw::derive_passphrase_key(passphrase, salt, cost_, key)) {
    return base::Err{CryptoError::EncryptionFailed};  // `key` is left zero-filled
  }
  auto sealed = fw::seal_with_key(key, plaintext);
  // The key is wiped before the result is looked at, so the failure path leaves none behind
  // either.
  wipe(key);
  if (!sealed) return base::Err{CryptoError::EncryptionFailed};

  // The output is the salt followed by the sealed bytes. The derivation cost is not stored, so
  // opening needs an instance with the same cost.
  Bytes out;
  out.reserve(salt.size() + sealed->size());
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

std::optional<Bytes> BuiltinCrypto::passphrase_decrypt(std::span<const std::uint8_t> passphrase,
                                                       std::span<const std::uint8_t> sealed) const {
  // Refused before the key derivation: too short to hold salt, nonce and tag.
  if (sealed.size() < PASSPHRASE_SEAL_OVERHEAD) return std::nullopt;

  // The length check above guarantees that the salt can be read in full and that the subspan after
  // it stays in range.
  fw::PassphraseSalt salt{};
  std::copy_n(sealed.begin(), salt.size(), salt.begin());
  PassphraseKey key{};
  if (!fw::derive_passphrase_key(passphrase, salt, cost_, key)) return std::nullopt;
  auto opened = fw::open_sealed(key, sealed.subspan(salt.size()));
  wipe(key);
  // Short input, a failed derivation and a failed open all return nullopt, so the caller cannot
  // tell a wrong passphrase from damaged data.
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// --- CryptoService ---------------------------------------------------------

CryptoService::CryptoService(std::unique_ptr<Crypto> implementation)
    : implementation_(std::move(implementation)) {
  QUON_CHECK(implementation_ != nullptr, "crypto service needs an implementation");
}

CryptoService CryptoService::builtin() {
  return CryptoService(std::make_unique<BuiltinCrypto>());
}

}  // namespace quon_engine::resources::crypto
