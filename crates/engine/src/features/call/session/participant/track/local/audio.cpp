// The local audio pipeline's stages.

#include "quon_engine/features/call/session/participant/track/local/audio.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <array>

#include "base/log.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "vorla_framework/media/processing/audio/vad/detector.hpp"
#include "vorla_framework/media/processing/processor/audio/auto_gain.hpp"
#include "vorla_framework/media/processing/processor/audio/echo/cancellation/webrtc.hpp"
#include "vorla_framework/media/processing/processor/audio/noise/suppression.hpp"
#include "vorla_framework/media/processing/stats.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::audio {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::local::pipeline::audio")

namespace media = ::fenk_protocol::entity::relay::media;
namespace proc = ::vorla_framework::media::processing;
namespace vad = proc::audio::vad::detector;
using track::pipeline::log_once;

// Turns a batch's RMS into a level from 1 to 255 on a square-root curve, which lifts quiet sound:
// an RMS of 0.01 gives 510 * 0.1 = 51, and 0.25 already gives 255. Empty input gives 1, never 0.
std::uint8_t batch_level(std::span<const float> samples) {
  if (samples.empty()) return 1;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  const double level = 510.0 * std::sqrt(rms);
  // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it has to
  // be caught first.
  if (std::isnan(level)) return 1;
  return static_cast<std::uint8_t>(std::clamp(level, 1.0, 255.0));
}

// Gives the number of encode ticks to sit out after the given count of failures in a row. The
// first rebuild is immediate; later ones back off to 100 ticks, about a second at the 10 ms
// period.
std::uint32_t rebuild_wait(std::uint32_t deaths) {
  switch (deaths) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 10;
    case 3:
      return 50;
    default:
      return 100;
  }
}

