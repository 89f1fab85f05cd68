#pragma once
// Noise suppression of the microphone chain.
//
// `NoiseSuppressor` serves the 16 kHz DTLN network at any capture rate: 80 Hz
// high-pass, resampling to 16 kHz, 128-sample hops through the network,
// optional mixing with the dry signal (strength below 1), resampling back and
// restoring the band above 8 kHz from the input, scaled by how much the
// network attenuated 4-8 kHz. All paths are delayed to line up; the result
// collects in an output queue.
//
// `SpeechGate` follows the suppressor: it opens while the tick's voice
// decision says speech, holds 40 ms, closes over 80 ms, and raises one alarm
// (an error line and noise gate state 2) when it keeps muting audio that is
// loud compared with the speech it passed.
//
// `NoiseSuppressionStage` owns both, builds the suppressor for the frame's
// rate on first use (remembering a rate that failed), keeps the frame's
// length and reports the gate state (only when it changes) and the
// suppressor mode to the media statistics. It asks the store for the DTLN
// weights when it is constructed, so their load runs while the microphone
// pipeline starts instead of after its first frame.
// Thread: the microphone pipeline's processing thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/dsp/resampler.hpp"
#include "vorla_framework/media/processing/audio/dtln/processor.hpp"
#include "vorla_framework/media/processing/effects.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/processing/model_builder.hpp"
#include "vorla_framework/media/processing/stats.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::processing::processor::audio::noise::suppression {

namespace gate {

class SpeechGate {
 public:
  // The alarm is reported to `stats` when one is given.
  explicit SpeechGate(std::shared_ptr<stats::MediaStats> stats = nullptr) : stats_(std::move(stats)) {}
  // speech input: 0 no speech, 1 speech, 2 no decision.
  void reset(std::uint32_t rate, std::uint8_t alarm);
  void set_speech(std::uint8_t speech) { speech_ = speech; }
  void process(std::span<float> samples);

  std::uint8_t alarm() const { return alarm_; }
  void set_alarm(std::uint8_t alarm) { alarm_ = alarm; }
  float position() const { return position_; }
  float speech_level() const { return speech_level_; }
  float alarm_score() const { return alarm_score_; }
  static float gain(float g) { return g * g * (3.0f - 2.0f * g); }

 private:
  float position_ = 1.0f;
  float attack_step_ = 0.0f, release_step_ = 0.0f;
  std::uint32_t hold_ = 0, hold_left_ = 0;
  float alarm_score_ = 0.0f, alarm_span_ = 0.0f, alarm_tau_ = 1.0f;
  float rise_tau_ = 1.0f, fall_tau_ = 1.0f;
  float speech_level_ = 0.0f, speech_seen_ = 0.0f;
  std::uint8_t speech_ = 2;
  std::uint8_t alarm_ = 0;
  std::shared_ptr<stats::MediaStats> stats_;
};

}  // namespace gate

namespace suppressor {

struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // RBJ second-order high-pass, Q = 1/sqrt(2), in single precision.
  static Biquad highpass(float f0, float fs);
  float filter(float x);
  void filter_in_place(std::span<float> block);
  // Mean square of the block filtered through `section` (state carries over).
  static float filtered_power(Biquad& section, std::span<const float> block, std::vector<float>& scratch);
};

class NoiseSuppressor {
 public:
  static base::Result<std::unique_ptr<NoiseSuppressor>, runtime::MediaError> create(
      std::uint32_t rate, float strength, std::shared_ptr<processing::ModelAssetStore> store,
      std::shared_ptr<stats::MediaStats> stats, ThreadSpawner spawner = spawn_builder_thread);

  // Appends whatever output is ready to the output queue.
  void process(std::span<const float> samples);

  std::uint32_t rate() const { return rate_; }
  float strength() const { return strength_; }
  void set_strength(float s) { strength_ = s; }
  // Empties the dry delay line and refills it with 384 zeros plus one per
  // sample waiting in the hop accumulator.
  void prime_dry();
  std::deque<float>& output() { return out_queue_; }
  float hf_ratio() const { return hf_ratio_; }
  const processing::audio::dtln::processor::DtlnProcessor& dtln() const { return *dtln_; }

 private:
  NoiseSuppressor() = default;
  void reset_alignment();
  void mix_output();

  std::unique_ptr<processing::audio::dtln::processor::DtlnProcessor> dtln_;
  std::optional<processing::dsp::resampler::Resampler> down_, up_wet_, up_raw_;
  std::vector<float> hop_acc_;
  std::deque<float> dry16_;
  std::deque<float> out_queue_;
  std::deque<float> wet_q_, raw_q_, dry_q_, raw16_q_;
  std::vector<float> raw_block_, band_scratch_, in_scratch_;
  std::uint32_t rate_ = 0;
  float strength_ = 1.0f;
  float hf_ratio_ = 0.0f;
  Biquad band_raw_, band_wet_, hp80_;
};

}  // namespace suppressor

class NoiseSuppressionStage {
 public:
  // Reports the gate state and the suppressor mode to `stats`; models come
  // from `store`. Requests the DTLN weights
  // from `store` (wanted) without keeping the entry: the store keeps it, and
  // the suppressor built on the first frame finds it loading or loaded.
  NoiseSuppressionStage(std::shared_ptr<stats::MediaStats> stats, std::shared_ptr<processing::ModelAssetStore> store,
                        ThreadSpawner spawner = spawn_builder_thread);

  // The tick's voice-activity decision: 0 no speech, 1 speech, 2 no decision.
  void set_speech(std::uint8_t speech) { speech_ = speech; }
  void process(runtime::input::AudioFrame& frame, const LiveAudioEffects& effects);

  const suppressor::NoiseSuppressor* suppressor() const { return suppressor_.get(); }
  const gate::SpeechGate& speech_gate() const { return gate_; }
  std::optional<std::uint8_t> last_reported() const { return last_reported_; }

 private:
  std::unique_ptr<suppressor::NoiseSuppressor> suppressor_;
  std::optional<std::uint32_t> failed_rate_;
  std::shared_ptr<stats::MediaStats> stats_;
  gate::SpeechGate gate_;
  bool alarm_latched_ = false;
  std::uint8_t speech_ = 2;
  std::optional<std::uint8_t> last_reported_;
  std::shared_ptr<processing::ModelAssetStore> store_;
  ThreadSpawner spawner_;
};

}  // namespace vorla_framework::media::processing::processor::audio::noise::suppression
