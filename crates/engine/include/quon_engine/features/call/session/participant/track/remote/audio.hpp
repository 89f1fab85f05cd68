#pragma once
// The receive pipeline of a remote audio track: every 10 ms (while it has
// packets or a late one to bridge; else until the next one) it drains the
// track's packets into a jitter buffer, decodes (or conceals a gap in) each
// 20 ms frame the playback asks for, plays it and hands it to the recorder
// tap. The playback session writes what it plays into the echo canceller's
// far-end reference. A frame bridging a wait is taken back from the
// playback if the packet comes before the output has begun it (it is then
// looked for every millisecond); the tap gets only bridged frames the output
// has begun. On an output that can take frames back and tell how long its
// queue plays, the frame bridging the next packet's wait is queued as soon
// as the last decoded frame is the only one not begun, so a late packet, or
// this thread held up, costs a faded frame instead of silence; it counts as
// concealment once the output begins it, and a packet that comes after
// that cuts it where the output is. A bridged frame the output played
// is paid back later: by a packet waiting behind another, else from the
// output's lead as far as no packet of the last 5 s needed it, by leaving
// out a frame the sender marked as no speech or cutting whole pitch periods
// out of periodic sound. A lead that no packet of the last 5 s needed beyond
// one output block (a burst when playout began leaves a frame queued ahead
// of every later packet) is paid down the same way.
//
// Decoder failures rebuild it after 0, 10, 50, then 100 ticks; an open
// error retries after 100 ticks; a platform without an Opus decoder leaves
// the track silent for the pipeline's life.
//
// Thread: `spawn_remote_audio_decode_thread` on the main thread, the body on
// the pipeline thread.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "vorla_framework/media/processing/audio/aec.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/output/audio.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::audio {

// The recorder's tap of remote audio: offered every decoded frame.
class RemoteAudioTap {
 public:
  virtual ~RemoteAudioTap() = default;
  virtual void offer(std::uint64_t track_id, const vorla_framework::media::runtime::input::AudioFrame& frame) = 0;
};

struct RemoteAudioConfig {
  std::shared_ptr<const vorla_framework::media::runtime::codec::audio::AudioCodecFactory> codecs;
  std::shared_ptr<vorla_framework::media::runtime::output::audio::AudioOutput> output;
  std::shared_ptr<vorla_framework::media::processing::audio::aec::AecReferenceBuffer> echo_reference;
  std::string output_device;  // empty: the default device
  std::uint32_t sample_rate = 48000;
  std::uint64_t track = 0;
  std::shared_ptr<entity::PacketQueue<entity::AudioPacket>> packets;
  std::shared_ptr<RemoteAudioTap> tap;
};

// What the decode stage did, for tests and statistics.
struct RemoteAudioCounters {
  std::atomic<std::uint64_t> decoded{0};
  std::atomic<std::uint64_t> concealed{0};
  std::atomic<std::uint64_t> decoder_opens{0};
};

namespace detail {

// How far back the output's lead is remembered: 250 packets, 5 s.
inline constexpr std::size_t LEAD_WINDOW = 250;
// The lead kept ahead of the latest packet of the window: one block of what
// the output reads at a time (the largest it read over the window; 10 ms
// when it does not tell), so a packet that comes as late as the latest
// recent one still finds its frame wanted no sooner than it is queued.
inline constexpr std::uint64_t KEPT_LEAD_US = 10'000;

// The lowest lead the output had when a packet was decoded, over the last
// `LEAD_WINDOW` packets, as it stands now: a frame queued since (a bridged
// wait) adds to every earlier lead, a cut or a frame left out takes from
// it. That much of the lead no recent packet needed: had it been spent
// before, the latest of them would still have come in time.
class LowestLead {
 public:
  // `block_us`: the block the output read last (see `KEPT_LEAD_US`).
  void note(std::uint64_t lead_us, std::uint64_t block_us = KEPT_LEAD_US) {
    const std::int64_t then = static_cast<std::int64_t>(lead_us) - shift_;
    while (!leads_.empty() && leads_.back().second >= then) leads_.pop_back();
    leads_.emplace_back(count_, then);
    if (leads_.front().first + LEAD_WINDOW <= count_) leads_.pop_front();
    while (!blocks_.empty() && blocks_.back().second <= block_us) blocks_.pop_back();
    blocks_.emplace_back(count_, block_us);
    if (blocks_.front().first + LEAD_WINDOW <= count_) blocks_.pop_front();
    ++count_;
  }
  void add(std::uint64_t us) { shift_ += static_cast<std::int64_t>(us); }
  void spend(std::uint64_t us) { shift_ -= static_cast<std::int64_t>(us); }
  std::uint64_t lowest() const {
    return leads_.empty() ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(leads_.front().second + shift_, 0));
  }
  // The lead beyond one output block (the largest noted over the window)
  // that no packet of a whole window needed; 0 until a window of packets
  // was seen. Decoding paced by the frames queued keeps whatever lead
  // playout began with (two packets of a burst leave a frame queued ahead
  // of every later one): this much of it can go.
  std::uint64_t unneeded() const {
    if (count_ < LEAD_WINDOW) return 0;
    const std::uint64_t low = lowest();
    const std::uint64_t kept = blocks_.front().second;
    return low > kept ? low - kept : 0;
  }

 private:
  // Packet number and lead less `shift_` at the time, the leads rising.
  std::deque<std::pair<std::uint64_t, std::int64_t>> leads_;
  // Packet number and output block noted, the blocks falling.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> blocks_;
  std::uint64_t count_ = 0;
  std::int64_t shift_ = 0;  // lead added since the start, less lead spent
};

}  // namespace detail

std::unique_ptr<track::pipeline::PipelineBody> make_remote_audio_body(
    RemoteAudioConfig config, std::shared_ptr<RemoteAudioCounters> counters = nullptr);

// Starts the pipeline (10 ms period); `on_panic` is called on its thread
// when a stage throws.
track::pipeline::PipelineHandle spawn_remote_audio_decode_thread(RemoteAudioConfig config,
                                                                 track::pipeline::PanicReport on_panic = {});

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::audio
