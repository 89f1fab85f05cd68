#include "dsp/resampler/fft_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace vorla_framework::media::processing::dsp::resampler::detail {
namespace {
// Largest transform the engine plans; rates whose ratio needs more (large
// coprime rates) are refused instead of planning megabyte transforms.
constexpr std::size_t kMaxFftSize = 1u << 18;
// Pass band edge as a fraction of the lower Nyquist frequency.
constexpr double kCutoff = 0.92;
}  // namespace

base::Result<std::unique_ptr<FftResampleEngine>, std::string> FftResampleEngine::create(std::uint32_t input_rate,
                                                                                       std::uint32_t output_rate,
                                                                                       std::size_t chunk,
                                                                                       std::size_t sub_chunks) {
  if (input_rate == 0 || output_rate == 0) return base::Err{std::string("sample rates must be positive")};
  if (chunk == 0 || sub_chunks == 0) return base::Err{std::string("chunk size must be positive")};
  const std::uint64_t g = std::gcd(input_rate, output_rate);
  const std::uint64_t in_base = input_rate / g, out_base = output_rate / g;
  const std::uint64_t units = std::max<std::uint64_t>(1, (chunk + sub_chunks * in_base - 1) / (sub_chunks * in_base));
  const std::uint64_t fft_in = units * in_base, fft_out = units * out_base;
  if (2 * fft_in > kMaxFftSize || 2 * fft_out > kMaxFftSize) {
    return base::Err{fmt::format("{} Hz to {} Hz needs a {}-point transform (limit {})", input_rate, output_rate,
                                 2 * std::max(fft_in, fft_out), kMaxFftSize)};
  }
  std::unique_ptr<FftResampleEngine> e(new FftResampleEngine());
  e->chunk_ = chunk;
  e->fft_in_ = fft_in;
  e->fft_out_ = fft_out;
  e->forward_ = std::make_unique<RealFft>(2 * fft_in);
  e->inverse_ = std::make_unique<RealFft>(2 * fft_out);
  e->in_buf_.assign(fft_in, 0.0f);
  e->time_in_.assign(2 * fft_in, 0.0f);
  e->time_out_.assign(2 * fft_out, 0.0f);
  e->overlap_.assign(fft_out, 0.0f);
  e->bins_in_.resize(fft_in + 1);
  e->bins_out_.resize(fft_out + 1);

  // Windowed-sinc low-pass of fft_in + 1 taps at the input rate, Blackman-Harris
  // window, unity gain at DC; its spectrum is scaled by 1/(2*fft_in) so that
  // the unnormalised inverse of the re-sized spectrum gives the samples.
  const double fc = 0.5 * kCutoff * std::min(1.0, static_cast<double>(output_rate) / input_rate);
  // fft_in + 1 taps centre the filter on fft_in / 2 input samples, which is
  // exactly fft_out / 2 output samples; the linear convolution of a sub-chunk
  // (fft_in) with the filter is 2*fft_in long and fits the transform.
  const std::size_t taps = fft_in + 1;
  const double centre = static_cast<double>(taps - 1) / 2.0;
  std::vector<double> h(taps);
  double sum = 0.0;
  for (std::size_t n = 0; n < taps; ++n) {
    const double t = static_cast<double>(n) - centre;
    const double sinc = t == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * t) / (std::numbers::pi * t);
    const double a = taps > 1 ? 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(taps - 1) : 0.0;
    const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    h[n] = sinc * w;
    sum += h[n];
  }
  std::vector<float> padded(2 * fft_in, 0.0f);
  const double scale = 1.0 / (sum * static_cast<double>(2 * fft_in));
  for (std::size_t n = 0; n < taps; ++n) padded[n] = static_cast<float>(h[n] * scale);
  std::vector<std::complex<float>> response(fft_in + 1);
  e->forward_->forward(padded, response);
  e->filter_.assign(response.begin(), response.begin() + static_cast<std::ptrdiff_t>(std::min(fft_in, fft_out) + 1));
  return e;
}

base::Result<void, std::string> FftResampleEngine::process(std::span<const float> chunk, std::vector<float>& out) {
  if (chunk.size() != chunk_) return base::Err{fmt::format("chunk of {} samples, expected {}", chunk.size(), chunk_)};
  std::size_t used = 0;
  while (used < chunk.size()) {
    const std::size_t take = std::min(fft_in_ - in_fill_, chunk.size() - used);
    std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(used), take, in_buf_.begin() + static_cast<std::ptrdiff_t>(in_fill_));
    in_fill_ += take;
    used += take;
    if (in_fill_ < fft_in_) break;
    in_fill_ = 0;
    std::copy(in_buf_.begin(), in_buf_.end(), time_in_.begin());
    std::fill(time_in_.begin() + static_cast<std::ptrdiff_t>(fft_in_), time_in_.end(), 0.0f);
    forward_->forward(time_in_, bins_in_);
    std::fill(bins_out_.begin(), bins_out_.end(), std::complex<float>{});
    for (std::size_t k = 0; k < filter_.size(); ++k) bins_out_[k] = bins_in_[k] * filter_[k];
    bins_out_.back() = {bins_out_.back().real(), 0.0f};
    bins_out_.front() = {bins_out_.front().real(), 0.0f};
    inverse_->inverse(bins_out_, time_out_);
    const std::size_t base = out.size();
    out.resize(base + fft_out_);
    float* dst = out.data() + base;
    for (std::size_t i = 0; i < fft_out_; ++i) {
      dst[i] = time_out_[i] + overlap_[i];
      overlap_[i] = time_out_[fft_out_ + i];
    }
  }
  return base::ok;
}

}  // namespace vorla_framework::media::processing::dsp::resampler::detail
