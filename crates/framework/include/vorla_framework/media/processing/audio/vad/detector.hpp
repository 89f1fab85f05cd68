#pragma once
// The microphone's voice activity detector. It starts on the energy detector
// and, in the background, loads a neural model (Silero or TEN): it asks the
// asset store for the weight archive, builds the model on a thread named
// "vorla-vad-build" (or inline when that thread cannot start) and, once the
// model is built and the active detector is in `Silence`, switches to it for
// good, continuing the energy detector's clock. Any failure keeps the energy
// detector for the detector's life, with one log line; weights are never
// requested twice.
//
// `NeuralVad` wraps a `VadModel`: per batch a pre-gain (models that do not
// take raw level), resampling to the model rate in fixed chunks, model frames
// and the hysteresis of the four states.
// Thread: the detector belongs to the microphone pipeline's thread and is never
// locked; it shares only the asset entry (read under its lock) and the
// builder's one-result channel (polled without blocking). The builder thread
// is joined by the detector's destructor.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/dsp/resampler.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/processing/model_builder.hpp"
#include "vorla_framework/media/processing/model_error.hpp"
#include "vorla_framework/media/processing/audio/vad/energy.hpp"
#include "vorla_framework/media/processing/audio/vad/detector_types.hpp"
#include "vorla_framework/media/runtime/error.hpp"

namespace vorla_framework::media::processing::dsp::resampler::detail {
class FftResampleEngine;
}  // namespace vorla_framework::media::processing::dsp::resampler::detail

namespace vorla_framework::media::processing::audio::vad::detector {

inline constexpr const char* SILERO_WEIGHTS_PATH = "vorla/models/silero_vad_weights.npz";
inline constexpr const char* TEN_WEIGHTS_PATH = "vorla/models/ten_vad_weights.npz";

class NeuralVad {
 public:
  // Errors: "resampler: {}" (`build_failed`) when the resampler to the model
  // rate cannot be made.
  static base::Result<std::unique_ptr<NeuralVad>, ModelError> create(std::uint32_t input_rate,
                                                                     std::unique_ptr<VadModel> model,
                                                                     const VadConfig& config);

  VadReport process(std::span<const float> samples);

  // Re-applies the threshold and frame counts of `config` (at the switch).
  void configure(const VadConfig& config);
  void set_clock(std::uint64_t clock) { clock_ = clock; }

  VadState state() const { return state_; }
  std::uint64_t clock() const { return clock_; }
  std::uint64_t chunk() const { return chunk_; }
  bool has_resampler() const { return resampler_ != nullptr; }
  std::uint64_t start_frames() const { return start_frames_; }
  std::uint64_t end_frames() const { return end_frames_; }
  std::uint64_t pause_frames() const { return pause_frames_; }
  // The gain applied to a batch with this peak.
  float pre_gain(float peak) const;

 private:
  NeuralVad();
 public:
  ~NeuralVad();
 private:
  void step(float p, VadReport& report);

  std::vector<float> input_, scratch_, model_buf_;
  std::unique_ptr<dsp::resampler::detail::FftResampleEngine> resampler_;
  std::unique_ptr<VadModel> model_;
  std::uint64_t chunk_ = 0, frame_len_ = 0;
  std::uint64_t onset_count_ = 0, silence_count_ = 0;
  std::uint64_t speech_start_ = 0, clock_ = 0;
  std::uint64_t start_frames_ = 0, end_frames_ = 0, pause_frames_ = 0;
  float threshold_ = 0.6f;
  std::uint32_t input_rate_ = 0, model_rate_ = 0;
  bool takes_raw_level_ = false;
  VadState state_ = VadState::Silence;
};

// Builds the chosen model from the weight bytes and wraps it for `input_rate`.
// Errors are the model's or `NeuralVad::create`'s (a Silero weight error
// keeps "silero weights: ").
base::Result<std::unique_ptr<NeuralVad>, ModelError> build_neural_vad(bool use_silero,
                                                                      std::span<const std::uint8_t> weights,
                                                                      std::uint32_t input_rate,
                                                                      const VadConfig& config);

// The same build with every failure turned into a `runtime::MediaError`
// processing error on the model error's text (displayed as
// "Processing error: silero weights: ...").
base::Result<std::unique_ptr<NeuralVad>, runtime::MediaError> build_vad_detector(bool use_silero,
                                                                                std::span<const std::uint8_t> weights,
                                                                                std::uint32_t input_rate,
                                                                                const VadConfig& config);

// Asks the store for the weight file and drops the handle at once, so that
// the load starts early.
void prefetch_vad_weights(const std::shared_ptr<processing::ModelAssetStore>& store, bool use_silero);

class VadDetector {
 public:
  VadDetector(std::uint32_t input_rate, const VadConfig& config, std::shared_ptr<processing::ModelAssetStore> store,
              processing::ThreadSpawner spawner = processing::spawn_builder_thread);
  ~VadDetector();
  VadDetector(const VadDetector&) = delete;
  VadDetector& operator=(const VadDetector&) = delete;

  VadReport process(std::span<const float> samples);
  VadState state() const;
  bool is_neural() const { return std::holds_alternative<std::unique_ptr<NeuralVad>>(active_); }

  enum class LoaderState : std::uint8_t { AwaitingWeights, Building, Ready, Settled };
  LoaderState loader_state() const;

 private:
  void step_loader();

  std::variant<energy::EnergyVad, std::unique_ptr<NeuralVad>> active_;
  struct Awaiting {
    std::string path;
    std::shared_ptr<processing::AssetEntry> slot;
  };
  struct Building {};
  struct Ready {
    std::unique_ptr<NeuralVad> vad;
  };
  struct Settled {};
  std::variant<Awaiting, Building, Ready, Settled> loader_;
  bool use_silero_;
  std::shared_ptr<processing::ModelAssetStore> store_;
  processing::ThreadSpawner spawner_;
  VadConfig config_;
  std::uint32_t input_rate_;
  processing::ModelBuilder<std::unique_ptr<NeuralVad>> builder_;  // last: joined first
};

}  // namespace vorla_framework::media::processing::audio::vad::detector
