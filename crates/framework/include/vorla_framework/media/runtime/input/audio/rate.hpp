#pragma once
// Rate normalisation of captured audio: every frame comes out at the rate the
// pipeline asked for, whatever rate the device was opened at. One linear
// resampler per channel carries its phase across blocks; an incomplete
// interleaved group waits for the next block. Timestamps count the frames
// emitted (`position`), so they stay continuous when the device reopens at
// another rate or layout.
//
// Thread: a converter belongs to the session that reads frames.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/media/processing/audio/resample.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::input::audio::rate {

struct RateConverter {
  std::vector<processing::audio::resample::LinearResampler> resamplers;  // one per channel
  std::vector<float> scratch;
  std::vector<std::vector<float>> outputs;  // per channel
  std::vector<float> pending;               // an incomplete interleaved group
  std::uint64_t position = 0;               // frames emitted so far
  std::uint32_t input_rate = 0;
  std::uint32_t output_rate = 0;
  ChannelLayout layout = ChannelLayout::Mono;
};

RateConverter new_rate_converter(std::uint32_t input_rate, std::uint32_t output_rate, ChannelLayout layout);
// Fresh resamplers and outputs for a new input rate or layout; the position
// and the output rate are kept.
void reconfigure_rate_converter(RateConverter& converter, std::uint32_t input_rate, ChannelLayout layout);
// Resamples one interleaved block; nothing when no whole frame came out.
std::optional<AudioFrame> resample_block(RateConverter& converter, std::span<const float> samples);
// The frame at `target_rate`, creating or reconfiguring the converter as
// needed; nothing for a frame without samples.
std::optional<AudioFrame> normalize_rate(std::optional<RateConverter>& converter, AudioFrame frame,
                                         std::uint32_t target_rate);

}  // namespace vorla_framework::media::runtime::input::audio::rate
