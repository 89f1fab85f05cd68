/*
 * Checks the small neural network kernels on inputs tiny enough to work out by hand. Many
 * comparisons are exact, because the order of float additions, the clamping and the sign of zero
 * are part of what is checked. Layers are built from their sizes, loaded with flat weight vectors
 * and then run into a buffer the caller sizes. Some run without a load, which pins down their
 * initial weights. Wrong sizes must panic with a given text.
 */
#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

#include <cmath>

#include "vorla_framework/media/processing/brisendo_nn/layers.hpp"
#include "vorla_framework/media/processing/nn/gemv.hpp"
#include "vorla_framework/media/processing/nn/layers.hpp"

namespace {

namespace nn = vorla_framework::media::processing::nn;
namespace brisendo_nn = vorla_framework::media::processing::brisendo_nn;

// At the top, 1 + e^-20 already rounds to 1 in float. At the bottom the clamp shows: -100 gives
// the value for -20, about 2.06e-9, where an unclamped exp(100) would overflow and give 0.
TEST(Kernels, SigmoidClampsAtBothEnds) {
  EXPECT_EQ(nn::sigmoid(25.0f), 1.0f);
  EXPECT_EQ(nn::sigmoid(20.0f), 1.0f / (1.0f + std::exp(-20.0f)));
  EXPECT_EQ(nn::sigmoid(-100.0f), nn::sigmoid(-20.0f));
  EXPECT_NEAR(nn::sigmoid(-100.0f), 2.06e-9f, 1e-11f);
  // NaN must come out as 0. The sign bit needs its own check because -0.0 compares equal to 0.0.
  EXPECT_EQ(nn::relu(std::nanf("")), 0.0f);
  EXPECT_FALSE(std::signbit(nn::relu(-1.0f)));
}

TEST(Kernels, InputMajorAccumulationKeepsItsOrder) {
  // Values chosen so that a different association gives a different float.
  const std::vector<float> w = {1e8f, 1.0f, -1e8f, 1.0f, 1.0f};  // 5 x 1
  const std::vector<float> x = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<float> y = {0.5f};
  // Adding each product straight to y would lose the starting 0.5 in 1e8 and end at 2.0.
  nn::accumulate_input_major(w, x, y);
  // t = 1e8 + 1 = 1e8; t = 1e8 - 1e8 = 0; t = 0 + 1 = 1; y = 1 + 0.5; then 1*1 + 1.5.
  EXPECT_EQ(y[0], 2.5f);
  // Three inputs go one at a time: ((1e8*1 + 0) + 1) + -1e8 = 0.
  std::vector<float> y3 = {0.0f};
  nn::accumulate_input_major(std::vector<float>{1e8f, 1.0f, -1e8f}, std::vector<float>{1, 1, 1}, y3);
  EXPECT_EQ(y3[0], 0.0f);
  std::vector<float> yo = {0.0f};
  // Adding neighbouring pairs first would give (1e8 + 1) + (-1e8 + 1) = 0, and 1 after the fifth
  // product.
  nn::accumulate_output_major(std::vector<float>{1e8f, 1.0f, -1e8f, 1.0f, 1.0f}, x, yo);
  // Block ((1e8 + 1) - 1e8) + 1 = 1, then the fifth product: s = 2.
  EXPECT_EQ(yo[0], 2.0f);
}

TEST(Kernels, LstmZeroWeightsAndCandidateBias) {
  nn::Lstm lstm(3, 2);
  std::vector<float> out(2);
  lstm.step(std::vector<float>{1, 2, 3}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 0}));
  // The eight biases are four gate blocks of two units, so 4 and 5 fill the third block.
  std::vector<float> bias(8, 0.0f);
  bias[4] = bias[5] = 1.0f;  // g block
  lstm.load(std::vector<float>(24, 0.0f), std::vector<float>(16, 0.0f), bias);
  lstm.reset();
  lstm.step(std::vector<float>{0, 0, 0}, out);
  // With zero weights the gates are sigmoid(0) = 0.5 and the candidate is tanh(1) = 0.762, so c =
  // 0.5 * 0 + 0.5 * 0.762 = 0.381 and the output is 0.5 * tanh(0.381) = 0.182.
  const float c = 0.5f * std::tanh(1.0f);
  EXPECT_FLOAT_EQ(lstm.c()[0], c);
  EXPECT_FLOAT_EQ(out[0], 0.5f * std::tanh(c));
}

