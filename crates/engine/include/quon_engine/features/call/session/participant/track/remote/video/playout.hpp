#pragma once
// The rules of a remote video track's receive thread, apart from the thread:
// the keyframe batcher that orders what arrives, the pending-queue governor
// that skips to the newest key frame when the track falls behind, the
// decoder submission budget and stall timeout, the safety cap of decoded
// pictures, and the playout clock (`schedule_due`) that picks the picture to
// present now.
//
// Times are microseconds on the receive thread's steady clock (passed in, so
// tests drive a fake clock); media times are the packets' millisecond pts.
// Products of media time and 1000 saturate instead of overflowing.
//
// Thread: the track's receive thread; nothing here is shared.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout {

inline constexpr std::size_t SAFETY_CAP = 4;
inline constexpr std::uint64_t FIRST_WAIT_US = 250'000;
inline constexpr std::uint64_t LATENESS_US = 100'000;
inline constexpr std::uint64_t ANCHOR_LAG_LIMIT_US = 2'000'000;
inline constexpr std::uint64_t BATCH_WINDOW_US = 11'999;  // open more than this: released
inline constexpr std::size_t SKIP_DEPTH = 9;
inline constexpr std::uint64_t SKIP_AFTER_US = 1'250'000;
inline constexpr std::size_t PENDING_CAP = 240;
inline constexpr std::uint64_t LARGE_PICTURE = 1920ull * 1080ull;  // above this: deeper targets

// One received encoded picture (or part of one).
struct VideoPacket {
  ::vorla_framework::media::runtime::input::SharedBytes payload;
  std::int64_t pts_ms = 0;
  bool key = false;
  std::uint8_t codec = 5;  // MediaCodec: 5 H264, 6 Hevc
  std::uint8_t rate = 0;   // 0: not given
};

// One decoded picture waiting for its presentation time.
struct DecodedPicture {
  std::int64_t pts_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<::vorla_framework::media::runtime::input::VideoFrame> frame;
};

struct PlayoutClock {
  bool anchored = false;
  std::int64_t anchor_media_ms = 0;
  std::uint64_t anchor_wall_us = 0;
  bool presented = false;
  std::int64_t last_presented_ms = 0;
  std::optional<std::uint64_t> first_wait_start;

  void reset() {
    anchored = false;
    presented = false;
    first_wait_start.reset();
  }
};

// Target depth of the playout queue and the backlog threshold, from its
// front picture (the normal values for an empty queue).
std::size_t target_depth(const std::deque<DecodedPicture>& queue);
std::size_t backlog_threshold(const std::deque<DecodedPicture>& queue);

struct Due {
  std::optional<DecodedPicture> picture;
  std::size_t dropped = 0;  // older due pictures released unpresented
};

// The playout clock: the newest due picture of the queue, anchoring or
// re-anchoring the clock as needed.
Due schedule_due(std::deque<DecodedPicture>& queue, PlayoutClock& clock, std::uint64_t now_us, std::size_t target,
                 std::uint64_t in_flight, std::optional<std::int64_t> latest_received_ms);

// Groups a key frame with what follows within the batch window and orders
// what it releases by pts; delta frames older than the last accepted pts are
// dropped.
class KeyframeBatcher {
 public:
  std::vector<VideoPacket> push(VideoPacket packet, std::uint64_t now_us);
  // Releases the batch once its window has been open past the limit.
  std::vector<VideoPacket> poll(std::uint64_t now_us);
  bool empty() const { return batch_.empty(); }

 private:
  std::vector<VideoPacket> order(std::vector<VideoPacket> released);

  std::optional<std::uint64_t> window_start_;
  std::optional<std::int64_t> last_accepted_;
  std::vector<VideoPacket> batch_;
};

// The skip-to-keyframe rule and the pending cap; returns how many packets
// were dropped.
std::size_t govern_pending(std::deque<VideoPacket>& pending, std::optional<std::uint64_t>& skip_timer,
                           std::uint64_t now_us);

// How long a decoder may hold submissions without completing any: 30 frame
// intervals, at least 0.5 s, at most 2 s.
std::uint64_t stall_timeout_us(std::uint8_t frame_rate);

// How many pending packets to submit this iteration.
std::size_t submission_budget(bool anchored, std::size_t playout_len, std::size_t target, std::uint64_t outstanding,
                              std::size_t pending);

// Drops pictures beyond the cap: the newest when the clock is anchored, the
// oldest when it is not. Returns the number dropped.
std::size_t apply_safety_cap(std::deque<DecodedPicture>& queue, bool anchored);

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout
