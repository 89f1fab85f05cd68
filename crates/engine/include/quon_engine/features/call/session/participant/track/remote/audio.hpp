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
// out of periodic sound.
//
// Decoder failures rebuild it after 0, 10, 50, then 100 ticks; an open
// error retries after 100 ticks; a platform without an Opus decoder leaves
// the track silent for the pipeline's life.
//
// Thread: `spawn_remote_audio_decode_thread` on the main thread, the body on
// the pipeline thread.

#include <cstdint>
#include <memory>
#include <string>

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

std::unique_ptr<track::pipeline::PipelineBody> make_remote_audio_body(
    RemoteAudioConfig config, std::shared_ptr<RemoteAudioCounters> counters = nullptr);

// Starts the pipeline (10 ms period); `on_panic` is called on its thread
// when a stage throws.
track::pipeline::PipelineHandle spawn_remote_audio_decode_thread(RemoteAudioConfig config,
                                                                 track::pipeline::PanicReport on_panic = {});

}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::audio
