#include "vorla_framework/media/runtime/input/audio/source/microphone/session.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::media::runtime::input::audio::source::microphone::session {
namespace {

namespace dl = capture::microphone::device_layer;

// A backend that hands its sink to the test and records mutes.
class ScriptedBackend final : public dl::MicrophoneBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<dl::AudioFrameSink>* sink, std::vector<bool>* mutes, bool fail = false)
      : sink_(sink), mutes_(mutes), fail_(fail) {}
  void set_started_callback(std::function<void()>) override {}
  base::Result<void, MediaError> start(std::shared_ptr<dl::AudioFrameSink> sink) override {
    if (fail_) return base::Err{MediaError::capture("Device not found: x")};
    *sink_ = std::move(sink);
    return base::ok;
  }
  base::Result<void, MediaError> stop() override { return base::ok; }
  bool is_capturing() const override { return true; }
  const dl::MicrophoneConfig& processing_config() const override { return config_; }
  const dl::MicrophoneDevice& device() const override { return device_; }
  base::Result<void, MediaError> set_gain(float) override { return base::ok; }
  float gain() const override { return 1.0f; }
  base::Result<void, MediaError> set_muted(bool m) override {
    mutes_->push_back(m);
    return base::ok;
  }
  bool is_muted() const override { return false; }
  base::Result<void, MediaError> set_format(dl::MicrophoneProcessing::Format) override { return base::ok; }
  dl::MicrophoneProcessing::Format format() const override { return {}; }
  base::Result<void, MediaError> set_loudness(dl::MicrophoneProcessing::Loudness) override { return base::ok; }
  dl::MicrophoneProcessing::Loudness loudness() const override { return {}; }
  base::Result<void, MediaError> set_levels(std::uint32_t, std::uint32_t) override { return base::ok; }
  std::pair<std::uint32_t, std::uint32_t> levels() const override { return {}; }
  base::Result<void, MediaError> set_voice_detection(dl::MicrophoneProcessing::VoiceDetection) override { return base::ok; }
  dl::MicrophoneProcessing::VoiceDetection voice_detection() const override { return {}; }
  base::Result<void, MediaError> set_noise_suppression(dl::MicrophoneProcessing::NoiseSuppression) override {
    return base::ok;
  }
  dl::MicrophoneProcessing::NoiseSuppression noise_suppression() const override { return {}; }
  base::Result<void, MediaError> set_gate(dl::MicrophoneProcessing::Gate) override { return base::ok; }
  dl::MicrophoneProcessing::Gate gate() const override { return {}; }
  dl::MicrophoneProcessing::EchoCancellation echo_cancellation() const override { return {}; }
  base::Result<void, MediaError> set_processing(const dl::MicrophoneProcessing&) override { return base::ok; }
  dl::MicrophoneProcessing processing() const override { return {}; }

 private:
  std::shared_ptr<dl::AudioFrameSink>* sink_;
  std::vector<bool>* mutes_;
  bool fail_;
  dl::MicrophoneConfig config_;
  dl::MicrophoneDevice device_;
};

AudioFrame block(float value, std::uint64_t ts) {
  AudioFrame f;
  f.samples = SampleBuffer::f32(std::vector<float>(480, value));
  f.frames = 480;
  f.timestamp = ts;
  f.sample_rate = 48000;
  return f;
}

struct Fixture {
  std::shared_ptr<dl::AudioFrameSink> sink;
  std::vector<bool> mutes;
  std::unique_ptr<AudioCaptureSession> session;
  explicit Fixture(std::uint32_t rate = 0) {
    auto opened = open_microphone_session(std::make_unique<ScriptedBackend>(&sink, &mutes), rate);
    session = std::move(*opened);
  }
};

