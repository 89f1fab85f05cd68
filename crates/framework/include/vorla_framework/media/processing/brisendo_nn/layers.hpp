#pragma once
// brisendo-nn: the small single-precision inference layers of the two-stage
// noise suppressor: `Lstm`, `Dense` (linear or sigmoid) and `InstanceNorm`.
//
// `Lstm` and `Dense` are the shared kernels (processing/nn) of the voice-activity models: one
// kernel, so the layouts, gate order, bias convention, accumulation order
// and sigmoid are the same by construction. Every forward writes into a
// buffer of the caller's (nothing is allocated per step), `Dense` has a
// linear form, only this library has `InstanceNorm`, and its `Lstm` has no
// reset. Input and output must not overlap. Size rules are broken contracts
// (a panic with the kernel's message). Thread: a layer is
// used by one thread at a time; a model may be built on one thread and moved
// to another.

#include <cstddef>
#include <span>
#include <vector>

#include "vorla_framework/media/processing/nn/layers.hpp"

namespace vorla_framework::media::processing::brisendo_nn {

namespace lstm {
class Lstm {
 public:
  Lstm(std::size_t input_size, std::size_t hidden_size);
  // Stops with "weight_ih size mismatch" / "weight_hh size mismatch" / "bias size mismatch".
  void load(std::span<const float> weight_ih, std::span<const float> weight_hh, std::span<const float> bias);
  // x holds the input size, out receives the new h (the hidden size).
  void step(std::span<const float> x, std::span<float> out);

 private:
  nn::Lstm cell_;
};
}  // namespace lstm

namespace dense {
class Dense {
 public:
  Dense(std::size_t in_features, std::size_t out_features);
  void load(std::span<const float> weights, std::span<const float> bias);
  // x holds in_features values, y receives out_features.
  void forward(std::span<const float> x, std::span<float> y) const;
  void forward_sigmoid(std::span<const float> x, std::span<float> y) const;

 private:
  nn::Dense layer_;
};
}  // namespace dense

namespace instance_norm {
class InstanceNorm {
 public:
  explicit InstanceNorm(std::size_t n);
  void load(std::span<const float> gamma, std::span<const float> beta);
  // x and y hold n values each.
  void forward(std::span<const float> x, std::span<float> y) const;

 private:
  std::size_t n_;
  std::vector<float> gamma_, beta_;
  float epsilon_ = 1e-7f;
};
}  // namespace instance_norm

using lstm::Lstm;
using dense::Dense;
using instance_norm::InstanceNorm;

}  // namespace vorla_framework::media::processing::brisendo_nn
