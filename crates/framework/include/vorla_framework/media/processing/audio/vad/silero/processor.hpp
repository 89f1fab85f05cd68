#pragma once
// Silero-style voice-activity network: for each 512-sample window of 16 kHz
// mono audio, a learned 4-frame magnitude spectrum (258 x 256 basis), four
// strided convolutions collapsing 4 steps to one, an LSTM (128), ReLU, a
// 1 x 1 decoder and the clamped sigmoid. Carried state: a 64-sample context
// and the LSTM's h and c. A window allocates nothing.
// Thread: built on the detector's builder thread, then used by one pipeline thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/model_error.hpp"
#include "vorla_framework/media/processing/nn/layers.hpp"
#include "vorla_framework/media/processing/audio/vad/detector_types.hpp"

namespace vorla_framework::media::processing::audio::vad::silero::processor {

struct SileroWeights {
  std::vector<float> stft_basis;  // 258 x 1 x 256
  std::vector<float> enc_conv1_weight, enc_conv1_bias;
  std::vector<float> enc_conv2_weight, enc_conv2_bias;
  std::vector<float> enc_conv3_weight, enc_conv3_bias;
  std::vector<float> enc_conv4_weight, enc_conv4_bias;
  std::vector<float> lstm_weight_ih, lstm_weight_hh;  // "onnx::MatMul_118", "onnx::MatMul_119"
  std::vector<float> lstm_b_ih, lstm_b_hh;
  std::vector<float> decoder_weight, decoder_bias;

  // Every error reads "silero weights: {}" with the archive reader's text
  // and carries its kind.
  static base::Result<SileroWeights, ModelError> from_npz(std::span<const std::uint8_t> bytes);
};

class SileroProcessor final : public detector::VadModel {
 public:
  static constexpr std::size_t WINDOW = 512;
  static constexpr std::size_t CONTEXT = 64;

  explicit SileroProcessor(SileroWeights weights);

  // Exactly 512 samples, else stops with "Expected {} samples, got {}".
  float run_window(std::span<const float> window);

  detector::ModelOutput process(std::span<const float> frame) override;
  void reset() override;
  std::uint32_t sample_rate() const override { return 16000; }
  std::size_t frame_len() const override { return WINDOW; }
  bool takes_raw_level() const override { return true; }

  std::span<const float> context() const { return context_; }

 private:
  std::vector<float> basis_;
  nn::Conv1d enc1_, enc2_, enc3_, enc4_;
  nn::Lstm lstm_;
  nn::Conv1d decoder_;
  std::vector<float> padded_, spectrum_, e1_, e2_, e3_, e4_, lstm_out_, relu_out_, dec_out_;
  std::array<float, CONTEXT> context_{};
};

}  // namespace vorla_framework::media::processing::audio::vad::silero::processor
