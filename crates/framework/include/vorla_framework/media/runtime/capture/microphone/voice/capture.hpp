#pragma once
// The system's voice-capture object (a microphone with echo cancellation,
// gain control and voice detection applied by the platform) does not exist
// on Linux: `open_voice_capture` answers NotSupported, so the audio input
// source opens the device-layer microphone and our own processing runs.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::capture::microphone::voice::capture {

inline base::Result<std::unique_ptr<input::AudioCaptureSession>, MediaError> open_voice_capture(
    std::optional<std::int32_t> /*device_indexes*/) {
  return base::Err{MediaError{MediaErrorKind::NotSupported, "the voice-capture object is not available"}};
}

}  // namespace vorla_framework::media::runtime::capture::microphone::voice::capture
