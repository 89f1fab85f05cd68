#pragma once
// `EnergyVad`: the model-free voice-activity detector. Judges 30 ms frames by
// RMS against an adaptive noise floor, zero-crossing rate and a level score,
// with the same four states and report as the neural detector. The first
// frame seeds the floor and is never voiced; the floor adapts on unvoiced
// frames only; an onset needs `start frames` consecutive voiced frames.
// Thread: the microphone pipeline's thread, inside its `VadDetector`.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/media/processing/audio/vad/detector_types.hpp"

namespace vorla_framework::media::processing::audio::vad::energy {

using detector::VadConfig;
using detector::VadReport;
using detector::VadState;

class EnergyVad {
 public:
  EnergyVad(std::uint32_t input_rate, const VadConfig& config);

  VadReport process(std::span<const float> samples);

  VadState state() const { return state_; }
  std::uint64_t clock() const { return clock_; }
  std::uint64_t frame() const { return frame_; }
  float noise_floor() const { return floor_; }
  float level() const { return level_; }
  std::uint64_t start_frames() const { return start_frames_; }
  std::uint64_t end_frames() const { return end_frames_; }
  std::uint64_t pause_frames() const { return pause_frames_; }

 private:
  void judge(std::span<const float> frame, VadReport& report);

  std::optional<std::uint64_t> open_segment_;
  std::vector<float> buffer_;
  std::uint64_t frame_;
  std::uint64_t speech_count_ = 0, silence_count_ = 0;
  std::uint64_t start_frames_, end_frames_, pause_frames_;
  std::uint64_t clock_ = 0;
  std::uint32_t input_rate_;
  float floor_ = 0.0f;
  float level_ = 0.0f;
  float threshold_;
  bool floor_set_ = false;
  VadState state_ = VadState::Silence;
};

}  // namespace vorla_framework::media::processing::audio::vad::energy
