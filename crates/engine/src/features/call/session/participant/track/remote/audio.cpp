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
// longest concealment, 120 ms, in 20 ms frames.
inline constexpr std::uint32_t MAX_STRETCH = 6;
// The longest run of late packets bridged: 60 ms.
inline constexpr std::uint32_t MAX_LATE_STRETCH = 3;
// Paying a bridged frame back while the sender talks: a frame whose start
// repeats after some lag plays shorter by that lag, whole pitch periods of
// 2.5 to 10 ms cut out under a cross-fade, so neither a gap nor a jump in
// phase is heard. Below this likeness (the normalised correlation of the
// two lag-long stretches) the frame is not periodic enough and plays whole.
inline constexpr double PERIODIC = 0.9;
inline constexpr std::size_t SHORTEST_LAG_US = 2500;
inline constexpr std::size_t LONGEST_LAG_US = 10000;
// How often the buffer is looked at while a bridged frame could still be
// taken back for the packet it stands in for, and for how many looks after
// a bridge: a running output begins the frame within a block (10 ms), one
// that stalls is not followed at this rate.
inline constexpr auto TAKE_BACK_POLL = std::chrono::milliseconds(1);
inline constexpr std::uint32_t TAKE_BACK_POLLS = 20;

// The normalised correlation of `m[0, lag)` with `m[lag, 2 lag)`; 0 when
// either stretch is silent.
double likeness(const std::vector<float>& m, std::size_t lag) {
  double xy = 0, xx = 0, yy = 0;
  for (std::size_t i = 0; i < lag; ++i) {
    xy += static_cast<double>(m[i]) * m[i + lag];
    xx += static_cast<double>(m[i]) * m[i];
    yy += static_cast<double>(m[i + lag]) * m[i + lag];
  }
  if (xx <= 1e-9 || yy <= 1e-9) return 0.0;
  return xy / std::sqrt(xx * yy);
}

// Shortens `frame` by the longest lag of at most `most` sample frames over
// which it repeats (see PERIODIC): its first two lag-long stretches are
// cross-faded into one. Returns the sample frames cut, 0 when none are.
std::size_t shorten_periodic(rt::input::AudioFrame& frame, std::size_t most) {
  auto* s = frame.samples.as_f32();
  if (!s || frame.frames == 0 || s->size() % frame.frames != 0) return 0;
  const std::size_t n = frame.frames, channels = s->size() / n;
  const std::size_t shortest = std::size_t{frame.sample_rate} * SHORTEST_LAG_US / 1'000'000;
  const std::size_t longest =
      std::min({std::size_t{frame.sample_rate} * LONGEST_LAG_US / 1'000'000, n / 2, most});
  if (shortest == 0 || longest < shortest) return 0;
  std::vector<float> mono(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < channels; ++c) mono[i] += (*s)[i * channels + c];
  }
  std::size_t lag = longest;
  while (lag >= shortest && likeness(mono, lag) < PERIODIC) --lag;
  if (lag < shortest) return 0;
  std::vector<float> out;
  out.reserve((n - lag) * channels);
  for (std::size_t i = 0; i < lag; ++i) {
    const float in = (static_cast<float>(i) + 0.5f) / static_cast<float>(lag);
    for (std::size_t c = 0; c < channels; ++c) {
      out.push_back((*s)[i * channels + c] * (1.0f - in) + (*s)[(i + lag) * channels + c] * in);
    }
  }
  out.insert(out.end(), s->begin() + static_cast<std::ptrdiff_t>(2 * lag * channels), s->end());
  if (frame.duration) *frame.duration = *frame.duration * (n - lag) / n;
  *s = std::move(out);
  frame.frames = n - lag;
  return lag;
}

class RemoteAudioBody final : public track::pipeline::PipelineBody {
 public:
  RemoteAudioBody(RemoteAudioConfig config, std::shared_ptr<RemoteAudioCounters> counters)
      : config_(std::move(config)), counters_(std::move(counters)), jitter_(20) {
    if (!counters_) counters_ = std::make_shared<RemoteAudioCounters>();
  }
  // Bridged frames still queued unbegun were never heard: the recording
  // gets only the others.
  ~RemoteAudioBody() override {
    take_back_stand_ins();
    hear_stand_ins();
  }

  void set_up() override {
    if (!config_.output) {
      log().warn("subscribe: open playback failed: {}", "audio output not available");
    } else if (auto opened = config_.output->open(config_.output_device, config_.sample_rate)) {
      playback_ = std::move(*opened);
      if (config_.echo_reference) playback_->set_aec_reference(config_.echo_reference);
    } else {
      log().warn("subscribe: open playback failed: {}", opened.error().text);
    }
  }

