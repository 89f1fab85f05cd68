#pragma once
// The audio input source over the host-audio device layer (PulseAudio in the
// application, the synthetic host in tests).
//
//  - `list_sources`: the input devices, default first, each id = label = the
//    device's name. Failure: "enumerate mics: {}".
//  - `open_with_options` (id, rate, bypass): an empty id tries the
//    voice-capture object first (never available here) and then takes the
//    default device ("default mic: {}"); another id must be listed ("mic
//    '{}' not found"). The device-layer microphone then starts into a
//    microphone session at `rate` ("mic start: {}").
//  - `revision`: the host's count of device changes; `watch` is the host's
//    watch (PulseAudio: its source and sink subscription).
//
// Error texts come back as `CaptureError` with the text above.
// Thread: any; every call lists afresh and holds no device between calls.

#include <memory>

#include "vorla_framework/media/runtime/capture/host/input.hpp"
#include "vorla_framework/media/runtime/input/audio/source.hpp"

namespace vorla_framework::media::runtime::input::audio::source {

class NativeAudioInputSource final : public AudioInputSource {
 public:
  explicit NativeAudioInputSource(std::shared_ptr<capture::host::InputDeviceHost> host) : host_(std::move(host)) {}

  base::Result<std::vector<InputSourceInfo>, MediaError> list_sources() override;
  base::Result<std::unique_ptr<AudioCaptureSession>, MediaError> open_with_options(std::string_view device_id,
                                                                                   std::uint32_t sample_rate,
                                                                                   bool bypass_voice_capture) override;
  std::uint64_t revision() const override { return host_->device_changes(); }
  std::unique_ptr<DeviceWatch> watch(DeviceChangeCallback on_change) override {
    return host_->watch_devices(std::move(on_change));
  }

 private:
  std::shared_ptr<capture::host::InputDeviceHost> host_;
};

// The service over the PulseAudio server; without a server it answers "audio
// input not available" and logs why.
AudioInputSourceService make_audio_input_service();

}  // namespace vorla_framework::media::runtime::input::audio::source
