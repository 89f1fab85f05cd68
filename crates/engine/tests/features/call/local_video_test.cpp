// The local video pipeline's sizing and cadence rules as tables.

#include <gtest/gtest.h>

#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/video.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {
namespace {

TEST(LocalVideoRules, FitFrameSize) {
  struct Case {
    const char* what;
    std::uint32_t w, h, box_w, box_h;
    Size out;
  };
  const Case cases[] = {
      {"zero side: unchanged", 0, 720, 1280, 720, {0, 720}},
      {"zero box: unchanged", 1920, 1080, 0, 720, {1920, 1080}},
      {"within one pixel: the box", 1281, 719, 1280, 720, {1280, 720}},
      {"smaller: never upscaled", 640, 480, 1280, 720, {640, 480}},
      {"same aspect, larger", 3840, 2160, 1280, 720, {1280, 720}},
      {"wider: width from the box, height rounded then even", 3840, 1600, 1280, 720, {1280, 534}},
      {"taller: height from the box", 1080, 1920, 1280, 720, {406, 720}},
      {"even side above the box: the box rounded down to even", 9, 4, 5, 2, {4, 2}},
      {"box 1 wide: 1", 9, 100, 1, 10, {1, 10}},
      {"scaled side 0: at least 2", 1, 1000, 100, 100, {2, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_frame_size(c.w, c.h, c.box_w, c.box_h), c.out) << c.what;
}

TEST(LocalVideoRules, OutputSize) {
  struct Case {
    const char* what;
    std::uint32_t w, h, box_w, box_h;
    std::uint16_t cap;
    Size out;
  };
  const Case cases[] = {
      {"no cap", 3840, 2160, 1280, 720, 0, {1280, 720}},
      {"longer side capped", 3840, 2160, 3840, 2160, 1280, {1280, 720}},
      {"capped in floating point, truncated, then made even", 1920, 1080, 1920, 1080, 999, {998, 562}},
      {"cap above the size: nothing", 640, 360, 1280, 720, 2160, {640, 360}},
      {"odd sides become even", 641, 361, 0, 0, 0, {642, 362}},
      {"zero sides become 2", 0, 0, 1280, 720, 0, {2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(output_size(c.w, c.h, c.box_w, c.box_h, c.cap), c.out) << c.what;
}

TEST(LocalVideoRules, Period) {
  using std::chrono::nanoseconds;
  const std::pair<std::uint32_t, nanoseconds> cases[] = {
      {0, nanoseconds(1'000'000'000)}, {1, nanoseconds(1'000'000'000)}, {2, nanoseconds(500'000'000)},
      {30, nanoseconds(33'333'333)},   {60, nanoseconds(16'666'666)},
  };
  for (const auto& [rate, period] : cases) EXPECT_EQ(pipeline_period(rate), period) << rate;
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {
namespace {

namespace media = ::fenk_protocol::entity::relay::media;
namespace rt = ::vorla_framework::media::runtime;

VideoFrame bgra(std::uint32_t w, std::uint32_t h, std::int64_t ts_us, std::uint8_t shade) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = rt::input::PixelFormat::Bgra;
  f.timestamp_us = ts_us;
  f.captured = true;
  f.data = rt::input::cpu_frame_data({std::vector<std::uint8_t>(std::size_t{w} * h * 4, shade)}, {std::size_t{w} * 4});
  return f;
}

EncodeSetup setup_at(std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint8_t hevc) {
  EncodeSetup s;
  s.track_id = 7;
  s.start = {w, h, fps};
  s.bitrate = 500'000;
  s.hevc = hevc;
  s.constant_bitrate = 1;
  s.counters = std::make_shared<track::metrics::SendCounters>();
  return s;
}

// Runs one tick per frame and returns the packets.
std::vector<OutboundVideoPacket> run_frames(EncodeStage& stage, std::uint32_t w, std::uint32_t h, int count,
                                            bool hevc_allowed, std::int64_t& ts) {
  std::vector<OutboundVideoPacket> out;
  for (int i = 0; i < count; ++i) {
    std::vector<VideoFrame> frames;
    frames.push_back(bgra(w, h, ts += 33'333, static_cast<std::uint8_t>(i * 8)));
    stage.run(frames, hevc_allowed);
    EXPECT_TRUE(frames.empty());
    for (auto& p : stage.take_packets()) out.push_back(std::move(p));
  }
  return out;
}

TEST(LocalVideoEncode, CeilingSwapFallsBackToH264WithAKeyframe) {
  EncodeStage stage(setup_at(320, 180, 30, 1));
  std::int64_t ts = 0;
  auto hevc = run_frames(stage, 320, 180, 5, true, ts);
  ASSERT_FALSE(hevc.empty());
  EXPECT_EQ(hevc.front().codec, enc::TAG_HEVC);
  EXPECT_TRUE(hevc.front().packet.is_keyframe);
  EXPECT_EQ(stage.load().applied(), (adapt::Settings{320, 180, 30}));
  // The ceiling drops HEVC (a peer without it): the next frame opens H.264,
  // whose first packet is a keyframe.
  auto h264 = run_frames(stage, 320, 180, 5, false, ts);
  ASSERT_FALSE(h264.empty());
  EXPECT_EQ(h264.front().codec, enc::TAG_H264);
  EXPECT_TRUE(h264.front().packet.is_keyframe);
  for (const auto& p : h264) EXPECT_EQ(p.codec, enc::TAG_H264);
  EXPECT_EQ(stage.rebuilds(), 1u);
  EXPECT_EQ(stage.codec(), enc::TAG_H264);
}

TEST(LocalVideoEncode, ResizeRebuildsAfterThreeFramesOfTheNewSize) {
  EncodeStage stage(setup_at(320, 180, 10, 0));  // resize cooldown: 10 frames
  std::int64_t ts = 0;
  run_frames(stage, 320, 180, 3, false, ts);
  ASSERT_TRUE(stage.encoder_open());
  // A single odd-sized frame is dropped; the encoder stays.
  EXPECT_TRUE(run_frames(stage, 160, 90, 1, false, ts).empty());
  run_frames(stage, 320, 180, 1, false, ts);
  EXPECT_EQ(stage.rebuilds(), 0u);
  // Three frames in a row of the new size reopen the encoder at it, with a
  // keyframe and no backoff.
  EXPECT_TRUE(run_frames(stage, 160, 90, 2, false, ts).empty());
  auto out = run_frames(stage, 160, 90, 1, false, ts);
  EXPECT_EQ(stage.rebuilds(), 1u);
  EXPECT_EQ(stage.backoff(), 0u);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.front().packet.is_keyframe);
  // The cooldown holds off a change back until it has nearly run out: the
  // tenth frame of the old size reopens.
  EXPECT_TRUE(run_frames(stage, 320, 180, 9, false, ts).empty());
  EXPECT_EQ(stage.rebuilds(), 1u);
  EXPECT_FALSE(run_frames(stage, 320, 180, 1, false, ts).empty());
  EXPECT_EQ(stage.rebuilds(), 2u);
}

TEST(LocalVideoEncode, BuildFailureBacksOffSixtyFrames) {
  EncodeSetup s = setup_at(320, 180, 30, 0);
  int opens = 0;
  s.openers.h264 = [&opens](const enc::video::VideoEncoderConfig&)
      -> base::Result<std::unique_ptr<enc::video::VideoEncoder>, std::string> {
    ++opens;
    return base::Err{std::string("no encoder")};
  };
  EncodeStage stage(std::move(s));
  std::int64_t ts = 0;
  run_frames(stage, 320, 180, 1, false, ts);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(stage.backoff(), ENCODER_BACKOFF_FRAMES);
  run_frames(stage, 320, 180, 60, false, ts);
  EXPECT_EQ(opens, 1);
  run_frames(stage, 320, 180, 1, false, ts);
  EXPECT_EQ(opens, 2);
}

// An encoder that takes no time: each packet carries the encode time the
// test scripts, the first after an open `start_us`, the rest `steady_us`.
struct ScriptedCost {
  std::uint32_t start_us = 0;
  std::uint32_t steady_us = 0;
  int opens = 0;
};

class ScriptedEncoder final : public enc::video::VideoEncoder {
 public:
  ScriptedEncoder(const enc::video::VideoEncoderConfig& config, ScriptedCost& cost) : config_(config), cost_(cost) {}
  base::Result<std::vector<EncodedVideoFrame>, rt::MediaError> encode(const VideoFrame&) override {
    EncodedVideoFrame p;
    p.encode_time_us = frames_ == 0 ? cost_.start_us : cost_.steady_us;
    p.is_keyframe = frames_++ == 0;
    return std::vector<EncodedVideoFrame>{std::move(p)};
  }
  base::Result<std::vector<EncodedVideoFrame>, rt::MediaError> flush() override {
    return std::vector<EncodedVideoFrame>{};
  }
  base::Result<std::vector<EncodedVideoFrame>, rt::MediaError> drain() override {
    return std::vector<EncodedVideoFrame>{};
  }
  void request_keyframe() override {}
  void force_keyframe() override {}
  base::Result<void, rt::MediaError> set_bitrate(std::uint32_t) override { return base::ok; }
  base::Result<void, rt::MediaError> set_buffer_length(std::uint32_t) override { return base::ok; }
  base::Result<void, rt::MediaError> shift_qp_range(std::int8_t) override { return base::ok; }
  bool is_hardware_accelerated() const override { return false; }
  std::string_view codec_name() const override { return "scripted"; }
  const enc::video::VideoEncoderConfig& config() const override { return config_; }

 private:
  enc::video::VideoEncoderConfig config_;
  ScriptedCost& cost_;
  int frames_ = 0;
};

// A stage whose encoder reports only encode times, as the software codecs do.
EncodeStage scripted_stage(ScriptedCost& cost) {
  EncodeSetup s = setup_at(320, 180, 30, 0);
  s.openers.h264 = [&cost](const enc::video::VideoEncoderConfig& config)
      -> base::Result<std::unique_ptr<enc::video::VideoEncoder>, std::string> {
    ++cost.opens;
    return std::unique_ptr<enc::video::VideoEncoder>(std::make_unique<ScriptedEncoder>(config, cost));
  };
  return EncodeStage(std::move(s));
}

// One window of 30 ticks: `idle` ticks without a frame, then one frame a tick.
void run_window(EncodeStage& stage, std::int64_t& ts, int idle = 0) {
  for (int i = 0; i < idle; ++i) {
    std::vector<VideoFrame> none;
    stage.run(none, false);
  }
  run_frames(stage, 320, 180, 30 - idle, false, ts);
  stage.take_packets();
}

TEST(LocalVideoEncode, EncodeTimesStepTheRateDownUnderLoadAndBackUpWhenCalm) {
  ScriptedCost cost{250'000, 9'000};
  EncodeStage stage = scripted_stage(cost);
  std::int64_t ts = 0;
  // The camera's first frames come at the end of the first window, the first
  // of them carrying the encoder's start: the stage keeps its full rate.
  run_window(stage, ts, 27);
  run_window(stage, ts);
  EXPECT_EQ(stage.rate(), 30);
  EXPECT_EQ(cost.opens, 1);
  // Sustained overload: three windows at 40 ms of the 33 ms budget step the
  // rate down and reopen the encoder at it.
  cost.steady_us = 40'000;
  for (int w = 0; w < 3; ++w) run_window(stage, ts);
  EXPECT_EQ(stage.rate(), 20);
  EXPECT_EQ(stage.load().applied(), (adapt::Settings{320, 180, 20}));
  // The machine is quiet again: the reopened encoder's window, then ten calm
  // windows bring the full rate back.
  cost.steady_us = 5'000;
  run_window(stage, ts);
  for (int w = 0; w < 9; ++w) run_window(stage, ts);
  EXPECT_EQ(stage.rate(), 20);
  run_window(stage, ts);
  EXPECT_EQ(stage.rate(), 30);
  EXPECT_EQ(stage.load().fps_step(), 0);
  // The step closed the encoder; the next frame opens one at the full rate.
  EXPECT_FALSE(stage.encoder_open());
  run_window(stage, ts);
  EXPECT_EQ(cost.opens, 3);
}

// A stage whose capture hands it every other camera frame (it runs late and
// the capture keeps its newest frame): at the 15 fps step it encodes every
// frame it gets, which is the applied rate, instead of half of them.
TEST(LocalVideoEncode, GateCountsTheFramesTheCaptureLetGo) {
  ScriptedCost cost{1'000, 1'000};
  EncodeStage stage = scripted_stage(cost);
  stage.load().set_steps(2, 0);
  std::int64_t ts = 0;
  int encoded = 0;
  for (int i = 0; i < 30; ++i) {
    std::vector<VideoFrame> frames;
    frames.push_back(bgra(320, 180, ts += 66'667, 0));
    stage.run(frames, false);
    encoded += static_cast<int>(stage.take_packets().size());
  }
  // All but the first, which has no gap to read and meets the half-rate gate
  // alone.
  EXPECT_EQ(encoded, 29);
}

TEST(LocalVideoSend, RecordHeaderAndSequence) {
  OutboundVideoPacket p;
  p.codec = enc::TAG_H264;
  p.packet.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65});
  p.packet.pts = 3003;
  p.packet.time_base_num = 1;
  p.packet.time_base_den = 30000;
  p.packet.is_keyframe = true;
  p.packet.encode_time_us = 1500;

  struct Sent {
    std::uint64_t track;
    std::uint8_t layer;
    std::vector<std::uint8_t> bytes;
    bool key;
  };
  std::vector<Sent> sent;
  auto counters = std::make_shared<track::metrics::SendCounters>();
  VideoSender sender(99, 7, 1,
                     [&sent](std::uint64_t track, std::uint8_t layer,
                             ::fenk_protocol::entity::primitives::SharedBytes r, bool key) {
                       sent.push_back({track, layer, {r.bytes().begin(), r.bytes().end()}, key});
                     },
                     counters);
  OutboundVideoPacket delta = p;
  delta.packet.is_keyframe = false;
  sender.send({p, delta}, 30);
  ASSERT_EQ(sent.size(), 2u);
  const auto& b = sent[0].bytes;
  ASSERT_EQ(b.size(), 53u + 5u);
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 7, b.begin() + 13)), (std::vector<std::uint8_t>{1, 0, 5, 0, 30, 0}));
  auto parsed = media::Media::parse(std::span<const std::uint8_t>(b));
  ASSERT_TRUE(static_cast<bool>(parsed));
  EXPECT_EQ(parsed->pts_ms(), 100);  // 100.1 ms truncated
  EXPECT_EQ(parsed->sequence(), 0u);
  EXPECT_EQ(parsed->participant_id(), 99u);
  EXPECT_EQ(parsed->track_id(), 7u);
  EXPECT_EQ(sent[1].bytes[8], 1);  // delta frame type
  EXPECT_EQ(media::Media::parse(std::span<const std::uint8_t>(sent[1].bytes))->sequence(), 1u);
  EXPECT_TRUE(sent[0].key);
  EXPECT_FALSE(sent[1].key);
  EXPECT_EQ(sent[0].track, 7u);
  EXPECT_EQ(counters->frames.load(), 2u);
  EXPECT_EQ(counters->bytes.load(), 10u);
  EXPECT_EQ(counters->encode_time_count.load(), 2u);
  EXPECT_EQ(counters->codec.load(), 5u);
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