  void tick() override {
    if (polls_left_ > 0) --polls_left_;
    drain();
    if (!decoder_ && !open_decoder()) return;
    play();
    // Bridged frames the output has begun to play are heard: the recording
    // gets them.
    if (!unheard_.empty() && (!playback_ || playback_->unplayed_frames() == 0)) hear_stand_ins();
  }

  // Nothing to do until the next packet once none is buffered, the decoder
  // is open (or given up on) and no late packet is left to bridge: a sender
  // that stopped costs no wake-ups. Each packet routed here wakes us.
  // While a bridged frame waits unplayed, the packet it stands in for is
  // looked for every millisecond: a packet that comes before the output
  // reaches the frame takes its place (see `take_back_stand_ins`).
  track::pipeline::Clock::duration next_period(track::pipeline::Clock::duration fixed) const override {
    if (!unheard_.empty() && polls_left_ > 0) return std::min<track::pipeline::Clock::duration>(fixed, TAKE_BACK_POLL);
    if (jitter_.size() > 0 || (!decoder_ && open_pending_)) return fixed;
    if (playback_ && last_ && stretched_ < MAX_LATE_STRETCH && playback_->queued_frames()) return fixed;
    return UNTIL_WOKEN;
  }

  // A routed packet is decoded and queued at the output when it comes, not
  // at the next tick: the output holds little more than a frame ahead, and
  // a packet left waiting for the 10 ms grid (whose phase against the
  // output's clock is arbitrary) loses up to a whole tick of that margin, so
  // one a few milliseconds late ran the output dry. Every packet is
  // followed at once: they come 20 ms apart, a burst is drained by one tick,
  // and a late one, the one that must not wait, comes just after the tick
  // that looked for it. The ticks between packets still watch for an output
  // about to run dry.
  bool ticks_on_wake() const override { return true; }
  track::pipeline::Clock::duration wake_spacing(track::pipeline::Clock::duration) const override { return {}; }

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
      if (!started_ && jitter_.size() > 0) start();
      auto outcome = jitter_.pop();
      if (std::holds_alternative<jb::PopWait>(outcome)) {
        if (should_stretch()) {
          frame = conceal();
          if (frame) {
            const bool ahead = bridges_ahead();
            ++stretched_;
            if (bridged_++ == 0) shortened_ = 0;  // a cut so far belonged to a frame paid since
            if (!ahead) counters_->concealed.fetch_add(1);
            playback_->play(*frame);
            lows_.add(duration_us(*frame));
            unheard_.push_back(StandIn{std::move(*frame), !ahead});
            if (!ahead) polls_left_ = TAKE_BACK_POLLS;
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
        if (frame) last_ = *frame, fades_ = 0;
        counters_->decoded.fetch_add(1);
        if (frame) {
          take_back_stand_ins();
          if (auto lead = playback_ ? playback_->unplayed_us() : std::nullopt) {
            lows_.note(*lead, playback_->read_block_us().value_or(detail::KEPT_LEAD_US));
          }
        }
        // A bridged wait put a frame into the output that the sender never
        // sent: played on, every later packet would stay a frame behind the
        // sender for as long as the sender talks (speech is never trimmed).
        // The first packet found with the next one already waiting pays it
        // back: it only feeds the decoder.
        if (frame && bridged_ > 0 && behind()) {
          --bridged_;
          lows_.spend(duration_us(*frame));
          continue;
        }
        if (frame && pay_from_lead(*frame, packet->packet.level)) continue;
        if (bridged_ == 0) shortened_ = 0;
      } else if (auto* recover = std::get_if<jb::PopRecover<rt::codec::audio::EncodedAudioPacket>>(&outcome)) {
        take_back_stand_ins();
        frame = decoder_->recover_lost(recover->packet);
        if (!frame) frame = decoder_->conceal_lost();
        if (!frame) frame = stand_in();
        counters_->concealed.fetch_add(1);
      } else {
        take_back_stand_ins();
        frame = decoder_->conceal_lost();
        if (!frame) frame = stand_in();
        counters_->concealed.fetch_add(1);
      }
      if (!frame) continue;
      hear_stand_ins();
      if (playback_) playback_->play(*frame);
      if (config_.tap) config_.tap->offer(config_.track, *frame);
    }
  }

