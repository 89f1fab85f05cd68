/*
 * Derives key material with HKDF-SHA-256 in two steps: the input key is condensed into a 32-byte
 * key, which is then stretched block by block to the length of `out`. Intermediate values sit in
 * one struct that is wiped on return, and a refused call zeroes the output.
 */
#include "vorla_framework/crypto/hkdf.hpp"

#include "crypto/detail.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace vorla_framework::crypto {

namespace {

constexpr std::size_t HASH_BYTES = crypto_auth_hmacsha256_BYTES;  // 32
static_assert(HKDF_SHA256_MAX_OUTPUT == 255 * HASH_BYTES);

// Everything secret that the derivation holds while it works.
struct HkdfState {
  crypto_auth_hmacsha256_state hmac;
  std::array<std::uint8_t, HASH_BYTES> prk;
  std::array<std::uint8_t, HASH_BYTES> block;
};

}  // namespace

base::Result<void, CryptoError> hkdf_sha256(std::optional<std::span<const std::uint8_t>> salt,
                                            std::span<const std::uint8_t> ikm,
                                            std::span<const std::uint8_t> info,
                                            std::span<std::uint8_t> out) {
  // The block counter is one byte, which limits the output to 255 blocks of 32 bytes, or 8160.
  if (out.size() > HKDF_SHA256_MAX_OUTPUT) {
    detail::wipe(out);
    return base::Err{CryptoError::InvalidLength};
  }
  if (!detail::sodium_ready()) {
    detail::wipe(out);
    return base::Err{CryptoError::Unsupported};
  }
  HkdfState s{};
  detail::WipeOnExit wipe_state(s);

  // libsodium declares its pointers non-null even for zero lengths.
  static constexpr std::uint8_t NO_BYTES[1] = {0};
  auto ptr = [](std::span<const std::uint8_t> b) { return b.empty() ? NO_BYTES : b.data(); };

  // Extract: PRK = HMAC(salt, IKM), the salt defaulting to HashLen zeros.
  static constexpr std::array<std::uint8_t, HASH_BYTES> ZERO_SALT{};
  const std::span<const std::uint8_t> key = salt ? *salt : std::span<const std::uint8_t>(ZERO_SALT);
  crypto_auth_hmacsha256_init(&s.hmac, ptr(key), key.size());
  crypto_auth_hmacsha256_update(&s.hmac, ptr(ikm), ikm.size());
  crypto_auth_hmacsha256_final(&s.hmac, s.prk.data());

  // Expand: T(i) = HMAC(PRK, T(i-1) || info || i), i from 1.
  std::size_t done = 0;
  // An output of 80 bytes takes three rounds of 32, 32 and 16 bytes. At the full 8160 the counter
  // wraps to 0 after round 255, but `done` has reached the size and the loop ends. An empty output
  // runs no round.
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    crypto_auth_hmacsha256_init(&s.hmac, s.prk.data(), s.prk.size());
    if (counter > 1) crypto_auth_hmacsha256_update(&s.hmac, s.block.data(), s.block.size());
    // Read again in each round, so `info` must not overlap `out` when more than one block is
    // produced.
    crypto_auth_hmacsha256_update(&s.hmac, ptr(info), info.size());
    crypto_auth_hmacsha256_update(&s.hmac, &counter, 1);
    crypto_auth_hmacsha256_final(&s.hmac, s.block.data());
    const std::size_t take = std::min(HASH_BYTES, out.size() - done);
    std::copy_n(s.block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  return base::ok;
}

}  // namespace vorla_framework::crypto
