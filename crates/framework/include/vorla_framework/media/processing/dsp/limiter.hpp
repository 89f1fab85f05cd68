#pragma once
// `LookAheadLimiter`: pulls peaks down towards -1 dBFS (0.8912509) with 5 ms
// of look-ahead. The output is the input delayed by L = floor(0.005 * rate)
// samples times a gain that moves toward threshold / peak (peak = largest
// |x| over the last L inputs) with a 1 ms attack and 50 ms release.
// Constant work per sample on average (monotonic window); the delay line is
// allocated once. Thread: owned by one processing thread.

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace vorla_framework::media::processing::dsp::limiter {

class LookAheadLimiter {
 public:
  static constexpr float THRESHOLD = 0.8912509f;

  explicit LookAheadLimiter(std::uint32_t rate);

  void process(std::span<float> samples);

  std::uint64_t look_ahead() const { return window_len_; }
  float gain() const { return gain_; }

 private:
  std::vector<float> delay_;
  std::uint64_t write_index_ = 0;
  std::deque<std::pair<std::uint64_t, float>> window_;
  std::uint64_t window_len_;
  std::uint64_t sample_number_ = 0;
  float gain_ = 1.0f;
  float attack_, release_;
  float threshold_ = THRESHOLD;
};

}  // namespace vorla_framework::media::processing::dsp::limiter