  // A packet decoded while the frames bridging its wait are still queued
  // unplayed: the wait is over before anyone heard it, so they are taken
  // back (newest first, as far as the output has not begun one) and the
  // packet plays in their place, neither 3 dB down nor a frame behind.
  // Whether the output runs dry is only known once it has read the queue:
  // an output with nothing queued may still be most of a block away from
  // needing the next frame.
  // A frame queued ahead that the output has begun is cut where the output
  // is: the packet follows what was heard of it at once, and only that much
  // is owed.
  void take_back_stand_ins() {
    while (!unheard_.empty() && playback_ && playback_->take_back_newest()) {
      lows_.spend(duration_us(unheard_.back().frame));
      if (unheard_.back().counted) counters_->concealed.fetch_sub(1);
      unheard_.pop_back();
      if (bridged_ > 0) --bridged_;
    }
    if (unheard_.empty() || unheard_.back().counted || unheard_.back().cut || !playback_) return;
    if (const auto cut = playback_->cut_newest()) {
      StandIn& last = unheard_.back();
      last.cut = true;
      lows_.spend(*cut);
      pay_back(static_cast<std::size_t>(*cut * config_.sample_rate / 1'000'000));
      // The recording gets what was heard of it.
      rt::input::AudioFrame& f = last.frame;
      auto* samples = f.samples.as_f32();
      if (!samples || f.frames == 0) return;
      const std::size_t dropped = std::min<std::size_t>(f.frames, *cut * f.sample_rate / 1'000'000);
      const std::size_t channels = samples->size() / f.frames;
      if (f.duration) *f.duration = *f.duration * (f.frames - dropped) / f.frames;
      f.frames -= dropped;
      samples->resize(f.frames * channels);
    }
  }

  // Bridged frames that can no longer be taken back go to the recording,
  // ahead of anything played after them.
  void hear_stand_ins() {
    if (config_.tap) {
      for (const auto& f : unheard_) config_.tap->offer(config_.track, f.frame);
    }
    for (const auto& f : unheard_) {
      if (!f.counted) counters_->concealed.fetch_add(1);
    }
    unheard_.clear();
  }

  // The first packets of a track reach the decoder only once its output is
  // open: what gathered meanwhile (and what a burst on subscription
  // brought) would otherwise stay in the buffer, ahead of the output, for
  // as long as the sender talks. Playout starts at the buffer's target
  // depth; the older packets are dropped.
  void start() {
    started_ = true;
    const std::size_t buffered = jitter_.size() * jitter_.frame_ms();
    std::size_t dropped = 0;
    while (jitter_.size() * jitter_.frame_ms() > jitter_.target_ms()) {
      if (!std::holds_alternative<jb::PopPacket<rt::codec::audio::EncodedAudioPacket>>(jitter_.pop())) break;
      ++dropped;
    }
    log().debug("playout starts with {} ms buffered (target {} ms): {} packet(s) dropped", buffered,
                jitter_.target_ms(), dropped);
  }

  // Whether a bridged frame can be paid back now: the next packet already
  // waits behind the one just taken (the output holds the bridged frame
  // besides, so nothing runs dry).
  bool behind() const { return jitter_.size() > 0; }

  // Packets that come evenly never wait behind one another: then bridged
  // frames are paid from the output's lead, as far as no packet of the last
  // 5 s needed it (`LowestLead`). A frame the sender marked as no speech is
  // left out (true) when all of it can be spared; otherwise a periodic
  // frame loses whole pitch periods, and speech that is not periodic plays
  // whole. Packets that keep coming late keep the lead they need.
  bool pay_from_lead(rt::input::AudioFrame& frame, std::uint8_t level) {
    if (bridged_ == 0) return pay_unneeded_lead(frame, level);
    const std::size_t spare = static_cast<std::size_t>(lows_.lowest() * config_.sample_rate / 1'000'000);
    if (level == 0 && spare >= frame_samples()) {
      --bridged_;
      lows_.spend(duration_us(frame));
      return true;
    }
    const std::size_t cut = shorten_periodic(frame, std::min(spare, owed()));
    lows_.spend(duration_us(frame.sample_rate, cut));
    pay_back(cut);
    return false;
  }

  // With nothing owed, the lead that no packet of the last 5 s needed
  // beyond one block of what the output reads at a time
  // (`LowestLead::unneeded`) is paid down the same
  // way: a lead that playout began with (two packets of a burst on
  // subscription queue a frame ahead of every later one) is not kept for
  // the whole call.
  bool pay_unneeded_lead(rt::input::AudioFrame& frame, std::uint8_t level) {
    const std::size_t spare = static_cast<std::size_t>(lows_.unneeded() * config_.sample_rate / 1'000'000);
    if (level == 0 && spare >= frame_samples()) {
      lows_.spend(duration_us(frame));
      return true;
    }
    lows_.spend(duration_us(frame.sample_rate, shorten_periodic(frame, spare)));
    return false;
  }

  static std::uint64_t duration_us(std::uint32_t rate, std::size_t frames) {
    return std::uint64_t{frames} * 1'000'000 / std::max(rate, 1u);
  }
  static std::uint64_t duration_us(const rt::input::AudioFrame& f) { return duration_us(f.sample_rate, f.frames); }

  std::size_t frame_samples() const { return std::size_t{config_.sample_rate} * jitter_.frame_ms() / 1000; }

