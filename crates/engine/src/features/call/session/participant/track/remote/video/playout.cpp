/*
 * Carries a remote video track from encoded packets to pictures published in a slot. Packets pass
 * a batcher that puts them in order, wait in a pending queue, go through a decoder and then wait
 * as pictures until a clock tying media time to local time says they are due. RemoteVideoBody owns
 * these queues, the clock and the decoder, and tick_at moves everything one step in a fixed order.
 * The free functions hold the timing and queue rules and take the current time as an argument.
 * When playout runs late, runs early or piles up, the clock is moved or anchored anew.
 */
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"

#include <algorithm>
#include <tuple>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout {

namespace {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::remote::pipeline::video")

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// max(0, a − b) milliseconds as microseconds, saturating.
std::uint64_t later_by_us(std::int64_t a, std::int64_t b) {
  if (a <= b) return 0;
  // Subtracting as unsigned avoids signed overflow when the signs differ: 5 and -3 give 8 after
  // the wrap.
  const std::uint64_t ms = static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);  // exact for a > b
  return ms > U64_MAX / 1000 ? U64_MAX : ms * 1000;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

// When a picture of `pts_ms` is due on the anchored clock, saturating.
std::uint64_t due_us(const PlayoutClock& clock, std::int64_t pts_ms) {
  // With the anchor at wall 1,000,000 us and media 500 ms, a picture of 540 ms is due at 1,040,000
  // us. One older than the anchor is due at the anchor instant, since the difference stops at
  // zero.
  return sat_add(clock.anchor_wall_us, later_by_us(pts_ms, clock.anchor_media_ms));
}

// One side is widened first so that the product is formed in 64 bits.
bool large(const DecodedPicture& p) { return std::uint64_t{p.width} * p.height > LARGE_PICTURE; }

// Ties the clock to the picture that leaves `target` pictures from it to the end of the queue.
// With 5 queued, a target of 2 and no lag, index 3 is due at once, so schedule_due shows it and
// drops the 3 before it. The queue must not be empty.
void anchor(std::deque<DecodedPicture>& queue, PlayoutClock& clock, std::uint64_t now_us, std::size_t target,
            std::optional<std::int64_t> latest_received_ms) {
  // How far the newest received packet is ahead of the newest decoded picture. The anchor is set
  // back by this much, within a limit, so that pictures still being decoded come due earlier and
  // playout catches up.
  const std::uint64_t lag = latest_received_ms ? later_by_us(*latest_received_ms, queue.back().pts_ms) : 0;
  const std::size_t keep = std::max<std::size_t>(target, 1);
  const std::size_t index = queue.size() > keep ? queue.size() - keep : 0;
  clock.anchor_media_ms = queue[index].pts_ms;
  const std::uint64_t back = std::min(lag, ANCHOR_LAG_LIMIT_US);
  clock.anchor_wall_us = now_us > back ? now_us - back : 0;
  clock.anchored = true;
  // Forgets the last presented time as a reference; otherwise the backwards check in schedule_due
  // could fire against a picture from before this anchor.
  clock.presented = false;
  clock.first_wait_start.reset();
}

}  // namespace

// Tells by how much the clock should move when pictures keep arriving too long before they are
// due. At 25 fps and a target of 2 the interval is 40,000 us and the slack 60,000 us; a lead that
// stays at 100,000 us for EARLY_AFTER_US returns 60,000, which leaves one interval of lead.
std::optional<std::uint64_t> watch_early(EarlyWatch& watch, const PlayoutClock& clock, std::int64_t pts_ms,
                                         std::uint64_t now_us, std::size_t target, std::uint8_t frame_rate) {
  if (!clock.anchored) {
    watch.since.reset();
    return std::nullopt;
  }
  const std::uint64_t due = due_us(clock, pts_ms);
  const std::uint64_t lead = due > now_us ? due - now_us : 0;
  // A frame rate of 0 is taken as 1, which avoids a division by zero.
  const std::uint64_t interval = 1'000'000 / std::max<std::uint64_t>(frame_rate, 1);
  const std::uint64_t behind = std::max<std::size_t>(target, 1) - 1;
  const std::uint64_t slack = (2 * behind + 1) * interval / 2;
  // A single picture within the slack ends the watch, so only an unbroken run of early pictures
  // leads to a correction.
  if (lead <= slack) {
    watch.since.reset();
    return std::nullopt;
  }
  if (!watch.since || now_us < *watch.since) {
    watch.since = now_us;
    watch.least_lead = lead;
    return std::nullopt;
  }
  // The smallest lead of the run is used, so that the correction is measured by the picture that
  // had the least time to spare.
  watch.least_lead = std::min(watch.least_lead, lead);
  if (now_us - *watch.since < EARLY_AFTER_US) return std::nullopt;
  // The next correction needs a full new period of early pictures.
  watch.since.reset();
  return watch.least_lead - behind * interval;
}

