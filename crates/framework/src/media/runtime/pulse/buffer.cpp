/*
 * Sizes PulseAudio stream buffers in bytes and works out how the playback target grows after an
 * underrun and shrinks after calm. It keeps no state: each new target or spell is a return value.
 */
#include "vorla_framework/media/runtime/pulse/buffer.hpp"

#include <algorithm>

namespace vorla_framework::media::runtime::pulse {

StreamBuffer playback_buffer(std::uint32_t bytes_per_ms, std::uint32_t target_ms) {
  const std::uint32_t target = std::clamp(target_ms, FRAME_MS, PLAYBACK_MAX_TARGET_MS);
  StreamBuffer b;
  b.tlength = target * bytes_per_ms;
  // With no prebuffering, playback starts at once and keeps running through an underrun.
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

std::uint32_t playback_target_after_calm(std::uint32_t target_ms, std::uint64_t calm_ms, std::uint32_t spell_ms) {
  if (calm_ms < spell_ms || target_ms <= PLAYBACK_TARGET_MS) return target_ms;
  // The inner min keeps the unsigned subtraction from wrapping.
  return std::max(target_ms - std::min(target_ms, PLAYBACK_STEP_MS), PLAYBACK_TARGET_MS);
}

std::uint32_t calm_spell_after_underrun(std::uint32_t spell_ms, std::optional<std::uint64_t> since_give_back_ms) {
  // The spell doubles only if the underrun came within two spells of the give-back: for a spell of
  // 1000, 1999 doubles it, up to the cap, and 2000 leaves it.
  if (!since_give_back_ms || *since_give_back_ms >= 2 * std::uint64_t{spell_ms}) return spell_ms;
  return std::min(2 * spell_ms, PLAYBACK_MAX_CALM_MS);
}

StreamBuffer capture_buffer(std::uint32_t frame_bytes, std::uint32_t fragment_frames) {
  StreamBuffer b;
  b.fragsize = std::max<std::uint32_t>(fragment_frames, 1) * frame_bytes;
  return b;
}

}  // namespace vorla_framework::media::runtime::pulse
