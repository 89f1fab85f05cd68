/*
 * Turns a stream of float samples into speech start, pause and end events, beginning with an
 * energy detector and moving to a neural one once its weights are loaded and built.
 * VadDetector::process first advances a loader state machine, then hands the samples to whichever
 * detector is active. NeuralVad cuts input into chunks, resamples them if the rates differ,
 * gathers model frames and feeds the resulting probabilities to a state machine with hysteresis.
 * The clock counts samples at the input rate and is handed over at the swap, so event times stay
 * on one timeline.
 */
#include "vorla_framework/media/processing/audio/vad/detector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "module_log.hpp"
#include "dsp/resampler/fft_engine.hpp"
#include "vorla_framework/media/processing/audio/vad/silero/processor.hpp"
#include "vorla_framework/media/processing/audio/vad/ten.hpp"

namespace vorla_framework::media::processing::audio::vad::detector {

namespace {

// The negated test sends NaN to 0 along with zero and negatives. The upper literal rounds to 2^64
// as a float, so what reaches the cast fits; casting a larger float would be undefined.
std::uint64_t saturate_u64(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// NeuralVad

NeuralVad::NeuralVad() = default;
NeuralVad::~NeuralVad() = default;

// Requires a non-null model, which is queried for its rate and frame length before it is moved in.
base::Result<std::unique_ptr<NeuralVad>, ModelError> NeuralVad::create(std::uint32_t input_rate,
                                                                       std::unique_ptr<VadModel> model,
                                                                       const VadConfig& config) {
  std::unique_ptr<NeuralVad> v(new NeuralVad());
  v->takes_raw_level_ = model->takes_raw_level();
  v->model_rate_ = model->sample_rate();
  v->frame_len_ = model->frame_len();
  v->input_rate_ = input_rate;
  if (input_rate != v->model_rate_) {
    // A chunk is the input matching one model frame, rounded down: a 512-sample frame at 16000 Hz
    // takes 1536 samples from 48000 Hz input, and 1411 (from 1411.2) at 44100 Hz.
    v->chunk_ = saturate_u64(static_cast<float>(input_rate) * static_cast<float>(v->frame_len_) /
                             static_cast<float>(v->model_rate_));
    auto r = dsp::resampler::detail::FftResampleEngine::create(input_rate, v->model_rate_, v->chunk_, 2);
    if (!r) return base::Err{ModelError{ModelError::Kind::build_failed, fmt::format("resampler: {}", r.error())}};
    v->resampler_ = std::move(*r);
  } else {
    v->chunk_ = v->frame_len_;
  }
  v->model_ = std::move(model);
  v->input_.reserve(2 * v->chunk_);
  v->scratch_.reserve(2 * v->frame_len_);
  v->model_buf_.reserve(v->frame_len_);
  // Has to follow the assignments of frame_len_ and model_rate_, from which the frame duration is
  // worked out.
  v->configure(config);
  return v;
}

// Converts the millisecond limits to frame counts, rounding up: a 512-sample frame at 16000 Hz
// lasts 32 ms, so 100 ms becomes ceil(3.125) = 4 frames. The state and running counters are left
// alone, so new limits apply from the next frame.
void NeuralVad::configure(const VadConfig& config) {
  threshold_ = config.threshold;
  const float d = static_cast<float>(frame_len_) * 1000.0f / static_cast<float>(model_rate_);
  start_frames_ = saturate_u64(std::ceil(static_cast<float>(config.speech_start_ms) / d));
  end_frames_ = saturate_u64(std::ceil(static_cast<float>(config.speech_end_ms) / d));
  pause_frames_ = saturate_u64(std::ceil(static_cast<float>(config.pause_ms) / d));
}

float NeuralVad::pre_gain(float peak) const {
  if (!takes_raw_level_ && peak > 1e-4f && peak < 0.2f) return std::min(0.3f / peak, 100.0f);
  return 1.0f;
}

// The gain comes from this call's own peak, so it can differ between calls. Samples that do not
// fill a chunk or a model frame wait in input_ and model_buf_. Several frames may be judged in one
// call, and a later event of the same kind replaces an earlier one in the report.
VadReport NeuralVad::process(std::span<const float> samples) {
  VadReport report;
  float peak = 0.0f;
  for (float s : samples) {
    const float a = std::fabs(s);
    if (a > peak) peak = a;  // NaN compares false and is ignored
  }
  const float gain = pre_gain(peak);
  for (float s : samples) {
    const float v = s * gain;
    input_.push_back(std::isfinite(v) ? v : 0.0f);
  }
  std::size_t offset = 0;
  // If chunk_ were 0 the size test would hold forever; the second condition ends the loop.
  while (input_.size() - offset >= chunk_ && chunk_ > 0) {
    const auto chunk = std::span<const float>(input_).subspan(offset, chunk_);
    offset += chunk_;
    if (resampler_) {
      scratch_.clear();
      if (auto r = resampler_->process(chunk, scratch_); !r) {
        // The chunk already counts as consumed, so a failure drops that stretch of audio and the
        // loop goes on.
        log().warn("VAD resampling failed: {}", r.error());
      } else {
        model_buf_.insert(model_buf_.end(), scratch_.begin(), scratch_.end());
      }
    } else {
      model_buf_.insert(model_buf_.end(), chunk.begin(), chunk.end());
    }
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
  std::size_t used = 0;
  while (model_buf_.size() - used >= frame_len_) {
    auto out = model_->process(std::span<const float>(model_buf_).subspan(used, frame_len_));
    used += frame_len_;
    // An output that is neither a float nor a string, such as NoProbability while a model warms
    // up, moves no counter and no state.
    if (auto* p = std::get_if<float>(&out)) {
      step(*p, report);
    } else if (auto* e = std::get_if<std::string>(&out)) {
      log().warn("VAD processing failed: {}", *e);
    }
  }
  model_buf_.erase(model_buf_.begin(), model_buf_.begin() + static_cast<std::ptrdiff_t>(used));
  // Advanced after the frames are judged, so events raised in this call are based on the clock at
  // its start.
  clock_ += samples.size();
  return report;
}

void NeuralVad::step(float p, VadReport& report) {
  const bool speaking = state_ == VadState::Speech || state_ == VadState::Pause;
  // Hysteresis: once speaking, the bar drops by 0.15 but not below 0.1, so a threshold of 0.5
  // becomes 0.35 and a brief dip does not break up speech.
  const float t = speaking ? std::max(threshold_ - 0.15f, 0.1f) : threshold_;
  const bool above = p >= t;
  // Leaves silence_count_ as it is, because the next frame judged in Silence clears it on either
  // branch.
  auto end_speech = [&] {
    state_ = VadState::Silence;
    onset_count_ = 0;
    report.speech_ended = SpeechEnded{clock_to_ms(speech_start_, input_rate_), clock_to_ms(clock_, input_rate_),
                                      clock_to_ms(clock_ > speech_start_ ? clock_ - speech_start_ : 0, input_rate_)};
  };
  switch (state_) {
    case VadState::Silence:
      if (above) {
        ++onset_count_;
        silence_count_ = 0;
        // Holds on the first frame when start_frames_ is 0 or 1; the start is then the current
        // clock, with no backdating.
        if (onset_count_ >= start_frames_) {
          state_ = VadState::Speech;
          speech_start_ = clock_;
          report.speech_started = SpeechStarted{clock_to_ms(clock_, input_rate_), p};
        } else {
          state_ = VadState::Onset;
        }
      } else {
        onset_count_ = 0;
        silence_count_ = 0;
      }
      break;
    case VadState::Onset:
      if (above) {
        ++onset_count_;
        silence_count_ = 0;
        if (onset_count_ >= start_frames_) {
          state_ = VadState::Speech;
          // Moves the start back over the frames that built up the onset, converted to input
          // samples: 4 frames of 512 at 16000 Hz with 48000 Hz input give 6144 samples, or 128 ms.
          // The next line stops at 0 instead of wrapping.
          const std::uint64_t back = onset_count_ * frame_len_ * input_rate_ / model_rate_;
          speech_start_ = clock_ > back ? clock_ - back : 0;
          report.speech_started = SpeechStarted{clock_to_ms(speech_start_, input_rate_), p};
        }
      } else {
        ++silence_count_;
        // Up to five low frames in a row are tolerated and onset_count_ survives them; the sixth
        // abandons the onset.
        if (silence_count_ > 5) {
          state_ = VadState::Silence;
          onset_count_ = 0;
          silence_count_ = 0;
        }
      }
      break;
    case VadState::Speech:
      if (above) {
        silence_count_ = 0;
      } else {
        ++silence_count_;
        // The end is tested before the pause, so a pause limit at or above the end limit produces
        // no pause event.
        if (silence_count_ >= end_frames_) {
          end_speech();
        } else if (silence_count_ >= pause_frames_) {
          state_ = VadState::Pause;
          report.speech_paused = SpeechPaused{clock_to_ms(clock_, input_rate_), p};
        }
      }
      break;
    case VadState::Pause:
      if (above) {
        // Resumes the same segment: speech_start_ is kept and no second start event is reported.
        state_ = VadState::Speech;
        silence_count_ = 0;
      } else {
        // Continues the count begun in Speech, so end_frames_ is measured from the first low
        // frame, not from the pause.
        ++silence_count_;
        if (silence_count_ >= end_frames_) end_speech();
      }
      break;
  }
}

// ---------------------------------------------------------------------------
// Building

base::Result<std::unique_ptr<NeuralVad>, ModelError> build_neural_vad(bool use_silero,
                                                                      std::span<const std::uint8_t> weights,
                                                                      std::uint32_t input_rate,
                                                                      const VadConfig& config) {
  // Parses the weights and builds the network on the calling thread. It uses nothing beyond its
  // arguments, which lets step_loader run it on a worker or inline.
  std::unique_ptr<VadModel> model;
  if (use_silero) {
    auto w = silero::processor::SileroWeights::from_npz(weights);
    if (!w) return base::Err{std::move(w).error()};
    model = std::make_unique<silero::processor::SileroProcessor>(std::move(*w));
  } else {
    auto t = ten::TenVad::create(weights);
    if (!t) return base::Err{std::move(t).error()};
    model = std::move(*t);
  }
  return NeuralVad::create(input_rate, std::move(model), config);
}

base::Result<std::unique_ptr<NeuralVad>, runtime::MediaError> build_vad_detector(bool use_silero,
                                                                                std::span<const std::uint8_t> weights,
                                                                                std::uint32_t input_rate,
                                                                                const VadConfig& config) {
  // Keeps the message of a ModelError but not its kind.
  auto r = build_neural_vad(use_silero, weights, input_rate, config);
  if (!r) return base::Err{runtime::MediaError::processing(std::move(r).error().message)};
  return std::move(*r);
}

// Picks the path and flag just as the VadDetector constructor does, so a later detector asks for
// the same asset.
void prefetch_vad_weights(const std::shared_ptr<processing::ModelAssetStore>& store, bool use_silero) {
  (void)store->get(use_silero ? SILERO_WEIGHTS_PATH : TEN_WEIGHTS_PATH, false);
}


// ---------------------------------------------------------------------------
// VadDetector


VadDetector::VadDetector(std::uint32_t input_rate, const VadConfig& config,
                         std::shared_ptr<processing::ModelAssetStore> store, processing::ThreadSpawner spawner)
    : active_(energy::EnergyVad(input_rate, config)),
      use_silero_(config.use_silero),
      store_(std::move(store)),
      spawner_(std::move(spawner)),
      config_(config),
      input_rate_(input_rate) {
  const char* path = use_silero_ ? SILERO_WEIGHTS_PATH : TEN_WEIGHTS_PATH;
  // Uses the member store_, since the parameter was moved from in the initialiser list.
  loader_ = Awaiting{path, store_->get(path, false)};
}

VadDetector::~VadDetector() = default;

VadState VadDetector::state() const {
  if (auto* e = std::get_if<energy::EnergyVad>(&active_)) return e->state();
  return std::get<std::unique_ptr<NeuralVad>>(active_)->state();
}

VadDetector::LoaderState VadDetector::loader_state() const {
  // Relies on LoaderState listing its values in the same order as the alternatives of loader_;
  // reorder both together.
  return static_cast<LoaderState>(loader_.index());
}

// Makes at most one transition per call and does not wait for the asset or the worker.
void VadDetector::step_loader() {
  if (auto* a = std::get_if<Awaiting>(&loader_)) {
    const auto state = a->slot->state();
    if (state == processing::AssetLoadState::Failed) {
      // Logged before loader_ is reassigned, because a points into loader_ and the assignment
      // destroys what it refers to.
      log().warn("VAD weights '{}' unavailable \u2014 staying on the energy detector", a->path);
      loader_ = Settled{};
      return;
    }
    if (state != processing::AssetLoadState::Ready) return;
    processing::ModelBytes bytes = a->slot->bytes();
    // Ready without bytes stays in Awaiting and is tried again on the next call.
    if (!bytes) return;
    store_->release(a->path);
    // The lambda captures copies, not this, so the build does not touch the detector's members
    // while process goes on using them.
    auto refused = builder_.start(spawner_, "vorla-vad-build",
                                  [bytes, use_silero = use_silero_, rate = input_rate_, config = config_]() {
                                    return build_neural_vad(use_silero, *bytes, rate, config);
                                  });
    if (!refused) {
      loader_ = Building{};
      return;
    }
    // Reached when the builder refuses to start; the build then runs here and holds up this call
    // until it is done.
    auto result = build_neural_vad(use_silero_, *bytes, input_rate_, config_);
    if (result) {
      loader_ = Ready{std::move(*result)};
    } else {
      log().error("VAD weights failed to build ({}) \u2014 staying on the energy detector", result.error().message);
      loader_ = Settled{};
    }
    return;
  }
  if (std::holds_alternative<Building>(loader_)) {
    auto outcome = builder_.poll();
    // No outcome yet means the build is still running.
    if (!outcome) return;
    if (*outcome) {
      loader_ = Ready{std::move(**outcome)};
    } else if (outcome->error().kind == ModelError::Kind::vanished) {
      log().error("VAD weight builder vanished \u2014 staying on the energy detector");
      loader_ = Settled{};
    } else {
      log().error("VAD weights failed to build ({}) \u2014 staying on the energy detector", outcome->error().message);
      loader_ = Settled{};
    }
    return;
  }
  if (auto* r = std::get_if<Ready>(&loader_)) {
    // Waits for Silence so that a segment or onset begun by the energy detector is also finished
    // by it.
    if (state() != VadState::Silence) return;
    // Must be read before active_ is assigned, which destroys the EnergyVad. The get holds because
    // active_ is replaced nowhere else and Settled follows at once.
    const std::uint64_t clock = std::get<energy::EnergyVad>(active_).clock();
    r->vad->configure(config_);
    r->vad->set_clock(clock);
    active_ = std::move(r->vad);
    loader_ = Settled{};
    log().info("VAD network built \u2014 {} voice detection active", use_silero_ ? "Silero" : "TEN");
  }
}

VadReport VadDetector::process(std::span<const float> samples) {
  // Runs first, so the call that makes the swap already gives its samples to the neural detector.
  step_loader();
  if (auto* e = std::get_if<energy::EnergyVad>(&active_)) return e->process(samples);
  return std::get<std::unique_ptr<NeuralVad>>(active_)->process(samples);
}

}  // namespace vorla_framework::media::processing::audio::vad::detector