std::size_t target_depth(const std::deque<DecodedPicture>& queue) {
  return !queue.empty() && large(queue.front()) ? 3 : 2;
}

// Stays two above target_depth: 5 against 3 for large pictures, 4 against 2 for others and for an
// empty queue.
std::size_t backlog_threshold(const std::deque<DecodedPicture>& queue) {
  return !queue.empty() && large(queue.front()) ? 5 : 4;
}

// Yields at most one picture per call: the newest that is due, with the older due ones counted as
// dropped. An unanchored clock is anchored first, once enough pictures are queued.
Due schedule_due(std::deque<DecodedPicture>& queue, PlayoutClock& clock, std::uint64_t now_us, std::size_t target,
                 std::uint64_t in_flight, std::optional<std::int64_t> latest_received_ms) {
  if (queue.empty()) return {};
  if (!clock.anchored) {
    bool waited = false;
    if (!clock.first_wait_start) {
      clock.first_wait_start = now_us;
    } else {
      waited = now_us >= *clock.first_wait_start && now_us - *clock.first_wait_start >= FIRST_WAIT_US;
    }
    // The first wait lifts only the condition on work in flight. A queue shorter than the target
    // keeps playout from starting however long it has waited.
    if (queue.size() < target || (in_flight > 0 && !waited)) return {};
    anchor(queue, clock, now_us, target, latest_received_ms);
  } else {
    const DecodedPicture& front = queue.front();
    const std::uint64_t due = due_us(clock, front.pts_ms);
    // A front picture older than the last one shown means that media time has jumped back, so the
    // old anchor no longer fits the stream.
    const bool backwards = clock.presented && front.pts_ms < clock.last_presented_ms;
    if (backwards || sat_add(due, LATENESS_US) < now_us) anchor(queue, clock, now_us, target, latest_received_ms);
  }
  std::size_t count = 0;
  // Stops at the first picture that is not yet due. With three due, the third is returned and
  // `dropped` is 2.
  while (count < queue.size() &&
         now_us >= due_us(clock, queue[count].pts_ms)) {
    ++count;
  }
  if (count == 0) return {};
  Due out;
  // The picture is moved out before the erase, which destroys its place in the queue.
  out.picture = std::move(queue[count - 1]);
  out.dropped = count - 1;
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
  clock.presented = true;
  clock.last_presented_ms = out.picture->pts_ms;
  return out;
}

// A key frame opens a batch and whatever follows joins it until the window ends, so packets that
// overtook each other around the key frame can be sorted. A delta packet with no open batch is
// released at once, but still passes the age check in order().
std::vector<VideoPacket> KeyframeBatcher::push(VideoPacket packet, std::uint64_t now_us) {
  if (packet.key || !batch_.empty()) {
    // Set by the first packet only: a second key frame in the same batch does not lengthen the
    // window.
    if (!window_start_) window_start_ = now_us;
    batch_.push_back(std::move(packet));
    // This packet may itself arrive after the window has ended, in which case the batch is
    // released together with it.
    return poll(now_us);
  }
  std::vector<VideoPacket> single;
  single.push_back(std::move(packet));
  return order(std::move(single));
}

