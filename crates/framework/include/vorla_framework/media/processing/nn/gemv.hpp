#pragma once
// Matrix-vector accumulation with a fixed order of additions, shared by the
// voice-activity kernels and brisendo-nn.
//
// Results are reproducible across machines: products and sums are rounded
// separately in single precision (the library is compiled with
// -ffp-contract=off, so no fused multiply-add), in exactly the order below.
// Vector code may work on several outputs at once; each output keeps its order.

#include <cmath>
#include <cstddef>
#include <span>

namespace vorla_framework::media::processing::nn {

// y[j] += sum_i x[i] * W[i*out + j], W input-major (in x out).
// Rows are taken four at a time from row 0: t = W[r][j]x[r] + W[r+1][j]x[r+1];
// t += W[r+2][j]x[r+2]; t += W[r+3][j]x[r+3]; y[j] = t + y[j]; the remaining
// rows one at a time: y[j] = W[i][j]x[i] + y[j].
void accumulate_input_major(std::span<const float> w, std::span<const float> x, std::span<float> y);

// y[o] += sum_i W[o*in + i] * x[i], W output-major (out x in).
// Per output: s = 0; per block of four s = s + (((p0 + p1) + p2) + p3); the
// rest one at a time s = s + p; finally y[o] = s + y[o].
void accumulate_output_major(std::span<const float> w, std::span<const float> x, std::span<float> y);

// The shared activation: v' = max(v, -20); exactly 1 when v' > 20, else 1 / (1 + e^-v').
inline float sigmoid(float v) {
  const float c = v < -20.0f ? -20.0f : v;
  if (c > 20.0f) return 1.0f;
  return 1.0f / (1.0f + std::exp(-c));
}

// v when v > 0, else +0.0 (a NaN becomes 0).
inline float relu(float v) { return v > 0.0f ? v : 0.0f; }

}  // namespace vorla_framework::media::processing::nn
