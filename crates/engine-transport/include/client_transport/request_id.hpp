#pragma once
// RequestId: the 64-bit counter through which every request leaves; a send
// increments it and uses the new value. Starts at 0.

#include <cstdint>

namespace client_transport {

struct RequestId {
  std::uint64_t value = 0;
  std::uint64_t next() noexcept { return ++value; }
};

}  // namespace client_transport