// The batch closes strictly after BATCH_WINDOW_US. A caller has to keep polling, since a batch
// that no packet follows is released only here.
std::vector<VideoPacket> KeyframeBatcher::poll(std::uint64_t now_us) {
  if (!window_start_ || now_us < *window_start_ || now_us - *window_start_ <= BATCH_WINDOW_US) return {};
  window_start_.reset();
  // The exchange leaves the batch empty, which is what lets the next delta packet pass straight
  // through.
  return order(std::exchange(batch_, {}));
}

std::vector<VideoPacket> KeyframeBatcher::order(std::vector<VideoPacket> released) {
  // The stable sort keeps packets of equal time in their order of arrival.
  std::stable_sort(released.begin(), released.end(),
                   [](const VideoPacket& a, const VideoPacket& b) { return a.pts < b.pts; });
  std::vector<VideoPacket> accepted;
  accepted.reserve(released.size());
  for (VideoPacket& p : released) {
    // Only delta packets are dropped for their age. After 200, a delta of 160 in a later release
    // is dropped, but a key frame of 40 is accepted and sets the mark back to 40, so a stream that
    // restarts at lower times goes on.
    if (!p.key && last_accepted_ && p.pts < *last_accepted_) {
      ++dropped_;
      continue;
    }
    last_accepted_ = p.pts;
    accepted.push_back(std::move(p));
  }
  return accepted;
}

// Shortens the pending queue in two independent ways: a skip to the newest key frame once the
// queue has been deep for SKIP_AFTER_US, and a hard cap that applies at once. Returns the total
// dropped, on which tick_at clears the decoded side.
std::size_t govern_pending(std::deque<VideoPacket>& pending, std::optional<std::uint64_t>& skip_timer,
                           std::uint64_t now_us) {
  std::size_t dropped = 0;
  if (pending.size() < SKIP_DEPTH) {
    skip_timer.reset();
  } else if (!skip_timer) {
    skip_timer = now_us;
  } else if (now_us >= *skip_timer && now_us - *skip_timer >= SKIP_AFTER_US) {
    skip_timer.reset();
    const auto last_key = std::find_if(pending.rbegin(), pending.rend(), [](const VideoPacket& p) { return p.key; });
    if (last_key != pending.rend()) {
      // Turns the reverse iterator into a forward position: with the newest key frame at position
      // 6 the distance to rend is 7, so the index is 6 and the six packets before it go. A key
      // frame already in front drops nothing.
      const std::size_t index = static_cast<std::size_t>(pending.rend() - last_key) - 1;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(index));
      dropped += index;
    }
  }
  if (pending.size() > PENDING_CAP) {
    const std::size_t over = pending.size() - PENDING_CAP;
    // The oldest go first, key frames included.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(over));
    dropped += over;
  }
  return dropped;
}

