#pragma once
// ML-KEM-768 (FIPS 203, final) from a 64-byte seed.
//
// The decapsulation key is never stored: it is rebuilt from the seed on
// every use, so the seed is the only secret a caller keeps. SHA3-256,
// SHA3-512, SHAKE128 and SHAKE256 come from OpenSSL.

#include "vorla_framework/crypto/error.hpp"

#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorla_framework::crypto {

inline constexpr std::size_t MLKEM768_SEED_BYTES = 64;  // d (32) followed by z (32)
inline constexpr std::size_t MLKEM768_ENCAPSULATION_KEY_BYTES = 1184;
inline constexpr std::size_t MLKEM768_CIPHERTEXT_BYTES = 1088;
inline constexpr std::size_t MLKEM768_SHARED_SECRET_BYTES = 32;

using MlKem768Seed = std::array<std::uint8_t, MLKEM768_SEED_BYTES>;
using MlKem768EncapsulationKey = std::array<std::uint8_t, MLKEM768_ENCAPSULATION_KEY_BYTES>;
using MlKem768Ciphertext = std::array<std::uint8_t, MLKEM768_CIPHERTEXT_BYTES>;
using MlKem768SharedSecret = std::array<std::uint8_t, MLKEM768_SHARED_SECRET_BYTES>;

// ML-KEM.KeyGen_internal(d, z) (FIPS 203 algorithm 16), returning the
// encoded encapsulation key: 1152 bytes of t-hat followed by the 32-byte rho.
// Fails only with `Unsupported` when OpenSSL's SHA-3 is unavailable.
// Every working copy of secret material is wiped before returning.
base::Result<MlKem768EncapsulationKey, CryptoError> mlkem768_public_key(const MlKem768Seed& seed);

// The result of an encapsulation: the ciphertext for the key's holder and
// the shared secret it carries. The secret is the caller's to wipe.
struct MlKem768Encapsulation {
  MlKem768Ciphertext ciphertext;
  MlKem768SharedSecret secret;
};

// The encapsulation-key check of FIPS 203 section 7.2: every one of the 768
// coefficients of t-hat decodes to a value below q = 3329 (the encoding
// round-trips). The length check is the type's. Cheap: no hashing.
bool mlkem768_check_encapsulation_key(const MlKem768EncapsulationKey& ek) noexcept;

// ML-KEM.Encaps (FIPS 203 algorithm 20): the key check above, then
// Encaps_internal with a 32-byte message from the system's secure random
// source. Fails with `InvalidKey` when `ek` fails the check (nothing is
// drawn then), with `EncryptionFailed` when the random source fails, and with
// `Unsupported` when OpenSSL's SHA-3 is unavailable. The message and every
// working copy derived from it are wiped before returning. Thread-safe.
base::Result<MlKem768Encapsulation, CryptoError> mlkem768_encapsulate(const MlKem768EncapsulationKey& ek);

// ML-KEM.Decaps_internal (FIPS 203 algorithm 18) with the decapsulation key
// rebuilt from `seed`. Any 1088 bytes are accepted: a ciphertext not made
// for this key yields the implicit-rejection secret SHAKE256(z || c)[0, 32),
// never an error. The re-encrypted ciphertext is compared over all 1088
// bytes without stopping early, and the secret is chosen with a mask rather
// than a branch; no branch or memory index depends on the seed after rho
// has been derived from it (rho is public: it ends the encapsulation key).
// Fails only with `Unsupported`, as above. Thread-safe.
base::Result<MlKem768SharedSecret, CryptoError> mlkem768_decapsulate(
    const MlKem768Seed& seed, const MlKem768Ciphertext& ciphertext);

}  // namespace vorla_framework::crypto
