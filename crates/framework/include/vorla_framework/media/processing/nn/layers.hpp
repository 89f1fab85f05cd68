#pragma once
// The neural-network layers of the processing models: `Lstm`, `Dense`, `Conv1d`
// (brisendo-nn wraps `Lstm` and `Dense` for the noise suppressor).
//
// Each layer owns its weights and every buffer it needs; weights are installed
// once after construction; forward calls allocate nothing and write into the
// caller's output. Layouts: input-major matrices, one combined LSTM bias, gate
// blocks in the order i, f, g, o. Sizes are fixed by the model definitions and
// checked when weights are read, so a size mismatch here is a programming
// error that stops the program with the message shown in each declaration.
// Thread: none; a layer belongs to one model used by one thread at a time.

#include <cstddef>
#include <span>
#include <vector>

namespace vorla_framework::media::processing::nn {

class Lstm {
 public:
  Lstm(std::size_t input_size, std::size_t hidden_size);
  // weight_ih: I x 4H, weight_hh: H x 4H (input-major), bias: 4H.
  // Stops with "weight_ih size mismatch" / "weight_hh size mismatch" / "bias size mismatch".
  void load(std::span<const float> weight_ih, std::span<const float> weight_hh, std::span<const float> bias);
  // One time step: x holds I values, out receives the new h (H values).
  void step(std::span<const float> x, std::span<float> out);
  void reset();

  std::size_t input_size() const { return input_; }
  std::size_t hidden_size() const { return hidden_; }
  std::span<const float> h() const { return h_; }
  std::span<const float> c() const { return c_; }

 private:
  std::size_t input_, hidden_;
  std::vector<float> weights_, bias_, h_, c_, gates_;
};

class Dense {
 public:
  Dense(std::size_t in_features, std::size_t out_features);
  void load(std::span<const float> weights, std::span<const float> bias);  // in x out, out
  void forward(std::span<const float> x, std::span<float> y) const;  // no activation
  void forward_relu(std::span<const float> x, std::span<float> y) const;
  void forward_sigmoid(std::span<const float> x, std::span<float> y) const;

 private:
  void affine(std::span<const float> x, std::span<float> y) const;
  std::size_t in_, out_;
  std::vector<float> weights_, bias_;
};

// One-dimensional convolution over time-major sequences (step t of a sequence
// with C channels occupies t*C .. t*C + C - 1), zero padding K/2 on both ends.
class Conv1d {
 public:
  Conv1d(std::size_t in_channels, std::size_t out_channels, std::size_t kernel_size, bool relu);
  // weights in (out, in, K) order with K fastest; stored tap-major.
  // Stops with "weight size mismatch: expected {}, got {}" / "bias size mismatch: expected {}, got {}".
  void load(std::span<const float> weights, std::span<const float> bias);
  // Output steps for T input steps: (T - K mod 2) / stride + 1.
  std::size_t output_steps(std::size_t steps, std::size_t stride) const;
  void forward(std::span<const float> x, std::span<float> y, std::size_t stride) const;
  void forward_step(std::span<const float> x, std::span<float> y) const;

  std::size_t in_channels() const { return in_; }
  std::size_t out_channels() const { return out_; }

 private:
  std::size_t in_, out_, k_;
  bool relu_;
  std::vector<float> weights_, bias_;
};

}  // namespace vorla_framework::media::processing::nn
