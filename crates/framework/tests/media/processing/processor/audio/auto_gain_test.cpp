/*
 * Feeds synthetic frames to the loudness gain and to the stage that wraps it, and checks the gain
 * each reports. The first test drives LoudnessGain directly, with a new instance per scenario
 * because estimate and gain carry over from call to call. The second passes AudioFrames through
 * AutoGainStage, which makes its gain processor only on meeting a frame it can handle and drops it
 * when a rate is refused.
 */
#include "vorla_framework/media/processing/processor/audio/auto_gain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test_support.hpp"

namespace {

namespace rt = vorla_framework::media::runtime;
namespace agc = vorla_framework::media::processing::processor::audio::auto_gain;

TEST(LoudnessGain, TargetsSlewsAndClamps) {
  auto make = [](float max_gain, bool gated) {
    // Only the gain limit and the voice gating vary between scenarios.
    auto g = agc::LoudnessGain::create(48000, agc::LoudnessGainConfig{-23.0f, max_gain, gated, true});
    EXPECT_TRUE(g);
    return std::move(*g);
  };
  auto tone = [](float rms) {
    // 480 samples are 10 ms at 48 kHz and hold five whole cycles of 500 Hz, so the frame's RMS is
    // the requested value; the factor sqrt(2) turns RMS into peak.
    std::vector<float> f(480);
    for (std::size_t i = 0; i < f.size(); ++i)
      f[i] = rms * std::numbers::sqrt2_v<float> * std::sin(2.0f * std::numbers::pi_v<float> * 500.0f * static_cast<float>(i) / 48000.0f);
    return f;
  };
  // First loud frame at -30 dBFS: estimate -30, desired +12 dB, 6 dB/s -> +0.06 dB.
  auto g = make(20.0f, false);
  auto frame = tone(std::pow(10.0f, -30.0f / 20.0f));
  auto report = g.process(frame);
  EXPECT_NEAR(*g.estimate_db(), -30.0f, 0.05f);
  EXPECT_NEAR(report.gain_db, 0.06f, 1e-4f);
  // Converges on the -18 dBFS target over time.
  for (int i = 0; i < 400; ++i) {
    auto f = tone(std::pow(10.0f, -30.0f / 20.0f));
    report = g.process(f);
  }
  EXPECT_NEAR(report.gain_db, 12.0f, 0.2f);

  // -10 dBFS at 0 dB gain: the -15 dBFS clamp drops the gain to -5 dB at once.
  auto loud = make(20.0f, false);
  auto lf = tone(std::pow(10.0f, -10.0f / 20.0f));
  // The drop comes within one 10 ms frame, where the 6 dB/s slew would allow only 0.06 dB.
  EXPECT_NEAR(loud.process(lf).gain_db, -5.0f, 0.05f);

  // Gated with no voice: no estimate; silence keeps the gain at 0; max gain -18 pins it.
  auto gated = make(20.0f, true);
  auto gf = tone(0.01f);
  gated.process(gf);
  EXPECT_FALSE(gated.estimate_db());
  // The input is near -46 dBFS and would call for a boost, yet the limit holds the gain at -18 dB.
  // A 6 dB/s slew would cover only 12 dB in these 200 frames.
  auto pinned = make(-18.0f, false);
  for (int i = 0; i < 200; ++i) {
    auto f = tone(0.001f * 5);
    report = pinned.process(f);
  }
  EXPECT_NEAR(report.gain_db, -18.0f, 1e-3f);

  auto silent = make(20.0f, false);
  std::vector<float> zeros(480, 0.0f);
  report = silent.process(zeros);
  // Silence must not read as a very quiet signal to be boosted, hence the exact zero. An empty
  // frame leaves the gain alone too.
  EXPECT_EQ(report.gain_db, 0.0f);
  EXPECT_TRUE(std::isinf(report.momentary_lufs) || report.momentary_lufs <= -70.0f);
  EXPECT_TRUE(std::isinf(report.true_peak_dbtp));
  std::vector<float> empty;
  EXPECT_EQ(silent.process(empty).gain_db, 0.0f);
}

TEST(AutoGainStage, OnlyMonoFloatFramesWhenEnabled) {
  agc::AutoGainStage stage;
  vorla_framework::media::processing::LiveAudioEffects fx;
  fx.auto_gain = 1;
  fx.auto_gain_value = 10.0f;
  // 960 interleaved samples are 480 per channel.
  rt::input::AudioFrame stereo{std::nullopt, rt::input::SampleBuffer::f32(std::vector<float>(960, 0.5f)), 480, 0,
                               48000, rt::input::ChannelLayout::Stereo};
  stage.process(stereo, fx);
  EXPECT_EQ(stereo.samples.as_f32()->at(0), 0.5f);
  EXPECT_EQ(stage.agc(), nullptr);
  rt::input::AudioFrame pcm{std::nullopt, rt::input::SampleBuffer::i16(std::vector<std::int16_t>(480, 100)), 480, 0,
                            48000, rt::input::ChannelLayout::Mono};
  stage.process(pcm, fx);
  EXPECT_EQ(stage.agc(), nullptr);
  rt::input::AudioFrame mono{std::nullopt, rt::input::SampleBuffer::f32(std::vector<float>(480, 0.01f)), 480, 0,
                             48000, rt::input::ChannelLayout::Mono};
  stage.process(mono, fx);
  // A fatal assertion, since the next line dereferences the pointer.
  ASSERT_NE(stage.agc(), nullptr);
  EXPECT_EQ(stage.agc()->sample_rate(), 48000u);
  // 5 ms are 240 samples at 48 kHz, so the frame starts with the delay line's zeros.
  EXPECT_EQ(mono.samples.as_f32()->at(0), 0.0f);  // the limiter's 5 ms look-ahead
  test_support::LogCapture logs;
  rt::input::AudioFrame slow{std::nullopt, rt::input::SampleBuffer::f32(std::vector<float>(1, 0.01f)), 1, 0, 100,
                             rt::input::ChannelLayout::Mono};
  stage.process(slow, fx);
  EXPECT_EQ(logs.count("auto-gain unavailable for 100Hz input: "), 1u);
  // The 48 kHz processor made earlier must not survive a frame whose rate is refused.
  EXPECT_EQ(stage.agc(), nullptr);
  // Quiet speech: the gain rises only while the stage is told there is speech.
  agc::AutoGainStage gated;
  auto quiet = [] {
    return rt::input::AudioFrame{std::nullopt, rt::input::SampleBuffer::f32(std::vector<float>(480, 0.0f)), 480, 0,
                                 48000, rt::input::ChannelLayout::Mono};
  };
  auto fill = [](rt::input::AudioFrame& f) {
    auto& s = *f.samples.as_f32();
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.02f * std::sin(0.1f * static_cast<float>(i));
  };
  // Half a second of the same signal as in the second loop, so the speech flag is the only
  // difference between them.
  for (int i = 0; i < 50; ++i) {
    auto f = quiet();
    fill(f);
    gated.process(f, fx);
  }
  EXPECT_EQ(gated.agc()->gain_db(), 0.0f);
  // Set once, the flag holds for the frames that follow.
  gated.set_speech(true);
  for (int i = 0; i < 50; ++i) {
    auto f = quiet();
    fill(f);
    gated.process(f, fx);
  }
  EXPECT_GT(gated.agc()->gain_db(), 0.0f);
}

}  // namespace
