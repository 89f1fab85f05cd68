#pragma once
// The local audio pipeline: the microphone track's four stages, run on the
// track's pipeline thread as each captured frame comes (the session's frame
// hook wakes it; every frame is taken at once, never held for a grid) and
// every 10 ms in between.
//
//   capture  takes the batches the microphone session delivered, pauses it
//            while the toggle is off, watches its health (no PCM for 300
//            ticks after an open or resume fails the capture), detects voice
//            activity and measures the level;
//   process  noise suppression, automatic gain and echo cancellation (the
//            processing stages of the media library), each as its settings
//            switch, its override byte and the device's own processing
//            decide, read afresh every tick;
//   encode   Opus, with stale thinning (more than 100 queued batches: keep
//            the newest 30) and a rebuild after 0/10/50/100 ticks when a
//            push fails;
//   send     one relay media record per packet, as a datagram.
//
// Thread: everything here runs on the pipeline thread except
// `build_audio_pipeline` (main thread). The pipeline shares with the track
// only the cells handed over in its AudioPipelineSetup (atomics and locked
// cells).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "quon_engine/features/call/view.hpp"
#include "vorla_framework/media/processing/audio/aec.hpp"
#include "vorla_framework/media/processing/effects.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::audio {

using vorla_framework::media::processing::LiveAudioEffects;
using vorla_framework::media::runtime::codec::audio::AudioCodecFactory;
using vorla_framework::media::runtime::input::AudioCaptureSession;
using vorla_framework::media::runtime::input::AudioFrame;

inline constexpr std::uint32_t WATCHDOG_TICKS = 300;   // 3 s of 10 ms ticks
inline constexpr std::size_t STALE_BATCHES = 100;      // more than this is stale
inline constexpr std::size_t KEPT_BATCHES = 30;        // the newest kept then
inline constexpr std::uint32_t ENCODER_OPEN_WAIT = 100;

namespace processors = ::quon_engine::features::call::settings::processors;
using vorla_framework::media::runtime::input::CaptureCapabilities;

// Which processing stages run on a tick. A stage switched off in the
// settings is bypassed whatever its override byte; a switched-on stage runs
// by its byte: 0 unless the device already does that processing, 1 never,
// 2 always.
struct StageRuns {
  bool suppression = false;
  bool gain = false;
  bool echo = false;
  friend bool operator==(const StageRuns&, const StageRuns&) = default;
};
StageRuns stage_runs(const processors::AudioEffectParameters& effects, const processors::AudioModes& modes,
                     const CaptureCapabilities& platform);
// The snapshot the processing stages read, from the settings' parameters.
LiveAudioEffects stage_effects(const processors::AudioEffectParameters& effects);

// The recorder's microphone tap: offered every batch before it is encoded.
class MicrophoneTap {
 public:
  virtual ~MicrophoneTap() = default;
  virtual void offer(std::uint64_t track_id, const AudioFrame& batch) = 0;
};

// Opens (or reopens) the microphone session; an error text on failure.
using OpenMicrophone = std::function<base::Result<std::unique_ptr<AudioCaptureSession>, std::string>()>;
// Hands one relay media record to the transport as a datagram.
using SendDatagram = std::function<void(fenk_protocol::entity::primitives::SharedBytes)>;

struct AudioPipelineSetup {
  std::uint32_t sample_rate = 48000;
  float input_volume = 1.0f;
  std::uint32_t bitrate = 510'000;
  std::uint64_t call_id = 0;
  std::uint64_t track_id = 0;
  std::unique_ptr<AudioCaptureSession> warmed;
  OpenMicrophone open;
  std::shared_ptr<const AudioCodecFactory> codecs;
  SendDatagram send;
  std::shared_ptr<metrics::SendCounters> counters = std::make_shared<metrics::SendCounters>();
  metrics::AudioLevel level;
  std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  track::pipeline::FailureWriter wake;
  // The processor settings (switches, strengths, override bytes): the track
  // carries the same cells, which the settings keep current; each is copied
  // once per tick under its own lock.
  processors::Cell<processors::AudioEffectParameters> effects;
  processors::Cell<processors::AudioModes> modes;
  std::shared_ptr<vorla_framework::media::processing::audio::aec::AecReferenceBuffer> echo_reference;
  std::shared_ptr<MicrophoneTap> tap;
  // Builds the processing stages (off in unit tests of the other stages).
  bool processing = true;
  // Where the stages' models come from: the app's store.
  std::shared_ptr<vorla_framework::media::processing::ModelAssetStore> models =
      std::make_shared<vorla_framework::media::processing::InMemoryModelAssets>();
};

// --- pure rules, one per stage decision --------------------------------

// Level of one batch: 1 for an empty batch or a NaN, else 510 × √RMS
// clamped to 1..255 and truncated.
std::uint8_t batch_level(std::span<const float> samples);
// Ticks to wait before rebuilding the encoder after `deaths` failed pushes
// in a row: 0, 10, 50, then 100.
std::uint32_t rebuild_wait(std::uint32_t deaths);
// Drops the oldest batches when more than 100 are queued, keeping the
// newest 30; returns how many were dropped.
std::size_t thin_stale(std::vector<AudioFrame>& batches);

// The no-PCM watchdog: armed by an open, a resume or a session that stops
// delivering; counts empty ticks (paused while the session warms up) and
// fires once at the 300th.
class CaptureWatchdog {
 public:
  void arm() { empty_ = 0; }
  // An empty tick; true when the watchdog fires.
  bool empty_tick(bool warming_up);
  std::uint32_t empty_ticks() const { return empty_; }

 private:
  std::uint32_t empty_ = 0;
};

// Starts the pipeline thread (10 ms period); `predecessor` is the track's
// previous pipeline, waited for before the microphone is opened.
track::pipeline::PipelineHandle build_audio_pipeline(AudioPipelineSetup setup,
                                                     track::pipeline::JoinHandle predecessor = {});

// The pipeline's body, exposed so tests can tick it by hand.
std::unique_ptr<track::pipeline::PipelineBody> make_audio_body(AudioPipelineSetup setup);

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::audio
