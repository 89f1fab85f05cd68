#include "vorla_framework/media/processing/processor/audio/echo/cancellation/webrtc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "module_log.hpp"
#include "vorla_framework/media/processing/processor/audio/echo/cancellation/delay_estimator.hpp"
#include "vorla_framework/media/processing/processor/audio/echo/cancellation/double_talk.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc {
namespace {

int as_delay_ms(std::uint32_t ms) {
  return static_cast<int>(std::min<std::uint32_t>(ms, std::numeric_limits<int>::max()));
}

// The library's tuning: its extended filter (about 120 ms of echo tail) on,
// its delay-agnostic estimation off. That estimation starts correcting only
// after about 15 s and works against a given stream delay; the delay is found
// here instead (`EchoDelayEstimator`) and the far end is held back by it.
void tune(::webrtc::Config& config) {
  config.Set<::webrtc::ExtendedFilter>(new ::webrtc::ExtendedFilter(true));
  config.Set<::webrtc::DelayAgnostic>(new ::webrtc::DelayAgnostic(false));
}

// The delay the library is always told. A change of it makes the library
// rebuild its far-end buffering and costs seconds of cancelling (a 120 ms
// path with 100 ms told, moved to 10 ms told and the far end held back 110 ms:
// 9.5 dB after 2 s instead of 25), so only the hold-back moves. It must leave
// room for the far end's frames arriving in bursts: through a sound server
// the reference comes 10-30 ms at a time, and with 10 ms told the library's
// own alignment wandered, so that one call in three or four kept 0-13 dB
// of echo (20 ms: every loop of 40-250 ms held 21 dB or more). The library
// works in 4 ms blocks: a multiple of 4 keeps the echo on a block's edge.
constexpr int TOLD_MS = 20;
// How far a found delay may lie from where the filter starts (the hold-back
// plus `TOLD_MS`) before the far end is held back anew: a little early is
// within the filter's slack, and the later the echo starts in it the less of
// a reverberant tail it reaches.
constexpr int EARLY_MS = 2, LATE_MS = 6;

class WebRtcApm final : public EchoCanceller {
 public:
  explicit WebRtcApm(std::unique_ptr<::webrtc::AudioProcessing> apm, int capture_rate, int render_rate, int delay_ms)
      : apm_(std::move(apm)), capture_(capture_rate, 1), render_(render_rate, 1) {
    hold_back_for(delay_ms);
  }

  base::Result<void, EchoError> analyze_render(std::span<const float> frame) override {
    estimator_.render(frame);
    const std::span<const float> held = hold_back(frame);
    guard_.far_frame(held);
    const float* src[1] = {held.data()};
    const int err = apm_->AnalyzeReverseStream(src, held.size(), render_.sample_rate_hz(),
                                               ::webrtc::AudioProcessing::kMono);
    if (err != ::webrtc::AudioProcessing::kNoError) {
      return base::Err{
          EchoError{EchoError::Kind::processing_failed, fmt::format("AnalyzeReverseStream error {}", err)}};
    }
    return base::ok;
  }

  base::Result<void, EchoError> process_capture(std::span<const float> in, std::span<float> out) override {
    estimator_.capture(in);
    if (const auto found = estimator_.delay_ms()) {
      found_ = true;
      const int offset = static_cast<int>(*found) - held_ms_ - TOLD_MS;
      if (offset < -EARLY_MS || offset > LATE_MS) hold_back_for(static_cast<int>(*found));
    }
    apm_->set_stream_delay_ms(TOLD_MS);
    apm_->echo_cancellation()->set_stream_drift_samples(0);
    const float* src[1] = {in.data()};
    float* dst[1] = {out.data()};
    const int err = apm_->ProcessStream(src, capture_, capture_, dst);
    if (err != ::webrtc::AudioProcessing::kNoError) {
      return base::Err{EchoError{EchoError::Kind::processing_failed, fmt::format("ProcessStream error {}", err)}};
    }
    guard_.restore(in, out.first(in.size()));
    return base::ok;
  }

