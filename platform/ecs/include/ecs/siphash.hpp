#pragma once
// SipHash-1-3 with a zero key: the 64-bit digest the scheduler trace uses
// for its identifiers, shared with code that needs the same digest (the
// call screens' device-menu fingerprints).

#include <cstddef>
#include <cstdint>

namespace ecs {

uint64_t siphash13(const void* data, size_t len);

}  // namespace ecs
