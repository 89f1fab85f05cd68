#include "vorla_framework/media/runtime/pulse/buffer.hpp"

#include <algorithm>

namespace vorla_framework::media::runtime::pulse {

StreamBuffer playback_buffer(std::uint32_t bytes_per_ms, std::uint32_t target_ms) {
  const std::uint32_t target = std::clamp(target_ms, FRAME_MS, PLAYBACK_MAX_TARGET_MS);
  StreamBuffer b;
  b.tlength = target * bytes_per_ms;
  b.prebuf = 0;
  b.minreq = FRAME_MS * bytes_per_ms / 4;
  return b;
}

std::uint32_t playback_target_after_underrun(std::uint32_t target_ms) {
  return std::min(target_ms + PLAYBACK_STEP_MS, PLAYBACK_MAX_TARGET_MS);
}

bool underrun_within_last_step(std::uint32_t target_ms, std::uint64_t since_step_ms) {
  return since_step_ms < target_ms;
}

StreamBuffer capture_buffer(std::uint32_t frame_bytes, std::uint32_t fragment_frames) {
  StreamBuffer b;
  b.fragsize = std::max<std::uint32_t>(fragment_frames, 1) * frame_bytes;
  return b;
}

}  // namespace vorla_framework::media::runtime::pulse