TEST(MicrophoneSession, AnUndrainedQueueKeepsTheNewest128AndCountsTheRest) {
  Fixture f;
  for (std::uint64_t i = 0; i < 127; ++i) f.sink->on_frame(block(0.1f, i));
  auto& mic = dynamic_cast<MicrophoneSession&>(*f.session);
  EXPECT_EQ(mic.dropped_frames(), 0u);
  f.sink->on_frame(block(0.1f, 127));
  EXPECT_EQ(mic.dropped_frames(), 0u);
  for (std::uint64_t i = 128; i < 1000; ++i) f.sink->on_frame(block(0.1f, i));
  EXPECT_EQ(mic.dropped_frames(), 1000u - 128u);
  auto frames = f.session->read_frames();
  ASSERT_EQ(frames.size(), 128u);
  EXPECT_EQ(frames.front().timestamp, 1000u - 128u);
  EXPECT_EQ(frames.back().timestamp, 999u);
  EXPECT_TRUE(f.session->is_delivering());
}

TEST(MicrophoneSession, GainMuteAndFailure) {
  Fixture f;
  EXPECT_FALSE(f.session->is_delivering());
  f.session->set_gain(0.5f);
  f.sink->on_frame(block(0.8f, 0));
  EXPECT_FLOAT_EQ(f.session->read_frames().at(0).samples.as_f32()->front(), 0.4f);
  f.session->set_gain(7.0f);  // clamped to 1: untouched
  f.sink->on_frame(block(0.8f, 1));
  EXPECT_FLOAT_EQ(f.session->read_frames().at(0).samples.as_f32()->front(), 0.8f);

  f.sink->on_frame(block(0.8f, 2));
  f.session->set_muted(true);
  f.sink->on_frame(block(0.8f, 3));
  EXPECT_TRUE(f.session->read_frames().empty());
  f.session->set_muted(true);  // no change, no backend call
  f.session->set_muted(false);
  EXPECT_TRUE(f.session->read_frames().empty());
  EXPECT_EQ(f.mutes, (std::vector<bool>{true, false}));

  EXPECT_FALSE(f.session->has_failed());
  f.sink->on_error(MediaError::capture("Audio capture error: gone"));
  EXPECT_TRUE(f.session->has_failed());
}

TEST(MicrophoneSession, TargetRateWrapsInANormaliser) {
  Fixture f(48000);
  AudioFrame low;
  low.samples = SampleBuffer::f32(std::vector<float>(160, 0.2f));
  low.frames = 160;
  low.sample_rate = 16000;
  f.sink->on_frame(low);
  f.sink->on_frame(low);
  auto frames = f.session->read_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].sample_rate, 48000u);
  EXPECT_EQ(frames[1].timestamp, frames[0].frames);
}

// The frame hook runs once per queued frame, after the frame can be read
// (the pipeline it wakes takes it at once); a replaced or removed hook is
// not called again. The normalising session passes it to the queue too.
TEST(MicrophoneSession, TheFrameHookRunsAfterEachQueuedFrameUntilRemoved) {
  for (const std::uint32_t rate : {0u, 48000u}) {
    SCOPED_TRACE(rate == 0 ? "plain session" : "normalising session");
    Fixture f(rate);
    f.sink->on_frame(block(0.1f, 0));  // before any hook
    std::vector<std::size_t> readable;  // frames readable at each call
    AudioCaptureSession& session = *f.session;
    session.set_on_frame([&] { readable.push_back(session.read_frames().size()); });
    f.sink->on_frame(block(0.1f, 1));
    f.sink->on_frame(block(0.1f, 2));
    EXPECT_EQ(readable, (std::vector<std::size_t>{2, 1})) << "the first call also finds the frame from before";
    int other = 0;
    session.set_on_frame([&] { ++other; });
    f.sink->on_frame(block(0.1f, 3));
    session.set_on_frame({});
    f.sink->on_frame(block(0.1f, 4));
    EXPECT_EQ(readable.size(), 2u);
    EXPECT_EQ(other, 1);
  }
}

TEST(MicrophoneSession, BackendThatCannotStartFailsTheOpen) {
  std::shared_ptr<dl::AudioFrameSink> sink;
  std::vector<bool> mutes;
  auto opened = open_microphone_session(std::make_unique<ScriptedBackend>(&sink, &mutes, true), 48000);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "mic start: CaptureError(\"Device not found: x\")");
}

}  // namespace
}  // namespace vorla_framework::media::runtime::input::audio::source::microphone::session