TEST(Kernels, ConvolutionStepsPaddingAndReorder) {
  struct Case { std::size_t k, stride, steps, expected; };
  // The counts fit a padding of k / 2 on both sides: for K 3, stride 2 and 4 steps, (4 + 2 - 3) /
  // 2 + 1 = 2 in whole numbers.
  for (const Case c : {Case{3, 1, 4, 4}, Case{3, 2, 4, 2}, Case{3, 2, 2, 1}, Case{1, 1, 5, 5}}) {
    nn::Conv1d conv(1, 1, c.k, false);
    EXPECT_EQ(conv.output_steps(c.steps, c.stride), c.expected);
  }
  // K = 3, one channel, weights (w0, w1, w2) = (1, 10, 100): edges use two taps.
  nn::Conv1d conv(1, 1, 3, false);
  conv.load(std::vector<float>{1, 10, 100}, std::vector<float>{0.5f});
  std::vector<float> y(4);
  // The middle weight sits on the output's own step and the kernel is not flipped, so the first
  // output is 10 * 1 + 100 * 2 + 0.5 = 210.5.
  conv.forward(std::vector<float>{1, 2, 3, 4}, y, 1);
  EXPECT_EQ(y, (std::vector<float>{0.5f + 10 + 200, 0.5f + 1 + 20 + 300, 0.5f + 2 + 30 + 400, 0.5f + 3 + 40}));
  // (out, in, K) layout is reordered: out 2, in 1, K 1 -> a dot product plus bias.
  nn::Conv1d dot(3, 1, 1, false);
  // Three input channels and one output: 1 + 2 + 3 plus the bias 1 is 7.
  dot.load(std::vector<float>{1, 2, 3}, std::vector<float>{1});
  std::vector<float> one(1);
  dot.forward_step(std::vector<float>{1, 1, 1}, one);
  EXPECT_EQ(one[0], 7.0f);
}

TEST(Kernels, SizeRulesPanicWithTheirMessages) {
  nn::Conv1d conv(129, 1, 3, false);
  std::vector<float> y(1);
  QUON_EXPECT_PANIC(conv.forward(std::vector<float>(130), y, 1), "input is not a whole number of steps");
  QUON_EXPECT_PANIC(conv.load(std::vector<float>(3), std::vector<float>(1)), "weight size mismatch: expected 387, got 3");
  brisendo_nn::Lstm lstm(2, 2);
  // Both weights have the right size, 2 inputs or units times 8, so only the bias, 7 instead of 8,
  // can panic.
  QUON_EXPECT_PANIC(lstm.load(std::vector<float>(16), std::vector<float>(16), std::vector<float>(7)), "bias size mismatch");
}

TEST(Kernels, DenseAndInstanceNorm) {
  nn::Dense dense(2, 3);
  dense.load(std::vector<float>(6, 0.0f), std::vector<float>(3, -1.0f));
  std::vector<float> y(3);
  dense.forward_relu(std::vector<float>{1, 1}, y);
  for (float v : y) {
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(std::signbit(v));
  }
  brisendo_nn::InstanceNorm norm(4);
  std::vector<float> out(4);
  norm.forward(std::vector<float>{1, 2, 3, 4}, out);
  float mean = 0, var = 0;
  for (float v : out) mean += v;
  mean /= 4;
  for (float v : out) var += (v - mean) * (v - mean);
  var /= 4;
  EXPECT_NEAR(mean, 0.0f, 1e-6f);
  // The input has variance 1.25, and dividing by sqrt(1.25 + 1e-7) leaves slightly less than 1.
  EXPECT_NEAR(var, 1.0f / (1.0f + 1e-7f / 1.25f), 1e-6f);
  brisendo_nn::InstanceNorm shifted(3);
  shifted.load(std::vector<float>{2, 2, 2}, std::vector<float>{0.25f, -1.0f, 3.0f});
  std::vector<float> flat(3);
  // A constant input is zero once its mean is removed, so the output is exactly the shift whatever
  // the scale; the epsilon prevents 0 / 0.
  shifted.forward(std::vector<float>{5, 5, 5}, flat);
  EXPECT_EQ(flat, (std::vector<float>{0.25f, -1.0f, 3.0f}));
  brisendo_nn::Lstm zero(3, 2);
  // The 9s show that step overwrites the output rather than adding to it.
  std::vector<float> h(2, 9.0f);
  zero.step(std::vector<float>{4, 5, 6}, h);
  EXPECT_EQ(h, (std::vector<float>{0, 0}));
  brisendo_nn::Dense lin(2, 1);
  lin.load(std::vector<float>{2, 3}, std::vector<float>{1});
  std::vector<float> one(1);
  lin.forward(std::vector<float>{1, 1}, one);
  EXPECT_EQ(one[0], 6.0f);
  // 2 * 10 + 3 * 10 + 1 = 51 lies beyond the clamp, hence exactly 1.
  lin.forward_sigmoid(std::vector<float>{10, 10}, one);
  EXPECT_EQ(one[0], 1.0f);
}

}  // namespace
