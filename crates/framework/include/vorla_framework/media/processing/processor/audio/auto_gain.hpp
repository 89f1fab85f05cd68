#pragma once
// Automatic gain of the microphone chain.
//
// `LoudnessGain` (also `LoudnessAgc`) brings speech to a steady level: a slow
// speech-level estimate (fast for its first 100 loud frames, then slow;
// decaying towards quieter input only after 1,000 quiet frames), a gain that
// slews towards the level putting that estimate at -18 dBFS RMS (24 dB/s down,
// 12 dB/s for large rises, 6 dB/s otherwise) within [-18, max_gain_db], an
// instant clamp keeping each frame under -15 dBFS, then the look-ahead
// limiter. An EBU R128 meter reports momentary loudness and true peak.
//
// `AutoGainStage` keeps one `LoudnessGain` for the current rate and runs
// every mono float frame through it; other frames pass untouched.
// Thread: the microphone pipeline's processing thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "vorla_framework/media/processing/dsp/limiter.hpp"
#include "vorla_framework/media/processing/effects.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::processing::processor::audio::auto_gain {

struct LoudnessGainConfig {
  float target_lufs = -23.0f;  // kept, not read: the gain law uses fixed levels
  float max_gain_db = 12.0f;   // must be >= -18
  bool voice_gated = true;
  bool limiter = true;         // kept, not read
};

struct GainReport {
  float momentary_lufs;
  float true_peak_dbtp;
  float gain_db;
};

class LoudnessGain {
 public:
  // Fails with ProcessingError "EBU R128 meter: {}" when the meter cannot be made.
  static base::Result<LoudnessGain, runtime::MediaError> create(std::uint32_t rate, const LoudnessGainConfig& config);

  LoudnessGain(LoudnessGain&&) noexcept;
  LoudnessGain& operator=(LoudnessGain&&) noexcept;
  ~LoudnessGain();

  GainReport process(std::span<float> samples);
  std::pair<float, float> measure(std::span<const float> samples);

  void set_level_override(std::optional<float> level) { level_override_ = level; }
  void set_voice_active(bool active) { voice_active_ = active; }

  std::uint32_t sample_rate() const { return rate_; }
  std::optional<float> estimate_db() const { return estimate_db_; }
  float gain_db() const { return gain_db_; }

 private:
  LoudnessGain() = default;
  struct Meter;
  std::unique_ptr<Meter> meter_;
  std::optional<processing::dsp::limiter::LookAheadLimiter> limiter_;
  std::optional<float> estimate_db_;
  std::optional<float> level_override_;
  float gain_db_ = 0.0f;
  LoudnessGainConfig config_;
  std::uint32_t rate_ = 0;
  std::uint16_t quiet_frames_ = 0;
  std::uint16_t updates_ = 0;
  bool limiter_on_ = true;
  bool voice_active_ = false;
};

using LoudnessAgc = LoudnessGain;

class AutoGainStage {
 public:
  void process(runtime::input::AudioFrame& frame, const LiveAudioEffects& effects);
  // The tick's speech decision. The gain control only learns the speech
  // level while this is set (voice-gated), so a pipeline that never sets it
  // gets the over-level clamp and the limiter but no make-up gain.
  void set_speech(bool speech) {
    speech_ = speech;
    if (agc_) agc_->set_voice_active(speech);
  }
  const LoudnessGain* agc() const { return agc_ ? &*agc_ : nullptr; }

 private:
  std::optional<LoudnessGain> agc_;
  std::optional<float> external_level_;
  bool speech_ = false;
};

}  // namespace vorla_framework::media::processing::processor::audio::auto_gain
