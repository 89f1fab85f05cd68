#pragma once
// Per-pipeline effect settings that the processing stages read: a snapshot
// the pipeline replaces under its own lock whenever the settings change, and
// hands to each stage by value.

#include <cstdint>

namespace vorla_framework::media::processing {

struct LiveAudioEffects {
  float noise_suppression_strength = 1.0f;  // 0..1
  float auto_gain_value = 4.0f;             // 1 + 7 x strength
  std::uint8_t noise_suppression = 0;       // 1 = enabled
  std::uint8_t auto_gain = 0;               // 1 = enabled
  std::uint8_t echo_cancellation = 0;       // 1 = enabled
};

struct CameraEffectParams {
  std::uint32_t mode = 0;  // 0 none, 1 blur, 2 replace by a colour (other non-zero: blur)
  float blur_radius = 0.0f;
  float fill[3] = {0.0f, 0.0f, 0.0f};  // red, green, blue, nominally 0..1
};

}  // namespace vorla_framework::media::processing
