#pragma once
// ReceivedMedia: one media record as the transport received it, a datagram
// or one frame of a video stream, on its way to the media pump. The buffer
// is shared, never copied.

#include <cstddef>

#include "vorla_framework/transport/shared_bytes.hpp"

namespace quon_engine::features::transport::pump {

struct ReceivedMedia {
  vorla_framework::transport::SharedBytes bytes;
};

// Nominal capacity of the received-media source; it grows past it (and
// logs once per burst) rather than drop a record.
inline constexpr std::size_t RECEIVED_MEDIA_CAPACITY = 4096;

}  // namespace quon_engine::features::transport::pump
