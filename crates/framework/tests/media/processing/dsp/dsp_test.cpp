/*
 * Checks the signal blocks under the audio processing with inputs whose results can be worked out
 * by hand: sample conversion, the STFT, the chunked and the linear resampler, and the look-ahead
 * limiter. The stateful ones are fed in several calls, because leftover samples, filter delay and
 * gain carry from call to call. Exact equality is used where a stage must pass data unchanged, and
 * tolerances or a signal-to-noise limit where filtering or rounding comes in.
 */
#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

#include <cmath>
#include <numbers>

#include "test_support.hpp"
#include "vorla_framework/media/processing/audio/resample.hpp"
#include "vorla_framework/media/processing/audio/samples.hpp"
#include "vorla_framework/media/processing/dsp/limiter.hpp"
#include "vorla_framework/media/processing/dsp/resampler.hpp"
#include "vorla_framework/media/processing/dsp/stft.hpp"

namespace {

using vorla_framework::media::processing::audio::resample::LinearResampler;
using vorla_framework::media::processing::dsp::limiter::LookAheadLimiter;
using vorla_framework::media::processing::dsp::resampler::Resampler;
using vorla_framework::media::processing::dsp::stft::Stft;
namespace rt = vorla_framework::media::runtime;

TEST(SampleConversion, IntegerScales) {
  using rt::input::SampleBuffer;
  // The divisor is 32768, so only the negative end reaches full scale: 32767 / 32768 =
  // 0.999969482421875.
  EXPECT_EQ(vorla_framework::media::processing::audio::samples_to_f32(SampleBuffer::i16({-32768, 32767, 0})),
            (std::vector<float>{-1.0f, 0.999969482421875f, 0.0f}));
  // 2147483647 / 2147483648 has no float of its own and rounds to 1. The minimum is written as a
  // subtraction because its positive literal does not fit an int.
  EXPECT_EQ(vorla_framework::media::processing::audio::samples_to_f32(SampleBuffer::i32({-2147483647 - 1, 2147483647})), (std::vector<float>{-1.0f, 1.0f}));
  // Raw bytes have no known sample format, so the result is empty.
  EXPECT_TRUE(vorla_framework::media::processing::audio::samples_to_f32(SampleBuffer::bytes({1, 2, 3})).empty());
  EXPECT_EQ(vorla_framework::media::processing::audio::samples_to_f32(SampleBuffer::f32({0.25f})), std::vector<float>{0.25f});
}

TEST(Stft, AnalysisAndSynthesisKeepSigns) {
  Stft stft(512);
  std::vector<float> impulse(512, 0.0f);
  impulse[0] = 1.0f;
  stft.analyze(impulse);
  // A real 512-sample frame has 512 / 2 + 1 = 257 bins. An impulse at sample 0 has magnitude 1 and
  // phase 0 in all of them, which would fail if analyze tapered the frame's start.
  for (std::size_t k = 0; k < 257; ++k) {
    EXPECT_NEAR(stft.magnitude()[k], 1.0f, 1e-6f);
    EXPECT_NEAR(stft.phase()[k], 0.0f, 1e-6f);
  }
  // Gains of 1 leave each bin's magnitude as analysed.
  std::vector<float> ones(257, 1.0f);
  // A frame with negative DC and Nyquist content comes back as it went in
  // (times 512), signs included.
  std::vector<float> frame(512);
  for (std::size_t t = 0; t < 512; ++t) {
    // The last term flips sign on every sample, which is the Nyquist frequency. The DC and Nyquist
    // bins are real, so their sign survives only as a phase of 0 or pi.
    frame[t] = -0.25f + 0.1f * std::sin(0.05f * static_cast<float>(t)) - 0.2f * ((t % 2) ? -1.0f : 1.0f);
  }
  stft.analyze(frame);
  stft.synthesize(ones);
  for (std::size_t t = 0; t < 512; ++t) EXPECT_NEAR(stft.output()[t] / 512.0f, frame[t], 1e-4f) << t;
  std::vector<float> minus(512, -1.0f);
  stft.analyze(minus);
  // 512 samples of -1 sum to -512. The magnitude holds 512, and the minus sign has to come back
  // from the phase.
  EXPECT_NEAR(stft.magnitude()[0], 512.0f, 1e-3f);
  stft.synthesize(ones);
  EXPECT_NEAR(stft.output()[7], -512.0f, 1e-2f);
}

TEST(Stft, WrongFrameLengthPanics) {
  Stft stft(512);
  QUON_EXPECT_PANIC(stft.analyze(std::vector<float>(511)), "STFT input must be 512 samples, got 511");
}

TEST(Resampler, ChunkingPassThroughAndErrors) {
  auto up = Resampler::upsampler(48000, 48000);
  ASSERT_TRUE(up);
  // With equal rates nothing is filtered, but upsample still turns non-finite samples into 0,
  // while downsample hands them through.
  auto out = up->upsample(std::vector<float>{1.0f, NAN, INFINITY});
  EXPECT_EQ(out, (std::vector<float>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(up->delay(), 0u);
  auto down_pass = Resampler::downsampler(16000, 16000);
  EXPECT_TRUE(std::isnan(down_pass->downsample(std::vector<float>{NAN})[0]));

  auto low = Resampler::downsampler(50, 16000);
  ASSERT_FALSE(low);
  EXPECT_EQ(to_string(low.error()),
            "Processing error: sample rate 50 Hz is too low to resample (10 ms is under one sample)");
  // At 99 Hz, 10 ms is 0.99 of a sample, still under one.
  auto low99 = Resampler::upsampler(99, 16000);
  ASSERT_FALSE(low99);

  auto down = Resampler::downsampler(48000, 16000);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->chunk(), 480u);
  EXPECT_TRUE(down->downsample(std::vector<float>(400, 0.1f)).empty());
  // 400 + 100 makes 500: one 480-sample chunk gives 160 samples out, and 20 wait for the next
  // call.
  EXPECT_EQ(down->downsample(std::vector<float>(100, 0.1f)).size(), 160u);
  EXPECT_EQ(down->downsample(std::vector<float>(1000, 0.1f)).size(), 320u);  // two chunks; 40 + 20 wait
  EXPECT_GT(down->delay(), 0u);
}

// A tone through down- then up-sampling keeps its level and frequency and
// comes out delayed by the two reported delays.
TEST(Resampler, ToneRoundTripQuality) {
  // 44100 has no whole-number ratio to 16000, unlike 48000, so it tests the fractional case.
  for (std::uint32_t rate : {48000u, 44100u, 32000u}) {
    auto down = Resampler::downsampler(rate, 16000);
    auto up = Resampler::upsampler(16000, rate);
    ASSERT_TRUE(down && up);
    const float f = 1000.0f;
    std::vector<float> in(rate);  // 1 s
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * f * static_cast<float>(i) / static_cast<float>(rate));
    std::vector<float> mid, out;
    for (std::size_t i = 0; i < in.size(); i += rate / 100) {
      auto d = down->downsample(std::span<const float>(in).subspan(i, rate / 100));
      auto u = up->upsample(d);
      out.insert(out.end(), u.begin(), u.end());
    }
    // The reported delays are whole samples; the true sum may sit half a
    // sample away, so the best of the neighbouring alignments is taken.
    const std::size_t reported = up->delay() + static_cast<std::size_t>(down->delay() * rate / 16000);
    double best = 1e9;
    for (std::size_t delay = reported - 1; delay <= reported + 1; ++delay) {
      double err = 0, ref = 0;
      // A quarter second is left out at both ends, where the filters are still filling or the
      // delayed output runs out.
      for (std::size_t i = rate / 4; i + delay < out.size() && i < in.size() - rate / 4; ++i) {
        const double e = out[i + delay] - in[i];
        err += e * e;
        ref += static_cast<double>(in[i]) * in[i];
      }
      ASSERT_GT(ref, 0.0);
      best = std::min(best, 10 * std::log10(err / ref));
    }
    EXPECT_LT(best, -30.0) << rate;  // better than 30 dB SNR through both  // better than 30 dB SNR through both
  }
}

TEST(LinearResampler, InterpolatesAcrossCalls) {
  LinearResampler up(16000, 48000);
  // Output steps are a third of an input sample. The 3 is held back as the left end of the next
  // interval, so the second call starts with it and interpolates towards 6.
  EXPECT_EQ(up.process(std::vector<float>{0, 3}), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(up.process(std::vector<float>{6}), (std::vector<float>{3, 4, 5}));
  EXPECT_TRUE(up.process({}).empty());
  EXPECT_EQ(up.consumed(), 3u);
  LinearResampler down(48000, 16000);
  std::vector<float> in(30);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  auto out = down.process(in);
  ASSERT_EQ(out.size(), 10u);
  // Each output falls exactly on every third input, so no interpolation shows.
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(3 * i));
  // A rate of 0 gives no usable ratio, so samples pass unchanged.
  LinearResampler same(0, 48000);
  EXPECT_EQ(same.process(std::vector<float>{1, 2}), (std::vector<float>{1, 2}));
}

TEST(LookAheadLimiter, DelaysQuietSignalAndCatchesPeaks) {
  LookAheadLimiter lim(48000);
  // 240 samples are 5 ms at 48 kHz, and the signal comes out that much later.
  EXPECT_EQ(lim.look_ahead(), 240u);
  std::vector<float> x(2000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
  auto y = x;
  lim.process(y);
  for (std::size_t i = 0; i < 240; ++i) EXPECT_EQ(y[i], 0.0f);
  // The peak of 0.8 stays under the limit, so the gain is exactly 1 and the samples match bit for
  // bit.
  for (std::size_t i = 240; i < y.size(); ++i) EXPECT_EQ(y[i], x[i - 240]);
  EXPECT_EQ(lim.gain(), 1.0f);

  // One full-scale sample among silence: the gain falls as soon as it enters
  // the window (before it leaves the delay line) and recovers after it left.
  LookAheadLimiter peak(48000);
  std::vector<float> s(48000, 0.0f);
  s[1000] = 1.0f;
  std::vector<float> gains;
  // One sample per call, so that the gain can be read after each.
  for (std::size_t i = 0; i < s.size(); ++i) {
    float v = s[i];
    peak.process(std::span<float>(&v, 1));
    gains.push_back(peak.gain());
  }
  EXPECT_EQ(gains[999], 1.0f);
  EXPECT_LT(gains[1000], 1.0f);
  EXPECT_LT(gains[1239], 0.9f);  // still held while the peak is in the window
  // The gain may come close to the level that brings a peak of 1.0 to the limit, but must not fall
  // clearly below it.
  EXPECT_GT(gains[1239] * 1.0f, 0.8912509f - 1e-3f);
  // The peak leaves at output 1240. Four time constants later, about 2 % of the reduction is left:
  // 0.11 * 0.018 = 0.002, so the gain is near 0.998.
  EXPECT_GT(gains[1240 + 48000 / 5], 0.99f);  // recovered after ~200 ms (50 ms constant)
}

}  // namespace
