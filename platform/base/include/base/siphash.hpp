#pragma once
// SipHash, little-endian message words. `siphash13` (1 compression and 3
// finalisation rounds, zero key) is the 64-bit digest of the scheduler
// trace's identifiers and of the call screens' device-menu fingerprints;
// `siphash24` takes a key and is kept to check the shared rounds against the
// reference vectors. Pure; no allocation.

#include <cstddef>
#include <cstdint>

namespace base {

uint64_t siphash13(const void* data, size_t len);
uint64_t siphash24(const void* data, size_t len, uint64_t k0, uint64_t k1);

}  // namespace base
