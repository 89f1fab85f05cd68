#include "vorla_framework/media/processing/dsp/stft.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::media::processing::dsp::stft {

Stft::Stft(std::size_t n)
    : n_(n),
      b_(n / 2 + 1),
      plan_(std::make_shared<const RealFft>(n)),
      time_(n, 0.0f),
      spectrum_(n / 2 + 1),
      magnitude_(n / 2 + 1, 0.0f),
      phase_(n / 2 + 1, 0.0f),
      output_(n, 0.0f) {}

void Stft::analyze(std::span<const float> frame) {
  QUON_CHECK(frame.size() == n_, "STFT input must be {} samples, got {}", n_, frame.size());
  std::copy(frame.begin(), frame.end(), time_.begin());
  plan_->forward(time_, spectrum_);
  for (std::size_t k = 0; k < b_; ++k) {
    const float re = spectrum_[k].real(), im = spectrum_[k].imag();
    magnitude_[k] = std::hypot(re, im);
    phase_[k] = std::atan2(im, re);
  }
}

void Stft::synthesize(std::span<const float> mask) {
  QUON_CHECK(mask.size() == b_, "STFT mask must be {} values, got {}", b_, mask.size());
  for (std::size_t k = 0; k < b_; ++k) {
    const float g = magnitude_[k] * mask[k];
    spectrum_[k] = {g * std::cos(phase_[k]), g * std::sin(phase_[k])};
  }
  // DC and Nyquist must be real for the inverse real transform. Their phase
  // is 0 or pi, so the real value keeps the analysed sign; dropping it would
  // flip a negative DC or Nyquist component.
  for (std::size_t k : {std::size_t{0}, b_ - 1}) {
    const float g = magnitude_[k] * mask[k];
    spectrum_[k] = {std::cos(phase_[k]) < 0.0f ? -g : g, 0.0f};
  }
  plan_->inverse(spectrum_, output_);
}

}  // namespace vorla_framework::media::processing::dsp::stft
