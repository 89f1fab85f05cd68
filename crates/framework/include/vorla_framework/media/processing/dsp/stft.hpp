#pragma once
// Short-time Fourier transform of one frame (no analysis window): magnitude
// and phase per bin, and the inverse of a masked copy of that spectrum.
//
// Contract: plans and buffers are made once in the constructor; `analyze`
// and `synthesize` allocate nothing. `synthesize` rebuilds every bin from its
// magnitude times the mask with the analysed phase, including DC and
// Nyquist: those two bins are real, so their sign (phase 0 or pi) is kept.
// The output is n times the true inverse (the caller divides by n).
// A frame or mask of the wrong length is a programming error.
// Thread: one thread uses an `Stft`.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "vorla_framework/media/processing/dsp/fft.hpp"

namespace vorla_framework::media::processing::dsp::stft {

class Stft {
 public:
  explicit Stft(std::size_t n);

  // Stops with "STFT input must be {} samples, got {}".
  void analyze(std::span<const float> frame);
  void synthesize(std::span<const float> mask);

  std::size_t size() const { return n_; }
  std::size_t bins() const { return b_; }
  std::span<const float> magnitude() const { return magnitude_; }
  std::span<const float> phase() const { return phase_; }
  std::span<const float> output() const { return output_; }

 private:
  std::size_t n_, b_;
  std::shared_ptr<const RealFft> plan_;
  std::vector<float> time_;
  std::vector<std::complex<float>> spectrum_;
  std::vector<float> magnitude_, phase_, output_;
};

}  // namespace vorla_framework::media::processing::dsp::stft