  // The hint serves until the delay is found; a found delay outranks it.
  void set_delay_hint_ms(std::uint32_t ms) override {
    if (!found_) hold_back_for(as_delay_ms(ms));
  }

 private:
  // Holds the far end back so that an echo `delay_ms` late starts where the
  // library's filter does. A new hold-back moves the echo in what the
  // double-talk guard sees: the guard starts over rather than act on a filter
  // that no longer fits.
  void hold_back_for(int delay_ms) {
    const int held = std::clamp(delay_ms - TOLD_MS, 0, MAX_HOLD_MS);
    if (held != held_ms_) guard_.restart();
    held_ms_ = held;
    const std::size_t want =
        static_cast<std::size_t>(held_ms_) * static_cast<std::size_t>(render_.sample_rate_hz()) / 1000;
    if (want > held_.size()) {
      held_.insert(held_.begin(), want - held_.size(), 0.0f);
    } else {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_.size() - want));
    }
  }

  std::span<const float> hold_back(std::span<const float> frame) {
    if (held_.empty()) return frame;
    held_.insert(held_.end(), frame.begin(), frame.end());
    held_frame_.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(frame.size()));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(frame.size()));
    return held_frame_;
  }

  static constexpr int MAX_HOLD_MS = 1000;

  std::unique_ptr<::webrtc::AudioProcessing> apm_;
  ::webrtc::StreamConfig capture_, render_;
  bool found_ = false;      // the estimator found the delay: hints no longer apply
  int held_ms_ = 0;         // how far the far end is held back
  std::deque<float> held_;  // the far end held back
  std::vector<float> held_frame_;
  EchoDelayEstimator estimator_;
  // The library's suppressor presses a near-end talker down as hard as the
  // echo it learnt on; the guard gives the near end back.
  DoubleTalkGuard guard_;
};

}  // namespace

base::Result<std::unique_ptr<EchoCanceller>, EchoError> create_webrtc_canceller(std::uint32_t capture_rate,
                                                                                std::uint32_t render_rate,
                                                                                std::uint32_t delay_hint_ms) {
  const auto fail = [](EchoError::Kind kind, std::string message) {
    return base::Err{EchoError{kind, std::move(message)}};
  };
  // The library accepts 8..384 kHz streams and resamples internally; refuse
  // what it cannot frame in 10 ms rather than let it fail later.
  for (std::uint32_t r : {capture_rate, render_rate}) {
    if (r < 8000 || r > 384000) {
      return fail(EchoError::Kind::invalid_config, fmt::format("unsupported sample rate {} Hz", r));
    }
  }
  ::webrtc::Config config;
  tune(config);
  std::unique_ptr<::webrtc::AudioProcessing> apm(::webrtc::AudioProcessing::Create(config));
  if (!apm) return fail(EchoError::Kind::unavailable, "the audio processing module could not be created");
  ::webrtc::ProcessingConfig pc = {{::webrtc::StreamConfig(static_cast<int>(capture_rate), 1),
                                    ::webrtc::StreamConfig(static_cast<int>(capture_rate), 1),
                                    ::webrtc::StreamConfig(static_cast<int>(render_rate), 1),
                                    ::webrtc::StreamConfig(static_cast<int>(render_rate), 1)}};
  if (int err = apm->Initialize(pc); err != ::webrtc::AudioProcessing::kNoError) {
    return fail(EchoError::Kind::invalid_config, fmt::format("Initialize error {}", err));
  }
  if (apm->high_pass_filter()->Enable(true) != 0 || apm->echo_cancellation()->Enable(true) != 0 ||
      apm->echo_cancellation()->enable_drift_compensation(false) != 0 ||
      apm->echo_cancellation()->set_suppression_level(::webrtc::EchoCancellation::kLowSuppression) != 0 ||
      apm->noise_suppression()->Enable(false) != 0 || apm->gain_control()->Enable(false) != 0) {
    return fail(EchoError::Kind::invalid_config, "the echo canceller refused its settings");
  }
  return std::unique_ptr<EchoCanceller>(std::make_unique<WebRtcApm>(
      std::move(apm), static_cast<int>(capture_rate), static_cast<int>(render_rate), as_delay_ms(delay_hint_ms)));
}

namespace aec {

WebRtcEchoCanceller::WebRtcEchoCanceller(WebRtcEchoCanceller&&) noexcept = default;
WebRtcEchoCanceller& WebRtcEchoCanceller::operator=(WebRtcEchoCanceller&&) noexcept = default;
WebRtcEchoCanceller::~WebRtcEchoCanceller() = default;

base::Result<WebRtcEchoCanceller, runtime::MediaError> WebRtcEchoCanceller::create(std::uint32_t capture_rate,
                                                                          std::shared_ptr<AecReferenceBuffer> reference,
                                                                          std::uint32_t delay_hint_ms,
                                                                          const EchoCancellerFactory& factory) {
  auto canceller = factory(capture_rate, reference->sample_rate(), delay_hint_ms);
  if (!canceller) {
    return base::Err{
        runtime::MediaError::processing(fmt::format("Failed to create AEC: {}", canceller.error().message))};
  }
  WebRtcEchoCanceller p;
  p.canceller_ = std::move(*canceller);
  p.capture_rate_ = capture_rate;
  p.capture_frame_ = capture_rate / 100;
  p.render_frame_ = reference->sample_rate() / 100;
  p.reference_channels_ = reference->channels();
  p.render_framer_ = std::make_unique<ReferenceFrameQueue>(p.render_frame_);
  p.output_.assign(p.capture_frame_, 0.0f);
  p.output_scratch_.assign(p.capture_frame_, 0.0f);
  log().info(
      "AEC processor initialized: capture={}Hz render={}Hz ({}ch reference), delay_hint={}ms, read_lead={} samples, "
      "capture_frame={} render_frame={}",
      capture_rate, reference->sample_rate(), p.reference_channels_, delay_hint_ms, 0, p.capture_frame_,
      p.render_frame_);
  p.reference_ = std::move(reference);
  return p;
}

void WebRtcEchoCanceller::set_delay_hint_ms(std::uint32_t ms) {
  canceller_->set_delay_hint_ms(ms);
}

void WebRtcEchoCanceller::feed_render(std::span<const float> frame) {
  if (render_fed_ >= capture_processed_ + 10) return;  // the far end runs at most ten frames ahead
  clamp_scratch_.assign(frame.begin(), frame.end());
  for (float& v : clamp_scratch_) v = std::clamp(v, -1.0f, 1.0f);
  if (auto r = canceller_->analyze_render(clamp_scratch_); !r) {
    if (render_errors_++ < 5) log().warn("AEC handle_render_frame error: {}", r.error().message);
  }
  ++render_fed_;
}

void WebRtcEchoCanceller::process(std::span<float> samples) {
  const std::uint64_t ch = reference_channels_;
  for (auto& chunk : reference_->read(ch * render_frame_)) {
    if (ch == 1) {
      render_framer_->push(chunk);
    } else {
      std::vector<float> mono(render_frame_);
      for (std::uint64_t f = 0; f < render_frame_; ++f) {
        float s = 0.0f;
        for (std::uint64_t c = 0; c < ch; ++c) s += chunk[f * ch + c];
        mono[f] = s / static_cast<float>(ch);
      }
      render_framer_->push(mono);
    }
  }
  std::vector<std::vector<float>> frames;
  while (!render_framer_->empty()) frames.push_back(render_framer_->pop_front());
  float peak = 0.0f;
  for (const auto& f : frames)
    for (float v : f) peak = std::max(peak, std::fabs(v));  // NaN is ignored by max
  if (peak > 0.00001f) {
    silent_frames_ = 0;
    if (!active_) {
      active_ = true;
      log().info("AEC: render signal detected (peak={:.5f}), activating echo cancellation", peak);
    }
  } else {
    if (silent_frames_ < UINT32_MAX) ++silent_frames_;
    if (silent_frames_ == 50 && active_) {
      active_ = false;
      log().info("AEC: render signal silent for {}ms, bypassing echo cancellation",
                          static_cast<std::uint64_t>(silent_frames_) * 10);
    }
  }
  for (float v : samples) capture_pending_.push_back(std::clamp(v, -1.0f, 1.0f));
  std::size_t next_frame = 0, offset = 0;
  while (capture_pending_.size() - offset >= capture_frame_) {
    if (next_frame < frames.size()) feed_render(frames[next_frame++]);
    const std::span<const float> in(capture_pending_.data() + offset, capture_frame_);
    offset += capture_frame_;
    if (active_) {
      if (auto r = canceller_->process_capture(in, output_scratch_); r) {
        output_.insert(output_.end(), output_scratch_.begin(), output_scratch_.end());
      } else {
        if (capture_errors_++ < 5) log().warn("AEC process_capture error: {}", r.error().message);
        output_.insert(output_.end(), in.begin(), in.end());
      }
      ++capture_processed_;
    } else {
      output_.insert(output_.end(), in.begin(), in.end());
    }
  }
  capture_pending_.erase(capture_pending_.begin(), capture_pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  for (; next_frame < frames.size(); ++next_frame) feed_render(frames[next_frame]);
  for (float& v : samples) {
    if (output_.empty()) {
      v = 0.0f;
    } else {
      v = output_.front();
      output_.pop_front();
    }
  }
}

}  // namespace aec

void EchoCancellationStage::set_reference(std::shared_ptr<AecReferenceBuffer> reference) {
  reference_ = std::move(reference);
  processor_.reset();
}

void EchoCancellationStage::set_delay_hint_ms(std::uint32_t ms) {
  delay_hint_ms_ = ms;
  if (processor_) processor_->set_delay_hint_ms(ms);
}

void EchoCancellationStage::set_reported_latency(std::uint32_t output_ms, std::uint32_t input_ms) {
  output_latency_ms_ = output_ms;
  input_latency_ms_ = input_ms;
  const std::uint64_t sum = std::uint64_t{output_ms} + input_ms;
  set_delay_hint_ms(static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX)));
}

