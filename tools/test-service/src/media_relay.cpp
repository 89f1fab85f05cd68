#include "quon_test_service/media_relay.hpp"

#include "base/log.hpp"
#include "fenk_protocol/entity/relay/media.hpp"

namespace quon_test_service {

QUON_LOG_TARGET("quon_test_service::media_relay")

namespace media = ::fenk_protocol::entity::relay::media;

std::optional<MediaHeader> read_media_header(std::span<const std::uint8_t> record) {
  if (!media::Media::accepts(record)) return std::nullopt;
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(record[at + i]) << (8 * i);
    return v;
  };
  return MediaHeader{record[7], record[8] == media::FRAME_KEY, u64(13), u64(21)};
}

std::vector<std::uint64_t> MediaRelay::recipients(const CallRegistry& registry, std::uint64_t conn,
                                                  const std::optional<MediaHeader>& header) {
  if (!options_.enabled) return {};
  if (!header) {
    ++refused_;
    return {};
  }
  std::vector<std::uint64_t> to = registry.subscriber_connections(conn, header->call_id, header->track_id);
  if (to.empty() && registry.member_count(header->call_id) == 0) {
    ++refused_;
    log().debug("connection {}: media for call {} it is not in; dropped", conn, header->call_id);
  }
  relayed_ += to.size();
  return to;
}

bool MediaRelay::lose_datagram() {
  if (options_.datagram_loss <= 0.0) return false;
  const bool lose = std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < options_.datagram_loss;
  lost_ += lose;
  return lose;
}

}  // namespace quon_test_service
