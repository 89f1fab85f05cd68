#pragma once
// What the user interface shows of the voice room the client is in: the
// call, the room's server and channel, the user's own switches and one entry
// per participant. Plain data, kept on the app-shell entity and rewritten by
// the dashboard's voice module only when something in it changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quon_engine::features::dashboard::voice {

struct VoiceParticipant {
  std::optional<std::uint64_t> audio_track;
  std::optional<std::uint64_t> camera_track;  // only while the camera track is enabled
  std::optional<std::uint64_t> screen_track;  // only while the screen track is enabled
  std::string name;
  std::uint64_t identity = 0;  // the account, in a channel call
  bool speaking = false;       // not muted and the level above 5
  bool muted = true;           // the audio track is disabled, or there is none
  std::uint8_t audio_state = 2;  // 1 with an audio track, 2 without
  std::uint8_t level = 0;        // 0, 25, 50, 75 or 100; 0 while muted
  friend bool operator==(const VoiceParticipant&, const VoiceParticipant&) = default;
};

// Empty (the default) while the client is in no room: channel 0, no
// participants, every flag off.
struct VoiceRoom {
  std::vector<VoiceParticipant> participants;
  std::uint64_t call = 0;
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  bool microphone_muted = false;
  bool camera_on = false;
  bool screen_share_on = false;

  bool in_room() const noexcept { return channel != 0; }
  friend bool operator==(const VoiceRoom&, const VoiceRoom&) = default;
};

}  // namespace quon_engine::features::dashboard::voice
