#pragma once
// TEN-style voice-activity model: 16 kHz mono in frames of 256 samples. Per
// frame: 40 log-mel energies and a pitch estimate over a 768-sample window,
// normalised, the last three feature frames stacked, separable convolutions,
// two LSTMs (64) and two dense layers to one probability. The first
// probability comes with the fifth frame (80 ms).
// Thread: built on the detector's builder thread, then used by one pipeline thread.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <complex>

#include "base/result.hpp"
#include "vorla_framework/media/processing/model_error.hpp"
#include "vorla_framework/media/processing/dsp/fft.hpp"
#include "vorla_framework/media/processing/nn/layers.hpp"
#include "vorla_framework/media/processing/audio/vad/detector_types.hpp"

namespace vorla_framework::media::processing::audio::vad::ten {

struct TenWeights {
  // Rows 1 to 19 of the weight table, in order.
  std::array<std::vector<float>, 19> arrays;
  // Every error reads "ten weights: {}" with the archive reader's text and
  // carries its kind.
  static base::Result<TenWeights, ModelError> from_npz(std::span<const std::uint8_t> bytes);
};

// The kernel's LSTM from ONNX-layout W [1,4H,I], R [1,4H,H], B [1,8H] (gate
// order i, o, f, c) with H = 64, reordered to input-major i, f, g, o with the
// two biases summed.
nn::Lstm load_onnx_lstm(std::span<const float> w, std::span<const float> r, std::span<const float> b,
                        std::size_t input_size);

namespace processor {

class TenNet {
 public:
  explicit TenNet(TenWeights weights);
  // The context: 3 frames (oldest first) of 41 features.
  float run(std::span<const float> context);
  void reset();

 private:
  std::array<std::vector<float>, 9> conv_;
  nn::Lstm lstm1_, lstm2_;
  nn::Dense dense1_, dense2_;
  std::vector<float> h1_, h2_, cat_, d1_, dw_, pw1_, pool1_, dw2_, pw2_, dw3_, pw3_, pool2_;
  std::array<float, 1> out_{};
};

class TenVad final : public detector::VadModel {
 public:
  static constexpr std::size_t HOP = 256;
  static constexpr std::size_t WINDOW = 768;
  static constexpr std::size_t FFT = 1024;
  static constexpr std::size_t BINS = 513;
  static constexpr std::size_t BANDS = 40;
  static constexpr std::size_t FEATURES = 41;

  // Errors: those of `TenWeights::from_npz`.
  static base::Result<std::unique_ptr<TenVad>, ModelError> create(std::span<const std::uint8_t> bytes);

  detector::ModelOutput process(std::span<const float> frame) override;
  void reset() override;
  std::uint32_t sample_rate() const override { return 16000; }
  std::size_t frame_len() const override { return HOP; }
  bool takes_raw_level() const override { return false; }

  std::span<const std::uint32_t> mel_bins() const { return mel_bins_; }
  std::span<const float> features() const { return context_; }  // 123 values, oldest frame first
  float filterbank(std::size_t band, std::size_t bin) const { return filterbank_[band * BINS + bin]; }

  // Mel points for m = 0..41 (single precision): the fixed construction rule.
  static std::array<std::uint32_t, 42> mel_bin_points();

 private:
  explicit TenVad(TenWeights weights);
  std::vector<std::complex<float>> fft_in_, fft_out_;
  std::vector<float> window_;
  std::vector<float> filterbank_;
  std::array<std::uint32_t, 42> mel_bins_{};
  std::vector<float> history_;
  std::vector<float> context_;
  processor::TenNet net_;
  std::shared_ptr<const dsp::ComplexFft> fft_;
  std::uint64_t frames_ = 0;
};

}  // namespace processor

using processor::TenNet;
using processor::TenVad;

}  // namespace vorla_framework::media::processing::audio::vad::ten
