/*
 * Levels mono audio toward -18 dB with a slowly moving gain, then limits the result.
 * `AutoGainStage::process` builds a `LoudnessGain` when the first usable frame arrives or the
 * sample rate changes, then runs each such frame through it in place. Inside, the frame is
 * measured first, its level updates a running estimate, the estimate sets a desired gain, and the
 * applied gain moves toward it at a limited rate. The estimate and gain carry over between frames,
 * so frames must arrive in order.
 */
#include "vorla_framework/media/processing/processor/audio/auto_gain.hpp"

#include <ebur128.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "module_log.hpp"
#include "base/check.hpp"

namespace vorla_framework::media::processing::processor::audio::auto_gain {
// Owns the C library's state, so an early return from `create` still frees it. The state is null
// when `ebur128_init` failed, hence the test in the destructor.
struct LoudnessGain::Meter {
  ebur128_state* state = nullptr;
  ~Meter() {
    if (state) ebur128_destroy(&state);
  }
};

// Defaulted here, where `Meter` is a complete type, as destroying the owned pointer requires.
LoudnessGain::LoudnessGain(LoudnessGain&&) noexcept = default;
LoudnessGain& LoudnessGain::operator=(LoudnessGain&&) noexcept = default;
LoudnessGain::~LoudnessGain() = default;

base::Result<LoudnessGain, runtime::MediaError> LoudnessGain::create(std::uint32_t rate, const LoudnessGainConfig& config) {
  LoudnessGain g;
  g.meter_ = std::make_unique<Meter>();
  g.meter_->state = ebur128_init(1, rate, EBUR128_MODE_M | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
  if (!g.meter_->state) {
    return base::Err{runtime::MediaError::processing(fmt::format("EBU R128 meter: cannot measure {} Hz audio", rate))};
  }
  // The limiter needs one look-ahead sample (200 Hz); the meter accepts lower rates.
  if (rate < 200) {
    return base::Err{runtime::MediaError::processing(fmt::format("EBU R128 meter: {} Hz is below the limiter's range", rate))};
  }
  g.limiter_.emplace(rate);
  g.config_ = config;
  g.rate_ = rate;
  return g;
}

std::pair<float, float> LoudnessGain::measure(std::span<const float> samples) {
  if (!samples.empty()) {
    const int err = ebur128_add_frames_float(meter_->state, samples.data(), samples.size());
    if (err != EBUR128_SUCCESS) log().warn("Failed to add frames to loudness meter: error {}", err);
  }
  double momentary = 0.0;
  // Reported only when the loudness query fails.
  float lufs = -70.0f;
  if (ebur128_loudness_momentary(meter_->state, &momentary) == EBUR128_SUCCESS) lufs = static_cast<float>(momentary);
  double tp = 0.0, sp = 0.0;
  ebur128_true_peak(meter_->state, 0, &tp);
  ebur128_sample_peak(meter_->state, 0, &sp);
  // The library keeps these maxima over all audio added so far, so the reported peak never falls
  // between frames. Before any signal it is 0, which becomes minus infinity in dB.
  const float peak = static_cast<float>(std::max(tp, sp));
  return {lufs, 20.0f * std::log10(peak)};
}

GainReport LoudnessGain::process(std::span<float> samples) {
  const auto [lufs, peak_db] = measure(samples);
  const std::size_t n = samples.size();
  float sum = 0.0f;
  for (float v : samples) sum += v * v;
  const float rms = std::sqrt(sum / static_cast<float>(std::max<std::size_t>(n, 1)));
  const float level = level_override_.value_or(rms);
  // 0.003 is about -50.5 dB. Leaving out quieter frames keeps pauses from dragging the estimate
  // down, and keeps zero out of the logarithm.
  if ((voice_active_ || !config_.voice_gated) && level >= 0.003f) {
    const float L = 20.0f * std::log10(level);
    if (!estimate_db_) {
      estimate_db_ = L;
    } else if (L > *estimate_db_ - 12.0f) {
      quiet_frames_ = 0;
      if (updates_ < 65535) ++updates_;
      // The first 99 updates move 5% of the way so the estimate settles quickly; later ones move
      // 1%.
      const float k = updates_ < 100 ? 0.05f : 0.01f;
      *estimate_db_ += (L - *estimate_db_) * k;
    } else {
      if (quiet_frames_ < 65535) ++quiet_frames_;
      // Levels 12 dB or more below the estimate are ignored until 1000 such frames pass without a
      // louder one; then the estimate drifts down, so a lasting drop is followed.
      if (quiet_frames_ > 999) *estimate_db_ += (L - *estimate_db_) * 0.005f;
    }
  }
  if (estimate_db_) {
    const float hi = config_.max_gain_db;
    QUON_CHECK(!(hi < -18.0f) && !std::isnan(hi), "min > max, or either was NaN. min = {}, max = {}", -18.0f, hi);
    const float desired = std::clamp(-18.0f - *estimate_db_, -18.0f, hi);
    const float diff = desired - gain_db_;
    // Rates in dB per second: 24 down, 12 up when more than 12 dB short, otherwise 6 up. A
    // 480-sample frame at 48 kHz may lower the gain by at most 0.24 dB.
    const float rate_db = diff < 0.0f ? 24.0f : (diff > 12.0f ? 12.0f : 6.0f);
    const float allowed = rate_db * (static_cast<float>(n) / static_cast<float>(rate_));
    gain_db_ += std::fabs(diff) <= allowed ? diff : std::copysign(allowed, diff);
  }
  if (rms >= 0.003f) {
    const float p = 20.0f * std::log10(rms);
    // Caps this frame's output RMS at -15 dB at once, bypassing the rate limit: at -10 dB input
    // with +3 dB gain, the gain drops to -5 dB. It uses the measured RMS even when a level
    // override is set.
    if (p + gain_db_ > -15.0f) gain_db_ = std::max(-15.0f - p, -18.0f);
  }
  const float g = std::pow(10.0f, gain_db_ / 20.0f);
  for (float& v : samples) v *= g;
  if (limiter_on_) limiter_->process(samples);
  return {lufs, peak_db, gain_db_};
}

void AutoGainStage::process(runtime::input::AudioFrame& frame, const LiveAudioEffects& effects) {
  auto* samples = frame.samples.as_f32();
  if (effects.auto_gain != 1 || frame.layout != runtime::input::ChannelLayout::Mono || samples == nullptr) return;
  // Converts a linear factor to dB, counting values below 1 as 1: a factor of 4 gives about 12 dB.
  const float max_gain_db = 20.0f * std::log10(std::max(effects.auto_gain_value, 1.0f));
  if (!agc_ || agc_->sample_rate() != frame.sample_rate) {
    agc_.reset();
    auto created = LoudnessGain::create(frame.sample_rate, LoudnessGainConfig{-23.0f, max_gain_db, true, true});
    if (!created) {
      log().warn("auto-gain unavailable for {}Hz input: {}", frame.sample_rate, to_string(created.error()));
      return;
    }
    agc_.emplace(std::move(*created));
    // A new instance knows nothing of the stage's stored level and speech state, so both are
    // handed over before its first frame.
    agc_->set_level_override(external_level_);
    agc_->set_voice_active(speech_);
  }
  agc_->process(*samples);
}

}  // namespace vorla_framework::media::processing::processor::audio::auto_gain
