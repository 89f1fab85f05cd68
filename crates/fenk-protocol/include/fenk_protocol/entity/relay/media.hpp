#pragma once
// The relay media record: one encoded media packet (an Opus packet or one
// video frame) behind a 53-byte header, tag 0xb0bbbb99, no request header.
//
//   0 u16 version 1      7 u8 kind          13 u64 participant_id
//   2 u32 tag            8 u8 frame_type    21 u64 track_id
//   6 u8 reserved (0)    9 u8 codec         29 u64 sequence
//                       10 u8 stream        37 i64 pts_ms
//                       11 u8 rate          45 i64 sent_at_us
//                       12 u8 level         53 payload to the end
//
// Media::new_ builds header and payload in one allocation; Media::parse
// validates a received buffer in place (no copy) and never reads past it.
// Thread: a Media may be cloned and handed to other threads.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "fenk_protocol/entity/media_kind.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/error.hpp"

namespace fenk_protocol::entity::relay::media {

using primitives::Byte;
using primitives::RecordView;
using primitives::SharedBytes;

inline constexpr std::uint32_t MEDIA_TAG = 0xb0bbbb99;
inline constexpr std::size_t HEADER_SIZE = 53;

using ::fenk_protocol::entity::MediaKind;
// The kind's name ("Audio") and its name in media statistics ("audio").
std::string_view name(MediaKind kind) noexcept;
std::string_view stats_name(MediaKind kind) noexcept;

enum class MediaCodec : std::uint8_t {
  Jpeg = 0, Webp = 1, Png = 2, Avif = 3, Heif = 4, H264 = 5, Hevc = 6, Av1 = 7,
  Opus = 16, Aac = 17, Opaque = 32,
};
std::string_view name(MediaCodec codec) noexcept;

// frame_type values: 0 is a key frame; 1, 2, 16, 17, 32 and 33 depend on
// earlier frames. This client writes 0 and 1.
inline constexpr std::uint8_t FRAME_KEY = 0;
inline constexpr std::uint8_t FRAME_DELTA = 1;

bool valid_frame_type(std::uint8_t v) noexcept;
bool valid_codec(std::uint8_t v) noexcept;

class Media {
 public:
  // Header fields stored as given (nothing validated), then the payload.
  static Media new_(std::uint8_t kind, std::uint8_t frame_type, std::uint8_t codec, std::uint8_t stream,
                    std::uint8_t rate, std::uint8_t level, std::uint64_t participant_id,
                    std::uint64_t track_id, std::uint64_t sequence, std::int64_t pts_ms,
                    std::int64_t sent_at_us, std::span<const Byte> payload);

  // Takes the buffer over when it is a valid record; otherwise releases it
  // and returns InvalidLayout.
  static base::Result<Media, ServiceErrorCode> parse(SharedBytes bytes);
  static base::Result<Media, ServiceErrorCode> parse(std::span<const Byte> bytes) {
    return parse(SharedBytes::copy_of(bytes));
  }
  // The validation of parse without taking the bytes.
  static bool accepts(std::span<const Byte> bytes) noexcept;

  MediaKind kind() const noexcept { return static_cast<MediaKind>(view_.u8(7)); }
  std::uint8_t frame_type() const noexcept { return view_.u8(8); }
  bool key_frame() const noexcept { return frame_type() == FRAME_KEY; }
  MediaCodec codec() const noexcept { return static_cast<MediaCodec>(view_.u8(9)); }
  std::uint8_t stream() const noexcept { return view_.u8(10); }
  std::uint8_t rate() const noexcept { return view_.u8(11); }
  // Receivers read a rate of 0 as 30.
  std::uint8_t effective_rate() const noexcept { return rate() == 0 ? 30 : rate(); }
  std::uint8_t level() const noexcept { return view_.u8(12); }
  std::uint64_t participant_id() const noexcept { return view_.u64(13); }
  std::uint64_t track_id() const noexcept { return view_.u64(21); }
  std::uint64_t sequence() const noexcept { return view_.u64(29); }
  std::int64_t pts_ms() const noexcept { return view_.i64(37); }
  std::int64_t sent_at_us() const noexcept { return view_.i64(45); }
  // Bytes 53 to the end (may be empty).
  std::span<const Byte> payload() const noexcept { return primitives::view::tail(view_, HEADER_SIZE); }

  const RecordView& view() const noexcept { return view_; }
  // A second handle to the same buffer (for the transport).
  SharedBytes shared() const { return view_.shared(); }
  // This record's own handle, handed on (the Media is left empty).
  SharedBytes into_bytes() && noexcept { return std::move(view_).into_bytes(); }

 private:
  explicit Media(RecordView v) : view_(std::move(v)) {}
  RecordView view_;
};

// Header values the sending pipelines compute.
//
// Audio rate: packets per second of a packet of `duration` ticks in a time
// base of num/den seconds, rounded; 50 when the duration is 0; 1 at least and
// 255 at most.
std::uint8_t audio_rate(std::uint64_t duration, std::uint64_t num, std::uint64_t den) noexcept;
// Video rate: the configured frame rate clamped to 255.
std::uint8_t video_rate(std::uint32_t frames_per_second) noexcept;
// pts x num x 1000 / den in 128-bit arithmetic, truncated toward zero; the
// low 64 bits.
std::int64_t pts_to_ms(std::int64_t pts, std::int64_t num, std::int64_t den) noexcept;

}  // namespace fenk_protocol::entity::relay::media
