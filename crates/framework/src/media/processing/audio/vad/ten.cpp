/*
 * Computes a speech probability from overlapping windows of audio using 40 log mel bands and a
 * pitch value. TenVad::process keeps a sample history, turns it into a row of 41 normalised
 * features and shifts that into a three-row context. Once three rows are present, TenNet::run
 * passes the context through separable convolutions, two LSTMs and two dense layers. History,
 * context and LSTM state persist between calls, so frames must arrive in stream order and reset
 * starts a new stream.
 */
#include "vorla_framework/media/processing/audio/vad/ten.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/check.hpp"
#include "vorla_framework/media/processing/nn/gemv.hpp"
#include "vorla_framework/media/processing/npz.hpp"

namespace vorla_framework::media::processing::audio::vad::ten {
namespace {

// Units in each LSTM; the shapes in kArrays and the buffer sizes in TenNet assume this value.
constexpr std::size_t H = 64;

struct WantedArray {
  const char* name;
  std::vector<std::uint64_t> shape;
};

// The order is a contract with TenNet, which picks arrays by index: 0 to 8 are convolutions, 9 to
// 11 the first LSTM, 12 to 14 the second, and 15 to 18 the dense layers.
const WantedArray kArrays[19] = {
    {"const_fold_opt__178", {1, 1, 3, 3}},
    {"StatefulPartitionedCall_vad_model_separable_conv2d_separable_conv2d_ReadVariableOp_1_0", {16, 1, 1, 1}},
    {"StatefulPartitionedCall_vad_model_separable_conv2d_BiasAdd_ReadVariableOp_0", {16}},
    {"const_fold_opt__179", {16, 1, 1, 3}},
    {"StatefulPartitionedCall_vad_model_separable_conv1d_ExpandDims_2_0", {16, 16, 1, 1}},
    {"StatefulPartitionedCall_vad_model_separable_conv1d_BiasAdd_ReadVariableOp_0", {16}},
    {"const_fold_opt__180", {16, 1, 1, 3}},
    {"StatefulPartitionedCall_vad_model_separable_conv1d_1_ExpandDims_2_0", {16, 16, 1, 1}},
    {"StatefulPartitionedCall_vad_model_separable_conv1d_1_BiasAdd_ReadVariableOp_0", {16}},
    {"W0__70", {1, 256, 80}},
    {"R0__71", {1, 256, 64}},
    {"B0__72", {1, 512}},
    {"W0__99", {1, 256, 64}},
    {"R0__100", {1, 256, 64}},
    {"B0__101", {1, 512}},
    {"StatefulPartitionedCall_vad_model_dense_3_Tensordot_ReadVariableOp_0", {128, 32}},
    {"StatefulPartitionedCall_vad_model_dense_3_BiasAdd_ReadVariableOp_0", {32}},
    {"StatefulPartitionedCall_vad_model_dense_5_Tensordot_ReadVariableOp_0", {32, 1}},
    {"StatefulPartitionedCall_vad_model_dense_5_BiasAdd_ReadVariableOp_0", {1}},
};

// kMean and kDev are paired by band and applied to the log energy. With zero energy, band 0 has
// log(1e-10), about -23.03, which becomes (-23.03 + 8.20) / 5.17, about -2.87.
constexpr float kMean[40] = {-8.198236f,  -6.2657166f, -5.4838185f, -4.7586913f, -4.417089f,  -4.142893f,
                             -3.9128504f, -3.845928f,  -3.6570904f, -3.7234187f, -3.8761342f, -3.843891f,
                             -3.6904051f, -3.7560658f, -3.6986961f, -3.650463f,  -3.7004688f, -3.5673213f,
                             -3.4989002f, -3.477807f,  -3.458816f,  -3.4449239f, -3.4013286f, -3.3062613f,
                             -3.2785568f, -3.2332509f, -3.198616f,  -3.2045264f, -3.2087986f, -3.257838f,
                             -3.3813767f, -3.5340214f, -3.640868f,  -3.7268589f, -3.773731f,  -3.8046672f,
                             -3.832901f,  -3.8711205f, -3.990593f,  -4.4802895f};
constexpr float kDev[40] = {5.166064f,  4.9772096f, 4.698896f,  4.6306214f, 4.634348f,  4.641156f,  4.6406765f,
                            4.666367f,  4.6505346f, 4.640021f,  4.6374f,    4.620099f,  4.5963163f, 4.562655f,
                            4.5543604f, 4.5669107f, 4.56249f,   4.5624127f, 4.5852995f, 4.6001797f, 4.592846f,
                            4.5859227f, 4.5834966f, 4.626093f,  4.626958f,  4.6262894f, 4.637006f,  4.683016f,
                            4.726814f,  4.7342896f, 4.753227f,  4.849723f,  4.869435f,  4.884483f,  4.921327f,
                            4.9592123f, 4.996619f,  5.0448236f, 5.072217f,  5.0964394f};
// Normalises the pitch in the same way: 200 Hz becomes about 0.934, and 0, which stands for no
// clear pitch, becomes about -0.802.
constexpr float kPitchMean = 92.3569f;
constexpr float kPitchDev = 115.21369f;

}  // namespace

// Fails at the first array that cannot be read with its listed shape, so the indexing in TenNet
// can rely on the sizes.
base::Result<TenWeights, ModelError> TenWeights::from_npz(std::span<const std::uint8_t> bytes) {
  auto archive = npz::NpzArchive::parse(bytes);
  if (!archive) return base::Err{ModelError::from_archive("ten weights", archive.error())};
  TenWeights w;
  for (std::size_t i = 0; i < 19; ++i) {
    auto t = archive->tensor(kArrays[i].name, kArrays[i].shape);
    if (!t) return base::Err{ModelError::from_archive("ten weights", t.error())};
    w.arrays[i] = std::move(*t);
  }
  return w;
}

// Converts ONNX LSTM weights to the layout nn::Lstm loads: gates are reordered and the matrices
// are transposed so that the input index comes first.
nn::Lstm load_onnx_lstm(std::span<const float> w, std::span<const float> r, std::span<const float> b,
                        std::size_t input_size) {
  static constexpr std::size_t kSource[4] = {0, 2, 3, 1};  // kernel i, f, g, o <- ONNX i, o, f, c
  const std::size_t I = input_size;
  std::vector<float> wih(I * 4 * H), whh(H * 4 * H), bias(4 * H);
  for (std::size_t g = 0; g < 4; ++g) {
    const std::size_t s = kSource[g];
    for (std::size_t u = 0; u < H; ++u) {
      // With I = 80, gate g = 1 reads source block 2, so unit 5 and input 2 move from w[(128 + 5)
      // * 80 + 2] = w[10642] to wih[2 * 256 + 64 + 5] = wih[581].
      for (std::size_t x = 0; x < I; ++x) wih[x * 4 * H + g * H + u] = w[(s * H + u) * I + x];
      for (std::size_t y = 0; y < H; ++y) whh[y * 4 * H + g * H + u] = r[(s * H + u) * H + y];
      // ONNX stores the input biases in the first 4 * H values and the recurrent ones in the next
      // 4 * H. Both add to the same gate sum, so they are merged.
      bias[g * H + u] = b[s * H + u] + b[4 * H + s * H + u];
    }
  }
  nn::Lstm lstm(I, H);
  lstm.load(wih, whh, bias);
  return lstm;
}

namespace processor {

// The LSTM input sizes follow from the layers before them: 80 is 16 channels of 5 pooled
// positions, and 64 is the first LSTM's output. The first dense layer takes 128 because it sees
// both LSTM outputs.
TenNet::TenNet(TenWeights weights)
    : lstm1_(load_onnx_lstm(weights.arrays[9], weights.arrays[10], weights.arrays[11], 80)),
      lstm2_(load_onnx_lstm(weights.arrays[12], weights.arrays[13], weights.arrays[14], 64)),
      dense1_(128, 32),
      dense2_(32, 1) {
  dense1_.load(weights.arrays[15], weights.arrays[16]);
  dense2_.load(weights.arrays[17], weights.arrays[18]);
  // Leaves the first nine arrays moved from; the layers loaded above use the others.
  for (std::size_t i = 0; i < 9; ++i) conv_[i] = std::move(weights.arrays[i]);
  h1_.assign(64, 0.0f);
  h2_.assign(64, 0.0f);
  cat_.assign(128, 0.0f);
  d1_.assign(32, 0.0f);
  // The width shrinks from 41 features to 39, 19, 17, 15 and finally 5, as unpadded 3-tap filters
  // and pooling follow one another.
  dw_.assign(39, 0.0f);
  pw1_.assign(16 * 39, 0.0f);
  pool1_.assign(16 * 19, 0.0f);
  dw2_.assign(16 * 17, 0.0f);
  pw2_.assign(16 * 17, 0.0f);
  dw3_.assign(16 * 15, 0.0f);
  pw3_.assign(16 * 15, 0.0f);
  pool2_.assign(80, 0.0f);
}

// Only the LSTMs carry state between runs; the other buffers are rewritten by run.
void TenNet::reset() {
  lstm1_.reset();
  lstm2_.reset();
}

namespace {
// 3-tap depthwise, valid: in 16 x w_in -> out 16 x (w_in - 2).
void depthwise3(const std::vector<float>& k, const std::vector<float>& in, std::size_t w_in, std::vector<float>& out) {
  // w_in must be at least 2, or the unsigned subtraction wraps. Here it is 19 or 17.
  const std::size_t w_out = w_in - 2;
  for (std::size_t ch = 0; ch < 16; ++ch)
    for (std::size_t t = 0; t < w_out; ++t) {
      const float* q = in.data() + ch * w_in + t;
      out[ch * w_out + t] = q[0] * k[ch * 3] + q[1] * k[ch * 3 + 1] + q[2] * k[ch * 3 + 2];
    }
}
// 16 -> 16 pointwise with bias and ReLU; W is [out][in].
void pointwise16(const std::vector<float>& w, const std::vector<float>& b, const std::vector<float>& in,
                 std::size_t width, std::vector<float>& out) {
  for (std::size_t o = 0; o < 16; ++o)
    for (std::size_t t = 0; t < width; ++t) {
      float s = b[o];
      // Mixes the 16 channels at one position t, while depthwise3 mixes neighbouring positions
      // within one channel.
      for (std::size_t ch = 0; ch < 16; ++ch) s += w[o * 16 + ch] * in[ch * width + t];
      out[o * width + t] = nn::relu(s);
    }
}
}  // namespace

// ctx holds three rows of 41 features, oldest first. The result is a sigmoid output, and the call
// advances both LSTM states.
float TenNet::run(std::span<const float> ctx) {
  QUON_CHECK(ctx.size() == 123, "TEN context holds {} values, expected 123", ctx.size());
  const auto& K = conv_[0];
  for (std::size_t p = 0; p < 39; ++p) {
    float s = 0.0f;
    // The kernel spans all three rows, so time collapses to a single row and 39 positions across
    // the features remain.
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t c = 0; c < 3; ++c) s += ctx[r * 41 + p + c] * K[r * 3 + c];
    dw_[p] = s;
  }
  for (std::size_t ch = 0; ch < 16; ++ch)
    for (std::size_t p = 0; p < 39; ++p) pw1_[ch * 39 + p] = nn::relu(dw_[p] * conv_[1][ch] + conv_[2][ch]);
  // Pools in pairs: 19 pairs cover positions 0 to 37, and position 38 is dropped.
  for (std::size_t ch = 0; ch < 16; ++ch)
    for (std::size_t i = 0; i < 19; ++i)
      pool1_[ch * 19 + i] = std::max(pw1_[ch * 39 + 2 * i], pw1_[ch * 39 + 2 * i + 1]);
  depthwise3(conv_[3], pool1_, 19, dw2_);
  pointwise16(conv_[4], conv_[5], dw2_, 17, pw2_);
  depthwise3(conv_[6], pw2_, 17, dw3_);
  pointwise16(conv_[7], conv_[8], dw3_, 15, pw3_);
  // Pools in threes without overlap, so 15 positions become 5.
  for (std::size_t ch = 0; ch < 16; ++ch)
    for (std::size_t i = 0; i < 5; ++i) {
      const float* q = pw3_.data() + ch * 15 + 3 * i;
      pool2_[ch * 5 + i] = std::max(std::max(q[0], q[1]), q[2]);
    }
  lstm1_.step(pool2_, h1_);
  lstm2_.step(h1_, h2_);
  // The dense layer sees the first LSTM's output next to the second's, so both steps must be
  // finished before the copies.
  std::copy(h1_.begin(), h1_.end(), cat_.begin());
  std::copy(h2_.begin(), h2_.end(), cat_.begin() + 64);
  dense1_.forward_relu(cat_, d1_);
  dense2_.forward_sigmoid(d1_, out_);
  return out_[0];
}

// Returns the edges of 40 triangular bands, evenly spaced in mel, as FFT bins. Neighbouring bands
// share edges, hence 42 points. They start at 0, 2 and 5, and the last, at about 8000 Hz,
// truncates from 512.5 to 512.
std::array<std::uint32_t, 42> TenVad::mel_bin_points() {
  std::array<std::uint32_t, 42> bins{};
  for (std::size_t m = 0; m < 42; ++m) {
    const float mel = static_cast<float>(m) * 2840.0232f / 41.0f;
    const float hz = 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
    bins[m] = static_cast<std::uint32_t>(hz * 1025.0f / 16000.0f);
  }
  return bins;
}

TenVad::TenVad(TenWeights weights) : net_(std::move(weights)) {}

base::Result<std::unique_ptr<TenVad>, ModelError> TenVad::create(std::span<const std::uint8_t> bytes) {
  auto weights = TenWeights::from_npz(bytes);
  if (!weights) return base::Err{std::move(weights).error()};
  std::unique_ptr<TenVad> v(new TenVad(std::move(*weights)));
  v->fft_ = std::make_shared<const dsp::ComplexFft>(FFT);
  v->fft_in_.assign(FFT, {});
  v->fft_out_.assign(FFT, {});
  v->window_.resize(WINDOW);
  for (std::size_t n = 0; n < WINDOW; ++n) {
    // Hann window, zero at n = 0 and again at n = 767.
    v->window_[n] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / 767.0f));
  }
  v->mel_bins_ = mel_bin_points();
  v->filterbank_.assign(BANDS * BINS, 0.0f);
  for (std::size_t j = 0; j < BANDS; ++j) {
    const std::uint32_t l = v->mel_bins_[j], c = v->mel_bins_[j + 1], r = v->mel_bins_[j + 2];
    // Band 0 has edges 0, 2 and 5, so bins 0 to 4 get weights 0, 1/2, 1, 2/3 and 1/3. If two edges
    // coincide the loop body does not run, which avoids a division by zero.
    for (std::uint32_t k = l; k < c && k < BINS; ++k)
      v->filterbank_[j * BINS + k] = static_cast<float>(k - l) / static_cast<float>(c - l);
    for (std::uint32_t k = c; k < r && k < BINS; ++k)
      v->filterbank_[j * BINS + k] = static_cast<float>(r - k) / static_cast<float>(r - c);
  }
  v->history_.reserve(WINDOW);
  v->context_.assign(3 * FEATURES, 0.0f);
  return v;
}

