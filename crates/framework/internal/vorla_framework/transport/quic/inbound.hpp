#pragma once
// The readers of the unidirectional streams a peer opens: each stream's first
// byte is its kind, then its frames are cut by a FrameDecoder. Shared by the
// client transport and the local test service. Owned by one I/O thread.
//
// What a peer can make us buffer is capped: a frame longer than
// framing::MAX_FRAME_LEN abandons its stream, and so does a stream whose
// partial frame would exceed MAX_REASSEMBLING_STREAMS streams or
// MAX_REASSEMBLY_BYTES bytes buffered across all streams. The caller answers
// an abandoned stream with STOP_SENDING code 0.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorla_framework/transport/framing.hpp"

namespace vorla_framework::transport::quic {

inline constexpr std::size_t MAX_REASSEMBLING_STREAMS = 32;
inline constexpr std::size_t MAX_REASSEMBLY_BYTES = 64u << 20;

class InboundStreams {
 public:
  using FrameHandler = std::function<void(std::uint8_t kind, std::vector<std::uint8_t> frame)>;

  // Feeds the next data of a stream. Calls `on_frame` for every complete
  // frame, in order. Returns false when the stream was abandoned by this call.
  bool on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin, const FrameHandler& on_frame);
  // The stream is gone; its partial frame, if any, is discarded.
  void on_closed(std::int64_t id);

  std::size_t reassembling() const { return partial_streams_; }
  std::size_t buffered() const { return buffered_; }

 private:
  struct Reader {
    framing::FrameDecoder decoder;
    int kind = -1;  // -1 until the first byte arrived
  };
  void drop(std::int64_t id);

  std::unordered_map<std::int64_t, Reader> readers_;
  std::unordered_set<std::int64_t> abandoned_;
  std::size_t buffered_ = 0;         // bytes held by all decoders
  std::size_t partial_streams_ = 0;  // decoders holding a partial frame
};

}  // namespace vorla_framework::transport::quic
