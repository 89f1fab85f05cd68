/*
 * Seals and opens byte strings with libsodium's ChaCha20-Poly1305. A sealed value carries all that
 * opening needs except the key and any associated data: seal_with_key draws a fresh nonce,
 * seal_with_nonce stores it ahead of the ciphertext, and open_with_aad reads it back from there.
 * The 64-byte opener runs the general one and then checks the length. Each direction reports a
 * single error code, so a caller can't tell a value that is too short from one whose tag doesn't
 * match.
 */
#include "vorla_framework/crypto/seal.hpp"

#include "vorla_framework/crypto/random.hpp"

#include "crypto/detail.hpp"
#include "crypto/seal_internal.hpp"

#include <sodium.h>

#include <algorithm>

namespace vorla_framework::crypto {

// The arrays reach libsodium as bare pointers without lengths, so a size mismatch would read or
// write past an array; the build stops instead.
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == SEAL_KEY_BYTES);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == SEAL_NONCE_BYTES);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == SEAL_TAG_BYTES);

namespace detail {

base::Result<std::vector<std::uint8_t>, CryptoError> seal_with_nonce(
    const SealKey& key, const SealNonce& nonce, std::span<const std::uint8_t> aad,
    std::span<const std::uint8_t> plaintext) {
  if (!sodium_ready()) return base::Err{CryptoError::EncryptionFailed};
  // RFC 8439 limits one message to 2^38 - 64 bytes (the 32-bit block
  // counter); libsodium reports that bound.
  if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return base::Err{CryptoError::EncryptionFailed};
  }
  SealKey working_key = key;
  WipeOnExit wipe_key(working_key);

  // The offsets below rely on SEAL_OVERHEAD being nonce plus tag, 12 + 16 = 28 bytes. A 100-byte
  // plaintext gives 128 bytes: nonce at 0, ciphertext at 12, tag at 112.
  std::vector<std::uint8_t> sealed(plaintext.size() + SEAL_OVERHEAD);
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  std::uint8_t* ciphertext = sealed.data() + SEAL_NONCE_BYTES;
  std::uint8_t* tag = ciphertext + plaintext.size();
  unsigned long long tag_len = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(
          ciphertext, tag, &tag_len, plaintext.data(), plaintext.size(), aad.data(), aad.size(),
          nullptr, nonce.data(), working_key.data()) != 0 ||
      tag_len != SEAL_TAG_BYTES) {
    return base::Err{CryptoError::EncryptionFailed};
  }
  return sealed;
}

base::Result<std::vector<std::uint8_t>, CryptoError> open_with_aad(
    const SealKey& key, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  // The length test must precede the unsigned subtraction below, where 27 - 28 would wrap to a
  // huge length. Exactly 28 bytes passes and stands for an empty plaintext.
  if (sealed.size() < SEAL_OVERHEAD || !sodium_ready()) {
    return base::Err{CryptoError::DecryptionFailed};
  }
  SealKey working_key = key;
  WipeOnExit wipe_key(working_key);

  const std::size_t length = sealed.size() - SEAL_OVERHEAD;
  const std::uint8_t* nonce = sealed.data();
  const std::uint8_t* ciphertext = nonce + SEAL_NONCE_BYTES;
  const std::uint8_t* tag = ciphertext + length;
  std::vector<std::uint8_t> plaintext(length);
  // libsodium verifies the tag before it decrypts, so a forged value never
  // puts a byte of unauthenticated plaintext into the buffer.
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(plaintext.data(), nullptr, ciphertext,
                                                         length, tag, aad.data(), aad.size(),
                                                         nonce, working_key.data()) != 0) {
    return base::Err{CryptoError::DecryptionFailed};
  }
  return plaintext;
}

}  // namespace detail

base::Result<std::vector<std::uint8_t>, CryptoError> seal_with_key(
    const SealKey& key, std::span<const std::uint8_t> plaintext) {
  // A nonce must never repeat under one key; 96 random bits make a repeat
  // negligible for the few values a device seals under any key.
  detail::SealNonce nonce{};
  // A failed draw has to stop here, because the wiped buffer would otherwise serve as the same
  // nonce for every such value.
  if (!random_bytes(nonce)) return base::Err{CryptoError::EncryptionFailed};
  return detail::seal_with_nonce(key, nonce, {}, plaintext);
}

base::Result<std::vector<std::uint8_t>, CryptoError> open_sealed(
    const SealKey& key, std::span<const std::uint8_t> sealed) {
  return detail::open_with_aad(key, {}, sealed);
}

base::Result<std::array<std::uint8_t, 64>, CryptoError> open_sealed_64(const SealKey& key,
                                                                       const Sealed64& sealed) {
  auto opened = open_sealed(key, sealed);
  if (!opened || opened->size() != 64) {
    // A vector releases its memory without clearing it, so the plaintext is wiped on the
    // wrong-length path as well as after the copy below.
    if (opened) detail::wipe(std::span(*opened));
    return base::Err{CryptoError::DecryptionFailed};
  }
  std::array<std::uint8_t, 64> value{};
  std::copy(opened->begin(), opened->end(), value.begin());
  detail::wipe(std::span(*opened));
  return value;
}

}  // namespace vorla_framework::crypto