std::uint64_t stall_timeout_us(std::uint8_t frame_rate) {
  const std::uint64_t interval = 1'000'000 / std::max<std::uint64_t>(frame_rate, 1);
  // Thirty frame intervals within 0.5 to 2 s: 30 fps gives 999,990 us, 60 fps is raised to 500,000
  // and 10 fps is cut to 2,000,000.
  return std::clamp<std::uint64_t>(30 * interval, 500'000, 2'000'000);
}

// Limits how many packets one pass may give to the decoder. Once anchored, decoded and outstanding
// pictures together are held to 4: with 1 queued, 1 outstanding, a target of 2 and 10 pending, the
// answer is 2. Before that only the outstanding ones count, up to 8, so that the first pictures
// come quickly.
std::size_t submission_budget(bool anchored, std::size_t playout_len, std::size_t target, std::uint64_t outstanding,
                              std::size_t pending) {
  if (pending == 0) return 0;
  if (anchored) {
    const std::size_t burst = playout_len < target ? 4 : 1;  // an empty queue is shorter than any target
    const std::uint64_t q = playout_len + outstanding;
    // Has to come before the subtraction below, which would wrap for more than 4.
    if (q > 3) return 0;
    return std::min({static_cast<std::size_t>(4 - q), pending, burst});
  }
  const std::uint64_t room = outstanding >= 8 ? 0 : 8 - outstanding;
  return std::min(static_cast<std::size_t>(room), pending);
}

std::size_t apply_safety_cap(std::deque<DecodedPicture>& queue, bool anchored) {
  std::size_t dropped = 0;
  while (queue.size() > SAFETY_CAP) {
    // On an anchored clock the front is what is shown next, so the newest picture goes. Before
    // anchoring the oldest goes, as anchor() starts near the end of the queue anyway.
    if (anchored) {
      queue.pop_back();
    } else {
      queue.pop_front();
    }
    ++dropped;
  }
  return dropped;
}

bool presentable(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE &&
         std::uint64_t{width} * height <= MAX_SAMPLES;
}

DecoderFactory platform_decoders() {
  return [](std::uint8_t c) -> std::unique_ptr<codec::VideoDecoder> {
    codec::VideoDecoderConfig config;
    // The time base of 1/1000 matches the one tick_at puts on its packets, and add_pictures relies
    // on it when it reads timestamps as milliseconds.
    config.time_base_num = 1;
    config.time_base_den = 1000;
    // Pictures stay in the decoder's planar 4:2:0: the renderer converts them
    // while drawing, with the full-range BT.601 the stream's encoder used.
    config.output_format = codec::PixelFormat::I420;
    // Every codec value other than 6 gets the H.264 decoder. tick_at labels its packets by the
    // same test, so the two have to change together.
    if (c == 6) return std::make_unique<codec::HevcDecoder>(config);
    return std::make_unique<codec::H264Decoder>(config);
  };
}

RemoteVideoBody::RemoteVideoBody(RemoteVideoSetup setup) : setup_(std::move(setup)) {}

// Time is counted from start_ on the steady clock, and tick_at works only with that count for its
// timers and due times.
void RemoteVideoBody::tick() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  tick_at(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
}

// Chooses the sleep until the next tick: until woken when nothing is held at any stage, 1 ms when
// work may finish at an unknown time, and otherwise up to the front picture's due time.
std::chrono::steady_clock::duration RemoteVideoBody::next_period(std::chrono::steady_clock::duration) const {
  using std::chrono::microseconds;
  constexpr std::chrono::steady_clock::duration POLL = std::chrono::milliseconds(1);
  // The longest sleep to a due picture: a clock far off the stream is
  // still looked at a few times a second.
  constexpr std::uint64_t LONGEST_SLEEP_US = 100'000;
  if (playout_.empty() && pending_.empty() && outstanding_ == 0 && batcher_.empty()) return UNTIL_WOKEN;
  // A decode completes, a packet finds room and a batch closes at no
  // instant known here; an unanchored clock waits on the queue's depth.
  if (!pending_.empty() || outstanding_ > 0 || !batcher_.empty() || !clock_.anchored) return POLL;
  // Only decoded pictures waiting for their time: nothing changes before
  // the first of them is due (or the backlog governor's second ends)
  // unless a packet comes, and a packet wakes the thread.
  std::uint64_t wake = due_us(clock_, playout_.front().pts_ms);
  if (backlog_timer_) wake = std::min(wake, sat_add(*backlog_timer_, 1'000'000));
  // Also guards the subtraction below, which needs a wake time after the last tick. For a last
  // tick at 1,005,000 us and a picture due at 1,040,000 us the sleep is 35 ms.
  if (wake <= last_tick_us_) return POLL;
  return microseconds(std::min(wake - last_tick_us_, LONGEST_SLEEP_US));
}

void RemoteVideoBody::count_unpresented(::vorla_framework::media::processing::stats::Unpresented cause,
                                        std::uint64_t count) {
  if (setup_.stats && count > 0) setup_.stats->add_unpresented(setup_.track_id, cause, count);
}

// Drops the decoder with everything derived from it: submissions in flight, decoded pictures and
// the clock. Pending packets stay, but with no decoder tick_at resumes only at a key frame.
void RemoteVideoBody::reset_decoder() {
  using ::vorla_framework::media::processing::stats::Unpresented;
  // Both counts are taken before the values they read are cleared below.
  count_unpresented(Unpresented::AbandonedSubmission, outstanding_);
  count_unpresented(Unpresented::FlushedPicture, playout_.size());
  decoder_.reset();
  decoder_codec_ = 255;
  outstanding_ = 0;
  stall_timer_.reset();
  playout_.clear();
  clock_.reset();
}

void RemoteVideoBody::add_pictures(std::vector<codec::VideoFrame> frames, std::uint64_t now) {
  for (auto& f : frames) {
    const std::int64_t pts = f.timestamp_us;  // the decoder's time base is 1 ms
    const std::uint32_t w = f.width, h = f.height;
    // Checked before the picture joins the queue, so the target depth is that of the pictures
    // already waiting.
    if (const auto ahead = watch_early(early_, clock_, pts, now, target_depth(playout_), frame_rate_)) {
      // An earlier anchor makes every queued picture due sooner. The min keeps the unsigned time
      // from wrapping below zero.
      clock_.anchor_wall_us -= std::min(*ahead, clock_.anchor_wall_us);
      log().info("video playout ahead of the stream: clock moved {} us towards the live edge track={}", *ahead,
                 setup_.track_id);
    }
    // Fills in the colour encoding only where the frame has none; one that is already set is kept.
    if ((f.format == codec::PixelFormat::NV12 || f.format == codec::PixelFormat::I420) && !f.yuv) {
      f.yuv = ::vorla_framework::media::runtime::input::YuvEncoding{
          ::vorla_framework::media::runtime::input::YuvMatrix::Bt601, true};
    }
    playout_.push_back({pts, w, h, std::move(f)});
  }
  if (const std::size_t over = apply_safety_cap(playout_, clock_.anchored); over > 0) {
    count_unpresented(::vorla_framework::media::processing::stats::Unpresented::ShedPicture, over);
    log().debug("decoded video safety cap shed future frames track={} overflow={}", setup_.track_id, over);
  }
}

// Publishes a picture into the slot, or returns false for one without a frame or outside the size
// limits. The refusal is logged once per body, so that a stream of such pictures does not fill the
// log.
bool RemoteVideoBody::present(DecodedPicture picture) {
  if (!presentable(picture.width, picture.height) || !picture.frame) {
    if (!oversize_warned_) {
      log().warn("video picture of {}x{} refused at presentation (SnowflakeId({}))", picture.width, picture.height,
                 setup_.track_id);
      oversize_warned_ = true;
    }
    return false;
  }
  setup_.slot->set_size(picture.width, picture.height);
  setup_.slot->publish({++slot_sequence_, std::move(*picture.frame)});
  setup_.slot->published.fetch_add(1, std::memory_order_relaxed);
  ++presented_;
  // Comes after the publish, so that whoever is notified finds the new picture in the slot.
  if (setup_.presented) setup_.presented();
  return true;
}

// The picture's media time against this loop's clock, and the render cadence
// against the stream's frame rate.
void RemoteVideoBody::record_presentation(const DecodedPicture& picture, std::uint64_t now) {
  // Dereferenced without a check, so callers must make sure that stats are set, as tick_at does.
  auto& stats = *setup_.stats;
  stats.record_video_timestamp(setup_.track_id, picture.pts_ms > 0 ? static_cast<std::uint64_t>(picture.pts_ms) : 0);
  stats.record_render_interval(setup_.track_id, now, frame_rate_);
  stats.record_playout_delay(setup_.track_id, static_cast<double>(picture.pts_ms) / 1000.0,
                             static_cast<double>(now) / 1'000'000.0);
}

// One pass of the pipeline. Decoder output is collected before playout, so a picture just finished
// can be shown in the same pass. Submission comes after playout, so pictures it yields directly
// are first considered on the next pass.
void RemoteVideoBody::tick_at(std::uint64_t now) {
  const auto began = std::chrono::steady_clock::now();
  last_tick_us_ = now;
  bool worked = false;  // took pictures from the decoder, presented one or found packets pending
  auto* const stats = setup_.stats.get();
  // 1. Decoder progress.
  if (decoder_) {
    auto ready = decoder_->take_ready_frames();
    worked = !ready.empty();
    // The larger of the two counts is used, because a submission can complete without yielding a
    // picture and pictures can come without being counted as completed.
    const std::uint64_t progress = std::max<std::uint64_t>(decoder_->take_completed_count(), ready.size());
    const bool was_more = outstanding_ > progress;
    outstanding_ = outstanding_ > progress ? outstanding_ - progress : 0;
    if (was_more) {
      // Any progress restarts the stall timer: with 5 outstanding and 2 completed, 3 remain and
      // the timer starts from now. Without progress it keeps its earlier start.
      if (progress > 0 || !stall_timer_) stall_timer_ = now;
    } else {
      stall_timer_.reset();
    }
    add_pictures(std::move(ready), now);
  }
  // 2. Playout.
  Due due = schedule_due(playout_, clock_, now, target_depth(playout_), pending_.size() + outstanding_,
                         latest_received_);
  if (due.dropped > 0) {
    if (stats) stats->add_collapsed_pictures(setup_.track_id, due.dropped);
    log().debug("video playout collapsed stale due pictures track={} dropped={}", setup_.track_id, due.dropped);
  }
  if (due.picture) {
    worked = true;
    // Recorded before present(), which takes the picture by move.
    if (stats) record_presentation(*due.picture, now);
    const bool shown = present(std::move(*due.picture));
    if (stats) stats->record_presented_frame(setup_.track_id, now, shown);
  }
  // 3. Receive.
  auto take = [this](std::vector<VideoPacket> released) {
    for (auto& p : released) {
      // Follows the packet released last and not the highest time, so it goes back along with a
      // stream that restarts at lower times.
      latest_received_ = p.pts;
      pending_.push_back(std::move(p));
    }
  };
  if (setup_.packets) {
    while (auto p = setup_.packets->pop()) take(batcher_.push(std::move(*p), now));
  }
  // Closes a batch whose window has ended even when no packet came in during this pass.
  take(batcher_.poll(now));
  if (const std::uint64_t late = batcher_.take_dropped(); late > 0 && stats) {
    stats->add_late_packets_dropped(setup_.track_id, late);
  }
  // 4. Skip to the newest key frame.
  if (const std::size_t dropped = govern_pending(pending_, skip_timer_, now); dropped > 0) {
    count_unpresented(::vorla_framework::media::processing::stats::Unpresented::FlushedPicture, playout_.size());
    // The skip leaves a gap in media time. Pictures from before it are discarded and the clock is
    // anchored anew on what is decoded next.
    playout_.clear();
    clock_.reset();
    if (stats) stats->add_stale_packets_dropped(setup_.track_id, dropped);
    log().info("video drain: dropped {} stale packets to the newest keyframe", dropped);
  }
  if (!pending_.empty()) worked = true;
  // 5. Stall rebuild.
  if (!pending_.empty() && stall_timer_ && now >= *stall_timer_ && now - *stall_timer_ >= stall_timeout_us(frame_rate_)) {
    log().warn("video decoder accepted submissions without completing any — rebuilding track={} in_flight={}",
               setup_.track_id, outstanding_);
    ++rebuilds_;
    if (stats) stats->count_decoder_rebuild(setup_.track_id);
    reset_decoder();
  }
  // 6, 7. Submission.
  const std::size_t budget =
      submission_budget(clock_.anchored, playout_.size(), target_depth(playout_), outstanding_, pending_.size());
  std::size_t submitted = 0;
  for (std::size_t i = 0; i < budget && !pending_.empty(); ++i) {
    VideoPacket p = std::move(pending_.front());
    pending_.pop_front();
    if (stats) stats->count_event(setup_.track_id);  // every packet taken for submission
    // A rate of 0 leaves the last known frame rate in force for the stall timeout, the early watch
    // and the statistics.
    if (p.rate != 0) frame_rate_ = p.rate;
    if (!decoder_ || decoder_codec_ != p.codec) {
      // One such packet is dropped per pass. The rest stay pending, which keeps next_period
      // polling, so the queue is worked off until a key frame turns up.
      if (!p.key) {  // a delta frame without its decoder: dropped
        count_unpresented(::vorla_framework::media::processing::stats::Unpresented::KeylessPacket, 1);
        break;
      }
      // On a change of codec this counts what the old decoder still held as abandoned before the
      // new one takes its place.
      reset_decoder();
      decoder_ = setup_.decoders(p.codec);
      decoder_codec_ = p.codec;
    }
    codec::EncodedVideoFrame packet;
    packet.data = p.payload;
    packet.pts = p.pts;
    packet.dts = p.pts;
    packet.time_base_num = 1;
    packet.time_base_den = 1000;
    packet.is_keyframe = p.key;
    packet.codec = p.codec == 6 ? codec::CODEC_HEVC : codec::CODEC_H264;
    auto out = decoder_->decode(packet);
    ++submitted;
    if (!out) {
      // The failed packet has not been added to outstanding_, so reset_decoder does not count it a
      // second time as abandoned.
      count_unpresented(::vorla_framework::media::processing::stats::Unpresented::FailedPacket, 1);
      log().warn("video decode failed: {} — rebuilding the decoder",
                 ::vorla_framework::media::runtime::to_string(out.error()));
      ++rebuilds_;
      if (stats) stats->count_decoder_rebuild(setup_.track_id);
      reset_decoder();
      break;
    }
    const std::uint64_t progress = std::max<std::uint64_t>(decoder_->take_completed_count(), out->size());
    // Includes the packet just submitted: with 2 outstanding and 1 completed, 3 minus 1 leaves 2
    // and the stall timer restarts.
    const std::uint64_t before = outstanding_ + 1;
    outstanding_ = before > progress ? before - progress : 0;
    if (progress >= before) {
      stall_timer_.reset();
    } else if (progress > 0 || !stall_timer_) {
      stall_timer_ = now;
    }
    add_pictures(std::move(*out), now);
    // Ends the burst as soon as playout has reached its depth, even with budget left.
    if (playout_.size() >= target_depth(playout_)) break;
  }
  if (submitted > 1) {
    log().debug("video decoder refill burst track={} submissions={} pending={} playout={}", setup_.track_id, submitted,
                pending_.size(), playout_.size());
  }
  // 9. Backlog governor.
  const std::uint64_t depth = sat_add(sat_add(pending_.size(), playout_.size()), outstanding_);
  if (stats) {
    stats->set_playout_backlog(setup_.track_id,
                               static_cast<std::uint32_t>(std::min<std::uint64_t>(depth, U32_MAX)));
  }
  if (depth > backlog_threshold(playout_)) {
    // The depth must stay above the threshold for a full second; one pass at or below it clears
    // the timer. A short burst therefore does not disturb playout.
    if (backlog_timer_ && now >= *backlog_timer_ && now - *backlog_timer_ >= 1'000'000) {
      backlog_timer_.reset();
      // Only the clock is reset here. The surplus decoded pictures go when schedule_due anchors
      // again near the end of the queue.
      clock_.reset();
      log().info("video playout backlog governed: re-anchoring at the live edge track={} depth={}", setup_.track_id,
                 depth);
    } else if (!backlog_timer_) {
      backlog_timer_ = now;
    }
  } else {
    backlog_timer_.reset();
  }
  // 10. The iteration's run time, when it had work.
  if (stats && worked) {
    // Measured on the real clock from `began`, as `now` stays fixed for the whole pass. Idle polls
    // are left out so that they do not pull the figures down.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    stats->record_sample(setup_.track_id, "video_recv_drain", static_cast<std::uint64_t>(took.count()));
  }
}

track::pipeline::PipelineHandle spawn_remote_video_playout_thread(RemoteVideoSetup setup,
                                                                  track::pipeline::PanicReport on_panic) {
  // Copied before `setup` is moved into the body, as the queue is needed again below.
  auto packets = setup.packets;
  auto handle = track::pipeline::spawn_pipeline_thread(std::make_unique<RemoteVideoBody>(std::move(setup)),
                                                       std::chrono::milliseconds(1), {}, std::move(on_panic));
  // next_period may ask to sleep until woken, so without this link a packet pushed into an idle
  // pipeline would not be picked up.
  track::pipeline::wake_on_push(packets, handle);
  return handle;
}

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout
