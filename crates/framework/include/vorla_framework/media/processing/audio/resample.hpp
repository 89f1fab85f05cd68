#pragma once
// `LinearResampler`: streaming linear interpolation for one channel, with no
// latency of its own beyond one input sample (output sample l lies at input
// position l * input_rate / output_rate; the previous call's last sample
// stands in before the block's first). Integer position arithmetic, so long
// streams do not drift. Either rate 0 or equal rates copy the block.
// Cannot fail; non-finite values pass through the arithmetic.
// Thread: one per channel, owned by the capture frame assembler's thread.

#include <cstdint>
#include <span>
#include <vector>

namespace vorla_framework::media::processing::audio::resample {

class LinearResampler {
 public:
  LinearResampler(std::uint32_t input_rate, std::uint32_t output_rate)
      : input_rate_(input_rate), output_rate_(output_rate) {}

  std::vector<float> process(std::span<const float> samples);

  std::uint64_t consumed() const { return consumed_; }
  std::uint64_t produced() const { return produced_; }

 private:
  std::uint32_t has_last_ = 0;
  float last_ = 0.0f;
  std::uint64_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t input_rate_, output_rate_;
};

}  // namespace vorla_framework::media::processing::audio::resample
