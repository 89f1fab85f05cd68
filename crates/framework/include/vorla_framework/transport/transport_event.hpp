#pragma once
// What the transport hands back to the engine, and the sink it hands it to.

#include <cstdint>
#include <variant>
#include <vector>

#include "vorla_framework/transport/shared_bytes.hpp"

namespace vorla_framework::transport {

// Connection status values carried by TransportEvent::Status.
inline constexpr std::uint8_t STATUS_CLOSED = 0;
inline constexpr std::uint8_t STATUS_CONNECTING = 1;
inline constexpr std::uint8_t STATUS_ESTABLISHED = 2;
inline constexpr std::uint8_t STATUS_FAILED = 3;

struct TransportEvent {
  struct Status {
    std::uint8_t status = STATUS_CLOSED;
  };
  // One received frame of a stream whose kind byte is not 2.
  struct Control {
    std::vector<std::uint8_t> bytes;
  };
  // One received datagram, or one frame of a video (kind 2) stream.
  struct Media {
    SharedBytes bytes;
  };

  std::variant<Status, Control, Media> value;
};

// The cross-thread writer of TransportEvents. The event-loop bridge implements
// it over its external message channel: write() must never block, must keep
// the order of writes from one thread, must not lose a message while the
// reading side exists, and wakes the event loop. Called from transport I/O
// threads and from the thread that calls TransportService::connect.
class TransportEventSink {
 public:
  virtual ~TransportEventSink() = default;
  virtual void write(TransportEvent event) = 0;
};

}  // namespace vorla_framework::transport
