#pragma once
// ML-KEM-768 internals below the public interface: encapsulation with a chosen
// message, used by the tests and the benchmark to make ciphertexts. The
// client itself only ever decapsulates.

#include "vorla_framework/crypto/mlkem768.hpp"

namespace vorla_framework::crypto::detail::mlkem {

struct Encapsulation {
  MlKem768Ciphertext ciphertext;
  MlKem768SharedSecret secret;
};

// ML-KEM.Encaps_internal(ek, m) (FIPS 203 algorithm 17). Fails with
// `InvalidKey` when `ek` fails the modulus check of section 7.2, and with
// `Unsupported` when OpenSSL's SHA-3 is unavailable.
base::Result<Encapsulation, CryptoError> encapsulate(const MlKem768EncapsulationKey& ek,
                                                     const std::array<std::uint8_t, 32>& m);

}  // namespace vorla_framework::crypto::detail::mlkem
