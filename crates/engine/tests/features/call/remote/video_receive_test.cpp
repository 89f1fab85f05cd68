// The remote video receive body on a fake clock: pictures encoded by the
// local encode stage travel through the packet queue, are decoded by the
// real decoders and presented into the slot in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>

#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/video.hpp"
#include "quon_engine/features/call/session/participant/track/remote/present.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout {
namespace {

namespace lv = ::quon_engine::features::call::session::participant::track::local::pipeline::video;
namespace rt = ::vorla_framework::media::runtime;
namespace stats = ::vorla_framework::media::processing::stats;

rt::input::VideoFrame shade(std::uint32_t w, std::uint32_t h, std::int64_t ts_us, std::uint8_t v) {
  rt::input::VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = rt::input::PixelFormat::Bgra;
  f.timestamp_us = ts_us;
  f.captured = true;
  f.data = rt::input::cpu_frame_data({std::vector<std::uint8_t>(std::size_t{w} * h * 4, v)}, {std::size_t{w} * 4});
  return f;
}

// Encodes `count` frames at 30 fps starting at frame `first`; HEVC when asked.
std::vector<VideoPacket> encoded(lv::EncodeStage& stage, int first, int count, bool hevc) {
  std::vector<VideoPacket> out;
  for (int i = first; i < first + count; ++i) {
    std::vector<rt::input::VideoFrame> frames;
    frames.push_back(shade(320, 180, std::int64_t{i} * 33'333, 128));  // still content: no scene cuts
    stage.run(frames, hevc);
    for (auto& p : stage.take_packets()) {
      const std::int64_t ms = ::fenk_protocol::entity::relay::media::pts_to_ms(p.packet.pts, p.packet.time_base_num,
                                                                                p.packet.time_base_den);
      out.push_back({p.packet.data, ms, p.packet.is_keyframe, p.codec, 30});
    }
  }
  return out;
}

lv::EncodeSetup encode_setup(std::uint8_t hevc) {
  lv::EncodeSetup s;
  s.track_id = 1;
  s.start = {320, 180, 30};
  s.bitrate = 300'000;
  s.hevc = hevc;
  s.constant_bitrate = 1;
  return s;
}

struct Receiver {
  std::shared_ptr<entity::PacketQueue<VideoPacket>> queue = std::make_shared<entity::PacketQueue<VideoPacket>>(240);
  RemoteVideoSetup setup() {
    RemoteVideoSetup s;
    s.track_id = 2;
    s.packets = queue;
    return s;
  }
};

// A presented picture and the fake-clock instant it reached the slot.
struct Shown {
  std::int64_t pts;
  std::uint64_t at;
};

// Feeds one packet every 33 ms of fake time, ticking every millisecond, and
// returns every picture presented.
std::vector<Shown> play_timed(RemoteVideoBody& body, VideoFrameSlot& slot,
                              std::shared_ptr<entity::PacketQueue<VideoPacket>> queue,
                              const std::vector<VideoPacket>& packets, std::uint64_t& now, std::uint64_t& seen) {
  std::vector<Shown> shown;
  std::size_t next = 0;
  const std::uint64_t end = now + packets.size() * 33'333 + 1'000'000;
  const std::uint64_t begin = now;
  for (; now < end; now += 1'000) {
    while (next < packets.size() && now >= begin + next * 33'333) queue->push(packets[next++]);
    body.tick_at(now);
    if (auto f = slot.latest_after(seen)) {
      seen = f->sequence;
      shown.push_back({f->frame.timestamp_us, now});
    }
  }
  return shown;
}

// The same, returning the pts of every picture presented.
std::vector<std::int64_t> play(RemoteVideoBody& body, VideoFrameSlot& slot,
                               std::shared_ptr<entity::PacketQueue<VideoPacket>> queue,
                               const std::vector<VideoPacket>& packets, std::uint64_t& now, std::uint64_t& seen) {
  std::vector<std::int64_t> pts;
  for (const Shown& s : play_timed(body, slot, std::move(queue), packets, now, seen)) pts.push_back(s.pts);
  return pts;
}

TEST(RemoteVideoReceive, LossFreeStreamPresentsEveryPictureInOrder) {
  lv::EncodeStage stage(encode_setup(0));
  const auto packets = encoded(stage, 0, 45, false);
  ASSERT_FALSE(packets.empty());
  Receiver r;
  auto setup = r.setup();
  auto slot = setup.slot;
  std::size_t wakes = 0;  // the bridge's VideoReady, one per picture
  setup.presented = [&wakes] { ++wakes; };
  RemoteVideoBody body(std::move(setup));
  std::uint64_t now = 0, seen = 0;
  const auto shown = play(body, *slot, r.queue, packets, now, seen);
  ASSERT_EQ(shown.size(), packets.size());
  EXPECT_EQ(wakes, shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], packets[i].pts) << i;
  EXPECT_EQ(slot->size(), (std::pair<std::uint16_t, std::uint16_t>{320, 180}));
  EXPECT_EQ(body.rebuilds(), 0u);
  // Every picture shown and none in flight: the thread sleeps until the
  // next packet wakes it, although the decoder stays open.
  EXPECT_EQ(body.next_period(std::chrono::milliseconds(1)), RemoteVideoBody::UNTIL_WOKEN);
}

// Feeds one packet every 33,333 us of fake time and ticks as the thread's
// runner does: when the period the body asked for after its last tick ends,
// or when a packet arrives (a body asleep to a deadline never sooner than
// 875 us after its last tick, the runner's spacing of wakes for a 1-ms
// body; an idle one at once). Counts the ticks.
std::vector<Shown> play_on_demand(RemoteVideoBody& body, VideoFrameSlot& slot,
                                  const std::shared_ptr<entity::PacketQueue<VideoPacket>>& queue,
                                  const std::vector<VideoPacket>& packets, std::size_t& ticks) {
  constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
  std::vector<Shown> shown;
  std::uint64_t seen = 0, now = 0;
  std::size_t next = 0;
  const std::uint64_t end = packets.size() * 33'333 + 1'000'000;
  for (;;) {
    while (next < packets.size() && now >= next * 33'333) queue->push(packets[next++]);
    body.tick_at(now);
    ++ticks;
    if (auto f = slot.latest_after(seen)) {
      seen = f->sequence;
      shown.push_back({f->frame.timestamp_us, now});
    }
    const auto period = body.next_period(std::chrono::milliseconds(1));
    const bool idle = period == RemoteVideoBody::UNTIL_WOKEN;
    std::uint64_t at = next < packets.size() ? std::max<std::uint64_t>(next * 33'333, idle ? now : now + 875) : NEVER;
    if (!idle) {
      const auto us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(period).count());
      at = std::min(at, now + us);
    }
    if (at >= end) break;
    now = at;
  }
  return shown;
}

// A live stream whose pictures wait only for their time: the thread sleeps
// until each is due instead of looking every millisecond, and presents every
// picture when the polling thread would (within that millisecond).
TEST(RemoteVideoReceive, PicturesWaitingForTheirTimeAreShownWhenDueWithoutPolling) {
  lv::EncodeStage stage(encode_setup(1));
  const auto packets = encoded(stage, 0, 60, true);
  ASSERT_EQ(packets.size(), 60u);
  const auto polled = [&] {
    Receiver r;
    auto setup = r.setup();
    auto slot = setup.slot;
    RemoteVideoBody body(std::move(setup));
    std::uint64_t now = 0, seen = 0;
    return play_timed(body, *slot, r.queue, packets, now, seen);
  }();
  Receiver r;
  auto setup = r.setup();
  auto slot = setup.slot;
  RemoteVideoBody body(std::move(setup));
  std::size_t ticks = 0;
  const auto shown = play_on_demand(body, *slot, r.queue, packets, ticks);
  ASSERT_EQ(polled.size(), packets.size());
  ASSERT_EQ(shown.size(), polled.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].pts, polled[i].pts) << i;
    const auto gap = static_cast<std::int64_t>(shown[i].at) - static_cast<std::int64_t>(polled[i].at);
    EXPECT_LE(std::abs(gap), 1'000) << "picture " << i << " at " << shown[i].at << " us, polled " << polled[i].at;
  }
  // An arrival and a presentation a picture, a few more at the start.
  EXPECT_LE(ticks, 3 * packets.size()) << ticks << " ticks for " << packets.size() << " pictures";
  EXPECT_EQ(body.next_period(std::chrono::milliseconds(1)), RemoteVideoBody::UNTIL_WOKEN);
}

TEST(RemoteVideoReceive, AnIdleTrackSleepsUntilAPacketAndPollsWhileOneIsQueued) {
  lv::EncodeStage stage(encode_setup(0));
  const auto packets = encoded(stage, 0, 2, false);
  ASSERT_FALSE(packets.empty());
  Receiver r;
  RemoteVideoBody body(r.setup());
  body.tick_at(0);
  EXPECT_EQ(body.next_period(std::chrono::milliseconds(1)), RemoteVideoBody::UNTIL_WOKEN);
  r.queue->push(packets.front());
  body.tick_at(1000);
  EXPECT_EQ(body.next_period(std::chrono::milliseconds(1)), std::chrono::milliseconds(1));
}

TEST(RemoteVideoReceive, CodecSwitchWaitsForTheNewKeyframe) {
  lv::EncodeStage stage(encode_setup(1));
  auto packets = encoded(stage, 0, 10, true);
  ASSERT_EQ(packets.front().codec, 6);
  const auto h264 = encoded(stage, 10, 10, false);  // the ceiling dropped HEVC
  ASSERT_EQ(h264.front().codec, 5);
  ASSERT_TRUE(h264.front().key);
  packets.insert(packets.end(), h264.begin(), h264.end());
  Receiver r;
  auto setup = r.setup();
  auto slot = setup.slot;
  RemoteVideoBody body(std::move(setup));
  std::uint64_t now = 0, seen = 0;
  const auto shown = play(body, *slot, r.queue, packets, now, seen);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(shown.back(), packets.back().pts);  // the H.264 part plays through
}

TEST(RemoteVideoReceive, DeltaFramesBeforeAnyKeyframeAreDropped) {
  lv::EncodeStage stage(encode_setup(0));
  auto packets = encoded(stage, 0, 30, false);
  ASSERT_TRUE(packets.front().key);
  // Joining late: the first key frame is lost, only the deltas after it came.
  std::vector<VideoPacket> late(packets.begin() + 1, packets.end());
  Receiver r;
  auto setup = r.setup();
  auto slot = setup.slot;
  RemoteVideoBody body(std::move(setup));
  std::uint64_t now = 0, seen = 0;
  EXPECT_TRUE(play(body, *slot, r.queue, late, now, seen).empty());
  EXPECT_FALSE(body.decoding());
}

TEST(RemoteVideoReceive, AThrowingThreadIsContainedAndReported) {
  lv::EncodeStage stage(encode_setup(0));
  const auto packets = encoded(stage, 0, 3, false);
  Receiver r;
  auto setup = r.setup();
  setup.decoders = [](std::uint8_t) -> std::unique_ptr<codec::VideoDecoder> {
    throw std::runtime_error("decoder construction blew up");
  };
  for (const auto& p : packets) r.queue->push(p);
  std::atomic<bool> reported{false};
  auto handle = spawn_remote_video_playout_thread(std::move(setup), [&reported](std::string_view reason) {
    if (reason.find("blew up") != std::string_view::npos) reported = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!handle.ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(handle.panicked());
  EXPECT_TRUE(reported.load());
}

TEST(RemoteVideoReceive, PresentableSizes) {
  const std::tuple<std::uint32_t, std::uint32_t, bool> cases[] = {
      {1280, 720, true}, {8192, 4352, true}, {8193, 100, false}, {100, 8193, false}, {8192, 8192, false}, {0, 720, false},
  };
  for (auto [w, h, ok] : cases) EXPECT_EQ(presentable(w, h), ok) << w << "x" << h;
}

// A decoder that answers every packet at once with one picture of its pts
// (Frames), accepts packets and never completes one (Stall), or fails them
// (Fail).
class FakeDecoder final : public codec::VideoDecoder {
 public:
  enum class Mode { Frames, Stall, Fail };
  FakeDecoder(Mode mode, std::uint32_t w, std::uint32_t h) : mode_(mode), w_(w), h_(h) {}
  base::Result<std::vector<rt::input::VideoFrame>, rt::MediaError> decode(const codec::EncodedVideoFrame& p) override {
    if (mode_ == Mode::Fail) return base::Err{rt::MediaError::decoder("corrupt slice")};
    std::vector<rt::input::VideoFrame> out;
    if (mode_ == Mode::Frames) out.push_back(shade(w_, h_, p.pts, 0));  // the time base is 1 ms
    return out;
  }
  base::Result<std::vector<rt::input::VideoFrame>, rt::MediaError> flush() override {
    return std::vector<rt::input::VideoFrame>{};
  }
  base::Result<void, rt::MediaError> reset() override { return base::ok; }
  bool is_hardware_accelerated() const override { return false; }
  std::string_view codec_name() const override { return "fake"; }
  const codec::VideoDecoderConfig& config() const override { return config_; }

 private:
  Mode mode_;
  std::uint32_t w_, h_;
  codec::VideoDecoderConfig config_;
};

// Each row queues its packets at once and ticks every millisecond of fake
// time up to `until`, then reads the track's counters from the store.
TEST(RemoteVideoReceive, CountersOfTheLoop) {
  using Mode = FakeDecoder::Mode;
  struct Case {
    const char* what;
    Mode mode;
    std::uint32_t width;
    std::vector<VideoPacket> packets;
    std::uint64_t until;
    std::uint64_t collapsed, stale, rebuilds, submissions, presented, handed_over, drains;
    std::uint32_t backlog;
    std::optional<std::uint64_t> last_pts;
    // keyless, failed, abandoned, shed, flushed
    stats::UnpresentedCounts unpresented;
  };
  const auto run = [](std::int64_t first, int count, bool key_first) {
    std::vector<VideoPacket> v;
    for (int i = 0; i < count; ++i) v.push_back({nullptr, first + i * 33, key_first && i == 0, 5, 30});
    return v;
  };
  const Case cases[] = {
      // The batch goes out at 12 ms; 0 shows at once (13 ms), 33 at 46 ms.
      // Drains at 12, 13 and 46 ms only: idle ticks record none.
      {"normal presentation", Mode::Frames, 64, run(0, 2, true), 100'000, 0, 0, 0, 2, 2, 2, 3, 0, 33, {}},
      // A refused size is a presentation that never reaches the renderer.
      {"refused size", Mode::Frames, 9000, run(0, 2, true), 100'000, 0, 0, 0, 2, 2, 0, 3, 0, 33, {}},
      // Three pictures at the first anchoring: the anchor is 33, and 0 is due
      // with it, so 0 collapses into 33.
      {"collapsed picture", Mode::Frames, 64, run(0, 3, true), 100'000, 1, 0, 0, 3, 2, 2, 4, 0, 66, {}},
      // 300 pending: the 60 oldest go as stale; the first delta without a
      // decoder is taken (a submission) and dropped; 239 remain queued.
      {"stale packets", Mode::Frames, 64, run(0, 300, false), 0, 0, 60, 0, 1, 0, 0, 1, 239, std::nullopt, {1, 0, 0, 0, 0}},
      // 8 submissions that never complete; at rate 30 the stall timeout is
      // 999,990 us from the first (12 ms), so the rebuild comes at 1,012 ms
      // and the delta that follows is dropped; every tick in between found
      // packets pending.
      {"stall rebuild", Mode::Stall, 64, run(0, 10, true), 1'012'000, 0, 0, 1, 9, 0, 0, 1001, 1, std::nullopt,
       {1, 0, 8, 0, 0}},
      // The key frame fails to decode; the delta after it has no decoder.
      {"decode failure", Mode::Fail, 64, run(0, 2, true), 20'000, 0, 0, 1, 2, 0, 0, 2, 0, std::nullopt, {1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto queue = std::make_shared<entity::PacketQueue<VideoPacket>>(512);
    RemoteVideoSetup setup;
    setup.track_id = 7;
    setup.packets = queue;
    setup.stats = std::make_shared<stats::MediaStats>();
    setup.decoders = [&c](std::uint8_t) { return std::make_unique<FakeDecoder>(c.mode, c.width, 36); };
    auto store = setup.stats;
    RemoteVideoBody body(std::move(setup));
    for (const auto& p : c.packets) queue->push(p);
    for (std::uint64_t now = 0; now <= c.until; now += 1'000) body.tick_at(now);

    const stats::Snapshot s = store->snapshot();
    const stats::PlayoutRecord& r = s.playout.at(7);  // the queue depth is filed every tick
    EXPECT_EQ(r.stale_pictures_collapsed, c.collapsed) << c.what;
    EXPECT_EQ(r.stale_packets_dropped, c.stale) << c.what;
    EXPECT_EQ(r.decoder_rebuilds, c.rebuilds) << c.what;
    EXPECT_EQ(s.events.contains(7) ? s.events.at(7) : 0, c.submissions) << c.what;
    EXPECT_EQ(r.presented, c.presented) << c.what;
    EXPECT_EQ(r.render_calls, c.presented) << c.what;
    EXPECT_EQ(r.handed_over, c.handed_over) << c.what;
    EXPECT_EQ(r.backlog, c.backlog) << c.what;
    EXPECT_EQ(r.last_timestamp, c.last_pts) << c.what;
    EXPECT_EQ(r.playout_baseline.has_value(), c.presented > 0) << c.what;
    std::uint64_t drains = 0;
    if (const auto stage = s.stages.find(7); stage != s.stages.end() && stage->second.contains("video_recv_drain")) {
      drains = stage->second.at("video_recv_drain").count;
    }
    EXPECT_EQ(drains, c.drains) << c.what;
    EXPECT_EQ(body.rebuilds(), c.rebuilds) << c.what;
    EXPECT_EQ(r.unpresented, c.unpresented) << c.what;
    // Every submission is presented, collapsed or counted by its cause
    // (nothing is in flight at the end of these rows).
    const stats::UnpresentedCounts& u = r.unpresented;
    EXPECT_EQ(c.submissions, r.presented + r.stale_pictures_collapsed + u.keyless_packets + u.failed_packets +
                                 u.abandoned_submissions + u.shed_pictures + u.flushed_pictures)
        << c.what;
  }
}

// A slow start: the key frame (pts 0) reaches the receiver 100 ms late and
// the sender's next picture is pts 105 (the pictures captured during the
// key frame's encode were never sent); from then on every packet arrives
// 5 ms after its capture. The clock anchors on the slow start, 110 ms behind
// the stream, with three pictures queued behind it (too few for the backlog
// rule), and lets go of that delay after a second of early pictures: the
// pictures of the last second are shown within two frame intervals of their
// arrival.
TEST(RemoteVideoReceive, ADelayAnchoredOnASlowStartDoesNotLast) {
  auto queue = std::make_shared<entity::PacketQueue<VideoPacket>>(512);
  RemoteVideoSetup setup;
  setup.track_id = 7;
  setup.packets = queue;
  setup.decoders = [](std::uint8_t) { return std::make_unique<FakeDecoder>(FakeDecoder::Mode::Frames, 64, 36); };
  auto slot = setup.slot;
  RemoteVideoBody body(std::move(setup));
  std::vector<std::pair<std::int64_t, std::uint64_t>> arrivals = {{0, 100'000}};
  for (std::int64_t pts = 105; pts < 4000; pts += 33) arrivals.emplace_back(pts, std::uint64_t(pts) * 1000 + 5'000);
  std::size_t next = 0;
  std::uint64_t seen = 0;
  std::vector<std::pair<std::int64_t, std::uint64_t>> shown;  // pts, presentation time
  for (std::uint64_t now = 0; now < 4'000'000; now += 1'000) {
    for (; next < arrivals.size() && now >= arrivals[next].second; ++next) {
      queue->push({nullptr, arrivals[next].first, next == 0, 5, 30});
    }
    body.tick_at(now);
    if (auto f = slot->latest_after(seen)) {
      seen = f->sequence;
      shown.emplace_back(f->frame.timestamp_us, now);
    }
  }
  ASSERT_GT(shown.size(), 60u);
  EXPECT_GE(shown[1].second - std::uint64_t(shown[1].first) * 1000, 100'000u) << "the start was not slow";
  std::size_t late = 0, last_second = 0;
  for (const auto& [pts, at] : shown) {
    if (pts < 3000) continue;
    ++last_second;
    if (at - std::uint64_t(pts) * 1000 > 5'000 + 2 * 33'333) ++late;
  }
  EXPECT_GE(last_second, 28u);
  EXPECT_EQ(late, 0u);
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout

namespace quon_engine::features::call::session::participant::track::remote::present {
namespace {

TEST(RemoteVideoPresent, PollCopiesThePresentedSize) {
  struct Case {
    std::uint32_t w, h;
    bool written;
    std::uint16_t mw, mh;
  };
  const Case cases[] = {{0, 480, false, 7, 7}, {1280, 720, true, 1280, 720}, {70'000, 480, true, 65'535, 480}};
  for (const Case& c : cases) {
    auto slot = ::vorla_framework::media::runtime::output::video::VideoFrameSlot::make();
    slot->set_size(c.w, c.h);
    metrics::TrackMetrics m;
    m.width = 7;
    m.height = 7;
    EXPECT_EQ(poll_present(*slot, m), c.written) << c.w;
    EXPECT_EQ(m.width, c.mw) << c.w;
    EXPECT_EQ(m.height, c.mh) << c.w;
  }
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::remote::present
