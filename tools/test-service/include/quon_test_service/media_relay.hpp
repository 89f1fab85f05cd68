#pragma once
// The media relay of the test service: a relay media record that a member
// of a call sends for one of its own published tracks goes to every member
// subscribed to that track. Audio records travel as datagrams; video frames
// on one unidirectional stream per group of pictures (a key frame opens a
// new stream and resets the previous one, as the sender's streams do).
//
// Only the 53-byte header is read (validated as the client's parser does);
// the payload is passed on untouched. A record whose header is invalid, or
// that names a call or track its sender did not publish, is dropped and
// counted.
//
// For tests the relay can drop a share of datagrams at random, as a lossy
// network would, and cut a share of video groups short: at a delta frame
// it loses, the subscriber's stream of that group is reset, so the rest of
// the group never arrives and the receiver waits for the next key frame.
//
// Not thread-safe: the server's I/O thread only.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "quon_test_service/call_registry.hpp"

namespace quon_test_service {

struct MediaRelayOptions {
  bool enabled = true;
  // Share of relayed datagrams dropped at random, 0..1.
  double datagram_loss = 0.0;
  // Share of relayed delta video frames lost, each with the rest of its
  // group (the group's stream is reset), 0..1.
  double video_loss = 0.0;
  std::uint64_t seed = 1;
};

struct MediaHeader {
  std::uint8_t kind = 0;  // 0 audio, 1 video, 2 screen share, 3 data
  bool key = false;
  std::uint64_t call_id = 0;
  std::uint64_t track_id = 0;
};

// The header of a relay media record, or nothing when it is not one.
std::optional<MediaHeader> read_media_header(std::span<const std::uint8_t> record);

class MediaRelay {
 public:
  explicit MediaRelay(MediaRelayOptions options = {}) : options_(options), rng_(options.seed) {}

  // The connections a record that `conn` sent goes to (empty: drop it).
  std::vector<std::uint64_t> recipients(const CallRegistry& registry, std::uint64_t conn,
                                        const std::optional<MediaHeader>& header);
  // Whether the network simulation loses this datagram.
  bool lose_datagram();
  // Whether the network simulation loses this delta frame and its group.
  bool lose_video_frame();

  std::uint64_t relayed() const { return relayed_; }
  std::uint64_t refused() const { return refused_; }
  std::uint64_t lost() const { return lost_; }
  const MediaRelayOptions& options() const { return options_; }

 private:
  MediaRelayOptions options_;
  std::mt19937_64 rng_;
  std::uint64_t relayed_ = 0, refused_ = 0, lost_ = 0;
};

}  // namespace quon_test_service
