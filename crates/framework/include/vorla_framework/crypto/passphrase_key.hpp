#pragma once
// Keys derived from a low-entropy passphrase (the user's six-digit PIN).
//
// A PIN has only 10^6 values, so a fast derivation would let anyone who
// holds a sealed value try them all at once. The key therefore comes from
// Argon2id (libsodium crypto_pwhash) with a fresh random salt per seal, which
// costs an attacker the same memory and time per guess as it costs us once.

#include "vorla_framework/crypto/error.hpp"

#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorla_framework::crypto {

inline constexpr std::size_t PASSPHRASE_SALT_BYTES = 16;
using PassphraseSalt = std::array<std::uint8_t, PASSPHRASE_SALT_BYTES>;

// Argon2id work factors. Stored sealed values do not record them: every
// build that must open another's values uses the same defaults.
struct PassphraseCost {
  // Passes over memory; with 128 MiB this takes about 0.4 s per derivation
  // on a current desktop core, once per PIN set-up or unlock.
  unsigned long long opslimit = 2;
  std::size_t memlimit = std::size_t{128} << 20;

  // The cheapest setting libsodium accepts. For tests only: it gives the
  // same behaviour in microseconds, but no protection.
  static PassphraseCost minimum() noexcept;
};

// Derives the 32-byte key of `passphrase` (any bytes, the empty string
// included) and `salt` into `out`. Fails with `Unsupported` when libsodium
// cannot be initialised or the work memory cannot be had; `out` is then
// zero-filled.
base::Result<void, CryptoError> derive_passphrase_key(std::span<const std::uint8_t> passphrase,
                                                      const PassphraseSalt& salt,
                                                      const PassphraseCost& cost,
                                                      std::array<std::uint8_t, 32>& out);

}  // namespace vorla_framework::crypto
