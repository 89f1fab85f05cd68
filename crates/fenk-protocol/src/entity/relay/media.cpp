/*
 * Builds, checks and labels the version-1 media relay record, a fixed header with the payload as
 * its tail. new_ writes the header at fixed offsets, and accepts tests the first ten bytes of that
 * same layout, so an offset changed in one must change in the other. parse wraps received bytes in
 * a Media only after accepts agrees. The rate and timestamp helpers turn stream time bases into
 * values that fit the one-byte rate and the millisecond pts field.
 */
#include "fenk_protocol/entity/relay/media.hpp"

#include <cstring>

namespace fenk_protocol::entity::relay::media {

namespace le = primitives::le;

namespace {
// __extension__ keeps pedantic builds from warning about the non-standard 128-bit types.
__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 I128;
}  // namespace

std::string_view name(MediaKind kind) noexcept {
  switch (kind) {
    case MediaKind::Audio: return "Audio";
    case MediaKind::Video: return "Video";
    case MediaKind::ScreenShare: return "ScreenShare";
    case MediaKind::Data: return "Data";
  }
  // Reached when a byte cast to MediaKind matches no enumerator. Without a default case, compilers
  // can warn about an enumerator left out of the switch.
  return "Unknown";
}

std::string_view stats_name(MediaKind kind) noexcept {
  switch (kind) {
    case MediaKind::Audio: return "audio";
    case MediaKind::Video: return "video";
    case MediaKind::ScreenShare: return "screen_share";
    case MediaKind::Data: return "data";
  }
  return "unknown";
}

std::string_view name(MediaCodec codec) noexcept {
  switch (codec) {
    case MediaCodec::Jpeg: return "Jpeg";
    case MediaCodec::Webp: return "Webp";
    case MediaCodec::Png: return "Png";
    case MediaCodec::Avif: return "Avif";
    case MediaCodec::Heif: return "Heif";
    case MediaCodec::H264: return "H264";
    case MediaCodec::Hevc: return "Hevc";
    case MediaCodec::Av1: return "Av1";
    case MediaCodec::Opus: return "Opus";
    case MediaCodec::Aac: return "Aac";
    case MediaCodec::Opaque: return "Opaque";
  }
  return "Unknown";
}

bool valid_frame_type(std::uint8_t v) noexcept {
  return v == 0 || v == 1 || v == 2 || v == 16 || v == 17 || v == 32 || v == 33;
}

bool valid_codec(std::uint8_t v) noexcept { return v <= 7 || v == 16 || v == 17 || v == 32; }

Media Media::new_(std::uint8_t kind, std::uint8_t frame_type, std::uint8_t codec, std::uint8_t stream,
                  std::uint8_t rate, std::uint8_t level, std::uint64_t participant_id, std::uint64_t track_id,
                  std::uint64_t sequence, std::int64_t pts_ms, std::int64_t sent_at_us,
                  std::span<const Byte> payload) {
  // One allocation of header + payload: the header image is written in place
  // and the payload appended as its tail.
  SharedBytes bytes = SharedBytes::zeroed(HEADER_SIZE, HEADER_SIZE + payload.size());
  // p points into the buffer, so all header writes come before bytes is moved into the view. The
  // arguments are stored as given; the range rules are applied by accepts.
  Byte* p = bytes.mutable_data();
  le::store<std::uint16_t>(p, 1);
  le::store<std::uint32_t>(p + 2, MEDIA_TAG);
  // accepts refuses a record whose byte 6 is not zero.
  p[6] = 0;
  p[7] = kind;
  p[8] = frame_type;
  p[9] = codec;
  p[10] = stream;
  p[11] = rate;
  p[12] = level;
  le::store<std::uint64_t>(p + 13, participant_id);
  le::store<std::uint64_t>(p + 21, track_id);
  le::store<std::uint64_t>(p + 29, sequence);
  le::store<std::int64_t>(p + 37, pts_ms);
  le::store<std::int64_t>(p + 45, sent_at_us);
  return Media(primitives::view::with_tail(RecordView(std::move(bytes)), HEADER_SIZE, payload));
}

bool Media::accepts(std::span<const Byte> b) noexcept {
  // Each length test comes before the load it covers, so a short span is refused without being
  // read past its end.
  if (b.size() < 4 || le::load<std::uint16_t>(b.data()) != 1) return false;
  if (b.size() < 6 || le::load<std::uint32_t>(b.data() + 2) != MEDIA_TAG) return false;
  if (b.size() < HEADER_SIZE) return false;
  if (b[6] != 0 || b[7] > 3) return false;
  return valid_frame_type(b[8]) && valid_codec(b[9]);
}

base::Result<Media, ServiceErrorCode> Media::parse(SharedBytes bytes) {
  if (bytes.null() || !accepts(bytes.bytes())) {
    return base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
  }
  return Media(RecordView(std::move(bytes)));
}

// Gives the packet rate, rounded to the nearest whole number and held to 1..255, or 50 when no
// duration can be worked out. With duration 960 and time base 1/48000, d is 20000 microseconds and
// q = 1010000 / 20000 = 50.
std::uint8_t audio_rate(std::uint64_t duration, std::uint64_t num, std::uint64_t den) noexcept {
  if (den == 0) return 50;
  // Unsigned 128-bit arithmetic wraps, so no input is undefined.
  const U128 d = static_cast<U128>(duration) * num * 1'000'000u / den;
  if (d == 0) return 50;
  const U128 q = (1'000'000u + d / 2) / d;
  // Packets longer than two seconds round down to zero: d = 3000000 gives 2500000 / 3000000 = 0,
  // reported as 1.
  if (q == 0) return 1;
  return q > 255 ? 255 : static_cast<std::uint8_t>(q);
}

std::uint8_t video_rate(std::uint32_t frames_per_second) noexcept {
  return frames_per_second > 255 ? 255 : static_cast<std::uint8_t>(frames_per_second);
}

// Computes pts * num * 1000 / den and keeps the low 64 bits. For example 90000 at 1/90000 gives
// 1000, and -1 at 1/3 gives -333.
std::int64_t pts_to_ms(std::int64_t pts, std::int64_t num, std::int64_t den) noexcept {
  if (den == 0) return 0;
  // The product is formed with wrapping unsigned arithmetic (no overflow is
  // undefined); C++ division then truncates toward zero, as the rule asks.
  const U128 product = static_cast<U128>(static_cast<I128>(pts)) * static_cast<U128>(static_cast<I128>(num)) * 1000u;
  // Dividing the lowest 128-bit value by -1 overflows; negating the product
  // in unsigned arithmetic gives the same low bits without it.
  if (den == -1) return static_cast<std::int64_t>(static_cast<std::uint64_t>(U128{0} - product));
  const I128 v = static_cast<I128>(product) / den;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<U128>(v)));
}

}  // namespace fenk_protocol::entity::relay::media
