// The camera effect parameters on their way into the local video pipeline:
// what the background effect reads of them, the preprocess stage running its
// processors with the track's current parameters before the frame slot, and
// the camera attach seeding the track's cell.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "quon_engine/features/call/session/participant/track/local/video_pipeline.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {
namespace {

namespace rt = ::vorla_framework::media::runtime;

TEST(CameraEffectParams, TheBackgroundKindBlurAndPictureColourAreWhatTheEffectReads) {
  EffectParameters blur;
  blur.background = 1;
  blur.blur = 30.0f;
  blur.brightness = 0.4f;  // colour settings do not reach the background effect
  EffectParameters picture;
  picture.background = 2;
  picture.picture_constants = {0.1f, 0.11f, 0.13f};
  picture.picture = 1;
  struct Case {
    EffectParameters in;
    std::uint32_t mode;
    float radius;
    std::array<float, 3> fill;
  };
  const Case cases[] = {
      {EffectParameters{}, 0, 0.0f, {0, 0, 0}},
      {blur, 1, 30.0f, {0, 0, 0}},
      {picture, 2, 0.0f, {0.1f, 0.11f, 0.13f}},
  };
  for (const Case& c : cases) {
    const CameraEffectParams p = camera_effect_params(c.in);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.blur_radius, c.radius);
    EXPECT_EQ((std::array<float, 3>{p.fill[0], p.fill[1], p.fill[2]}), c.fill) << c.mode;
  }
}

// A session that hands out queued frames, one per read.
class QueuedSession final : public VideoCaptureSession {
 public:
  explicit QueuedSession(std::shared_ptr<std::deque<VideoFrame>> frames) : frames_(std::move(frames)) {}
  std::vector<VideoFrame> read_frames() override {
    std::vector<VideoFrame> out;
    if (!frames_->empty()) {
      out.push_back(std::move(frames_->front()));
      frames_->pop_front();
    }
    return out;
  }
  std::optional<double> frame_rate() const override { return std::nullopt; }
  bool is_stalled() const override { return false; }
  std::optional<std::uint64_t> frames_delivered() const override { return std::nullopt; }
  std::optional<std::uint64_t> frames_repeated() const override { return std::nullopt; }
  base::Result<void, std::string> start() override { return base::ok; }
  bool has_failed() const override { return false; }
  bool is_starting() const override { return false; }
  bool has_ended() const override { return false; }
  base::Result<void, std::string> pause() override { return base::ok; }
  base::Result<void, std::string> resume() override { return base::ok; }
  bool is_live() const override { return true; }

 private:
  std::shared_ptr<std::deque<VideoFrame>> frames_;
};

// Records the parameters of each call and paints the frame's first byte
// with the mode, so the slot shows whether it ran before publication.
struct Seen {
  std::vector<CameraEffectParams> params;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};
class RecordingProcessor final : public FrameProcessor {
 public:
  explicit RecordingProcessor(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  void process(VideoFrame& frame, const CameraEffectParams& params) override {
    seen_->params.push_back(params);
    seen_->sizes.emplace_back(frame.width, frame.height);
    std::vector<std::uint8_t> pixels(frame.plane(0).begin(), frame.plane(0).end());
    pixels.at(0) = static_cast<std::uint8_t>(params.mode);
    frame.data = rt::input::cpu_frame_data({std::move(pixels)}, {std::size_t{frame.width} * 4});
  }

 private:
  std::shared_ptr<Seen> seen_;
};

VideoFrame gray(std::uint32_t w, std::uint32_t h) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = rt::input::PixelFormat::Bgra;
  f.captured = true;
  f.data = rt::input::cpu_frame_data({std::vector<std::uint8_t>(std::size_t{w} * h * 4, 128)}, {std::size_t{w} * 4});
  return f;
}

TEST(CameraPreprocess, ProcessorsRunOnTheScaledFrameWithTheCurrentEffectsBeforeTheSlot) {
  auto frames = std::make_shared<std::deque<VideoFrame>>();
  auto seen = std::make_shared<Seen>();
  VideoPipelineSetup setup;
  setup.track_id = 11;
  setup.kind = 1;
  setup.session = std::make_unique<QueuedSession>(frames);
  setup.encode.track_id = 11;
  setup.encode.start = {320, 180, 30};
  setup.encode.bitrate = 400'000;
  setup.encode.counters = std::make_shared<track::metrics::SendCounters>();
  setup.processors.push_back(std::make_unique<RecordingProcessor>(seen));
  auto slot = setup.slot;
  EffectsCell effects = setup.effects;  // the track's handle on the same cell
  VideoPipelineBody body(std::move(setup));
  body.set_up();

  const auto t0 = Clock::now();
  frames->push_back(gray(640, 360));  // larger than the box: scaled first
  body.tick_at(t0);
  EffectParameters blur;
  blur.background = 1;
  blur.blur = 12.0f;
  effects.set(blur);  // what the settings do between two ticks
  frames->push_back(gray(320, 180));
  body.tick_at(t0 + std::chrono::milliseconds(33));
  body.tick_at(t0 + std::chrono::milliseconds(66));  // no frame: nothing to process

  ASSERT_EQ(seen->params.size(), 2u) << "a custom processor list was replaced at set-up";
  EXPECT_EQ(seen->params[0].mode, 0u);
  EXPECT_EQ(seen->params[1].mode, 1u);
  EXPECT_EQ(seen->params[1].blur_radius, 12.0f);
  EXPECT_EQ(seen->sizes[0], (std::pair<std::uint32_t, std::uint32_t>{320, 180}));
  auto latest = slot->latest_after(0);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->frame.plane(0)[0], 1) << "the slot got the frame before its processors ran";
}

// A camera given no processors gets the camera's own: with no effect chosen
// they leave the picture as it was.
TEST(CameraPreprocess, TheCameraProcessorsLeaveAFrameWithoutEffectUntouched) {
  auto frames = std::make_shared<std::deque<VideoFrame>>();
  VideoPipelineSetup setup;
  setup.track_id = 12;
  setup.kind = 1;
  setup.session = std::make_unique<QueuedSession>(frames);
  setup.encode.track_id = 12;
  setup.encode.start = {320, 180, 30};
  setup.encode.bitrate = 400'000;
  setup.encode.counters = std::make_shared<track::metrics::SendCounters>();
  auto slot = setup.slot;
  VideoPipelineBody body(std::move(setup));
  body.set_up();
  frames->push_back(gray(320, 180));
  body.tick_at(Clock::now());
  auto latest = slot->latest_after(0);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->frame.format, rt::input::PixelFormat::Bgra);
  const auto plane = latest->frame.plane(0);
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b == 128; }));
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
