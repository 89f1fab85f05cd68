// Fixed-order accumulation. This file is compiled with -ffp-contract=off (see
// the module's CMake file): a fused multiply-add would change the rounding.

#include "vorla_framework/media/processing/nn/gemv.hpp"

namespace vorla_framework::media::processing::nn {

// Wider vectors where the processor has them (chosen once at load time). AVX2
// without FMA: the products and sums are still rounded separately, so every
// clone gives the same bits.
#define VORLA_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))

VORLA_KERNEL_CLONES void accumulate_input_major(std::span<const float> w, std::span<const float> x, std::span<float> y) {
  const std::size_t in = x.size();
  const std::size_t out = y.size();
  float* __restrict yp = y.data();
  const float* __restrict wp = w.data();
  std::size_t r = 0;
  for (; r + 4 <= in; r += 4) {
    const float x0 = x[r], x1 = x[r + 1], x2 = x[r + 2], x3 = x[r + 3];
    const float* w0 = wp + r * out;
    const float* w1 = w0 + out;
    const float* w2 = w1 + out;
    const float* w3 = w2 + out;
    for (std::size_t j = 0; j < out; ++j) {
      float t = w0[j] * x0 + w1[j] * x1;
      t = t + w2[j] * x2;
      t = t + w3[j] * x3;
      yp[j] = t + yp[j];
    }
  }
  for (; r < in; ++r) {
    const float xr = x[r];
    const float* wr = wp + r * out;
    for (std::size_t j = 0; j < out; ++j) yp[j] = wr[j] * xr + yp[j];
  }
}

VORLA_KERNEL_CLONES void accumulate_output_major(std::span<const float> w, std::span<const float> x, std::span<float> y) {
  const std::size_t in = x.size();
  for (std::size_t o = 0; o < y.size(); ++o) {
    const float* wo = w.data() + o * in;
    float s = 0.0f;
    std::size_t i = 0;
    for (; i + 4 <= in; i += 4) {
      const float block = ((wo[i] * x[i] + wo[i + 1] * x[i + 1]) + wo[i + 2] * x[i + 2]) + wo[i + 3] * x[i + 3];
      s = s + block;
    }
    for (; i < in; ++i) s = s + wo[i] * x[i];
    y[o] = s + y[o];
  }
}

}  // namespace vorla_framework::media::processing::nn
