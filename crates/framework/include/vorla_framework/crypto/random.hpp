#pragma once
// Secure random bytes straight from the operating system's source.

#include "vorla_framework/crypto/error.hpp"

#include "base/result.hpp"

#include <cstdint>
#include <span>

namespace vorla_framework::crypto {

// Fills `out` from the kernel's CSPRNG (getrandom(2)), retrying interrupted
// and partial reads. A source that cannot deliver is reported as
// `Unsupported`, never papered over; `out` is then zero-filled so that no
// caller can mistake stale memory for randomness.
// Thread-safe; blocks only until the kernel's pool is first initialised.
base::Result<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

}  // namespace vorla_framework::crypto
