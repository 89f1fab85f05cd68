#pragma once
// AudioInputSourceService: the platform service through which the call
// pipelines open microphone capture sessions.
//
// Until the capture backend is installed, the service holds
// `UnavailableAudioInputSource`, whose every operation answers NotSupported
// ("audio input not available"), never a silent success.
//
// Thread: any; implementations are shared by every pipeline.

#include <cstdint>
#include <memory>
#include <vector>
#include <string_view>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/device_watch.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::input::audio::source {

class AudioInputSource {
 public:
  virtual ~AudioInputSource() = default;
  // The microphones, each as id and label.
  virtual base::Result<std::vector<InputSourceInfo>, MediaError> list_sources() = 0;
  // `open_with_options` without bypassing the voice-capture object.
  base::Result<std::unique_ptr<AudioCaptureSession>, MediaError> open(std::string_view device_id,
                                                                      std::uint32_t sample_rate = 0) {
    return open_with_options(device_id, sample_rate, false);
  }
  // Opens the microphone `device_id` (empty: the default one) with frames at
  // `sample_rate` (0: the device's own rate).
  virtual base::Result<std::unique_ptr<AudioCaptureSession>, MediaError> open_with_options(
      std::string_view device_id, std::uint32_t sample_rate, bool bypass_voice_capture) = 0;
  // Changes when the set of devices changes.
  virtual std::uint64_t revision() const = 0;
  // Starts watching the devices: `on_change` follows each change of the
  // revision. Nothing for a source that cannot tell (its revision stays).
  virtual std::unique_ptr<DeviceWatch> watch(DeviceChangeCallback on_change) {
    (void)on_change;
    return nullptr;
  }
};

class UnavailableAudioInputSource final : public AudioInputSource {
 public:
  base::Result<std::vector<InputSourceInfo>, MediaError> list_sources() override { return unavailable(); }
  base::Result<std::unique_ptr<AudioCaptureSession>, MediaError> open_with_options(std::string_view, std::uint32_t,
                                                                                   bool) override {
    return unavailable();
  }
  std::uint64_t revision() const override { return 0; }

 private:
  static base::Err<MediaError> unavailable() {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "audio input not available"}};
  }
};

struct AudioInputSourceService {
  std::shared_ptr<AudioInputSource> source = std::make_shared<UnavailableAudioInputSource>();
};

}  // namespace vorla_framework::media::runtime::input::audio::source
