// The remote audio receive pipeline.

#include "quon_engine/features/call/session/participant/track/remote/audio.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "base/log.hpp"
#include "quon_engine/features/call/session/participant/track/local/audio.hpp"
#include "vorla_framework/media/processing/audio/jitter.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::audio {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::remote::pipeline::audio")

namespace rt = ::vorla_framework::media::runtime;
namespace jb = ::vorla_framework::media::processing::audio::jitter;
using local::pipeline::audio::rebuild_wait;

namespace {

inline constexpr std::uint32_t DECODER_OPEN_WAIT = 100;
// Concealment fades by 3 dB a frame, to silence (-240 dB) at the most.
inline constexpr float FADE_STEP = 0.70710678f;
inline constexpr std::uint32_t MAX_FADES = 80;
// The longest wait bridged with concealment in a row: the jitter buffer's
// longest concealment, 120 ms.
inline constexpr std::uint64_t MAX_STRETCH_MS = 120;
// The longest run of late packets bridged: 60 ms.
inline constexpr std::uint64_t MAX_LATE_STRETCH_MS = 60;
// A late packet is bridged one tick at a time: the next tick may bring it.
inline constexpr std::uint64_t TICK_MS = 10;

class RemoteAudioBody final : public track::pipeline::PipelineBody {
 public:
  RemoteAudioBody(RemoteAudioConfig config, std::shared_ptr<RemoteAudioCounters> counters)
      : config_(std::move(config)), counters_(std::move(counters)), jitter_(20) {
    if (!counters_) counters_ = std::make_shared<RemoteAudioCounters>();
  }

  void set_up() override {
    if (!config_.output) {
      log().warn("subscribe: open playback failed: {}", "audio output not available");
    } else if (auto opened = config_.output->open(config_.output_device, config_.sample_rate)) {
      playback_ = std::move(*opened);
      if (config_.echo_reference) playback_->set_aec_reference(config_.echo_reference);
    } else {
      log().warn("subscribe: open playback failed: {}", opened.error());
    }
  }

  void tick() override {
    drain();
    if (!decoder_ && !open_decoder()) return;
    play();
  }

 private:
  void drain() {
    if (!config_.packets) return;
    while (auto p = config_.packets->pop()) {
      rt::codec::audio::EncodedAudioPacket packet;
      packet.payload = std::move(p->payload);
      packet.sequence = p->sequence;
      packet.timestamp = static_cast<std::uint64_t>(p->pts);
      packet.duration = p->duration;
      packet.time_base_num = p->timescale.num;
      packet.time_base_den = p->timescale.den;
      packet.level = p->voice_level;
      jitter_.push(std::move(packet), p->arrival_ms);
    }
  }

  bool open_decoder() {
    if (!open_pending_) return false;
    if (open_countdown_ > 0) {
      --open_countdown_;
      return false;
    }
    if (!config_.codecs) {
      log().warn("subscribe: no opus decoder this platform accepts ({}) — this remote track will be silent", "opus");
      open_pending_ = false;
      return false;
    }
    auto created = config_.codecs->create_decoder(config_.sample_rate);
    if (created) {
      decoder_ = std::move(*created);
      counters_->decoder_opens.fetch_add(1);
      return true;
    }
    if (created.error().kind == rt::MediaErrorKind::UnsupportedCodec) {
      log().warn("subscribe: no opus decoder this platform accepts ({}) — this remote track will be silent",
                 to_string(created.error()));
      open_pending_ = false;
    } else {
      log().warn("subscribe: open decoder failed: {} — retrying", to_string(created.error()));
      open_countdown_ = DECODER_OPEN_WAIT;
    }
    return false;
  }

  void play() {
    while (decoder_ && (!playback_ || playback_->needs_frames())) {
      std::optional<rt::input::AudioFrame> frame;
      auto outcome = jitter_.pop();
      if (std::holds_alternative<jb::PopWait>(outcome)) {
        if (const std::uint64_t span = stretch_span()) {
          frame = conceal(span);
          if (frame) {
            stretched_ += frame->frames;
            bridged_ += frame->frames;
            counters_->concealed.fetch_add(1);
            playback_->play(*frame);
            if (config_.tap) config_.tap->offer(config_.track, *frame);
          }
        }
        break;
      }
      stretched_ = 0;
      if (auto* packet = std::get_if<jb::PopPacket<rt::codec::audio::EncodedAudioPacket>>(&outcome)) {
        if (auto decoded = decoder_->decode(packet->packet); !decoded) {
          fail(decoded.error());
          break;
        }
        failures_ = 0;
        auto frames = decoder_->drain_frames();
        if (!frames.empty()) frame = std::move(frames.front());
        if (frame) last_ = *frame, faded_ = 0;
        bridged_ = 0;
        counters_->decoded.fetch_add(1);
      } else if (auto* recover = std::get_if<jb::PopRecover<rt::codec::audio::EncodedAudioPacket>>(&outcome)) {
        frame = decoder_->recover_lost(recover->packet);
        if (!frame) frame = decoder_->conceal_lost();
        if (!frame) frame = stand_in();
        counters_->concealed.fetch_add(1);
      } else {
        frame = decoder_->conceal_lost();
        if (!frame) frame = stand_in();
        counters_->concealed.fetch_add(1);
      }
      if (!frame) continue;
      if (playback_) playback_->play(*frame);
      if (config_.tap) config_.tap->offer(config_.track, *frame);
    }
  }

