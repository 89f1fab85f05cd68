/*
 * Decides which connections get a relayed media record and simulates loss on the way to them. The
 * server reads the header, asks for the recipients once per record, then draws a loss for a
 * recipient before sending; both kinds of loss share one random generator and one counter.
 */
#include "quon_test_service/media_relay.hpp"

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "fenk_protocol/entity/relay/media.hpp"

namespace quon_test_service {

// Each file keeps its own log(): an inline function of the namespace would
// be one function for the whole library, logging under one target.
namespace {
QUON_LOG_TARGET("quon_test_service::media_relay")
}  // namespace

namespace media = ::fenk_protocol::entity::relay::media;

std::optional<MediaHeader> read_media_header(std::span<const std::uint8_t> record) {
  if (!media::Media::accepts(record)) return std::nullopt;  // the whole header is there
  return MediaHeader{record[7], record[8] == media::FRAME_KEY, base::bytes::load_le<std::uint64_t>(record.data() + 13),
                     base::bytes::load_le<std::uint64_t>(record.data() + 21)};
}

std::vector<std::uint64_t> MediaRelay::recipients(const CallRegistry& registry, std::uint64_t conn,
                                                  const std::optional<MediaHeader>& header) {
  if (!options_.enabled) return {};
  // The video path reads the header for each recipient, so a missing header must give an empty
  // list.
  if (!header) {
    ++refused_;
    return {};
  }
  std::vector<std::uint64_t> to = registry.subscriber_connections(conn, header->call_id, header->track_id);
  // An empty list alone is no refusal: a call with members may have no subscriber for this track.
  if (to.empty() && registry.member_count(header->call_id) == 0) {
    ++refused_;
    log().debug("connection {}: media for call {} it is not in; dropped", conn, header->call_id);
  }
  // Counts recipients before any loss is drawn.
  relayed_ += to.size();
  return to;
}

bool MediaRelay::lose_datagram() {
  // Returns before drawing, so a rate of 0 leaves the random sequence untouched.
  if (options_.datagram_loss <= 0.0) return false;
  const bool lose = std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < options_.datagram_loss;
  lost_ += lose;
  return lose;
}

bool MediaRelay::lose_video_frame() {
  if (options_.video_loss <= 0.0) return false;
  const bool lose = std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < options_.video_loss;
  lost_ += lose;
  return lose;
}

}  // namespace quon_test_service
