/*
 * Computes a speech probability for a window of samples with a small neural network. Weights are
 * read from an npz archive and loaded once; run_window then takes the window through a spectrum,
 * four convolutions, an LSTM and a decoder. The LSTM state and the tail of the last window carry
 * over between calls, so windows must arrive in stream order, with reset before an unrelated
 * stream.
 */
#include "vorla_framework/media/processing/audio/vad/silero/processor.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/media/processing/nn/gemv.hpp"
#include "vorla_framework/media/processing/npz.hpp"

namespace vorla_framework::media::processing::audio::vad::silero::processor {

// Stops at the first tensor that cannot be read with its expected shape. The constructor indexes
// by these same fixed sizes without checking, so change both together. The dst pointers refer to
// the local w and are used up before it is returned.
base::Result<SileroWeights, ModelError> SileroWeights::from_npz(std::span<const std::uint8_t> bytes) {
  auto archive = npz::NpzArchive::parse(bytes);
  if (!archive) return base::Err{ModelError::from_archive("silero weights", archive.error())};
  SileroWeights w;
  struct Item {
    const char* name;
    std::vector<std::uint64_t> shape;
    std::vector<float>* dst;
  };
  const Item items[] = {
      {"stft_basis", {258, 1, 256}, &w.stft_basis},
      {"enc_conv1.weight", {128, 129, 3}, &w.enc_conv1_weight},
      {"enc_conv1.bias", {128}, &w.enc_conv1_bias},
      {"enc_conv2.weight", {64, 128, 3}, &w.enc_conv2_weight},
      {"enc_conv2.bias", {64}, &w.enc_conv2_bias},
      {"enc_conv3.weight", {64, 64, 3}, &w.enc_conv3_weight},
      {"enc_conv3.bias", {64}, &w.enc_conv3_bias},
      {"enc_conv4.weight", {128, 64, 3}, &w.enc_conv4_weight},
      {"enc_conv4.bias", {128}, &w.enc_conv4_bias},
      {"onnx::MatMul_118", {128, 512}, &w.lstm_weight_ih},
      {"onnx::MatMul_119", {128, 512}, &w.lstm_weight_hh},
      {"lstm.b_ih", {512}, &w.lstm_b_ih},
      {"lstm.b_hh", {512}, &w.lstm_b_hh},
      {"decoder.weight", {1, 128, 1}, &w.decoder_weight},
      {"decoder.bias", {1}, &w.decoder_bias},
  };
  for (const Item& item : items) {
    auto t = archive->tensor(item.name, item.shape);
    if (!t) return base::Err{ModelError::from_archive("silero weights", t.error())};
    *item.dst = std::move(*t);
  }
  return w;
}

SileroProcessor::SileroProcessor(SileroWeights w)
    : basis_(258 * 256),
      enc1_(129, 128, 3, true),
      enc2_(128, 64, 3, true),
      enc3_(64, 64, 3, true),
      enc4_(64, 128, 3, true),
      lstm_(128, 128),
      decoder_(128, 1, 1, false) {
  // Tap-major copy of the basis: the spectrum loop then walks taps in order
  // for all 258 rows at once, which vectorises over rows while each row keeps
  // its own order of additions.
  for (std::size_t row = 0; row < 258; ++row)
    for (std::size_t j = 0; j < 256; ++j) basis_[j * 258 + row] = w.stft_basis[row * 256 + j];
  enc1_.load(w.enc_conv1_weight, w.enc_conv1_bias);
  enc2_.load(w.enc_conv2_weight, w.enc_conv2_bias);
  enc3_.load(w.enc_conv3_weight, w.enc_conv3_bias);
  enc4_.load(w.enc_conv4_weight, w.enc_conv4_bias);
  std::vector<float> bias(512);
  // Both biases are added to the same gate sums, so one combined vector gives the same result. 512
  // is four gates of 128 units.
  for (std::size_t k = 0; k < 512; ++k) bias[k] = w.lstm_b_ih[k] + w.lstm_b_hh[k];
  lstm_.load(w.lstm_weight_ih, w.lstm_weight_hh, bias);
  decoder_.load(w.decoder_weight, w.decoder_bias);
  // Every encoder layer has kernel 3, so 4 -> 4 -> 2 -> 1 -> 1 steps.
  std::size_t steps = 4;
  steps = enc1_.output_steps(steps, 1);
  steps = enc2_.output_steps(steps, 2);
  steps = enc3_.output_steps(steps, 2);
  steps = enc4_.output_steps(steps, 1);
  QUON_CHECK(steps == 1, "the encoder must collapse the STFT's {} steps to one", 4);
  // 640 is 64 samples of context, 512 of window and 64 of reflected tail. The encoder buffers
  // below hold steps times channels, following the step counts above.
  padded_.assign(640, 0.0f);
  spectrum_.assign(4 * 129, 0.0f);
  e1_.assign(4 * 128, 0.0f);
  e2_.assign(2 * 64, 0.0f);
  e3_.assign(64, 0.0f);
  e4_.assign(128, 0.0f);
  lstm_out_.assign(128, 0.0f);
  relu_out_.assign(128, 0.0f);
  dec_out_.assign(1, 0.0f);
}

float SileroProcessor::run_window(std::span<const float> window) {
  QUON_CHECK(window.size() == WINDOW, "Expected {} samples, got {}", WINDOW, window.size());
  float* x = padded_.data();
  std::copy(context_.begin(), context_.end(), x);
  std::copy(window.begin(), window.end(), x + 64);
  // Mirrors the end without repeating the last sample: x[576] takes x[574] and x[639] takes
  // x[511]. The window must already be in place.
  for (std::size_t i = 0; i < 64; ++i) x[576 + i] = x[574 - i];
  // Saves the tail for the next window; doing this before context_ is copied out would lose the
  // previous tail.
  std::copy(window.end() - CONTEXT, window.end(), context_.begin());

  for (std::size_t t = 0; t < 4; ++t) {
    // Frames overlap by half, starting at 0, 128, 256 and 384; the last one ends exactly at 640.
    const float* frame = x + 128 * t;
    float acc[258] = {};
    for (std::size_t j = 0; j < 256; ++j) {
      const float xj = frame[j];
      const float* col = basis_.data() + j * 258;
      for (std::size_t row = 0; row < 258; ++row) acc[row] += col[row] * xj;
    }
    // Rows m and 129 + m hold the two components of one frequency bin, joined here into a
    // magnitude.
    for (std::size_t m = 0; m < 129; ++m) spectrum_[t * 129 + m] = std::sqrt(acc[m] * acc[m] + acc[129 + m] * acc[129 + m]);
  }
  enc1_.forward(spectrum_, e1_, 1);
  enc2_.forward(e1_, e2_, 2);
  enc3_.forward(e2_, e3_, 2);
  enc4_.forward(e3_, e4_, 1);
  // Updates the recurrent state, so running the same window twice can give different results.
  lstm_.step(e4_, lstm_out_);
  for (std::size_t i = 0; i < 128; ++i) relu_out_[i] = nn::relu(lstm_out_[i]);
  decoder_.forward_step(relu_out_, dec_out_);
  return nn::sigmoid(dec_out_[0]);
}

// A short frame is refused before any state changes; samples past WINDOW are ignored.
detector::ModelOutput SileroProcessor::process(std::span<const float> frame) {
  if (frame.size() < WINDOW) return detector::NoProbability{};
  return run_window(frame.first(WINDOW));
}

// Clears what outlives a window. The work buffers need no clearing because run_window overwrites
// them.
void SileroProcessor::reset() {
  lstm_.reset();
  context_.fill(0.0f);
}

}  // namespace vorla_framework::media::processing::audio::vad::silero::processor
