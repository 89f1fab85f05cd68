/*
 * Takes noise out of mono float frames in place, then mutes what is left where the speech verdict
 * says nobody talks. The stage builds a suppressor for the frame's sample rate, pushes the frame
 * through it and takes back what its queue holds. Inside, the audio passes a 16 kHz model in hops
 * of 128 samples, while delayed copies of the input travel beside it so that the band lost at 16
 * kHz can be added back. The gate runs last and raises an alarm when it mutes far more loud audio
 * than it passes.
 */
#include "vorla_framework/media/processing/processor/audio/noise/suppression.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "module_log.hpp"
#include "vorla_framework/media/processing/stats.hpp"

namespace vorla_framework::media::processing::processor::audio::noise::suppression {

namespace {
QUON_LOG_TARGET("vorla_framework::media::runtime::processor::audio::noise::suppression::suppressor")
}  // namespace

// ---------------------------------------------------------------------------
// Speech gate

namespace gate {

namespace {
QUON_LOG_TARGET("vorla_framework::media::runtime::processor::audio::noise::suppression::gate")
}  // namespace

// Times become sample counts: at 48 kHz a full opening takes 240 samples (5 ms), a full closing
// 3840 (80 ms) and the hold 1920 (40 ms). The gate starts open.
void SpeechGate::reset(std::uint32_t rate, std::uint8_t alarm) {
  const float per_ms = static_cast<float>(rate) / 1000.0f;
  position_ = 1.0f;
  attack_step_ = 1.0f / (5.0f * per_ms);
  release_step_ = 1.0f / (80.0f * per_ms);
  const float hold = 40.0f * per_ms;
  // Converting a float beyond the integer's range is undefined, so the hold saturates instead.
  hold_ = hold >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(hold);
  hold_left_ = 0;
  alarm_score_ = 0.0f;
  alarm_span_ = 3000.0f * per_ms;
  alarm_tau_ = 30000.0f * per_ms;
  rise_tau_ = 250.0f * per_ms;
  fall_tau_ = 30000.0f * per_ms;
  speech_level_ = 0.0f;
  speech_seen_ = 0.0f;
  speech_ = 2;
  alarm_ = alarm;
}

void SpeechGate::process(std::span<float> x) {
  const std::size_t n = x.size();
  float p = -0.0f;
  // Summed before the gain is applied: the alarm must judge what came in, not what the gate left
  // of it.
  for (float v : x) p += v * v;
  float s = 0.0f;
  for (float& v : x) {
    if (speech_ == 1 || speech_ == 2) {
      position_ = std::min(position_ + attack_step_, 1.0f);
    } else if (hold_left_ > 0) {
      position_ = std::min(position_ + attack_step_, 1.0f);
      --hold_left_;
    } else {
      position_ = std::max(position_ - release_step_, 0.0f);
    }
    const float g = gain(position_);
    v *= g;
    // A sample muted whole counts +1 and one passed whole -1, so `s` is samples destroyed less
    // samples passed.
    s += 1.0f - 2.0f * g;
  }
  // Refilled after the loop, so the hold starts to run down with the first block whose verdict has
  // changed.
  if (speech_ == 1) hold_left_ = hold_;
  const float nf = static_cast<float>(n);
  // NaN for an empty block fails both the level test and the threshold test below.
  const float ms = n > 0 ? p / nf : std::nanf("");
  if (std::isfinite(ms) && ms > 1e-6f && speech_ == 1) {
    speech_seen_ = std::min(speech_seen_ + nf, rise_tau_);
    if (speech_level_ <= 0.0f) {
      speech_level_ = ms;
    } else {
      // The level rises within about 250 ms but falls over 30 s, so quiet words hardly lower it.
      const float tau = speech_level_ < ms ? rise_tau_ : fall_tau_;
      speech_level_ = (ms - speech_level_) * (1.0f - std::exp(-nf / tau)) + speech_level_;
    }
  }
  // Old evidence fades by 1/e in 30 s, so loud audio muted whole needs about 3.2 s, not 3, to
  // reach `alarm_span_`.
  alarm_score_ = alarm_score_ * std::exp(-nf / alarm_tau_);
  float thr;
  if (speech_level_ <= 0.0f) {
    thr = 6.309573e-6f;
  } else {
    // 12 dB under the speech level, within -60 and -35 dBFS: a level of 0.001 gives 6.3e-5, or -42
    // dBFS. Until 250 ms of speech are measured it may not exceed -52 dBFS.
    thr = std::clamp(speech_level_ * 0.06309573f, 1e-6f, 3.1622776e-4f);
    if (speech_seen_ < rise_tau_) thr = std::min(thr, 6.309573e-6f);
  }
  if (ms > thr) {
    // The floor at zero keeps long passed speech from building up credit that would delay a later
    // alarm.
    alarm_score_ = std::max(alarm_score_ + s, 0.0f);
    if (alarm_score_ >= alarm_span_ && alarm_ == 0) {
      alarm_ = 1;
      log().error(
          "speech gate destroyed {} ms more audio above {:.0f} dBFS than it passed \u2014 its speech verdict looks "
          "wrong and this call's voice may be getting cut. The gate is still running: noise suppression is only ever "
          "turned off by the user, in settings",
          3000, 10.0f * std::log10(thr));
      if (stats_) stats_->set_noise_gate_state(2);
    }
  }
}

}  // namespace gate

// ---------------------------------------------------------------------------
// Suppressor front end

namespace suppressor {

// Second-order Butterworth high-pass; dividing by `a0` here spares `filter` the division.
Biquad Biquad::highpass(float f0, float fs) {
  const float w = 6.2831855f * f0 / fs;
  const float s = std::sin(w), c = std::cos(w);
  const float alpha = s / 1.4142135f;
  const float a0 = 1.0f + alpha;
  Biquad q;
  q.b0 = (1.0f + c) * 0.5f / a0;
  q.b1 = -(1.0f + c) / a0;
  q.b2 = (1.0f + c) * 0.5f / a0;
  q.a1 = -2.0f * c / a0;
  q.a2 = (1.0f - alpha) / a0;
  return q;
}

float Biquad::filter(float x) {
  float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  // Without this one NaN would stay in the feedback for good. It still sits in `x1` and `x2` for
  // two more samples, so one bad input gives three zeros before the filter recovers.
  if (!std::isfinite(y)) y = 0.0f;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

void Biquad::filter_in_place(std::span<float> block) {
  for (float& v : block) v = filter(v);
}

// Filters a copy, so the caller's block stays as it is, but `section` keeps its history between
// blocks: each stream needs its own.
float Biquad::filtered_power(Biquad& section, std::span<const float> block, std::vector<float>& scratch) {
  if (block.empty()) return 0.0f;
  scratch.assign(block.begin(), block.end());
  section.filter_in_place(scratch);
  float sum = 0.0f;
  for (float v : scratch) sum += v * v;
  return sum / static_cast<float>(scratch.size());
}

base::Result<std::unique_ptr<NoiseSuppressor>, runtime::MediaError> NoiseSuppressor::create(
    std::uint32_t rate, float strength, std::shared_ptr<processing::ModelAssetStore> store,
    std::shared_ptr<stats::MediaStats> stats, ThreadSpawner spawner) {
  std::unique_ptr<NoiseSuppressor> ns(new NoiseSuppressor());
  ns->dtln_ = std::make_unique<processing::audio::dtln::processor::DtlnProcessor>(std::move(store), std::move(stats),
                                                                                  std::move(spawner));
  auto down = processing::dsp::resampler::Resampler::downsampler(rate, 16000);
  if (!down) return base::Err{std::move(down).error()};
  ns->down_.emplace(std::move(*down));
  auto up_wet = processing::dsp::resampler::Resampler::upsampler(16000, rate);
  if (!up_wet) return base::Err{std::move(up_wet).error()};
  ns->up_wet_.emplace(std::move(*up_wet));
  ns->hop_acc_.reserve(512);
  ns->out_queue_.clear();
  auto up_raw = processing::dsp::resampler::Resampler::upsampler(16000, rate);
  if (!up_raw) return base::Err{std::move(up_raw).error()};
  ns->up_raw_.emplace(std::move(*up_raw));
  ns->raw_block_.reserve(128);
  ns->band_scratch_.reserve(128);
  ns->in_scratch_.reserve(rate / 25);
  ns->hp80_ = Biquad::highpass(80.0f, static_cast<float>(rate));
  ns->band_raw_ = Biquad::highpass(4000.0f, 16000.0f);
  ns->band_wet_ = ns->band_raw_;
  ns->rate_ = rate;
  ns->strength_ = std::clamp(strength, 0.0f, 1.0f);
  ns->hf_ratio_ = 0.0f;
  // The rate and the resamplers must be set by now, as `reset_alignment` reads them.
  ns->prime_dry();
  ns->reset_alignment();
  // 40 ms of silence through the whole chain; what it yields stays in `out_queue_`, ahead of the
  // first real audio.
  std::vector<float> warm(4 * (rate / 100), 0.0f);
  ns->process(warm);
  return ns;
}

void NoiseSuppressor::prime_dry() {
  // The dry signal lags the hops by 384 samples, three hops. What waits in `hop_acc_` may never
  // have reached `dry16_`, so zeros stand in for it; otherwise dry would run ahead of wet.
  dry16_.assign(384 + hop_acc_.size(), 0.0f);
}

// Heads of silence line the queues up for `mix_output`. At 48 kHz, 384 samples become 1152; the
// dry path skips the resamplers, so it must wait out their delays too.
void NoiseSuppressor::reset_alignment() {
  const std::uint64_t L = static_cast<std::uint64_t>(rate_) * 384 / 16000;
  wet_q_.clear();
  raw_q_.assign(L, 0.0f);
  raw16_q_.assign(384, 0.0f);
  const std::uint64_t d_down = down_->delay(), d_up = up_wet_->delay();
  dry_q_.assign(L + d_up + d_down * rate_ / 16000, 0.0f);
}

void NoiseSuppressor::process(std::span<const float> x) {
  in_scratch_.assign(x.begin(), x.end());
  hp80_.filter_in_place(in_scratch_);
  dry_q_.insert(dry_q_.end(), in_scratch_.begin(), in_scratch_.end());
  const std::vector<float> d = down_->downsample(in_scratch_);
  if (strength_ < 1.0f) dry16_.insert(dry16_.end(), d.begin(), d.end());
  hop_acc_.insert(hop_acc_.end(), d.begin(), d.end());
  std::size_t offset = 0;
  while (hop_acc_.size() - offset >= 128) {
    std::vector<float> hop(hop_acc_.begin() + static_cast<std::ptrdiff_t>(offset),
                           hop_acc_.begin() + static_cast<std::ptrdiff_t>(offset + 128));
    offset += 128;
    std::vector<float> wet = hop;
    dtln_->process_hop(wet);
    if (strength_ < 1.0f && dry16_.size() >= 128) {
      const float s = strength_;
      for (std::size_t i = 0; i < 128; ++i) {
        const float dry = dry16_.front();
        dry16_.pop_front();
        wet[i] = ((1.0f - s) * dry) + (wet[i] * s);
      }
    }
    raw16_q_.insert(raw16_q_.end(), hop.begin(), hop.end());
    // `raw16_q_` keeps 384 samples between hops, so this block is the input of three hops ago,
    // level with the dry blend.
    raw_block_.assign(raw16_q_.begin(), raw16_q_.begin() + 128);
    raw16_q_.erase(raw16_q_.begin(), raw16_q_.begin() + 128);
    const float p_raw = Biquad::filtered_power(band_raw_, raw_block_, band_scratch_);
    const float p_wet = Biquad::filtered_power(band_wet_, wet, band_scratch_);
    // The share of amplitude above 4 kHz that was kept: RMS 0.002 before and 0.001 after gives
    // 0.5. The quiet case also avoids dividing by zero.
    hf_ratio_ = std::sqrt(p_raw) < 2.5e-4f ? 0.0f : std::min(std::sqrt(p_wet / p_raw), 1.0f);
    const auto w_up = up_wet_->upsample(wet);
    wet_q_.insert(wet_q_.end(), w_up.begin(), w_up.end());
    const auto r_up = up_raw_->upsample(hop);
    raw_q_.insert(raw_q_.end(), r_up.begin(), r_up.end());
    // Mixed per hop, so that a later hop's ratio is not applied to this one's samples.
    mix_output();
  }
  hop_acc_.erase(hop_acc_.begin(), hop_acc_.begin() + static_cast<std::ptrdiff_t>(offset));
  mix_output();
}

void NoiseSuppressor::mix_output() {
  // Taking more from one queue than from the others would shift them against each other for good.
  const std::size_t k = std::min({wet_q_.size(), raw_q_.size(), dry_q_.size()});
  for (std::size_t i = 0; i < k; ++i) {
    const float w = wet_q_.front(), r = raw_q_.front(), d = dry_q_.front();
    wet_q_.pop_front();
    raw_q_.pop_front();
    dry_q_.pop_front();
    // `d - r` is the input less its own round trip through 16 kHz: chiefly what lies above 8 kHz.
    out_queue_.push_back(std::clamp(w + (d - r) * hf_ratio_, -1.0f, 1.0f));
  }
}

}  // namespace suppressor

// ---------------------------------------------------------------------------
// Stage


NoiseSuppressionStage::NoiseSuppressionStage(std::shared_ptr<stats::MediaStats> stats,
                                             std::shared_ptr<processing::ModelAssetStore> store, ThreadSpawner spawner)
    : stats_(std::move(stats)), gate_(stats_), store_(std::move(store)), spawner_(std::move(spawner)) {
  (void)store_->get(processing::audio::dtln::processor::DTLN_WEIGHTS_PATH, true);
}

void NoiseSuppressionStage::process(runtime::input::AudioFrame& frame, const LiveAudioEffects& effects) {
  bool gate_ran = false;
  auto* samples = frame.samples.as_f32();
  const bool eligible =
      effects.noise_suppression == 1 && frame.layout == runtime::input::ChannelLayout::Mono && samples != nullptr;
  // A rate that failed is not tried again on every frame; its frames pass unchanged.
  if (eligible && !(failed_rate_ && *failed_rate_ == frame.sample_rate)) {
    bool ready = true;
    if (!suppressor_ || suppressor_->rate() != frame.sample_rate) {
      suppressor_.reset();
      auto built = suppressor::NoiseSuppressor::create(frame.sample_rate, 1.0f, store_, stats_, spawner_);
      if (built) {
        suppressor_ = std::move(*built);
        // Also replaces the alarm value 2 of a failed build, which would keep the gate from
        // running.
        gate_.reset(frame.sample_rate, alarm_latched_ ? 1 : 0);
      } else {
        log().warn("noise suppression unavailable for {}Hz input: {}", frame.sample_rate,
                               to_string(built.error()));
        gate_.set_alarm(2);
        failed_rate_ = frame.sample_rate;
        stats_->set_suppressor_mode(3);
        ready = false;
      }
    }
    if (ready) {
      const float s = std::clamp(effects.noise_suppression_strength, 0.0f, 1.0f);
      // Must precede `set_strength`: at full strength `dry16_` is neither fed nor drained, so it
      // holds old audio.
      if (s < 1.0f && suppressor_->strength() >= 1.0f) suppressor_->prime_dry();
      suppressor_->set_strength(s);
      if (!samples->empty()) suppressor_->process(*samples);
      auto& queue = suppressor_->output();
      const std::size_t n = samples->size(), q = queue.size();
      if (q >= n) {
        for (std::size_t i = 0; i < n; ++i) {
          (*samples)[i] = queue.front();
          queue.pop_front();
        }
      } else if (q > 0) {
        for (std::size_t i = 0; i < q; ++i) {
          (*samples)[i] = queue.front();
          queue.pop_front();
        }
        // The rest of the frame fades from the last output sample into the unprocessed input. With
        // 380 of 480 samples queued, the input's weight climbs from 1/101 to 100/101. An empty
        // queue leaves the frame as it came.
        const float t = (*samples)[q - 1];
        const std::size_t m = n - q;
        const float denom = static_cast<float>(m + 1);
        for (std::size_t i = 1; i <= m; ++i) {
          const float u = static_cast<float>(i) / denom;
          (*samples)[q + i - 1] = t * (1.0f - u) + u * (*samples)[q + i - 1];
        }
      }
      if (gate_.alarm() != 2) {
        gate_.set_speech(speech_);
        gate_.process(*samples);
        alarm_latched_ = alarm_latched_ || gate_.alarm() == 1;
        gate_ran = true;
      }
    }
  }
  // 0 without a gate run or with verdict 2, else 1, or 2 once the alarm has latched.
  const std::uint8_t state = (!gate_ran || speech_ == 2) ? 0 : static_cast<std::uint8_t>(1 + (alarm_latched_ ? 1 : 0));
  if (last_reported_ != state) {
    last_reported_ = state;
    stats_->set_noise_gate_state(state);
  }
}

}  // namespace vorla_framework::media::processing::processor::audio::noise::suppression
