#pragma once
// The plain values the call screens read out of the call session and the
// metrics records: the session's tiles and microphone levels, and each
// track's figures of the last metrics window. The readers that fill them
// are in `session.hpp`; this header holds only the values, so a screen's
// state can carry them without the session commands and the ECS.

#include <cstdint>
#include <vector>

#include "fenk_protocol/entity/media_kind.hpp"

namespace quon_call_engine::state::session {

// One tile of the call session. A kind byte past Data reads as Data.
struct SessionItem {
  std::uint64_t participant_id = 0;
  std::uint64_t track_id = 0;
  ::fenk_protocol::entity::MediaKind kind = ::fenk_protocol::entity::MediaKind::Audio;
  bool local = false;
  bool live = false;
};
struct LevelPair {
  std::uint64_t participant_id = 0;
  float level = 0;
};
struct SessionEntries {
  std::vector<SessionItem> items;
  std::vector<LevelPair> levels;  // the microphones' (Audio) levels, 0..1
};

// One track's figures of the last metrics window. A kind byte past Data
// reads as Data.
struct MetricsItem {
  std::uint64_t track_id = 0;
  ::fenk_protocol::entity::MediaKind kind = ::fenk_protocol::entity::MediaKind::Audio;
  bool remote = false;  // received, not sent
  std::uint32_t bitrate = 0;
  std::uint8_t frame_rate = 0;
  std::uint8_t quantizer = 0;  // average of the window
  std::uint8_t codec = 0, layer = 0;
  std::uint16_t width = 0, height = 0;
  std::uint32_t dropped = 0;   // frames, cumulative
  std::uint16_t jitter = 0;    // tenths of a millisecond
  std::uint64_t timing = 0;    // four u16 times
};
struct CallFigures {
  std::uint32_t upstream_bps = 0;
  std::uint32_t downstream_bps = 0;
  std::uint16_t rtt_ms = 0;
  std::uint16_t reserved = 0;
};
struct CallMetrics {
  std::vector<MetricsItem> items;
  CallFigures figures;
};

}  // namespace quon_call_engine::state::session
