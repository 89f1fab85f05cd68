#pragma once
// Echo cancellation: removes from the microphone what the loudspeakers
// played, using the shared far-end ring.
//
// `EchoCancellationStage` decides per frame whether to work (echo
// cancellation enabled, a reference present, float samples), down-mixes to
// mono and owns one `WebRtcEchoCanceller` for the current capture rate.
// `WebRtcEchoCanceller` reads the ring in 10 ms chunks, frames the reference,
// bypasses while the far end is silent (engages on the first audible frame,
// disengages after 50 silent calls), lets the far end run at most ten frames
// ahead, and processes 10 ms capture frames. Its output lags its input by
// exactly one capture frame and always has the input's length.
// The canceller behind it is any `EchoCanceller`; the default is
// webrtc-audio-processing's AEC with its high-pass filter on and its noise
// suppression and gain control off, followed by a `DoubleTalkGuard`
// (double_talk.hpp) that keeps a near-end talker from being suppressed with
// the echo. Its filter spans about 120 ms of echo from where it starts, so
// the default holds the far end back to where the echo begins: by the delay
// hint until an `EchoDelayEstimator` (delay_estimator.hpp) has found the
// delay (0-600 ms, whatever the hint), then by the found delay.
// Thread: the microphone pipeline's processing thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/audio/aec.hpp"
#include "vorla_framework/media/processing/effects.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc {

using processing::audio::aec::AecReferenceBuffer;

// Why an echo canceller could not be made or refused a frame.
struct EchoError {
  enum class Kind {
    invalid_config,     // creation: the rates or settings are not ones the canceller takes
    unavailable,        // creation: the canceller could not be made at all
    processing_failed,  // a render or capture frame was refused
  };
  Kind kind;
  std::string message;  // the display text
};

// The operations the processor needs of an echo canceller.
class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;
  virtual base::Result<void, EchoError> analyze_render(std::span<const float> frame) = 0;
  virtual base::Result<void, EchoError> process_capture(std::span<const float> in, std::span<float> out) = 0;
  // How far (ms) the echo in the capture lags the render frames it is fed
  // with; applies from the next capture frame. A canceller that finds the
  // delay itself may ignore it (the default does, once it has found it).
  virtual void set_delay_hint_ms(std::uint32_t /*ms*/) {}
};

// Creates a canceller for (capture rate, render rate, delay hint in ms).
using EchoCancellerFactory = std::function<base::Result<std::unique_ptr<EchoCanceller>, EchoError>(
    std::uint32_t capture_rate, std::uint32_t render_rate, std::uint32_t delay_hint_ms)>;

// webrtc-audio-processing's canceller. Errors: "unsupported sample rate {} Hz"
// outside 8..384 kHz, "Initialize error {}" and "the echo canceller refused
// its settings" (`invalid_config`); "the audio processing module could not be
// created" (`unavailable`). Its frame errors ("AnalyzeReverseStream error {}",
// "ProcessStream error {}") are `processing_failed`.
base::Result<std::unique_ptr<EchoCanceller>, EchoError> create_webrtc_canceller(std::uint32_t capture_rate,
                                                                                std::uint32_t render_rate,
                                                                                std::uint32_t delay_hint_ms);

namespace aec {

class WebRtcEchoCanceller {
 public:
  // ProcessingError "Failed to create AEC: {}" when the canceller refuses.
  static base::Result<WebRtcEchoCanceller, runtime::MediaError> create(std::uint32_t capture_rate,
                                                              std::shared_ptr<AecReferenceBuffer> reference,
                                                              std::uint32_t delay_hint_ms,
                                                              const EchoCancellerFactory& factory = create_webrtc_canceller);

  WebRtcEchoCanceller(WebRtcEchoCanceller&&) noexcept;
  WebRtcEchoCanceller& operator=(WebRtcEchoCanceller&&) noexcept;
  ~WebRtcEchoCanceller();

  // Replaces the mono samples in place (one capture frame later).
  void process(std::span<float> samples);
  // Hands a new delay hint to the canceller (from its next capture frame).
  void set_delay_hint_ms(std::uint32_t ms);

  std::uint32_t capture_rate() const { return capture_rate_; }
  std::uint64_t capture_frame() const { return capture_frame_; }
  std::uint64_t render_frame() const { return render_frame_; }
  bool active() const { return active_; }
  std::uint64_t render_fed() const { return render_fed_; }
  std::uint64_t capture_processed() const { return capture_processed_; }
  std::size_t queued_output() const { return output_.size(); }
  std::size_t pending_capture() const { return capture_pending_.size(); }

 private:
  WebRtcEchoCanceller() = default;
  void feed_render(std::span<const float> frame);

  std::unique_ptr<EchoCanceller> canceller_;
  std::unique_ptr<ReferenceFrameQueue> render_framer_;
  std::vector<float> capture_pending_;
  std::deque<float> output_;
  std::vector<float> output_scratch_, clamp_scratch_;
  std::shared_ptr<AecReferenceBuffer> reference_;
  std::uint64_t reference_channels_ = 1;
  std::uint32_t capture_rate_ = 0;
  std::uint64_t capture_frame_ = 0, render_frame_ = 0;
  std::uint64_t render_fed_ = 0, capture_processed_ = 0, render_errors_ = 0, capture_errors_ = 0;
  std::uint32_t silent_frames_ = 50;
  bool active_ = false;
};

}  // namespace aec

class EchoCancellationStage {
 public:
  EchoCancellationStage() = default;
  explicit EchoCancellationStage(EchoCancellerFactory factory) : factory_(std::move(factory)) {}

  void process(runtime::input::AudioFrame& frame, const LiveAudioEffects& effects);
  // Replaces the reference and drops the processor (rebuilt on the next frame).
  void set_reference(std::shared_ptr<AecReferenceBuffer> reference);
  // The canceller's delay hint (0 until set): applied to the current
  // processor at once and to every one built later.
  void set_delay_hint_ms(std::uint32_t ms);
  // The host audio layer's reported output (playback) and input (capture)
  // latencies in ms, 0 for one it does not know: the echo reaches the
  // microphone about their sum after the reference is written, so the sum
  // (saturated to u32) becomes the delay hint. The output latency that the
  // playback side notes in the reference ring, when not 0, takes the place
  // of the reported output latency from the next frame on.
  void set_reported_latency(std::uint32_t output_ms, std::uint32_t input_ms);
  std::uint32_t delay_hint_ms() const { return delay_hint_ms_; }

  const aec::WebRtcEchoCanceller* processor() const { return processor_ ? &*processor_ : nullptr; }

 private:
  std::optional<aec::WebRtcEchoCanceller> processor_;
  std::shared_ptr<AecReferenceBuffer> reference_;
  std::uint32_t delay_hint_ms_ = 0;
  std::uint32_t output_latency_ms_ = 0, input_latency_ms_ = 0;  // as last reported
  EchoCancellerFactory factory_ = create_webrtc_canceller;
};

// The far-end hand-over: the stage takes the reference over.
inline void set_far_end_reference(EchoCancellationStage& stage, std::shared_ptr<AecReferenceBuffer> reference) {
  stage.set_reference(std::move(reference));
}

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc
