// The remote video receive body on a fake clock: pictures encoded by the
// local encode stage travel through the packet queue, are decoded by the
// real decoders and presented into the slot in order.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/video.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout {
namespace {

namespace lv = ::quon_engine::features::call::session::participant::track::local::pipeline::video;
namespace rt = ::vorla_framework::media::runtime;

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

// Feeds one packet every 33 ms of fake time, ticking every millisecond, and
// returns the pts of every picture presented.
std::vector<std::int64_t> play(RemoteVideoBody& body, VideoFrameSlot& slot,
                               std::shared_ptr<entity::PacketQueue<VideoPacket>> queue,
                               const std::vector<VideoPacket>& packets, std::uint64_t& now, std::uint64_t& seen) {
  std::vector<std::int64_t> shown;
  std::size_t next = 0;
  const std::uint64_t end = now + packets.size() * 33'333 + 1'000'000;
  const std::uint64_t begin = now;
  for (; now < end; now += 1'000) {
    while (next < packets.size() && now >= begin + next * 33'333) queue->push(packets[next++]);
    body.tick_at(now);
    if (auto f = slot.latest_after(seen)) {
      seen = f->sequence;
      shown.push_back(f->frame.timestamp_us);
    }
  }
  return shown;
}

TEST(RemoteVideoReceive, LossFreeStreamPresentsEveryPictureInOrder) {
  lv::EncodeStage stage(encode_setup(0));
  const auto packets = encoded(stage, 0, 45, false);
  ASSERT_FALSE(packets.empty());
  Receiver r;
  auto setup = r.setup();
  auto slot = setup.slot;
  RemoteVideoBody body(std::move(setup));
  std::uint64_t now = 0, seen = 0;
  const auto shown = play(body, *slot, r.queue, packets, now, seen);
  ASSERT_EQ(shown.size(), packets.size());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], packets[i].pts) << i;
  EXPECT_EQ(slot->size(), (std::pair<std::uint16_t, std::uint16_t>{320, 180}));
  EXPECT_EQ(body.rebuilds(), 0u);
  // A decoder exists: the loop polls every millisecond.
  EXPECT_EQ(body.next_period(std::chrono::milliseconds(1)), std::chrono::milliseconds(1));
}

TEST(RemoteVideoReceive, AnIdleTrackWakesEvery8Ms) {
  Receiver r;
  RemoteVideoBody body(r.setup());
  body.tick_at(0);
  EXPECT_EQ(body.next_period(std::chrono::milliseconds(1)), std::chrono::milliseconds(8));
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
