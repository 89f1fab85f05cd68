/*
 * Resamples a mono stream of arbitrary block lengths through an engine that accepts only 10 ms
 * chunks. Input collects in pending_, whole chunks are converted, and the remainder waits for the
 * next call, so a call may return nothing. With equal rates there is no engine and samples pass
 * through without delay.
 */
#include "vorla_framework/media/processing/dsp/resampler.hpp"

#include <fmt/format.h>

#include <cmath>

#include "module_log.hpp"
#include "dsp/resampler/fft_engine.hpp"

namespace vorla_framework::media::processing::dsp::resampler {

Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

base::Result<Resampler, runtime::MediaError> Resampler::create(std::uint32_t in, std::uint32_t out, bool up) {
  Resampler r;
  r.input_rate_ = in;
  r.output_rate_ = out;
  if (in == out) return r;
  if (in < 100) {
    return base::Err{runtime::MediaError::processing(
        fmt::format("sample rate {} Hz is too low to resample (10 ms is under one sample)", in))};
  }
  // At 48000 Hz a chunk is 480 samples. Split in two for a 16000 Hz output, the engine works on
  // 240 samples in and 80 out, which makes delay() 40 output samples.
  r.chunk_ = in / 100;
  auto engine = detail::FftResampleEngine::create(in, out, r.chunk_, 2);
  if (!engine) {
    return base::Err{runtime::MediaError::processing(
        fmt::format("Failed to create {}: {}", up ? "upsampler" : "downsampler", engine.error()))};
  }
  r.engine_ = std::move(*engine);
  r.pending_.reserve(2 * r.chunk_);
  r.output_.reserve(4 * r.chunk_);
  return r;
}

base::Result<Resampler, runtime::MediaError> Resampler::downsampler(std::uint32_t input_rate, std::uint32_t output_rate) {
  return create(input_rate, output_rate, false);
}

base::Result<Resampler, runtime::MediaError> Resampler::upsampler(std::uint32_t input_rate, std::uint32_t output_rate) {
  return create(input_rate, output_rate, true);
}

std::uint64_t Resampler::delay() const { return engine_ ? engine_->delay() : 0; }

std::vector<float> Resampler::run(std::span<const float> samples, bool up) {
  if (!engine_) {
    std::vector<float> copy(samples.begin(), samples.end());
    if (up) {
      for (float& v : copy)
        if (!std::isfinite(v)) v = 0.0f;
    }
    return copy;
  }
  const std::size_t base = pending_.size();
  pending_.resize(base + samples.size());
  // Non-finite samples become zero before the transform, which would otherwise spread one NaN over
  // the whole block and into the overlap kept for the next.
  for (std::size_t i = 0; i < samples.size(); ++i) pending_[base + i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
  output_.clear();
  std::size_t offset = 0;
  // With 480-sample chunks, 100 pending and 500 new samples give one chunk and leave 120 pending.
  while (pending_.size() - offset >= chunk_) {
    auto r = engine_->process(std::span<const float>(pending_).subspan(offset, chunk_), output_);
    if (!r) log().warn("{} failed: {}", up ? "Upsampling" : "Downsampling", r.error());
    // The offset advances even after a failure, so a bad chunk is dropped rather than retried
    // forever.
    offset += chunk_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  std::vector<float> result;
  // The swap hands the filled buffer to the caller without a copy and leaves output_ without
  // capacity, hence the new reserve.
  result.swap(output_);
  output_.reserve(4 * chunk_);
  return result;
}

std::vector<float> Resampler::downsample(std::span<const float> samples) { return run(samples, false); }
std::vector<float> Resampler::upsample(std::span<const float> samples) { return run(samples, true); }

}  // namespace vorla_framework::media::processing::dsp::resampler
