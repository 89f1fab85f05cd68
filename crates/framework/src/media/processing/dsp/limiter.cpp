/*
 * Limits peaks by delaying the signal 5 ms while the gain already reacts to the undelayed input.
 * Delay line, peak window and gain persist across process calls, so a stream can arrive in blocks
 * of any size.
 */
#include "vorla_framework/media/processing/dsp/limiter.hpp"

#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::media::processing::dsp::limiter {

LookAheadLimiter::LookAheadLimiter(std::uint32_t rate)
    : window_len_(static_cast<std::uint64_t>(0.005 * static_cast<double>(rate))),
      attack_(std::exp(-1.0f / (0.001f * static_cast<float>(rate)))),
      release_(std::exp(-1.0f / (0.05f * static_cast<float>(rate)))) {
  // Rates of 200 Hz and above give at least one look-ahead sample.
  QUON_CHECK(window_len_ >= 1, "look-ahead limiter needs a rate of at least 200 Hz, got {}", rate);
  delay_.assign(window_len_, 0.0f);
}

void LookAheadLimiter::process(std::span<float> samples) {
  const std::uint64_t L = window_len_;
  for (float& s : samples) {
    const float x = s;
    const float delayed = delay_[write_index_];
    delay_[write_index_] = x;
    write_index_ = (write_index_ + 1) % L;

    // window_ keeps magnitudes in falling order, so its front is the peak of the last L samples.
    // Smaller older entries can never become the peak again and are dropped.
    const float mag = std::fabs(x);
    while (!window_.empty() && mag >= window_.back().second) window_.pop_back();
    window_.emplace_back(sample_number_, mag);
    while (sample_number_ >= L - 1 && window_.front().first < sample_number_ - (L - 1)) window_.pop_front();
    const float peak = window_.front().second;
    ++sample_number_;

    const float target = peak > threshold_ ? threshold_ / peak : 1.0f;
    // Attack takes 1 ms and release 50 ms; the 5 ms lead gives a falling gain five time constants,
    // about 99% of its way.
    const float coef = target < gain_ ? attack_ : release_;
    gain_ = (1.0f - coef) * target + coef * gain_;
    s = delayed * gain_;
  }
}

}  // namespace vorla_framework::media::processing::dsp::limiter
