#pragma once
// AudioInputSourceService: the platform service through which the call
// pipelines open microphone capture sessions.
//
// Until the capture backend is installed, the service holds
// `UnavailableAudioInputSource`, whose every operation answers NotSupported
// ("audio input not available"), never a silent success.
//
// Thread: any; implementations are shared by every pipeline.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::input::audio::source {

class AudioInputSource {
 public:
  virtual ~AudioInputSource() = default;
  virtual base::Result<std::unique_ptr<AudioCaptureSession>, MediaError> open(std::string_view device_id) = 0;
};

class UnavailableAudioInputSource final : public AudioInputSource {
 public:
  base::Result<std::unique_ptr<AudioCaptureSession>, MediaError> open(std::string_view) override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "audio input not available"}};
  }
};

struct AudioInputSourceService {
  std::shared_ptr<AudioInputSource> source = std::make_shared<UnavailableAudioInputSource>();
};

}  // namespace vorla_framework::media::runtime::input::audio::source
