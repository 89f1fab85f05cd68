#pragma once
// CryptoService: the resource through which the engine's account features
// do their cryptography (sign-up, PIN set-up and unlock, QR sign-in).
//
// The service owns one implementation of the `Crypto` interface; the
// built-in one composes the framework's primitives (vorla_framework::crypto)
// and holds no state between calls. A host may install its own.
//
// Threads: every operation runs on the caller's thread and returns at once;
// the built-in implementation shares nothing between calls, so systems take
// the service as a shared resource and may use it concurrently.

#include "vorla_framework/crypto/crypto.hpp"

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quon_engine::resources::crypto {

using vorla_framework::crypto::CryptoError;
using vorla_framework::crypto::Ed25519PublicKey;
using vorla_framework::crypto::Ed25519SecretKey;
using vorla_framework::crypto::Ed25519Signature;
using vorla_framework::crypto::MlKem768Ciphertext;
using vorla_framework::crypto::MlKem768EncapsulationKey;
using vorla_framework::crypto::MlKem768Seed;
using vorla_framework::crypto::MlKem768SharedSecret;
using vorla_framework::crypto::PassphraseCost;
using vorla_framework::crypto::SealKey;
using vorla_framework::crypto::Sealed64;

using Bytes = std::vector<std::uint8_t>;
using Value64 = std::array<std::uint8_t, 64>;

// The end-to-end seed of a revision signs PREFIX followed by the revision in
// decimal, then expands the signature with HKDF-SHA256 under INFO. Both are
// fixed ASCII: every build that must derive the same seeds uses these bytes.
inline constexpr std::string_view E2E_MESSAGE_PREFIX = "quon-e2e-rev:";  // 13 bytes
inline constexpr std::string_view E2E_SEED_INFO = "mlkem768-seed-v1.0";  // 18 bytes
static_assert(E2E_MESSAGE_PREFIX.size() == 13 && E2E_SEED_INFO.size() == 18);

// A value sealed under a passphrase:
//   [0, 16)   Argon2id salt, fresh for every seal
//   [16, ..)  a sealed value (nonce, ciphertext, tag) under the derived key
// It is 44 bytes longer than its plaintext.
inline constexpr std::size_t PASSPHRASE_SEAL_OVERHEAD =
    vorla_framework::crypto::PASSPHRASE_SALT_BYTES + vorla_framework::crypto::SEAL_OVERHEAD;

// The crypto interface: eight operations, in this order. Operations 1 to 4
// and 6 cannot fail while the primitives are present; the two openings
// answer absent for every failure (too short, wrong key or passphrase,
// damaged data) and never say which.
class Crypto {
 public:
  virtual ~Crypto() = default;

  // 1. The RFC 8032 public key of a 32-byte secret.
  virtual Ed25519PublicKey ed25519_public_key(const Ed25519SecretKey& secret) const = 0;
  // 2. The pure Ed25519 signature of `message`.
  virtual Ed25519Signature ed25519_sign(const Ed25519SecretKey& secret,
                                        std::span<const std::uint8_t> message) const = 0;
  // 3. The ML-KEM-768 encapsulation key of a 64-byte seed (d || z).
  virtual MlKem768EncapsulationKey mlkem_public_key(const MlKem768Seed& seed) const = 0;
  // 4. ML-KEM-768 decapsulation with implicit rejection: any ciphertext
  //    yields a 32-byte secret.
  virtual MlKem768SharedSecret mlkem_decapsulate(const MlKem768Seed& seed,
                                                 const MlKem768Ciphertext& ciphertext) const = 0;
  // 5. The 64 bytes sealed in a 92-byte value, or absent.
  virtual std::optional<Value64> open_sealed_64(const SealKey& key,
                                                const Sealed64& sealed) const = 0;
  // 6. The ML-KEM-768 seed of an identity key and a revision; the same
  //    inputs always give the same seed.
  virtual MlKem768Seed derive_e2e_mlkem_seed(const Ed25519SecretKey& identity,
                                             std::uint32_t revision) const = 0;
  // 7. `plaintext` sealed under `passphrase` (any bytes, the empty string
  //    included). Fails with `EncryptionFailed` when the random source or
  //    the key derivation's memory cannot be had; nothing is sealed then.
  virtual base::Result<Bytes, CryptoError> passphrase_encrypt(
      std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> plaintext) const = 0;
  // 8. The plaintext of a passphrase seal, or absent.
  virtual std::optional<Bytes> passphrase_decrypt(std::span<const std::uint8_t> passphrase,
                                                  std::span<const std::uint8_t> sealed) const = 0;
};

// The built-in implementation over vorla_framework::crypto.
class BuiltinCrypto final : public Crypto {
 public:
  BuiltinCrypto() = default;
  // A different Argon2id cost for the passphrase key. Values sealed under
  // one cost open only under the same cost; tests use the minimum.
  explicit BuiltinCrypto(PassphraseCost cost) noexcept : cost_(cost) {}

  Ed25519PublicKey ed25519_public_key(const Ed25519SecretKey& secret) const override;
  Ed25519Signature ed25519_sign(const Ed25519SecretKey& secret,
                                std::span<const std::uint8_t> message) const override;
  MlKem768EncapsulationKey mlkem_public_key(const MlKem768Seed& seed) const override;
  MlKem768SharedSecret mlkem_decapsulate(const MlKem768Seed& seed,
                                         const MlKem768Ciphertext& ciphertext) const override;
  std::optional<Value64> open_sealed_64(const SealKey& key, const Sealed64& sealed) const override;
  MlKem768Seed derive_e2e_mlkem_seed(const Ed25519SecretKey& identity,
                                     std::uint32_t revision) const override;
  base::Result<Bytes, CryptoError> passphrase_encrypt(
      std::span<const std::uint8_t> passphrase,
      std::span<const std::uint8_t> plaintext) const override;
  std::optional<Bytes> passphrase_decrypt(std::span<const std::uint8_t> passphrase,
                                          std::span<const std::uint8_t> sealed) const override;

 private:
  PassphraseCost cost_{};
};

// The ECS resource. It owns exactly one implementation and keeps no other
// state; each operation forwards to it.
class CryptoService {
 public:
  // Takes ownership of `implementation`, which must not be null (a contract
  // failure: "crypto service needs an implementation").
  explicit CryptoService(std::unique_ptr<Crypto> implementation);
  // The service with the built-in implementation, as the platform services
  // insert it.
  static CryptoService builtin();

  const Crypto& implementation() const noexcept { return *implementation_; }

  Ed25519PublicKey ed25519_public_key(const Ed25519SecretKey& secret) const {
    return implementation_->ed25519_public_key(secret);
  }
  Ed25519Signature ed25519_sign(const Ed25519SecretKey& secret,
                                std::span<const std::uint8_t> message) const {
    return implementation_->ed25519_sign(secret, message);
  }
  MlKem768EncapsulationKey mlkem_public_key(const MlKem768Seed& seed) const {
    return implementation_->mlkem_public_key(seed);
  }
  MlKem768SharedSecret mlkem_decapsulate(const MlKem768Seed& seed,
                                         const MlKem768Ciphertext& ciphertext) const {
    return implementation_->mlkem_decapsulate(seed, ciphertext);
  }
  std::optional<Value64> open_sealed_64(const SealKey& key, const Sealed64& sealed) const {
    return implementation_->open_sealed_64(key, sealed);
  }
  MlKem768Seed derive_e2e_mlkem_seed(const Ed25519SecretKey& identity,
                                     std::uint32_t revision) const {
    return implementation_->derive_e2e_mlkem_seed(identity, revision);
  }
  base::Result<Bytes, CryptoError> passphrase_encrypt(
      std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> plaintext) const {
    return implementation_->passphrase_encrypt(passphrase, plaintext);
  }
  std::optional<Bytes> passphrase_decrypt(std::span<const std::uint8_t> passphrase,
                                          std::span<const std::uint8_t> sealed) const {
    return implementation_->passphrase_decrypt(passphrase, sealed);
  }

 private:
  std::unique_ptr<Crypto> implementation_;
};

// The message signed for a revision's end-to-end seed: E2E_MESSAGE_PREFIX
// and the revision in decimal, without sign or leading zeros ("0" for 0).
std::string e2e_seed_message(std::uint32_t revision);

// The stop of a primitive that cannot fail while present: `what`, ": " and
// the kind's name, e.g. "crypto feature is on: ed25519 sign: Unsupported".
// fatal() raises it as a contract failure (base::Panic, base/check.hpp).
std::string fatal_message(std::string_view what, CryptoError error);
[[noreturn]] void fatal(std::string_view what, CryptoError error);

}  // namespace quon_engine::resources::crypto
