#pragma once
// The playback backend of `AudioOutputService` over an output device host:
// lists the devices, opens one output stream and one `OutputMixer` per
// device (shared by every session open on it, closed with the last one) and
// gives each session its own queue in that mixer.
//
// Session rules: `play` skips a backlog of 5 or more queued frames down to
// the newest one before queuing the new frame; `needs_frames` is true below
// 3 queued frames; the far-end reference receives the device's mix (see
// mixer.hpp).
//
// A full listing (`list`) logs what it found only when that differs from
// what the listing before logged.
//
// Thread: `list`/`open` from any thread (one lock guards the device table,
// another the last logged listing); a session from its pipeline's thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"

#include "vorla_framework/media/runtime/output/audio.hpp"
#include "vorla_framework/media/runtime/playback/device.hpp"
#include "vorla_framework/media/runtime/playback/mixer.hpp"
#include "vorla_framework/media/runtime/playback/pulse.hpp"

namespace vorla_framework::media::runtime::playback {

inline constexpr std::size_t BACKLOG_LIMIT = 5;
inline constexpr std::size_t REFILL_BELOW = 3;

class DeviceAudioOutput final : public output::audio::AudioOutput {
 public:
  explicit DeviceAudioOutput(std::shared_ptr<OutputDeviceHost> host) : host_(std::move(host)) {}

  base::Result<std::vector<output::audio::AudioOutputDevice>, MediaError> list() override;
  base::Result<std::unique_ptr<output::audio::AudioOutputSession>, MediaError> open(
      std::string_view device_id, std::uint32_t sample_rate) override;
  std::optional<std::string> playing_on(std::string_view device_id) override;

  // Volume of every device this output opens, 0..; 1 by default.
  void set_volume(float volume);

  // A device's open stream and mixer, shared by its sessions.
  struct Device {
    std::shared_ptr<OutputMixer> mixer;
    std::unique_ptr<OutputStream> stream;
    ~Device() { stream.reset(); }  // no render call after this
  };

 private:
  base::Result<std::shared_ptr<Device>, MediaError> device_for(const std::optional<std::string>& name);
  base::Result<std::vector<output::audio::AudioOutputDevice>, MediaError> list_output_devices(bool only_usable);
  // One line a listing logs.
  struct ListingLine {
    base::log::Level level;
    std::string text;
    bool operator==(const ListingLine&) const = default;
  };
  // Logs a listing's lines: `always`, or when they differ from the full
  // listing's lines logged last.
  void log_listing(std::vector<ListingLine> lines, bool always);

  std::shared_ptr<OutputDeviceHost> host_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Device>> devices_;  // "" is the default device
  std::atomic<float> volume_{1.0f};
  std::mutex logged_mutex_;
  std::optional<std::vector<ListingLine>> logged_;  // the last full listing's lines
};

// The service for this platform: playback on the PulseAudio server when one
// answers, otherwise the unavailable output.
output::audio::AudioOutputService make_audio_output_service();

}  // namespace vorla_framework::media::runtime::playback
