/*
 * Brings captured audio to one output sample rate and stamps it with a running position counted in
 * output frames. Frames enter through normalize_rate, which builds a converter for the first
 * non-empty frame, rebuilds it when the input format changes, and then either passes the frame
 * through or hands its samples to resample_block. Both routes advance the same position, so
 * timestamps stay continuous whichever one a frame takes.
 */
#include "vorla_framework/media/runtime/input/audio/rate.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "vorla_framework/media/processing/audio/samples.hpp"

namespace vorla_framework::media::runtime::input::audio::rate {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::input::audio::rate")

std::vector<processing::audio::resample::LinearResampler> resamplers_for(std::uint32_t in, std::uint32_t out,
                                                                        ChannelLayout layout) {
  std::vector<processing::audio::resample::LinearResampler> r;
  for (std::uint32_t c = 0; c < channel_count(layout); ++c) r.emplace_back(in, out);
  return r;
}

}  // namespace

RateConverter new_rate_converter(std::uint32_t input_rate, std::uint32_t output_rate, ChannelLayout layout) {
  RateConverter c;
  c.resamplers = resamplers_for(input_rate, output_rate, layout);
  c.outputs.assign(channel_count(layout), {});
  c.input_rate = input_rate;
  c.output_rate = output_rate;
  c.layout = layout;
  return c;
}

// Leaves position and output_rate alone, so timestamps carry on across a format change. Pending
// samples are dropped because they were interleaved for the previous layout and would shift the
// channels of the new one.
void reconfigure_rate_converter(RateConverter& c, std::uint32_t input_rate, ChannelLayout layout) {
  c.resamplers = resamplers_for(input_rate, c.output_rate, layout);
  c.outputs.assign(channel_count(layout), {});
  c.pending.clear();
  c.input_rate = input_rate;
  c.layout = layout;
}

std::optional<AudioFrame> resample_block(RateConverter& c, std::span<const float> samples) {
  const std::size_t channels = channel_count(c.layout);
  std::vector<float> block;
  if (samples.empty()) return std::nullopt;
  if (channels == 1) {
    block = c.resamplers[0].process(samples);
  } else {
    // A block may end in the middle of a frame, so the incomplete tail waits in pending for the
    // next call. With stereo and 5 samples, rest is 1 and used is 4: two frames are converted and
    // the fifth sample stays.
    c.pending.insert(c.pending.end(), samples.begin(), samples.end());
    const std::size_t total = c.pending.size();
    const std::size_t rest = total % channels;
    if (total < channels) return std::nullopt;
    const std::size_t used = total - rest;
    // Interleaving needs the same number of samples from each channel, so the shortest resampler
    // output sets the frame count.
    std::size_t shortest = SIZE_MAX;
    for (std::size_t j = 0; j < channels; ++j) {
      c.scratch.clear();
      for (std::size_t i = j; i < used; i += channels) c.scratch.push_back(c.pending[i]);
      c.outputs[j] = c.resamplers[j].process(c.scratch);
      shortest = std::min(shortest, c.outputs[j].size());
    }
    std::move(c.pending.begin() + static_cast<std::ptrdiff_t>(used), c.pending.end(), c.pending.begin());
    c.pending.resize(rest);
    block.reserve(shortest * channels);
    for (std::size_t k = 0; k < shortest; ++k) {
      for (std::size_t j = 0; j < channels; ++j) block.push_back(c.outputs[j][k]);
    }
  }
  if (block.empty()) return std::nullopt;
  AudioFrame f;
  // Must be computed before the next line moves block away.
  f.frames = block.size() / channels;
  f.samples = SampleBuffer::f32(std::move(block));
  f.timestamp = c.position;
  f.sample_rate = c.output_rate;
  f.layout = c.layout;
  c.position += f.frames;
  return f;
}

std::optional<AudioFrame> normalize_rate(std::optional<RateConverter>& converter, AudioFrame frame,
                                         std::uint32_t target) {
  if (frame.frames == 0) return std::nullopt;
  if (!converter) {
    if (frame.sample_rate != target) {
      log().info("mic capture opened at {} Hz {}, not the {} Hz asked for — resampling", frame.sample_rate,
                 to_string(frame.layout), target);
    }
    // Built even when the rates already match, because the converter also holds the position used
    // for timestamps.
    converter = new_rate_converter(frame.sample_rate, target, frame.layout);
  } else if (converter->input_rate != frame.sample_rate || converter->layout != frame.layout) {
    log().info("mic capture changed to {} Hz {} — resampling to {} Hz", frame.sample_rate, to_string(frame.layout),
               target);
    reconfigure_rate_converter(*converter, frame.sample_rate, frame.layout);
  }
  // Only float samples at the target rate skip the resampler; other sample formats at that rate
  // still need samples_to_f32.
  if (frame.sample_rate == target && frame.samples.as_f32() != nullptr) {
    frame.timestamp = converter->position;
    converter->position += frame.frames;
    return frame;
  }
  const auto samples = processing::audio::samples_to_f32(frame.samples);
  return resample_block(*converter, samples);
}

}  // namespace vorla_framework::media::runtime::input::audio::rate