// Drops the oldest batches once more than STALE_BATCHES are waiting, keeping the newest
// KEPT_BATCHES in order. KEPT_BATCHES must not exceed the batch count here, or the unsigned
// subtraction would wrap.
std::size_t thin_stale(std::vector<AudioFrame>& batches) {
  if (batches.size() <= STALE_BATCHES) return 0;
  const std::size_t dropped = batches.size() - KEPT_BATCHES;
  batches.erase(batches.begin(), batches.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

StageRuns stage_runs(const processors::AudioEffectParameters& effects, const processors::AudioModes& modes,
                     const CaptureCapabilities& platform) {
  // A switched-off effect does not run in any mode. When on, mode 2 forces our stage, mode 0 runs
  // it only if the device does not do the work itself, and other modes leave it off. So on, mode 0
  // and a device with its own echo cancellation gives false.
  auto runs = [](bool on, std::uint8_t mode, bool device_does_it) {
    return on && (mode == 2 || (mode == 0 && !device_does_it));
  };
  return {runs(effects.noise_suppression_on, modes[0], platform.noise_suppression),
          runs(effects.auto_gain_on, modes[1], platform.auto_gain),
          runs(effects.echo_cancellation_on, modes[2], platform.echo_cancellation)};
}

LiveAudioEffects stage_effects(const processors::AudioEffectParameters& effects) {
  LiveAudioEffects out;
  out.noise_suppression_strength = effects.noise_suppression;
  out.auto_gain_value = effects.auto_gain;
  out.noise_suppression = effects.noise_suppression_on ? 1 : 0;
  out.auto_gain = effects.auto_gain_on ? 1 : 0;
  out.echo_cancellation = effects.echo_cancellation_on ? 1 : 0;
  return out;
}

// Counts empty ticks and returns true only on the tick that reaches WATCHDOG_TICKS, so one stall
// is reported once. Warm-up ticks are not counted, and the counter stops at its maximum rather
// than wrapping round to fire again.
bool CaptureWatchdog::empty_tick(bool warming_up) {
  if (warming_up) return false;
  if (empty_ < std::numeric_limits<std::uint32_t>::max()) ++empty_;
  return empty_ == WATCHDOG_TICKS;
}

namespace {

std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The microphone's pipeline body. Its stages hand work on through two members: capture fills pcm_,
// process alters it in place, encode turns it into packets_, and send empties that.
class AudioBody final : public track::pipeline::PipelineBody {
 public:
  explicit AudioBody(AudioPipelineSetup setup) : setup_(std::move(setup)) {}

  // A frame the session queued wakes the pipeline, so it is encoded when it
  // comes, not up to a tick later; frames never come faster than the
  // pipeline takes them (10 ms apart, or a block's halves back to back).
  void attach(const std::shared_ptr<track::pipeline::PipelineState>& state) override {
    // The session keeps this hook, so it holds the state weakly: the hook does not prolong the
    // state's life, and a frame that arrives after the state is gone wakes nothing.
    frame_hook_ = [weak = std::weak_ptr<track::pipeline::PipelineState>(state)] {
      if (auto s = weak.lock()) s->wake();
    };
    // A session opened before attach gets the hook here; one opened afterwards gets it from set_up
    // or open_session.
    if (session_) session_->set_on_frame(frame_hook_);
  }
  bool ticks_on_wake() const override { return true; }
  track::pipeline::Clock::duration wake_spacing(track::pipeline::Clock::duration) const override { return {}; }

  void set_up() override {
    log().info("microphone pipeline opening capture pid={} track_id={} rate={} warmed={}", ::getpid(),
               setup_.track_id, setup_.sample_rate, setup_.warmed != nullptr);
    if (setup_.warmed) {
      // A session warmed before the call gets the call's input volume too.
      session_ = std::move(setup_.warmed);
      // The volume is capped at 1, so this gain can lower the input but not boost it.
      session_->set_gain(std::min(setup_.input_volume, 1.0f));
      session_->set_on_frame(frame_hook_);
    } else {
      open_session(false);
    }
    if (session_) platform_ = session_->platform_dsp();
    log().info("microphone capture open completed pid={} track_id={} capture_open={}", ::getpid(), setup_.track_id,
               session_ != nullptr);
    // The three stages exist only when processing is on. process returns on the same flag before
    // it dereferences them.
    if (setup_.processing) {
      stats_ = std::make_shared<proc::stats::MediaStats>();
      suppression_.emplace(stats_, setup_.models);
      gain_.emplace();
      echo_.emplace();
      if (setup_.echo_reference) echo_->set_reference(setup_.echo_reference);
    }
  }

  // The order matters: each step consumes what the one before left, so audio read in this tick can
  // be encoded and sent in the same tick.
  void tick() override {
    capture();
    process();
    encode();
    send();
  }

  // With the switch off (the session muted and paused) there is nothing to
  // do once the level shown has fallen to zero: the pipeline sleeps until
  // the switch turns on again.
  track::pipeline::Clock::duration next_period(track::pipeline::Clock::duration fixed) const override {
    if (setup_.wanted->load() || view::level_byte(setup_.level.current()) != 0) return fixed;
    return UNTIL_WOKEN;
  }

 private:
  void fail(std::string_view reason) { log_once(setup_.failed, "mic", setup_.track_id, reason, setup_.wake); }

  // Drops the tick's audio and its voice readings together, so that later steps do not act on
  // values from an earlier batch. A hint of 2 means there is no neural voice reading.
  void silence() {
    pcm_.clear();
    activity_ = 0;
    setup_.level.smooth_audio_level(0);
    vad_hint_ = 2;
  }

  // On failure session_ stays null and the reason is reported; callers must check for that.
  void open_session(bool reopen) {
    if (!setup_.open) {
      fail("no microphone source is available");
      return;
    }
    auto opened = setup_.open();
    if (!opened) {
      fail(opened.error());
      return;
    }
    session_ = std::move(*opened);
    session_->set_gain(std::min(setup_.input_volume, 1.0f));
    session_->set_on_frame(frame_hook_);
    // A reopened session has to prove itself again: until its first PCM arrives, empty ticks count
    // against it.
    if (reopen) watchdog_.arm(), pcm_seen_ = false;
  }

  void capture() {
    if (!setup_.wanted->load()) {
      if (session_) {
        session_->set_muted(true);
        (void)session_->read_frames();
      }
      watchdog_.arm();
      pcm_seen_ = false;
      silence();
      return;
    }
    // While the failure flag is set, nothing is reopened or read. The switched-off path above
    // still runs, so a failed microphone can be muted.
    if (setup_.failed->load()) return;
    if (session_) session_->set_muted(false);
    // Reached when set_up got no session or the watchdog dropped the last one.
    if (!session_) open_session(true);
    if (session_ && session_->has_failed()) {
      fail("the open session reported it has failed");
      silence();
      return;
    }
    std::vector<AudioFrame> fresh;
    if (session_) {
      // A session that has stopped delivering loses its proven state, so the watchdog starts
      // counting empty reads again.
      if (!session_->is_delivering()) pcm_seen_ = false;
      fresh = session_->read_frames();
    }
    pcm_ = std::move(fresh);
    // Once PCM has been seen, an empty read is ordinary, because a tick can fall between two
    // frames. Only a session that has yet to deliver is timed.
    if (!pcm_seen_ && pcm_.empty()) {
      if (watchdog_.empty_tick(session_ && session_->is_idle())) {
        fail("the microphone opened or resumed but delivered no PCM frames within 3 seconds");
        // Dropping the silent session makes the next allowed capture open a new one.
        session_.reset();
        silence();
      }
      return;
    }
    watchdog_.arm();
    pcm_seen_ = true;
    detect_voice();
  }

  void detect_voice() {
    if (pcm_.empty()) return;
    // Built on the first batch and kept from then on, even across reopened sessions, so this log
    // line appears once per pipeline.
    if (!vad_) {
      log().info("first microphone PCM batch received pid={} track_id={} rate={} frame_count={}", ::getpid(),
                 setup_.track_id, pcm_.front().sample_rate, pcm_.size());
      vad::VadConfig config;
      config.use_silero = true;
      vad_.emplace(setup_.sample_rate, config, setup_.models);
    }
    std::uint8_t peak = 0;
    for (const AudioFrame& batch : pcm_) {
      // Batches that are not 32-bit float are skipped for both detection and level, but they stay
      // in pcm_ for the encoder.
      const std::vector<float>* s = batch.samples.as_f32();
      if (!s) continue;
      (void)vad_->process(*s);
      peak = std::max(peak, batch_level(*s));
    }
    const auto state = static_cast<std::uint8_t>(vad_->state());
    // States 0 and 1 report no activity; from 2 up the loudest batch of the tick counts, at least
    // 1. With a peak of 51, state 2 gives 51 and state 1 gives 0.
    activity_ = state < 2 ? 0 : std::max<std::uint8_t>(peak, 1);
    // The hint is looser than the activity: state 1 already sets it to 1. A detector that is not
    // neural gives 2, no opinion.
    vad_hint_ = vad_->is_neural() ? (state != 0 ? 1 : 0) : 2;
    setup_.level.smooth_audio_level(activity_);
  }

  void process() {
    if (!setup_.processing || pcm_.empty()) return;
    // Settings are read once per tick, so all batches of the tick are treated alike.
    const processors::AudioEffectParameters settings = setup_.effects.get();
    const StageRuns runs = stage_runs(settings, setup_.modes.get(), platform_);
    if (runs != running_) note_stages(runs);
    const LiveAudioEffects effects = stage_effects(settings);
    suppression_->set_speech(vad_hint_);
    // The gain stage takes a plain yes or no, so the hint 2 counts as no speech here, while
    // suppression sees all three values.
    gain_->set_speech(vad_hint_ == 1);
    for (AudioFrame& batch : pcm_) {
      if (runs.suppression) suppression_->process(batch, effects);
      if (runs.gain) gain_->process(batch, effects);
      if (runs.echo) echo_->process(batch, effects);
    }
  }

  // A stage's switch takes effect on the tick that reads it; each change is
  // logged once.
  void note_stages(const StageRuns& runs) {
    auto state = [](bool on) { return on ? "running" : "bypassed"; };
    // running_ is empty on the first pass, so all three stages are logged then and only the
    // changed ones afterwards.
    if (!running_ || running_->suppression != runs.suppression) {
      log().info("microphone processing: noise suppression {} track_id={}", state(runs.suppression), setup_.track_id);
    }
    if (!running_ || running_->gain != runs.gain) {
      log().info("microphone processing: automatic gain {} track_id={}", state(runs.gain), setup_.track_id);
    }
    if (!running_ || running_->echo != runs.echo) {
      log().info("microphone processing: echo cancellation {} track_id={}", state(runs.echo), setup_.track_id);
    }
    running_ = runs;
  }

  void encode() {
    if (!encoder_) {
      // While waiting, each tick's audio is discarded. A wait of 10 skips ten ticks, and the
      // eleventh tries to open an encoder.
      if (encoder_wait_ > 0) {
        --encoder_wait_;
        pcm_.clear();
        return;
      }
      namespace rt = vorla_framework::media::runtime;
      // The bitrate has a floor of 1000. A missing codec service is turned into an
      // unsupported-codec error, so it takes the same path as a platform that refuses.
      auto created = setup_.codecs
                         ? setup_.codecs->create_encoder(setup_.sample_rate, std::max(setup_.bitrate, 1000u))
                         : base::Result<std::unique_ptr<rt::codec::audio::AudioEncoder>, rt::MediaError>(
                               base::Err{rt::MediaError::unsupported_codec("opus")});
      if (created) {
        encoder_ = std::move(*created);
      } else if (created.error().kind == vorla_framework::media::runtime::MediaErrorKind::UnsupportedCodec) {
        log().warn("audio (SnowflakeId({})): no opus encoder this platform accepts ({}) — walking the mic toggle back",
                   setup_.track_id, to_string(created.error()));
        // An unsupported codec raises the failure flag, which stops capture. Other errors below
        // leave the flag alone, so capture goes on and opening is tried again after the wait.
        setup_.failed->store(true);
        encoder_wait_ = ENCODER_OPEN_WAIT;
      } else {
        log().warn("audio (SnowflakeId({})): open encoder failed: {} — retrying", setup_.track_id,
                   to_string(created.error()));
        encoder_wait_ = ENCODER_OPEN_WAIT;
      }
      if (!encoder_) {
        pcm_.clear();
        return;
      }
    }
    if (pcm_.empty()) {
      // The encoder may still hold finished packets from earlier input, so they are collected even
      // when no new audio came.
      take_packets();
      return;
    }
    // Taken before thinning, so the log shows the whole backlog: 60 queued batches of 10 ms read
    // as about 600 ms.
    const std::size_t queued = pcm_.size();
    if (const std::size_t dropped = thin_stale(pcm_)) {
      log().info("audio encode (SnowflakeId({})): dropped {} stale captured frame(s) — the pipeline had not run for ~{} ms",
                 setup_.track_id, dropped, queued * 10);
    }
    std::optional<std::string> failure;
    for (const AudioFrame& batch : pcm_) {
      // The tap gets the batch after processing, as the encoder will.
      if (setup_.tap) setup_.tap->offer(setup_.track_id, batch);
      if (auto pushed = encoder_->encode(batch); !pushed) {
        failure = pushed.error();
        // The rest of this tick's batches are given up, since the encoder is replaced below.
        break;
      }
    }
    pcm_.clear();
    const std::size_t before = packets_.size();
    // Must come before the reset below, so packets finished ahead of a failure are still sent.
    take_packets();
    // Only a tick that succeeds and yields packets clears the count. An encoder that opens but
    // produces nothing keeps the longer waits.
    if (!failure && packets_.size() > before) deaths_ = 0;
    if (failure) {
      encoder_.reset();
      if (deaths_ < std::numeric_limits<std::uint32_t>::max()) ++deaths_;
      encoder_wait_ = rebuild_wait(deaths_);
      log().warn("audio encode push failed (SnowflakeId({}), death {}): {} — rebuilding the encoder in {} tick(s)",
                 setup_.track_id, deaths_, *failure, encoder_wait_);
    }
  }

  void take_packets() {
    if (!encoder_) return;
    for (auto& p : encoder_->drain_packets()) packets_.push_back(std::move(p));
  }

  void send() {
    // All packets sent in this tick carry the same activity value, even those made from earlier
    // audio.
    const std::uint8_t activity = activity_;
    for (auto& p : packets_) {
      // A packet without a payload is still sent, as an empty record, and uses up a sequence
      // number.
      const auto payload = p.payload ? std::span<const std::uint8_t>(*p.payload) : std::span<const std::uint8_t>{};
      const std::uint8_t rate = media::audio_rate(p.duration, p.time_base_num, p.time_base_den);
      const std::int64_t pts_ms = media::pts_to_ms(static_cast<std::int64_t>(p.timestamp), p.time_base_num,
                                                   p.time_base_den);
      media::Media record = media::Media::new_(0, media::FRAME_DELTA, 16, 0, rate, activity, setup_.call_id,
                                               setup_.track_id, next_sequence_, pts_ms, now_micros(), payload);
      // Counts encoded payload only, not the record's header.
      setup_.counters->bytes.fetch_add(payload.size());
      setup_.counters->frames.fetch_add(1);
      setup_.counters->codec.store(16);
      if (setup_.send) setup_.send(std::move(record).into_bytes());
      if (next_sequence_ == 0) {
        log().info("first encoded microphone packet queued to transport pid={} track_id={} bytes={} cadence_hz={} "
                   "activity={}",
                   ::getpid(), setup_.track_id, payload.size(), rate, activity);
      }
      ++next_sequence_;
    }
    packets_.clear();
  }

  AudioPipelineSetup setup_;
  std::unique_ptr<AudioCaptureSession> session_;
  std::function<void()> frame_hook_;  // wakes the pipeline; empty until attached
  // Which effects the device applies itself, as reported by the session open at set-up; stage_runs
  // weighs it in mode 0.
  vorla_framework::media::runtime::input::CaptureCapabilities platform_;
  std::shared_ptr<proc::stats::MediaStats> stats_;
  std::optional<proc::processor::audio::noise::suppression::NoiseSuppressionStage> suppression_;
  std::optional<proc::processor::audio::auto_gain::AutoGainStage> gain_;
  std::optional<proc::processor::audio::echo::cancellation::webrtc::EchoCancellationStage> echo_;
  std::optional<vad::VadDetector> vad_;
  std::unique_ptr<vorla_framework::media::runtime::codec::audio::AudioEncoder> encoder_;
  // The stage choice last logged, kept so that changes can be noticed.
  std::optional<StageRuns> running_;
  std::vector<AudioFrame> pcm_;
  std::vector<vorla_framework::media::runtime::codec::audio::EncodedAudioPacket> packets_;
  CaptureWatchdog watchdog_;
  // Whether the current session has delivered PCM; while false, the watchdog counts empty ticks.
  bool pcm_seen_ = false;
  std::uint8_t vad_hint_ = 2;
  std::uint8_t activity_ = 0;
  std::uint32_t encoder_wait_ = 0;
  // Encoder failures in a row, which set the rebuild wait.
  std::uint32_t deaths_ = 0;
  // Not reset when the encoder or session is replaced, so the numbering runs on through the
  // pipeline's life.
  std::uint64_t next_sequence_ = 0;
};

}  // namespace

std::unique_ptr<track::pipeline::PipelineBody> make_audio_body(AudioPipelineSetup setup) {
  return std::make_unique<AudioBody>(std::move(setup));
}

track::pipeline::PipelineHandle build_audio_pipeline(AudioPipelineSetup setup, track::pipeline::JoinHandle predecessor) {
  // A panic ends the capture the way a failed device does.
  struct Report {
    std::shared_ptr<std::atomic<bool>> failed;
    track::pipeline::FailureWriter wake;
    std::uint64_t track = 0;
  };
  auto report = std::make_shared<Report>();
  report->failed = setup.failed;
  // The swap moves the writer into the report and the next line copies it back, so the body and
  // the panic report share one failure flag and both can wake the reader. This must happen before
  // setup is moved away below.
  report->wake.swap(setup.wake);
  setup.wake = report->wake;
  report->track = setup.track_id;
  return track::pipeline::spawn_pipeline_thread(
      make_audio_body(std::move(setup)), std::chrono::milliseconds(10), std::move(predecessor),
      [report](std::string_view reason) { log_once(report->failed, "mic", report->track, reason, report->wake); },
      track::pipeline::PipelinePriority::Audio);
}

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::audio
