#include "vorla_framework/media/processing/brisendo_nn/layers.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/media/processing/audio/vad/nn/gemv.hpp"

namespace vorla_framework::media::processing::brisendo_nn {
namespace gemv = vorla_framework::media::processing::audio::vad::nn;

namespace lstm {

Lstm::Lstm(std::size_t input_size, std::size_t hidden_size)
    : input_(input_size),
      hidden_(hidden_size),
      weights_((input_size + hidden_size) * 4 * hidden_size, 0.0f),
      bias_(4 * hidden_size, 0.0f),
      h_(hidden_size, 0.0f),
      c_(hidden_size, 0.0f),
      gates_(4 * hidden_size, 0.0f),
      out_(hidden_size, 0.0f) {}

void Lstm::load(std::span<const float> weight_ih, std::span<const float> weight_hh, std::span<const float> bias) {
  const std::size_t g = 4 * hidden_;
  QUON_CHECK(weight_ih.size() == g * input_, "weight_ih size mismatch");
  QUON_CHECK(weight_hh.size() == g * hidden_, "weight_hh size mismatch");
  QUON_CHECK(bias.size() == g, "bias size mismatch");
  std::copy(weight_ih.begin(), weight_ih.end(), weights_.begin());
  std::copy(weight_hh.begin(), weight_hh.end(), weights_.begin() + static_cast<std::ptrdiff_t>(input_ * g));
  std::copy(bias.begin(), bias.end(), bias_.begin());
}

std::vector<float> Lstm::step(std::span<const float> x) {
  QUON_CHECK(x.size() == input_, "lstm input holds {} values, expected {}", x.size(), input_);
  const std::size_t g = 4 * hidden_;
  const std::size_t H = hidden_;
  std::copy(bias_.begin(), bias_.end(), gates_.begin());
  const std::span<const float> w(weights_);
  gemv::accumulate_input_major(w.subspan(0, input_ * g), x, gates_);
  gemv::accumulate_input_major(w.subspan(input_ * g, H * g), h_, gates_);
  for (std::size_t k = 0; k < H; ++k) {
    const float i = gemv::sigmoid(gates_[k]);
    const float f = gemv::sigmoid(gates_[H + k]);
    const float gg = std::tanh(gates_[2 * H + k]);
    const float o = gemv::sigmoid(gates_[3 * H + k]);
    c_[k] = (i * gg) + (f * c_[k]);
    h_[k] = std::tanh(c_[k]) * o;
    out_[k] = h_[k];
  }
  return out_;
}

}  // namespace lstm

namespace dense {

Dense::Dense(std::size_t in_features, std::size_t out_features)
    : in_(in_features),
      out_(out_features),
      weights_(in_features * out_features, 0.0f),
      bias_(out_features, 0.0f),
      out_buf_(out_features, 0.0f) {}

void Dense::load(std::span<const float> weights, std::span<const float> bias) {
  QUON_CHECK(weights.size() == in_ * out_, "dense weights hold {} values, expected {}", weights.size(), in_ * out_);
  QUON_CHECK(bias.size() == out_, "dense bias holds {} values, expected {}", bias.size(), out_);
  weights_.assign(weights.begin(), weights.end());
  bias_.assign(bias.begin(), bias.end());
}

void Dense::affine(std::span<const float> x) {
  QUON_CHECK(x.size() == in_, "dense input holds {} values, expected {}", x.size(), in_);
  std::copy(bias_.begin(), bias_.end(), out_buf_.begin());
  gemv::accumulate_input_major(weights_, x, out_buf_);
}

std::vector<float> Dense::forward(std::span<const float> x) {
  affine(x);
  return out_buf_;
}

std::vector<float> Dense::forward_sigmoid(std::span<const float> x) {
  affine(x);
  for (float& v : out_buf_) v = gemv::sigmoid(v);
  return out_buf_;
}

}  // namespace dense

namespace instance_norm {

InstanceNorm::InstanceNorm(std::size_t n) : n_(n), gamma_(n, 1.0f), beta_(n, 0.0f) {}

void InstanceNorm::load(std::span<const float> gamma, std::span<const float> beta) {
  QUON_CHECK(gamma.size() == n_ && beta.size() == n_, "instance norm parameters hold {} and {} values, expected {}",
              gamma.size(), beta.size(), n_);
  gamma_.assign(gamma.begin(), gamma.end());
  beta_.assign(beta.begin(), beta.end());
}

std::vector<float> InstanceNorm::forward(std::span<const float> x) const {
  QUON_CHECK(x.size() == n_, "instance norm input holds {} values, expected {}", x.size(), n_);
  const float n = static_cast<float>(n_);
  float sum = -0.0f;
  for (float v : x) sum += v;
  const float mean = sum / n;
  float sq = -0.0f;
  for (float v : x) {
    const float d = v - mean;
    sq += d * d;
  }
  const float var = sq / n;
  const float sd = std::sqrt(var + epsilon_);
  std::vector<float> y(n_);
  for (std::size_t i = 0; i < n_; ++i) y[i] = ((x[i] - mean) / sd) * gamma_[i] + beta_[i];
  return y;
}

}  // namespace instance_norm
}  // namespace vorla_framework::media::processing::brisendo_nn
