#pragma once
// AudioOutputService: opens the playback device that decoded call audio
// goes to.
//
// Until the playback backend is installed, the service holds
// `UnavailableAudioOutput`, which answers NotSupported
// ("audio output not available").
//
// Thread: any.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"

namespace vorla_framework::media::runtime::output::audio {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual base::Result<void, MediaError> open(std::string_view device_id) = 0;
};

class UnavailableAudioOutput final : public AudioOutput {
 public:
  base::Result<void, MediaError> open(std::string_view) override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "audio output not available"}};
  }
};

struct AudioOutputService {
  std::shared_ptr<AudioOutput> output = std::make_shared<UnavailableAudioOutput>();
};

}  // namespace vorla_framework::media::runtime::output::audio
