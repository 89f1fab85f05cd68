/*
 * Splits the bytes of each peer stream into frames: the first byte becomes the stream's kind, and
 * the rest goes through its decoder to the callback. The undecoded remainders of all streams count
 * against shared limits. A stream refused for a limit or an oversized frame stays in abandoned_
 * until on_closed, so its later data is ignored.
 */
#include "vorla_framework/transport/quic/inbound.hpp"

namespace vorla_framework::transport::quic {

void InboundStreams::drop(std::int64_t id) {
  auto it = readers_.find(id);
  if (it == readers_.end()) return;
  std::size_t held = it->second.decoder.available();
  buffered_ -= held;
  if (held > 0) --partial_streams_;
  readers_.erase(it);
}

bool InboundStreams::on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin,
                             const FrameHandler& on_frame) {
  if (abandoned_.contains(id)) return true;  // already answered
  Reader& r = readers_[id];
  std::size_t before = r.decoder.available();
  if (!data.empty()) r.decoder.push(SharedBytes::copy_of(data));

  bool keep = true;
  if (r.kind < 0 && r.decoder.available() > 0) {
    r.kind = r.decoder.peek();
    r.decoder.take(1, nullptr);
  }
  if (r.kind >= 0) {
    for (;;) {
      auto d = r.decoder.decode();
      if (d.outcome == framing::FrameDecoder::Outcome::Frame) {
        on_frame(static_cast<std::uint8_t>(r.kind), std::move(d.frame));
        continue;
      }
      if (d.outcome == framing::FrameDecoder::Outcome::TooLarge) keep = false;
      break;
    }
  }

  std::size_t after = r.decoder.available();
  // Must come before drop(), which subtracts what the decoder still holds. With 0 bytes before and
  // 3 left over, buffered_ grows by 3 and partial_streams_ by 1.
  buffered_ = buffered_ - before + after;
  if (before == 0 && after > 0) ++partial_streams_;
  if (before > 0 && after == 0) --partial_streams_;

  // A finishing stream is exempt, as its remainder is released below.
  if (keep && after > 0 && !fin &&
      (partial_streams_ > MAX_REASSEMBLING_STREAMS || buffered_ > MAX_REASSEMBLY_BYTES)) {
    keep = false;
  }
  if (!keep) {
    drop(id);
    abandoned_.insert(id);
    return false;
  }
  if (fin) drop(id);  // a partial frame at the end of a stream is discarded
  return true;
}

void InboundStreams::on_closed(std::int64_t id) {
  drop(id);
  abandoned_.erase(id);
}

}  // namespace vorla_framework::transport::quic
