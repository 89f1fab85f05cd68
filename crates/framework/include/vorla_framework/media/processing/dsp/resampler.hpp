#pragma once
// `Resampler`: a high-quality mono block resampler that converts fixed 10 ms
// input chunks (input rate / 100 samples) with a synchronous FFT resampler
// (overlap-add filtering in the frequency domain, two sub-chunks per chunk).
// It comes as a downsampler and an upsampler that differ only in pass-through
// (a pass-through downsampler keeps non-finite values, an upsampler zeroes
// them) and in their log texts. `FftResampler` is the same type.
//
// Why our own engine and not soxr or speexdsp: callers rely on its exact
// timing, every chunk yielding exactly chunk x out / in samples at once with a
// fixed whole-sample delay (the noise suppressor aligns dry and wet audio on
// it, the voice detector feeds chunks of 705 to 1536 samples), which the
// library resamplers, buffering internally with fractional delays, do not
// give. The transforms themselves are kissfft's.
//
// Contract:
// - Equal rates pass through with zero delay.
// - An input rate under 100 Hz fails with a ProcessingError "sample rate {} Hz
//   is too low to resample (10 ms is under one sample)".
// - Non-finite input never reaches the engine (replaced by 0).
// - Each call returns the output of every whole chunk it completed (possibly
//   nothing); up to chunk - 1 input samples wait for the next call.
// - `delay()` is the engine's fixed output delay in output samples.
// Thread: owned by one processing thread.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"

namespace vorla_framework::media::processing::dsp::resampler {

namespace detail {
class FftResampleEngine;
}

class Resampler {
 public:
  static base::Result<Resampler, runtime::MediaError> downsampler(std::uint32_t input_rate, std::uint32_t output_rate);
  static base::Result<Resampler, runtime::MediaError> upsampler(std::uint32_t input_rate, std::uint32_t output_rate);

  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  ~Resampler();

  std::vector<float> downsample(std::span<const float> samples);
  std::vector<float> upsample(std::span<const float> samples);

  std::uint64_t delay() const;
  std::uint64_t chunk() const { return chunk_; }
  bool is_passthrough() const { return engine_ == nullptr; }
  std::uint32_t input_rate() const { return input_rate_; }
  std::uint32_t output_rate() const { return output_rate_; }

 private:
  Resampler() = default;
  static base::Result<Resampler, runtime::MediaError> create(std::uint32_t in, std::uint32_t out, bool up);
  std::vector<float> run(std::span<const float> samples, bool up);

  std::unique_ptr<detail::FftResampleEngine> engine_;
  std::vector<float> pending_;
  std::vector<float> output_;
  std::uint64_t chunk_ = 0;
  std::uint32_t input_rate_ = 0;
  std::uint32_t output_rate_ = 0;
};

// The fixed-chunk resampler of the capture side is the same converter.
using FftResampler = Resampler;

}  // namespace vorla_framework::media::processing::dsp::resampler
