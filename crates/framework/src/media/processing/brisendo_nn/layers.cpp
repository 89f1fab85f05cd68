/*
 * Provides LSTM, dense and instance-norm layers. The first two hold no arithmetic of their own and
 * pass calls straight to the wrapped cell or layer, whose size rules apply. Instance norm is
 * computed here and keeps only its loaded parameters between calls.
 */
#include "vorla_framework/media/processing/brisendo_nn/layers.hpp"

#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::media::processing::brisendo_nn {

namespace lstm {

Lstm::Lstm(std::size_t input_size, std::size_t hidden_size) : cell_(input_size, hidden_size) {}

void Lstm::load(std::span<const float> weight_ih, std::span<const float> weight_hh, std::span<const float> bias) {
  cell_.load(weight_ih, weight_hh, bias);
}

void Lstm::step(std::span<const float> x, std::span<float> out) { cell_.step(x, out); }

}  // namespace lstm

namespace dense {

Dense::Dense(std::size_t in_features, std::size_t out_features) : layer_(in_features, out_features) {}

void Dense::load(std::span<const float> weights, std::span<const float> bias) { layer_.load(weights, bias); }

void Dense::forward(std::span<const float> x, std::span<float> y) const { layer_.forward(x, y); }

void Dense::forward_sigmoid(std::span<const float> x, std::span<float> y) const { layer_.forward_sigmoid(x, y); }

}  // namespace dense

namespace instance_norm {

InstanceNorm::InstanceNorm(std::size_t n) : n_(n), gamma_(n, 1.0f), beta_(n, 0.0f) {}

void InstanceNorm::load(std::span<const float> gamma, std::span<const float> beta) {
  QUON_CHECK(gamma.size() == n_ && beta.size() == n_, "instance norm parameters hold {} and {} values, expected {}",
              gamma.size(), beta.size(), n_);
  gamma_.assign(gamma.begin(), gamma.end());
  beta_.assign(beta.begin(), beta.end());
}

void InstanceNorm::forward(std::span<const float> x, std::span<float> y) const {
  QUON_CHECK(x.size() == n_ && y.size() == n_, "instance norm input holds {} values and output {}, expected {}",
             x.size(), y.size(), n_);
  const float n = static_cast<float>(n_);
  // Negative zero is the exact identity of float addition; starting at +0.0 would turn a sum of
  // nothing but -0.0 values into +0.0.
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
  // Leaving epsilon_ aside, x = {1, 3} has mean 2 and variance 1 and becomes {-1, 1} before scale
  // and shift. x and y may be the same buffer, because the statistics are finished before the
  // first write.
  for (std::size_t i = 0; i < n_; ++i) y[i] = ((x[i] - mean) / sd) * gamma_[i] + beta_[i];
}

}  // namespace instance_norm
}  // namespace vorla_framework::media::processing::brisendo_nn