  // The sample frames still owed for the bridged frames.
  std::size_t owed() const { return bridged_ * frame_samples() - std::min(shortened_, bridged_ * frame_samples()); }

  void pay_back(std::size_t cut) {
    shortened_ += cut;
    while (bridged_ > 0 && frame_samples() > 0 && shortened_ >= frame_samples()) {
      --bridged_;
      shortened_ -= frame_samples();
    }
  }

  // Whether to bridge a wait of the jitter buffer with a faded copy of the
  // last frame rather than let the output fall silent, which would add the
  // same delay. Behind a gap the buffer waits for its target depth (a jitter
  // estimate raised by a late burst may ask for 80 ms and more): bridged as
  // soon as the output is down to its last frame. With nothing buffered the
  // next packet is merely late: bridged only once the output has run dry
  // (or ahead, where the stand-in can be taken back, see `bridges_ahead`),
  // so an on-time packet never queues behind a stand-in, and for 60 ms at
  // most, so a sender that stopped (a muted microphone) fades out quickly.
  // Behind a gap at most the jitter buffer's longest concealment, 120 ms, is
  // bridged in a row.
  bool should_stretch() const {
    if (!playback_ || !last_) return false;
    const auto queued = playback_->queued_frames();
    if (!queued) return false;
    if (jitter_.size() > 0) return stretched_ < MAX_STRETCH && *queued <= 1;
    if (stretched_ >= MAX_LATE_STRETCH) return false;
    return bridges_ahead() || *queued == 0;
  }

  // An output that can take a frame back and tell how long its queue plays
  // gets the frame bridging a late packet's wait ahead of need: queued
  // behind the last one as soon as that is the only frame the output has
  // not begun, and taken back when the packet comes before the output
  // reaches it. A packet late by more than the output holds then costs a
  // faded frame rather than silence, even when this thread is held up
  // while the output runs down.
  bool bridges_ahead() const {
    return unheard_.empty() && playback_->unplayed_us() && playback_->unplayed_frames() <= 1 &&
           playback_->queued_frames().value_or(0) > 0;
  }

  // A lost frame whose time a bridged wait has already filled gets no
  // second stand-in: the output then stays as close to the sender as
  // silence would have kept it.
  std::optional<rt::input::AudioFrame> stand_in() {
    if (bridged_ > 0) {
      --bridged_;
      lows_.spend(std::uint64_t{jitter_.frame_ms()} * 1000);
      return std::nullopt;
    }
    return conceal();
  }

  // Our own stand-in for a lost frame when the decoder offers none: the
  // last decoded frame again, 3 dB quieter at each further loss (a gap of
  // 120 ms, the longest the jitter buffer conceals, ends 18 dB down), so the
  // output keeps its 20 ms cadence and fades out over a long gap instead of
  // clicking or stalling.
  std::optional<rt::input::AudioFrame> conceal() {
    if (!last_) return std::nullopt;
    rt::input::AudioFrame f = *last_;
    if (auto* s = f.samples.as_f32()) {
      fades_ = std::min<std::uint32_t>(fades_ + 1, MAX_FADES);
      const float scale = std::pow(FADE_STEP, static_cast<float>(fades_));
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
  std::uint32_t fades_ = 0;
  std::uint32_t stretched_ = 0;
  std::uint32_t bridged_ = 0;  // bridged frames not yet set against a loss or paid back
  std::size_t shortened_ = 0;  // sample frames of the oldest unpaid bridged frame already cut
  detail::LowestLead lows_;    // the output's lead at recent packets' decoding
  // Bridged frames queued at the output, newest last, that could still be
  // taken back (the recording has not been given them yet).
  struct StandIn {
    rt::input::AudioFrame frame;
    bool counted;      // in the concealment count already (else once it is heard)
    bool cut = false;  // what the output had not begun of it is dropped
  };
  std::vector<StandIn> unheard_;
  std::uint32_t polls_left_ = 0;  // quick looks left for the packet behind them
  bool started_ = false;       // the first packet reached the decoder
};

}  // namespace

std::unique_ptr<track::pipeline::PipelineBody> make_remote_audio_body(RemoteAudioConfig config,
                                                                      std::shared_ptr<RemoteAudioCounters> counters) {
  return std::make_unique<RemoteAudioBody>(std::move(config), std::move(counters));
}

track::pipeline::PipelineHandle spawn_remote_audio_decode_thread(RemoteAudioConfig config,
                                                                 track::pipeline::PanicReport on_panic) {
  auto packets = config.packets;
  auto handle =
      track::pipeline::spawn_pipeline_thread(make_remote_audio_body(std::move(config)), std::chrono::milliseconds(10),
                                             {}, std::move(on_panic), track::pipeline::PipelinePriority::Audio);
  track::pipeline::wake_on_push(packets, handle);
  return handle;
}

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::audio
