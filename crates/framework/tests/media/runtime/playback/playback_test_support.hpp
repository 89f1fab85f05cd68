#pragma once
// Shared helpers of the playback tests: test tones and a single-frequency
// power measure.

#include <algorithm>
#include <cmath>
#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace playback_test {

namespace in = vorla_framework::media::runtime::input;

// `frames` stereo frames of a 0.25 sine at `freq`, starting at sample `offset`.
inline in::AudioFrame stereo_tone(double freq, std::uint32_t rate, std::size_t frames, std::size_t offset) {
  in::AudioFrame f;
  std::vector<float> s;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(0.25 * std::sin(2 * M_PI * freq * static_cast<double>(offset + i) / rate));
    s.push_back(v);
    s.push_back(v);
  }
  f.samples = in::SampleBuffer::f32(std::move(s));
  f.frames = frames;
  f.sample_rate = rate;
  f.layout = in::ChannelLayout::Stereo;
  return f;
}

// Power of `freq` in samples [from, to) of a 48 kHz signal (Goertzel).
inline double tone_power(const std::vector<float>& s, double freq, std::size_t from, std::size_t to) {
  const double w = 2 * M_PI * freq / 48000.0;
  double s1 = 0, s2 = 0;
  to = std::min(to, s.size());
  for (std::size_t i = from; i < to; ++i) {
    const double s0 = s[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(to - from);
  return (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (n * n);
}

}  // namespace playback_test
