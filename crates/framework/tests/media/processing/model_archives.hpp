/*
 * Three builders each return a list of arrays for one model. A table fixes the names and shapes
 * with empty data, then a loop fills each array with as many random values as its shape holds. The
 * position in the table is added to the seed, so table order is part of the result. No packing
 * into an archive happens here; the caller gets plain arrays.
 */
#pragma once
// Small synthetic weight archives with the exact array names and shapes of
// the three neural audio models, filled with seeded random values.

#include "test_support.hpp"

namespace test_support {

// The 15 arrays use seeds 1 to 15 by default. The two MatMul weights are 128 x 512, four gates of
// 128 units, and the LSTM bias comes as two separate arrays of 512.
inline std::vector<Array> silero_arrays(float scale = 0.1f, std::uint32_t seed = 1) {
  std::vector<Array> a = {
      {"stft_basis", {258, 1, 256}, {}},      {"enc_conv1.weight", {128, 129, 3}, {}},
      {"enc_conv1.bias", {128}, {}},          {"enc_conv2.weight", {64, 128, 3}, {}},
      {"enc_conv2.bias", {64}, {}},           {"enc_conv3.weight", {64, 64, 3}, {}},
      {"enc_conv3.bias", {64}, {}},           {"enc_conv4.weight", {128, 64, 3}, {}},
      {"enc_conv4.bias", {128}, {}},          {"onnx::MatMul_118", {128, 512}, {}},
      {"onnx::MatMul_119", {128, 512}, {}},   {"lstm.b_ih", {512}, {}},
      {"lstm.b_hh", {512}, {}},               {"decoder.weight", {1, 128, 1}, {}},
      {"decoder.bias", {1}, {}},
  };
  // Taking the length from the shape keeps the two in step: stft_basis gets 258 * 1 * 256 = 66048
  // values. Inserting a row shifts the seed, and so the data, of each row after it.
  for (std::size_t i = 0; i < a.size(); ++i) a[i].data = random_values(product(a[i].shape), scale, seed + static_cast<std::uint32_t>(i));
  return a;
}

// The W, R and B arrays follow the ONNX LSTM layout, gates first: for 64 units, 4 * 64 = 256 rows
// and 8 * 64 = 512 biases. Default seeds run from 100 to 118, clear of the other two tables.
inline std::vector<Array> ten_arrays(float scale = 0.2f, std::uint32_t seed = 100) {
  std::vector<Array> a = {
      {"const_fold_opt__178", {1, 1, 3, 3}, {}},
      {"StatefulPartitionedCall_vad_model_separable_conv2d_separable_conv2d_ReadVariableOp_1_0", {16, 1, 1, 1}, {}},
      {"StatefulPartitionedCall_vad_model_separable_conv2d_BiasAdd_ReadVariableOp_0", {16}, {}},
      {"const_fold_opt__179", {16, 1, 1, 3}, {}},
      {"StatefulPartitionedCall_vad_model_separable_conv1d_ExpandDims_2_0", {16, 16, 1, 1}, {}},
      {"StatefulPartitionedCall_vad_model_separable_conv1d_BiasAdd_ReadVariableOp_0", {16}, {}},
      {"const_fold_opt__180", {16, 1, 1, 3}, {}},
      {"StatefulPartitionedCall_vad_model_separable_conv1d_1_ExpandDims_2_0", {16, 16, 1, 1}, {}},
      {"StatefulPartitionedCall_vad_model_separable_conv1d_1_BiasAdd_ReadVariableOp_0", {16}, {}},
      {"W0__70", {1, 256, 80}, {}},
      {"R0__71", {1, 256, 64}, {}},
      {"B0__72", {1, 512}, {}},
      {"W0__99", {1, 256, 64}, {}},
      {"R0__100", {1, 256, 64}, {}},
      {"B0__101", {1, 512}, {}},
      {"StatefulPartitionedCall_vad_model_dense_3_Tensordot_ReadVariableOp_0", {128, 32}, {}},
      {"StatefulPartitionedCall_vad_model_dense_3_BiasAdd_ReadVariableOp_0", {32}, {}},
      {"StatefulPartitionedCall_vad_model_dense_5_Tensordot_ReadVariableOp_0", {32, 1}, {}},
      {"StatefulPartitionedCall_vad_model_dense_5_BiasAdd_ReadVariableOp_0", {1}, {}},
  };
  for (std::size_t i = 0; i < a.size(); ++i) a[i].data = random_values(product(a[i].shape), scale, seed + static_cast<std::uint32_t>(i));
  return a;
}

// LSTM weights here are input width by 512, and each LSTM has a single bias of 512, one value per
// gate and unit. The 22 arrays take seeds 200 to 221 by default.
inline std::vector<Array> dtln_arrays(float scale = 0.05f, std::uint32_t seed = 200) {
  std::vector<Array> a = {
      {"model1_lstm1_weight_ih", {257, 512}, {}}, {"model1_lstm1_weight_hh", {128, 512}, {}},
      {"model1_lstm1_bias", {512}, {}},           {"model1_lstm2_weight_ih", {128, 512}, {}},
      {"model1_lstm2_weight_hh", {128, 512}, {}}, {"model1_lstm2_bias", {512}, {}},
      {"model1_dense_weight", {128, 257}, {}},    {"model1_dense_bias", {257}, {}},
      {"model2_encoder_weight", {512, 256}, {}},  {"model2_encoder_bias", {256}, {}},
      {"model2_inst_norm_gamma", {256}, {}},      {"model2_inst_norm_beta", {256}, {}},
      {"model2_lstm1_weight_ih", {256, 512}, {}}, {"model2_lstm1_weight_hh", {128, 512}, {}},
      {"model2_lstm1_bias", {512}, {}},           {"model2_lstm2_weight_ih", {128, 512}, {}},
      {"model2_lstm2_weight_hh", {128, 512}, {}}, {"model2_lstm2_bias", {512}, {}},
      {"model2_dense_weight", {128, 256}, {}},    {"model2_dense_bias", {256}, {}},
      {"model2_decoder_weight", {256, 512}, {}},  {"model2_decoder_bias", {512}, {}},
  };
  for (std::size_t i = 0; i < a.size(); ++i) a[i].data = random_values(product(a[i].shape), scale, seed + static_cast<std::uint32_t>(i));
  return a;
}

}  // namespace test_support
