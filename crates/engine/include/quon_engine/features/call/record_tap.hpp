#pragma once
// The recorder's feed from one call audio stream: the microphone's processed
// batches or a remote track's decoded frames, each stream a stem of the
// take's mix named by its track.
//
// A stem is placed by its own sample clock: the sample frames this tap was
// offered before the chunk, counted whether a take runs or not. The mix
// re-anchors a stem whose clock drifts from its arrival times, so a
// pipeline that skips or drops frames (stale batches, a paused device)
// costs at most a moment of misplaced sound.
//
// Thread: one tap per pipeline, offered on that pipeline's thread only.

#include <cstdint>
#include <memory>

#include "quon_engine/features/call/record.hpp"
#include "quon_engine/features/call/session/participant/track/local/audio.hpp"
#include "quon_engine/features/call/session/participant/track/remote/audio.hpp"

namespace quon_engine::features::call::record {

class RecordingAudioTap final
    : public session::participant::track::local::pipeline::audio::MicrophoneTap,
      public session::participant::track::remote::pipeline::audio::RemoteAudioTap {
 public:
  explicit RecordingAudioTap(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
  // Copies the frame into the running take; costs no copy while none runs.
  void offer(std::uint64_t track_id, const vorla_framework::media::runtime::input::AudioFrame& frame) override;

 private:
  std::shared_ptr<Recorder> recorder_;
  std::uint64_t position_ = 0;
};

}  // namespace quon_engine::features::call::record
