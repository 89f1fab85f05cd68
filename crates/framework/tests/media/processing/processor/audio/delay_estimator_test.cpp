#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "vorla_framework/media/processing/processor/audio/echo/cancellation/delay_estimator.hpp"

namespace {

using vorla_framework::media::processing::processor::audio::echo::cancellation::EchoDelayEstimator;

// Coloured noise under a syllable-rate envelope with pauses.
std::vector<float> talk(std::size_t n, std::uint32_t rate, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> out(n);
  float lp = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(rate);
    const float env = std::max(0.0f, std::sin(2.0f * std::numbers::pi_v<float> * 3.1f * t));
    lp += 0.3f * (noise(rng) - lp);
    out[i] = 0.3f * env * lp;
  }
  return out;
}

struct Call {
  std::uint32_t render_rate, capture_rate;
  float delay_ms;
  float coupling = 0.5f;     // echo level in the microphone
  float near_level = 0.0f;   // an independent near-end talker throughout
  bool far_silent = false;
  std::size_t seconds = 3;
};

// Feeds 10 ms frames, far end first; returns the estimate at the end.
std::optional<std::uint32_t> run(const Call& c) {
  const std::size_t frames = c.seconds * 100, rf = c.render_rate / 100, cf = c.capture_rate / 100;
  auto far = talk(frames * rf, c.render_rate, 3);
  if (c.far_silent) std::fill(far.begin(), far.end(), 0.0f);
  // The microphone at its own rate: the far end `delay_ms` late, with a
  // short reflection, plus the near end.
  const auto near = talk(frames * cf, c.capture_rate, 77);
  std::vector<float> mic(frames * cf, 0.0f);
  const auto far_at = [&](double t) {
    const double pos = t * c.render_rate;
    if (pos < 0) return 0.0f;
    const auto i = static_cast<std::size_t>(pos);
    return i < far.size() ? far[i] : 0.0f;
  };
  for (std::size_t i = 0; i < mic.size(); ++i) {
    const double t = static_cast<double>(i) / c.capture_rate - c.delay_ms / 1000.0;
    mic[i] = c.coupling * (far_at(t) + 0.4f * far_at(t - 0.007)) + c.near_level * near[i];
  }
  EchoDelayEstimator est;
  for (std::size_t f = 0; f < frames; ++f) {
    est.render(std::span<const float>(far).subspan(f * rf, rf));
    est.capture(std::span<const float>(mic).subspan(f * cf, cf));
  }
  return est.delay_ms();
}

TEST(EchoDelayEstimator, FindsTheEchoDelayAcrossItsRange) {
  const Call calls[] = {
      {48000, 48000, 10.0f}, {48000, 48000, 40.0f},  {48000, 48000, 163.0f}, {48000, 48000, 250.0f},
      {48000, 48000, 480.0f}, {48000, 44100, 120.0f}, {16000, 48000, 200.0f},
      // Quiet echo, and a near end talking over it all the time.
      {48000, 48000, 90.0f, 0.05f}, {48000, 48000, 210.0f, 0.5f, 0.5f},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms, " << c.render_rate << " -> " << c.capture_rate);
    const auto found = run(c);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(static_cast<double>(*found), c.delay_ms, 1.0);
  }
}

TEST(EchoDelayEstimator, ClaimsNothingWithoutAnEcho) {
  // Far end silent (near end only), no echo at all, and an echo beyond the
  // search range: no delay is made up.
  const Call calls[] = {
      {48000, 48000, 100.0f, 0.5f, 0.5f, true},
      {48000, 48000, 100.0f, 0.0f, 0.5f},
      {48000, 48000, 900.0f},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.delay_ms);
    EXPECT_FALSE(run(c).has_value());
  }
}

}  // namespace
