/*
 * Parses arbitrary bytes as relay media and, on success, sums the accessors into a volatile sink
 * so that the reads are not optimised away.
 */
#include <cstdint>
#include <span>

#include "fenk_protocol/entity/relay/media.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fenk_protocol::entity::relay::media::Media;
  auto m = Media::parse(std::span<const std::uint8_t>(data, size));
  if (m) {
    volatile std::uint64_t sink = m->track_id() + m->sequence() + m->payload().size() +
                                  static_cast<std::uint64_t>(m->pts_ms()) + m->rate();
    (void)sink;
  }
  return 0;
}
