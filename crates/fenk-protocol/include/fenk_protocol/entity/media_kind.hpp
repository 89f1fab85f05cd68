#pragma once
// The kind of a media track, numbered as the records carry it in one byte:
// the relay media header (byte 7), the call session's tiles, the track
// metrics, the track publish requests, and the call view's three switches
// (microphone, camera, screen share at bytes 14, 15 and 16).
//
// A record holds the byte; code past the record holds a `MediaKind`. The
// byte becomes a kind only through `media_kind_of`, which names no kind for
// a byte past 3, so each reader keeps its own fallback for one.

#include <cstdint>
#include <optional>

namespace fenk_protocol::entity {

enum class MediaKind : std::uint8_t { Audio = 0, Video = 1, ScreenShare = 2, Data = 3 };

// The kinds with a wanted switch in the call view, in byte order.
inline constexpr MediaKind SWITCHED_MEDIA_KINDS[3] = {MediaKind::Audio, MediaKind::Video, MediaKind::ScreenShare};

constexpr std::optional<MediaKind> media_kind_of(std::uint8_t wire) noexcept {
  if (wire > static_cast<std::uint8_t>(MediaKind::Data)) return std::nullopt;
  return static_cast<MediaKind>(wire);
}
constexpr std::uint8_t wire_byte(MediaKind kind) noexcept { return static_cast<std::uint8_t>(kind); }
// Audio, Video and ScreenShare; Data has no switch in the call view.
constexpr bool has_view_switch(MediaKind kind) noexcept { return kind != MediaKind::Data; }

}  // namespace fenk_protocol::entity
