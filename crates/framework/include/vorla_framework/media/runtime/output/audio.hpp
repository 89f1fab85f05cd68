#pragma once
// AudioOutputService: the playback devices that decoded call audio goes to.
//
// `list` gives the output devices; `open` (device id, or "" for the system's
// default, and the sample rate of the frames to come) gives a playback
// session. A session queues every decoded frame of one remote track; the
// device mixes all sessions open on it, and the mix it actually plays is what
// the echo canceller's far-end reference receives.
//
// Until the playback backend is installed, the service holds
// `UnavailableAudioOutput`, which answers "audio output not available"
// (NotSupported).
//
// Errors are `MediaError`s whose `text` is the message below, whatever the
// kind: an output that is not listed is DeviceNotFound; a failure of the
// device layer keeps that failure's kind.
//
// Thread: `list` and `open` from any thread; a session is used by the
// thread of its track's pipeline.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::processing::audio::aec {
class AecReferenceBuffer;
}  // namespace vorla_framework::media::processing::audio::aec

namespace vorla_framework::media::runtime::output::audio {

struct AudioOutputDevice {
  std::string id;    // what `open` takes
  std::string name;  // shown to people: the host's description, or its own name when it has none
};

class AudioOutputSession {
 public:
  virtual ~AudioOutputSession() = default;
  // Queues one decoded frame; never fails (a backlog is skipped, other rates
  // and channel counts are converted).
  virtual void play(const input::AudioFrame& frame) = 0;
  // True while fewer than 3 frames wait for output.
  virtual bool needs_frames() const = 0;
  // The frames queued, the one now playing included (0: the output plays
  // silence). A session that cannot tell answers nothing.
  virtual std::optional<std::size_t> queued_frames() const { return std::nullopt; }
  // The queued frames the output has not begun to play; a session that
  // cannot tell answers 0.
  virtual std::size_t unplayed_frames() const { return 0; }
  // How long the queue plays before the output runs dry, in microseconds:
  // what is left of the playing frame and every later one. A session that
  // cannot tell answers nothing.
  virtual std::optional<std::uint64_t> unplayed_us() const { return std::nullopt; }
  // How much the output takes of the queue at once, in microseconds: the
  // length of the block it read last. A session that cannot tell (or whose
  // output has not read yet) answers nothing.
  virtual std::optional<std::uint64_t> read_block_us() const { return std::nullopt; }
  // Takes the newest queued frame back if the output has not begun to play
  // it; true when it did (a session that cannot answers false).
  virtual bool take_back_newest() { return false; }
  // Drops what the output has not played of the newest queued frame and
  // tells how long that was, in microseconds (nothing: a session that
  // cannot).
  virtual std::optional<std::uint64_t> cut_newest() { return std::nullopt; }
  // The shared far-end reference that the device's mix is written into.
  virtual void set_aec_reference(std::shared_ptr<processing::audio::aec::AecReferenceBuffer> buffer) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Errors (text): "enumerate outputs: {}".
  virtual base::Result<std::vector<AudioOutputDevice>, MediaError> list() = 0;
  // Errors (text): "enumerate outputs: {}", "output '{}' not found",
  // "open output: {}", "open default output: {}".
  virtual base::Result<std::unique_ptr<AudioOutputSession>, MediaError> open(std::string_view device_id,
                                                                             std::uint32_t sample_rate) = 0;
  // The device id that the sessions opened on `device_id` ("" the default)
  // play on now, as the host reports it: it may route them elsewhere or move
  // them later. Nothing while no such session is open, or when the host
  // does not say.
  virtual std::optional<std::string> playing_on(std::string_view /*device_id*/) { return std::nullopt; }
};

class UnavailableAudioOutput final : public AudioOutput {
 public:
  base::Result<std::vector<AudioOutputDevice>, MediaError> list() override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "audio output not available"}};
  }
  base::Result<std::unique_ptr<AudioOutputSession>, MediaError> open(std::string_view, std::uint32_t) override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "audio output not available"}};
  }
};

struct AudioOutputService {
  std::shared_ptr<AudioOutput> output = std::make_shared<UnavailableAudioOutput>();
};

}  // namespace vorla_framework::media::runtime::output::audio