void EchoCancellationStage::process(runtime::input::AudioFrame& frame, const LiveAudioEffects& effects) {
  if (effects.echo_cancellation != 1 || !reference_) return;
  auto* samples = frame.samples.as_f32();
  if (samples == nullptr) return;
  if (const std::uint32_t played = reference_->output_latency_ms(); played != 0 && played != output_latency_ms_) {
    set_reported_latency(played, input_latency_ms_);
  }
  const std::uint32_t channels = runtime::input::channel_count(frame.layout);
  if (channels > 1) {
    const std::size_t groups = samples->size() / channels;
    for (std::size_t g = 0; g < groups; ++g) {
      float s = 0.0f;
      for (std::uint32_t c = 0; c < channels; ++c) s += (*samples)[g * channels + c];
      (*samples)[g] = s / static_cast<float>(channels);
    }
    samples->resize(groups);
    frame.layout = runtime::input::ChannelLayout::Mono;
    frame.frames = groups;
  }
  if (!processor_ || processor_->capture_rate() != frame.sample_rate) {
    processor_.reset();
    auto created = aec::WebRtcEchoCanceller::create(frame.sample_rate, reference_, delay_hint_ms_, factory_);
    if (!created) {
      log().warn("echo cancellation unavailable for {}Hz capture: {}", frame.sample_rate,
                            to_string(created.error()));
      return;
    }
    processor_.emplace(std::move(*created));
  }
  processor_->process(*samples);
}

}  // namespace vorla_framework::media::processing::processor::audio::echo::cancellation::webrtc
