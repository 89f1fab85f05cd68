#include "vorla_framework/media/runtime/input/audio/rate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vorla_framework::media::runtime::input::audio::rate {
namespace {

AudioFrame frame(std::vector<float> samples, std::uint32_t rate, ChannelLayout layout) {
  AudioFrame f;
  f.frames = samples.size() / channel_count(layout);
  f.samples = SampleBuffer::f32(std::move(samples));
  f.sample_rate = rate;
  f.layout = layout;
  f.timestamp = 999;  // replaced by the converter's position
  return f;
}

TEST(NormalizeRate, MatchingRatePassesThroughWithCountedTimestamps) {
  std::optional<RateConverter> c;
  for (std::uint64_t k = 0; k < 3; ++k) {
    auto out = normalize_rate(c, frame(std::vector<float>(480, 0.25f), 48000, ChannelLayout::Mono), 48000);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->timestamp, k * 480);
    EXPECT_EQ(out->frames, 480u);
    EXPECT_EQ(out->samples.as_f32()->front(), 0.25f);
  }
  EXPECT_FALSE(normalize_rate(c, frame({}, 48000, ChannelLayout::Mono), 48000));
}

TEST(NormalizeRate, UpsamplingIsPhaseContinuousAcrossBlocks) {
  // A 1 kHz sine at 16 kHz in 160-sample blocks becomes a 48 kHz stream of
  // about three times the samples that matches the sine everywhere, block
  // seams included.
  std::optional<RateConverter> c;
  std::vector<float> out;
  std::uint64_t expected_ts = 0;
  for (int k = 0; k < 20; ++k) {
    std::vector<float> in(160);
    for (int i = 0; i < 160; ++i) in[i] = float(std::sin(2 * std::numbers::pi * 1000.0 * (k * 160 + i) / 16000.0));
    auto f = normalize_rate(c, frame(in, 16000, ChannelLayout::Mono), 48000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sample_rate, 48000u);
    EXPECT_EQ(f->timestamp, expected_ts);
    expected_ts += f->frames;
    out.insert(out.end(), f->samples.as_f32()->begin(), f->samples.as_f32()->end());
  }
  EXPECT_NEAR(double(out.size()), 3.0 * 3200, 3.0);
  // Linear interpolation of a 1 kHz sine at 16 kHz is within 0.02 of it.
  for (std::size_t l = 3; l < out.size(); ++l) {
    const double t = double(l) / 48000.0;
    ASSERT_NEAR(out[l], std::sin(2 * std::numbers::pi * 1000.0 * t), 0.03) << "sample " << l;
  }
}

TEST(ResampleBlock, StereoCarriesAnIncompleteGroupToTheNextBlock) {
  auto c = new_rate_converter(16000, 48000, ChannelLayout::Stereo);
  auto first = resample_block(c, std::vector<float>{1, 2, 3, 4, 5});
  EXPECT_EQ(c.pending, (std::vector<float>{5}));
  ASSERT_TRUE(first);
  auto second = resample_block(c, std::vector<float>{6, 7, 8, 9, 10});
  EXPECT_TRUE(c.pending.empty());
  ASSERT_TRUE(second);
  EXPECT_EQ(c.resamplers[0].consumed(), 5u);  // 2 + 3 samples per channel
  EXPECT_EQ(second->timestamp, first->frames);
}

TEST(NormalizeRate, ReopenedDeviceContinuesTheTimestamps) {
  std::optional<RateConverter> c;
  auto a = normalize_rate(c, frame(std::vector<float>(480, 0.1f), 48000, ChannelLayout::Mono), 48000);
  auto b = normalize_rate(c, frame(std::vector<float>(320, 0.1f), 16000, ChannelLayout::Stereo), 48000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->timestamp, 480u);
  EXPECT_EQ(b->layout, ChannelLayout::Stereo);
  EXPECT_EQ(c->input_rate, 16000u);
}

TEST(NormalizeRate, IntegerSamplesAreConverted) {
  std::optional<RateConverter> c;
  AudioFrame f;
  f.samples = SampleBuffer::i16({16384, -16384});
  f.frames = 2;
  f.sample_rate = 48000;
  auto out = normalize_rate(c, f, 48000);
  ASSERT_TRUE(out);
  ASSERT_NE(out->samples.as_f32(), nullptr);
  EXPECT_FLOAT_EQ(out->samples.as_f32()->at(0), 0.5f);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::input::audio::rate
