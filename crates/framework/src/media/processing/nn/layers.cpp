/*
 * Implements LSTM, dense and one-dimensional convolution layers over flat float arrays. Each layer
 * starts with zero weights, takes its parameters through load, and then evaluates by writing the
 * bias first and letting the gemv kernels add the weighted inputs on top. The LSTM carries its
 * hidden and cell state from step to step until reset; dense and convolution layers keep no state
 * between calls.
 */
#include "vorla_framework/media/processing/nn/layers.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/media/processing/nn/gemv.hpp"

namespace vorla_framework::media::processing::nn {

Lstm::Lstm(std::size_t input_size, std::size_t hidden_size)
    : input_(input_size),
      hidden_(hidden_size),
      weights_((input_size + hidden_size) * 4 * hidden_size, 0.0f),
      bias_(4 * hidden_size, 0.0f),
      h_(hidden_size, 0.0f),
      c_(hidden_size, 0.0f),
      gates_(4 * hidden_size, 0.0f) {}

// Both matrices are input-major: one row of 4 * hidden_ gate weights per input value. They are
// stored back to back, so with 2 inputs and 3 hidden units a row holds 12 weights and weight_hh
// starts at index 24 of 60.
void Lstm::load(std::span<const float> weight_ih, std::span<const float> weight_hh, std::span<const float> bias) {
  const std::size_t g = 4 * hidden_;
  QUON_CHECK(weight_ih.size() == input_ * g, "weight_ih size mismatch");
  QUON_CHECK(weight_hh.size() == hidden_ * g, "weight_hh size mismatch");
  QUON_CHECK(bias.size() == g, "bias size mismatch");
  std::copy(weight_ih.begin(), weight_ih.end(), weights_.begin());
  std::copy(weight_hh.begin(), weight_hh.end(), weights_.begin() + static_cast<std::ptrdiff_t>(input_ * g));
  std::copy(bias.begin(), bias.end(), bias_.begin());
}

void Lstm::step(std::span<const float> x, std::span<float> out) {
  QUON_CHECK(x.size() == input_, "lstm input holds {} values, expected {}", x.size(), input_);
  QUON_CHECK(out.size() == hidden_, "lstm output holds {} values, expected {}", out.size(), hidden_);
  const std::size_t g = 4 * hidden_;
  std::copy(bias_.begin(), bias_.end(), gates_.begin());
  const std::span<const float> w(weights_);
  accumulate_input_major(w.subspan(0, input_ * g), x, gates_);
  // h_ still holds the previous step's output here. All gate sums must be complete before the loop
  // below starts to overwrite it.
  accumulate_input_major(w.subspan(input_ * g, hidden_ * g), h_, gates_);
  const std::size_t H = hidden_;
  for (std::size_t k = 0; k < H; ++k) {
    // Each gate takes a block of H sums in the order input, forget, candidate, output; loaded
    // weights and biases must follow it.
    const float i = sigmoid(gates_[k]);
    const float f = sigmoid(gates_[H + k]);
    const float gg = std::tanh(gates_[2 * H + k]);
    const float o = sigmoid(gates_[3 * H + k]);
    // The cell state is updated first because the new output is computed from it.
    c_[k] = (i * gg) + (f * c_[k]);
    h_[k] = o * std::tanh(c_[k]);
    out[k] = h_[k];
  }
}

// Clears only the running state, so a new sequence can start with the loaded weights.
void Lstm::reset() {
  std::fill(h_.begin(), h_.end(), 0.0f);
  std::fill(c_.begin(), c_.end(), 0.0f);
}

Dense::Dense(std::size_t in_features, std::size_t out_features)
    : in_(in_features), out_(out_features), weights_(in_features * out_features, 0.0f), bias_(out_features, 0.0f) {}

void Dense::load(std::span<const float> weights, std::span<const float> bias) {
  QUON_CHECK(weights.size() == in_ * out_, "dense weights hold {} values, expected {}", weights.size(), in_ * out_);
  QUON_CHECK(bias.size() == out_, "dense bias holds {} values, expected {}", bias.size(), out_);
  weights_.assign(weights.begin(), weights.end());
  bias_.assign(bias.begin(), bias.end());
}

// The weight from input r to output j sits at r * out_ + j. x and y must not overlap, since y is
// overwritten with the bias before x is read.
void Dense::affine(std::span<const float> x, std::span<float> y) const {
  QUON_CHECK(x.size() == in_, "dense input holds {} values, expected {}", x.size(), in_);
  QUON_CHECK(y.size() == out_, "dense output holds {} values, expected {}", y.size(), out_);
  std::copy(bias_.begin(), bias_.end(), y.begin());
  accumulate_input_major(weights_, x, y);
}

void Dense::forward(std::span<const float> x, std::span<float> y) const { affine(x, y); }

void Dense::forward_relu(std::span<const float> x, std::span<float> y) const {
  affine(x, y);
  for (float& v : y) v = relu(v);
}

void Dense::forward_sigmoid(std::span<const float> x, std::span<float> y) const {
  affine(x, y);
  for (float& v : y) v = sigmoid(v);
}

Conv1d::Conv1d(std::size_t in_channels, std::size_t out_channels, std::size_t kernel_size, bool relu)
    : in_(in_channels),
      out_(out_channels),
      k_(kernel_size),
      relu_(relu),
      weights_(in_channels * out_channels * kernel_size, 0.0f),
      bias_(out_channels, 0.0f) {
  // forward divides by in_ to count the input steps.
  QUON_CHECK(in_channels >= 1, "in_channels must be at least 1");
}

void Conv1d::load(std::span<const float> weights, std::span<const float> bias) {
  const std::size_t expected = k_ * out_ * in_;
  QUON_CHECK(weights.size() == expected, "weight size mismatch: expected {}, got {}", expected, weights.size());
  QUON_CHECK(bias.size() == out_, "bias size mismatch: expected {}, got {}", out_, bias.size());
  // Reorders from (output, input, tap) to (tap, output, input), so that each tap becomes one
  // contiguous matrix for forward. With 2 inputs, 3 outputs and 3 taps, the weight for output 1,
  // input 0, tap 2 moves from index 8 to 14.
  for (std::size_t k = 0; k < k_; ++k)
    for (std::size_t o = 0; o < out_; ++o)
      for (std::size_t i = 0; i < in_; ++i) weights_[(k * out_ + o) * in_ + i] = weights[(o * in_ + i) * k_ + k];
  bias_.assign(bias.begin(), bias.end());
}

std::size_t Conv1d::output_steps(std::size_t steps, std::size_t stride) const {
  // Follows from padding k_ / 2 steps on both sides: 10 steps with kernel 3 and stride 2 give 5,
  // while an even kernel at stride 1 gives one step more than it receives. steps and stride must
  // be at least 1.
  return (steps - (k_ % 2)) / stride + 1;
}

void Conv1d::forward(std::span<const float> x, std::span<float> y, std::size_t stride) const {
  QUON_CHECK(x.size() % in_ == 0, "input is not a whole number of steps");
  const std::size_t T = x.size() / in_;
  QUON_CHECK(T >= 1, "a convolution needs at least one input step");
  QUON_CHECK(stride >= 1, "stride must be positive");
  const std::size_t n = output_steps(T, stride);
  QUON_CHECK(y.size() == n * out_, "output buffer holds {} steps, this layer produces {}", y.size() / out_, n);
  const std::ptrdiff_t pad = static_cast<std::ptrdiff_t>(k_ / 2);
  const std::span<const float> w(weights_);
  for (std::size_t t = 0; t < n; ++t) {
    std::span<float> yt = y.subspan(t * out_, out_);
    std::copy(bias_.begin(), bias_.end(), yt.begin());
    for (std::size_t k = 0; k < k_; ++k) {
      // Signed, because the first windows begin before the input. With kernel 3, output step 0
      // covers input steps -1, 0 and 1; skipping those outside the input has the effect of zero
      // padding.
      const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(t * stride) - pad + static_cast<std::ptrdiff_t>(k);
      if (s < 0 || s >= static_cast<std::ptrdiff_t>(T)) continue;
      accumulate_output_major(w.subspan(k * out_ * in_, out_ * in_), x.subspan(static_cast<std::size_t>(s) * in_, in_),
                              yt);
    }
    if (relu_) {
      for (float& v : yt) v = relu(v);
    }
  }
}

// Treats x as a complete one-step input, so only the middle tap contributes and no earlier steps
// are remembered. The kernel size must be odd: an even one yields two output steps and fails the
// size check in forward.
void Conv1d::forward_step(std::span<const float> x, std::span<float> y) const {
  QUON_CHECK(x.size() == in_, "conv step input holds {} values, expected {}", x.size(), in_);
  QUON_CHECK(y.size() == out_, "conv step output holds {} values, expected {}", y.size(), out_);
  forward(x, y, 1);
}

}  // namespace vorla_framework::media::processing::nn
