#pragma once
// Synchronous FFT resampler for one channel: fixed input chunks, each split
// into sub-chunks of `fft_in` input samples. Every sub-chunk is zero-padded to
// 2*fft_in, transformed, multiplied by the spectrum of a windowed-sinc
// low-pass (fft_in + 1 taps, linear phase), cut or extended to 2*fft_out bins,
// transformed back and overlap-added. fft_in/fft_out equals the rate ratio
// exactly, so the output is synchronous; the delay is fft_out / 2.

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/dsp/fft.hpp"

namespace vorla_framework::media::processing::dsp::resampler::detail {

class FftResampleEngine {
 public:
  static base::Result<std::unique_ptr<FftResampleEngine>, std::string> create(std::uint32_t input_rate,
                                                                              std::uint32_t output_rate,
                                                                              std::size_t chunk,
                                                                              std::size_t sub_chunks);
  // Converts exactly one chunk; appends the output to `out`.
  base::Result<void, std::string> process(std::span<const float> chunk, std::vector<float>& out);
  std::uint64_t delay() const { return fft_out_ / 2; }

 private:
  FftResampleEngine() = default;
  std::size_t chunk_ = 0, fft_in_ = 0, fft_out_ = 0;
  std::unique_ptr<RealFft> forward_, inverse_;
  std::vector<std::complex<float>> filter_;  // 2*fft_in spectrum bins used, scaled
  std::vector<float> in_buf_, time_in_, time_out_, overlap_;
  std::vector<std::complex<float>> bins_in_, bins_out_;
  std::size_t in_fill_ = 0;
};

}  // namespace vorla_framework::media::processing::dsp::resampler::detail
