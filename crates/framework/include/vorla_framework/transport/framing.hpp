#pragma once
// The layout of every unidirectional stream, both directions:
//   kind byte (1 control, 2 video group of pictures; any other value reads as
//   control), then frames of a u32 little-endian length and one record.
// A frame length above MAX_FRAME_LEN abandons the stream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "vorla_framework/transport/shared_bytes.hpp"

namespace vorla_framework::transport::framing {

inline constexpr std::uint8_t KIND_CONTROL = 1;
inline constexpr std::uint8_t KIND_VIDEO = 2;
inline constexpr std::uint32_t MAX_FRAME_LEN = 16'777'216;  // 0x1000000, accepted
inline constexpr std::size_t LENGTH_PREFIX = 4;

// One frame: the u32 little-endian length of `record`, then the record.
std::vector<std::uint8_t> encode_frame(std::span<const std::uint8_t> record);
// A whole control stream: the kind byte 1 and one frame (record size + 5 bytes).
std::vector<std::uint8_t> encode_control_stream(std::span<const std::uint8_t> record);

// Buffers the chunks of one inbound stream and cuts them into frames. A length
// prefix or a record may span any number of chunks. Chunks are kept as shared
// buffers; only a completed frame is copied, once, into a buffer of exactly its
// length. Owned by one reader; not thread-safe.
class FrameDecoder {
 public:
  enum class Outcome { Frame, NeedMore, TooLarge };
  struct Decoded {
    Outcome outcome = Outcome::NeedMore;
    std::vector<std::uint8_t> frame;  // set when outcome == Frame
  };

  // Queues a chunk; empty chunks are ignored.
  void push(SharedBytes chunk);
  // Returns the next whole frame and consumes it; NeedMore and TooLarge
  // consume nothing.
  Decoded decode();
  // Consumes the next n available bytes (n <= available()), appending them to
  // `out` when given, and drops every chunk that is then fully consumed.
  void take(std::size_t n, std::vector<std::uint8_t>* out);
  // The next available byte; requires available() > 0.
  std::uint8_t peek() const;

  std::size_t available() const noexcept { return buffered_ - offset_; }

 private:
  std::deque<SharedBytes> chunks_;
  std::size_t offset_ = 0;    // consumed bytes of the oldest chunk
  std::size_t buffered_ = 0;  // total length of queued chunks, consumed bytes included
};

}  // namespace vorla_framework::transport::framing
