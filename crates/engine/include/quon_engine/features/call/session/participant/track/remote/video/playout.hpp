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
#include <utility>
#include <vector>

#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/tree.hpp"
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
inline constexpr std::uint64_t EARLY_AFTER_US = 1'000'000;

// One received encoded picture (or part of one), as routing queues it.
using VideoPacket = ::quon_engine::features::call::session::participant::track::entity::VideoPacket;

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

// The lead rule. The clock keeps the delay it anchored with, and the first
// anchoring comes at the slowest moment of a stream (the first key frame's
// encode and decode, the decoder's creation): on a loaded machine it anchors
// 100-350 ms behind a stream that then decodes 25-40 ms after capture, and
// every picture waits out the difference in the queue for the whole call,
// since only lateness and depth move the clock. The anchor sits `target` - 1
// pictures behind the newest, so a clock anchored at the live edge leads
// each arriving picture by about `target` - 1 frame intervals. A picture
// that reaches the queue more than `target` - 1/2 intervals before it is
// due starts the watch, which keeps the smallest lead seen; when every
// picture for `EARLY_AFTER_US` was that early, `watch_early` returns how far
// to pull the clock's wall anchor back: the smallest lead less `target` - 1
// intervals, so that the least early picture of the second would have been
// due as a live-edge anchoring makes it. A picture within the slack, or an
// unanchored clock, ends the watch.
struct EarlyWatch {
  std::optional<std::uint64_t> since;
  std::uint64_t least_lead = 0;
};
std::optional<std::uint64_t> watch_early(EarlyWatch& watch, const PlayoutClock& clock, std::int64_t pts_ms,
                                         std::uint64_t now_us, std::size_t target, std::uint8_t frame_rate);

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
  // The delta frames dropped as older than the last accepted one since the
  // previous call.
  std::uint64_t take_dropped() { return std::exchange(dropped_, 0); }

 private:
  std::vector<VideoPacket> order(std::vector<VideoPacket> released);

  std::uint64_t dropped_ = 0;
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

#include <functional>
#include <memory>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"
#include "quon_engine/resources/media.hpp"
#include "vorla_framework/media/processing/stats.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout {

namespace codec = ::vorla_framework::media::runtime::codec::video;
using ::vorla_framework::media::runtime::output::video::VideoFrameSlot;

// The largest picture presented into a slot: the decoders' own cap (8192 per
// side, 35,651,584 samples). A larger picture is refused, never sized into
// the slot.
inline constexpr std::uint32_t MAX_SIDE = 8192;
inline constexpr std::uint64_t MAX_SAMPLES = 35'651'584;
bool presentable(std::uint32_t width, std::uint32_t height);

// Makes the decoder of a MediaCodec byte (6: HEVC, any other: H.264).
using DecoderFactory = std::function<std::unique_ptr<codec::VideoDecoder>(std::uint8_t codec)>;
DecoderFactory platform_decoders();

struct RemoteVideoSetup {
  std::uint64_t track_id = 0;
  std::shared_ptr<entity::PacketQueue<VideoPacket>> packets;
  std::shared_ptr<VideoFrameSlot> slot = VideoFrameSlot::make();
  DecoderFactory decoders = platform_decoders();
  std::function<void()> presented;  // wakes the renderer; may be empty
  // Where the loop records its counters under `track_id`: pictures
  // collapsed, stale and late packets dropped, every other packet or
  // picture that never reached the presentation by its cause, decoder
  // rebuilds, submissions (as the track's event count), presentations, the
  // queue depth and the "video_recv_drain" time of every iteration that had
  // work. May be null.
  std::shared_ptr<::vorla_framework::media::processing::stats::MediaStats> stats;
};

// One iteration of the receive loop per tick: decoder progress, playout,
// receive, skip to the newest key frame, stall rebuild, submission, backlog,
// statistics.
class RemoteVideoBody final : public track::pipeline::PipelineBody {
 public:
  explicit RemoteVideoBody(RemoteVideoSetup setup);
  void tick() override;
  void tick_at(std::uint64_t now_us);
  // With only decoded pictures waiting for their time, until the first of
  // them is due; 1 ms while packets wait, a decode is in flight, a key frame
  // batch is open or the clock is not anchored; with nothing, until the
  // next packet wakes the thread. A packet always wakes it at once.
  std::chrono::steady_clock::duration next_period(std::chrono::steady_clock::duration fixed) const override;
  bool ticks_on_wake() const override { return true; }

  std::uint64_t presented_count() const { return presented_; }
  std::uint64_t rebuilds() const { return rebuilds_; }
  bool decoding() const { return decoder_ != nullptr; }
  std::size_t pending() const { return pending_.size(); }

 private:
  // Drops the decoder, counting what it still held and the playout queue's
  // pictures as never presented.
  void reset_decoder();
  void count_unpresented(::vorla_framework::media::processing::stats::Unpresented cause, std::uint64_t count);
  void add_pictures(std::vector<codec::VideoFrame> frames, std::uint64_t now);
  // True when the picture reached the slot (a refused size does not).
  bool present(DecodedPicture picture);
  void record_presentation(const DecodedPicture& picture, std::uint64_t now);

  RemoteVideoSetup setup_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::uint64_t last_tick_us_ = 0;  // the last tick's instant on this body's clock
  std::optional<std::uint64_t> stall_timer_;
  PlayoutClock clock_;
  std::optional<std::int64_t> latest_received_;
  KeyframeBatcher batcher_;
  std::optional<std::uint64_t> skip_timer_;
  std::optional<std::uint64_t> backlog_timer_;
  EarlyWatch early_;
  std::deque<DecodedPicture> playout_;
  std::deque<VideoPacket> pending_;
  std::unique_ptr<codec::VideoDecoder> decoder_;
  std::uint64_t outstanding_ = 0;
  std::uint8_t decoder_codec_ = 255;
  std::uint8_t frame_rate_ = 60;
  std::uint64_t presented_ = 0;
  std::uint64_t rebuilds_ = 0;
  std::uint64_t slot_sequence_ = 0;
  bool oversize_warned_ = false;
};

// Starts the receive thread (at most 1 ms between ticks while it polls).
track::pipeline::PipelineHandle spawn_remote_video_playout_thread(RemoteVideoSetup setup,
                                                                  track::pipeline::PanicReport on_panic = {});

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout
