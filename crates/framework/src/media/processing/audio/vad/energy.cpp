/*
 * Detects speech without a model by comparing the loudness and zero-crossing rate of 30 ms frames
 * with a running noise floor. process buffers samples and passes whole frames to judge, which
 * updates the floor, the clock and the voiced and silent counts that drive the state.
 */
#include "vorla_framework/media/processing/audio/vad/energy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vorla_framework::media::processing::audio::vad::energy {
namespace {

// max(1, ceil(ms / 30)) in single precision, saturating.
std::uint64_t frames_for(std::uint32_t ms) {
  const float f = std::ceil(static_cast<float>(ms) / 30.0f);
  if (!(f >= 1.0f)) return 1;
  if (f >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

}  // namespace

// A frame is 30 ms of input, 1323 samples at 44100 Hz. The product is widened to 64 bits so it
// cannot overflow, and the minimum of 1 keeps the loop in process advancing.
EnergyVad::EnergyVad(std::uint32_t input_rate, const VadConfig& config)
    : frame_(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(input_rate) * 30 / 1000)),
      start_frames_(frames_for(config.speech_start_ms)),
      end_frames_(frames_for(config.speech_end_ms)),
      pause_frames_(frames_for(config.pause_ms)),
      input_rate_(input_rate),
      threshold_(config.threshold) {
  buffer_.reserve(2 * frame_);
}

// Samples short of a full frame stay in buffer_ for the next call. Frames judged in one call share
// the report, so a later event of the same kind overwrites an earlier one.
VadReport EnergyVad::process(std::span<const float> samples) {
  VadReport report;
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::size_t offset = 0;
  while (buffer_.size() - offset >= frame_) {
    judge(std::span<const float>(buffer_).subspan(offset, frame_), report);
    offset += frame_;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  return report;
}

void EnergyVad::judge(std::span<const float> x, VadReport& report) {
  const std::size_t n = x.size();
  float sum = 0.0f;
  for (float v : x) sum += v * v;
  const float rms = std::sqrt(sum / static_cast<float>(n));
  float zcr = 0.0f;
  if (n > 1) {
    std::size_t c = 0;
    // Counts sign changes between neighbours, with zero taken as positive, so the rate is a share
    // of the n - 1 pairs.
    for (std::size_t i = 1; i < n; ++i) c += (x[i - 1] >= 0.0f) != (x[i] >= 0.0f);
    zcr = static_cast<float>(c) / static_cast<float>(n - 1);
  }
  // The first frame sets the floor to its own loudness, so it cannot exceed three times the floor
  // and counts as unvoiced.
  if (!floor_set_) {
    floor_ = std::max(rms, 1e-6f);
    floor_set_ = true;
  }
  // Runs from 0 at three times the floor to 1 at six times: floor 0.01 and rms 0.045 give 0.5.
  // With a threshold of 0.5, a voiced frame needs a level of at least 0.25.
  level_ = floor_ > 0.0f ? std::clamp(rms / (3.0f * floor_) - 1.0f, 0.0f, 1.0f) : 0.0f;
  const bool voiced = zcr >= 0.005f && zcr < 0.8f && rms > 3.0f * floor_ && level_ >= threshold_ * 0.5f;
  const std::uint64_t before = clock_;
  if (voiced) {
    clock_ += frame_;
    ++speech_count_;
    silence_count_ = 0;
    if (state_ == VadState::Speech || state_ == VadState::Pause) {
      state_ = VadState::Speech;
    } else {
      state_ = VadState::Onset;
      if (speech_count_ >= start_frames_) {
        state_ = VadState::Speech;
        open_segment_ = clock_;
        report.speech_started = detector::SpeechStarted{detector::clock_to_ms(before, input_rate_), level_};
      }
    }
    return;
  }
  // Moves 5 % of the way to this frame's loudness: floor 0.01 and rms 0.03 give 0.011. Voiced
  // frames return earlier, so speech does not raise the floor.
  floor_ = std::max(floor_ + 0.05f * (rms - floor_), 1e-6f);
  clock_ += frame_;
  ++silence_count_;
  speech_count_ = 0;
  auto end_speech = [&] {
    state_ = VadState::Silence;
    // Emptying open_segment_ as it is read lets one opened segment yield one end event.
    if (auto start = std::exchange(open_segment_, std::nullopt)) {
      const std::uint64_t duration = clock_ > *start ? clock_ - *start : 0;
      report.speech_ended = detector::SpeechEnded{detector::clock_to_ms(*start, input_rate_),
                                                  detector::clock_to_ms(before, input_rate_),
                                                  detector::clock_to_ms(duration, input_rate_)};
    }
  };
  switch (state_) {
    case VadState::Silence:
    case VadState::Onset:
      // A single unvoiced frame cancels an onset, since speech_count_ was cleared above.
      state_ = VadState::Silence;
      break;
    case VadState::Speech:
      // The upper bound means no pause is reported when the pause limit is not below the end
      // limit.
      if (silence_count_ >= pause_frames_ && silence_count_ < end_frames_) {
        state_ = VadState::Pause;
        report.speech_paused = detector::SpeechPaused{detector::clock_to_ms(before, input_rate_), level_};
      } else if (silence_count_ >= end_frames_) {
        end_speech();
      }
      break;
    case VadState::Pause:
      if (silence_count_ >= end_frames_) end_speech();
      break;
  }
}

}  // namespace vorla_framework::media::processing::audio::vad::energy
