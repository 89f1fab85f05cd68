/*
 * Packs records behind a little-endian length and cuts received bytes back into frames, wherever
 * the chunk borders fall. Received chunks wait in a queue: offset_ marks what is already consumed
 * of the front chunk, and buffered_ counts that chunk in full until it is popped. Call decode
 * again after each frame, until it reports something else.
 */
#include "vorla_framework/transport/framing.hpp"

#include <cstring>

#include "base/bytes.hpp"
#include "base/check.hpp"

namespace vorla_framework::transport::framing {

std::vector<std::uint8_t> encode_frame(std::span<const std::uint8_t> record) {
  // Keeps the cast to 32 bits below from cutting the length short.
  QUON_CHECK(record.size() <= 0xffffffffu, "encode_frame: record longer than a u32 length");
  std::vector<std::uint8_t> out(LENGTH_PREFIX + record.size());
  base::bytes::store_le(out.data(), static_cast<std::uint32_t>(record.size()));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!record.empty()) std::memcpy(out.data() + LENGTH_PREFIX, record.data(), record.size());
  return out;
}

// Layout: the kind byte, the length, then the record. A 3-byte record has the length bytes 03 00
// 00 00, and the kind byte is not counted in them.
std::vector<std::uint8_t> encode_control_stream(std::span<const std::uint8_t> record) {
  QUON_CHECK(record.size() <= 0xffffffffu, "encode_control_stream: record longer than a u32 length");
  std::vector<std::uint8_t> out(1 + LENGTH_PREFIX + record.size());
  out[0] = KIND_CONTROL;
  base::bytes::store_le(out.data() + 1, static_cast<std::uint32_t>(record.size()));
  if (!record.empty()) std::memcpy(out.data() + 1 + LENGTH_PREFIX, record.data(), record.size());
  return out;
}

void FrameDecoder::push(SharedBytes chunk) {
  // Empty chunks never enter the queue, so peek can read the front chunk without testing its size.
  if (chunk.empty()) return;
  buffered_ += chunk.size();
  chunks_.push_back(std::move(chunk));
}

std::uint8_t FrameDecoder::peek() const {
  QUON_CHECK(available() > 0, "FrameDecoder::peek with nothing buffered");
  return chunks_.front().data()[offset_];
}

FrameDecoder::Decoded FrameDecoder::decode() {
  if (available() < LENGTH_PREFIX) return {Outcome::NeedMore, {}};

  // Read the prefix without consuming it; its bytes may sit in several chunks.
  std::uint32_t len = 0;
  std::size_t got = 0;
  std::size_t pos = offset_;
  for (const auto& chunk : chunks_) {
    for (; pos < chunk.size() && got < LENGTH_PREFIX; ++pos, ++got) {
      // The lowest byte comes first. With 05 in one chunk and 01 00 00 in the next, len is 5 + (1
      // << 8) = 261.
      len |= static_cast<std::uint32_t>(chunk.data()[pos]) << (8 * got);
    }
    if (got == LENGTH_PREFIX) break;
    // Only the front chunk has consumed bytes to skip.
    pos = 0;
  }

  // Judged before waiting for the payload, so an oversized length is refused at once and not
  // buffered for. Neither this return nor the next one consumes anything, so a later call reads
  // the same prefix again.
  if (len > MAX_FRAME_LEN) return {Outcome::TooLarge, {}};
  if (available() < LENGTH_PREFIX + static_cast<std::size_t>(len)) return {Outcome::NeedMore, {}};

  take(LENGTH_PREFIX, nullptr);
  Decoded d{Outcome::Frame, {}};
  d.frame.reserve(len);
  take(len, &d.frame);
  return d;
}

void FrameDecoder::take(std::size_t n, std::vector<std::uint8_t>* out) {
  QUON_CHECK(n <= available(), "FrameDecoder::take beyond the buffered bytes");
  while (n > 0) {
    const SharedBytes& front = chunks_.front();
    std::size_t step = std::min(n, front.size() - offset_);
    if (out) out->insert(out->end(), front.data() + offset_, front.data() + offset_ + step);
    offset_ += step;
    n -= step;
    // A used-up chunk is popped at once, which keeps offset_ inside the front chunk. The reference
    // front is dead after the pop.
    if (offset_ == front.size()) {
      buffered_ -= front.size();
      offset_ = 0;
      chunks_.pop_front();
    }
  }
}

}  // namespace vorla_framework::transport::framing