  // How much of a wait of the jitter buffer to bridge with a faded copy of
  // the last frame rather than let the output fall silent, which would add
  // the same delay; in sample frames, 0 for none. Behind a gap the buffer
  // waits for its target depth (a jitter estimate raised by a late burst may
  // ask for 80 ms and more): a whole frame is bridged as soon as the output
  // is down to its last frame. With nothing buffered the next packet is
  // merely late: bridged only once the output has run dry, so an on-time
  // packet never queues behind a stand-in, and then only until the next
  // tick, which may bring the packet: whatever is bridged beyond its
  // arrival stays in the output as added delay for the rest of the call.
  // A late run is bridged for 60 ms at most, so a sender that stopped (a
  // muted microphone) fades out quickly; behind a gap at most the jitter
  // buffer's longest concealment, 120 ms, is bridged in a row.
  std::uint64_t stretch_span() const {
    if (!playback_ || !last_ || last_->frames == 0) return 0;
    const auto queued = playback_->queued_frames();
    if (!queued) return 0;
    const std::uint64_t ms = last_->sample_rate / 1000;
    if (jitter_.size() > 0) return stretched_ < MAX_STRETCH_MS * ms && *queued <= 1 ? last_->frames : 0;
    if (stretched_ >= MAX_LATE_STRETCH_MS * ms || *queued != 0) return 0;
    return std::clamp<std::uint64_t>(TICK_MS * ms, 1, last_->frames);
  }

  // A lost frame whose time a bridged wait has already filled gets no
  // second stand-in, and one partly filled gets only the rest: the output
  // then stays as close to the sender as silence would have kept it.
  std::optional<rt::input::AudioFrame> stand_in() {
    if (!last_) return std::nullopt;
    const std::uint64_t whole = last_->frames;
    const std::uint64_t filled = std::min(bridged_, whole);
    bridged_ -= filled;
    if (whole > 0 && filled == whole) return std::nullopt;
    return conceal(whole - filled);
  }

  // Our own stand-in for lost or late audio when the decoder offers none:
  // the first `frames` of the last decoded frame again, 3 dB quieter for
  // every further frame's worth concealed (a gap of 120 ms, the longest the
  // jitter buffer conceals, ends 18 dB down), so the output keeps its
  // cadence and fades out over a long gap instead of clicking or stalling.
  std::optional<rt::input::AudioFrame> conceal(std::uint64_t frames) {
    if (!last_) return std::nullopt;
    rt::input::AudioFrame f = *last_;
    if (auto* s = f.samples.as_f32(); s && f.frames > 0) {
      const std::uint64_t whole = f.frames;
      const std::size_t channels = rt::input::channel_count(f.layout);
      frames = std::min(frames, whole);
      s->resize(std::min(s->size(), static_cast<std::size_t>(frames) * channels));
      if (f.duration) f.duration = *f.duration * frames / whole;
      f.frames = frames;
      faded_ = std::min<std::uint64_t>(faded_ + frames, MAX_FADES * whole);
      const float scale = std::pow(FADE_STEP, static_cast<float>(faded_) / static_cast<float>(whole));
      for (float& x : *s) x *= scale;
    }
    return f;
  }

  void fail(const std::string& error) {
    decoder_.reset();
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    open_countdown_ = rebuild_wait(failures_);
    log().warn("audio decode push failed (death {}): {} — rebuilding the decoder in {} tick(s)", failures_, error,
               open_countdown_);
  }

  RemoteAudioConfig config_;
  std::shared_ptr<RemoteAudioCounters> counters_;
  jb::JitterBuffer jitter_;
  std::unique_ptr<rt::output::audio::AudioOutputSession> playback_;
  std::unique_ptr<rt::codec::audio::AudioDecoder> decoder_;
  bool open_pending_ = true;
  std::uint32_t open_countdown_ = 0;
  std::uint32_t failures_ = 0;
  std::optional<rt::input::AudioFrame> last_;
  // In sample frames: concealed since the last decoded frame (the fade),
  // bridged in the current wait, and bridged not yet set against a loss.
  std::uint64_t faded_ = 0;
  std::uint64_t stretched_ = 0;
  std::uint64_t bridged_ = 0;
};

}  // namespace

std::unique_ptr<track::pipeline::PipelineBody> make_remote_audio_body(RemoteAudioConfig config,
                                                                      std::shared_ptr<RemoteAudioCounters> counters) {
  return std::make_unique<RemoteAudioBody>(std::move(config), std::move(counters));
}

track::pipeline::PipelineHandle spawn_remote_audio_decode_thread(RemoteAudioConfig config,
                                                                 track::pipeline::PanicReport on_panic) {
  return track::pipeline::spawn_pipeline_thread(make_remote_audio_body(std::move(config)),
                                                std::chrono::milliseconds(10), {}, std::move(on_panic));
}

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::audio
