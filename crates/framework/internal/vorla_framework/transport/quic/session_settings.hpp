#pragma once
// Transport settings of QUIC connections. Internal tier: shared by
// vorla_framework::transport and tools/test-service.

#include <chrono>
#include <cstdint>

namespace vorla_framework::transport::quic {

// Transport settings of every connection, client and server alike.
struct SessionSettings {
  std::chrono::milliseconds idle_timeout{8000};
  std::chrono::milliseconds keep_alive{2000};  // 0: off
  std::uint64_t max_streams_bidi = 100;
  std::uint64_t max_streams_uni = 100;
  std::uint64_t stream_window = 1'250'000;
  std::uint64_t connection_window = (1ull << 62) - 1;
  std::uint64_t max_datagram_frame_size = 65535;  // 0: no datagram support
};

}  // namespace vorla_framework::transport::quic
