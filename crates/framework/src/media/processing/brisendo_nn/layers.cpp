#include "vorla_framework/media/processing/brisendo_nn/layers.hpp"

#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::media::processing::brisendo_nn {

namespace lstm {

Lstm::Lstm(std::size_t input_size, std::size_t hidden_size) : cell_(input_size, hidden_size), out_(hidden_size, 0.0f) {}

void Lstm::load(std::span<const float> weight_ih, std::span<const float> weight_hh, std::span<const float> bias) {
  cell_.load(weight_ih, weight_hh, bias);
}

std::vector<float> Lstm::step(std::span<const float> x) {
  cell_.step(x, out_);
  return out_;
}

}  // namespace lstm

namespace dense {

Dense::Dense(std::size_t in_features, std::size_t out_features)
    : layer_(in_features, out_features), out_(out_features, 0.0f) {}

void Dense::load(std::span<const float> weights, std::span<const float> bias) { layer_.load(weights, bias); }

std::vector<float> Dense::forward(std::span<const float> x) {
  layer_.forward(x, out_);
  return out_;
}

std::vector<float> Dense::forward_sigmoid(std::span<const float> x) {
  layer_.forward_sigmoid(x, out_);
  return out_;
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
