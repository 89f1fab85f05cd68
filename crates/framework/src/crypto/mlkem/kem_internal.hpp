#pragma once
// ML-KEM-768 internals below the public interface: encapsulation with a
// chosen message, for the known-answer tests and the benchmark. Callers go
// through mlkem768_encapsulate, which draws the message.

#include "vorla_framework/crypto/mlkem768.hpp"

namespace vorla_framework::crypto::detail::mlkem {

using Encapsulation = MlKem768Encapsulation;

// ML-KEM.Encaps_internal(ek, m) (FIPS 203 algorithm 17). Fails with
// `InvalidKey` when `ek` fails the modulus check of section 7.2, and with
// `Unsupported` when OpenSSL's SHA-3 is unavailable.
base::Result<Encapsulation, CryptoError> encapsulate(const MlKem768EncapsulationKey& ek,
                                                     const std::array<std::uint8_t, 32>& m);

}  // namespace vorla_framework::crypto::detail::mlkem