// Returns NoProbability until WINDOW samples have gathered, and then again for the first two
// feature rows.
detector::ModelOutput TenVad::process(std::span<const float> frame) {
  history_.insert(history_.end(), frame.begin(), frame.end());
  if (history_.size() < WINDOW) return detector::NoProbability{};
  const float* x = history_.data();
  // Positions past the window are filled with zeros up to the FFT length.
  for (std::size_t n = 0; n < FFT; ++n) fft_in_[n] = n < WINDOW ? std::complex<float>(x[n] * window_[n], 0.0f) : 0.0f;
  fft_->forward(fft_in_, fft_out_);
  float power[BINS];
  for (std::size_t k = 0; k < BINS; ++k) {
    const float re = fft_out_[k].real(), im = fft_out_[k].imag();
    power[k] = re * re + im * im;
  }
  float feat[FEATURES];
  for (std::size_t j = 0; j < BANDS; ++j) {
    float s = 0.0f;
    for (std::size_t k = 0; k < BINS; ++k) s += filterbank_[j * BINS + k] * power[k];
    // The small offset keeps the logarithm finite when a band has no energy.
    const float mel = std::log(s + 1e-10f);
    feat[j] = (mel - kMean[j]) / kDev[j];
  }
  const std::size_t len = history_.size();
  // Autocorrelation for lags 32..319. Each lag's sums run over m in
  // ascending order, as a per-lag loop would; walking m outside and the lags
  // inside lets the lag loop vectorise. den(L) is the running sum of squares
  // up to m = len - L - 1.
  float num[320] = {};
  float prefix = 0.0f;
  float den[320] = {};
  const std::size_t max_lag = std::min<std::size_t>(319, len > 0 ? len - 1 : 0);
  for (std::size_t m = 0; m < len; ++m) {
    const float xm = x[m];
    // Falls as m nears the end of the history, so x[m + lag] stays in range; once it is below 32
    // the lag loop does nothing.
    const std::size_t top = std::min(max_lag, len - 1 - m);  // lags with m + L < len
    for (std::size_t lag = 32; lag <= top; ++lag) num[lag] += xm * x[m + lag];
    // Must come before the store into den, which includes the square at m. With len 768, lag 100
    // is stored at m = 667.
    prefix += xm * xm;
    // Lags whose last m is this one: len - L - 1 == m.
    if (len >= m + 1 + 32 && len - m - 1 <= 319) den[len - m - 1] = prefix;
  }
  float best = 0.0f;
  std::size_t best_lag = 32;
  for (std::size_t lag = 32; lag <= max_lag; ++lag) {
    // Near-silent input has almost no energy to divide by, so its ratio is taken as 0.
    const float ratio = den[lag] > 1e-10f ? num[lag] / den[lag] : 0.0f;
    // The strict comparison keeps the shortest lag on a tie and skips negative correlation.
    if (ratio > best) {
      best = ratio;
      best_lag = lag;
    }
  }
  // Lags 32 to 319 cover 500 Hz down to about 50 Hz; lag 80 gives 200 Hz. A best ratio of 0.3 or
  // less counts as unpitched.
  const float pitch = best > 0.3f ? 16000.0f / static_cast<float>(best_lag) : 0.0f;
  feat[40] = (pitch - kPitchMean) / kPitchDev;
  // Drops the oldest row and moves the other two forward before the new one is written at the end.
  // The ranges overlap, which std::copy allows when the destination starts first.
  std::copy(context_.begin() + FEATURES, context_.end(), context_.begin());
  std::copy(feat, feat + FEATURES, context_.end() - FEATURES);
  // Comes after the last use of x, which points into history_. What remains overlaps the next
  // window.
  history_.erase(history_.begin(), history_.begin() + HOP);
  ++frames_;
  // Until the third row the context still contains zero rows, so the network is not run and its
  // LSTM state does not move.
  if (frames_ > 2) return net_.run(context_);
  return detector::NoProbability{};
}

// Setting frames_ to 0 repeats the warm-up, so the cleared rows are not scored as audio.
void TenVad::reset() {
  history_.clear();
  std::fill(context_.begin(), context_.end(), 0.0f);
  frames_ = 0;
  net_.reset();
}

}  // namespace processor
}  // namespace vorla_framework::media::processing::audio::vad::ten
