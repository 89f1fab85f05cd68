/*
 * Converts a sample stream between rates by linear interpolation, carrying the position and the
 * last sample across calls so that block borders leave no gap.
 */
#include "vorla_framework/media/processing/audio/resample.hpp"

namespace vorla_framework::media::processing::audio::resample {
namespace {
__extension__ typedef unsigned __int128 U128;
}  // namespace

std::vector<float> LinearResampler::process(std::span<const float> samples) {
  const std::uint64_t n = samples.size();
  if (n == 0) return {};
  if (input_rate_ == 0 || output_rate_ == 0 || input_rate_ == output_rate_) {
    consumed_ += n;
    last_ = samples.back();
    has_last_ = 1;
    return {samples.begin(), samples.end()};
  }
  auto v = [&](std::uint64_t i) -> float {
    // Index 0 is the previous block's last sample, which lets interpolation span the border.
    if (has_last_) return i == 0 ? last_ : samples[i - 1];
    return samples[i];
  };
  std::vector<float> out;
  out.reserve(n * output_rate_ / input_rate_ + 2);
  const std::uint64_t available = n + has_last_;
  while (true) {
    // 128-bit product: produced * input_rate can exceed 64 bits on very long streams.
    const U128 position = static_cast<U128>(produced_) * input_rate_;
    const auto q = static_cast<std::uint64_t>(position / output_rate_);
    const auto r = static_cast<std::uint64_t>(position % output_rate_);
    // Going from 48000 to 16000 in blocks of 5, the first call emits stream samples 0 and 3. The
    // next wants sample 6, so i = 6 + 1 - 5 = 2, which v maps to samples[1].
    const std::uint64_t i = q + has_last_ - consumed_;
    // The right neighbour hasn't arrived yet, so this output waits for the next call.
    if (i + 1 >= available) break;
    const float a = v(i), b = v(i + 1);
    out.push_back(a + (b - a) * (static_cast<float>(r) / static_cast<float>(output_rate_)));
    ++produced_;
  }
  consumed_ += n;
  last_ = samples.back();
  has_last_ = 1;
  return out;
}

}  // namespace vorla_framework::media::processing::audio::resample
