/*
 * Checks the media record, a 53-byte header with the payload right behind it in one buffer, and
 * the helpers for its rate, time and kind fields. Records are built with Media::new_ and read
 * through getters, while parse is given headers with one byte changed and must keep the received
 * buffer. The rate helpers must hold their results to what one byte can carry.
 */
#include "fenk_protocol/entity/relay/media.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fenk_protocol::entity::relay::media {
namespace {

// Returns a copy of a record without payload, which a test can alter freely. Its 53 bytes are the
// shortest size parse accepts.
std::vector<Byte> header() {
  auto m = Media::new_(0, 1, 16, 0, 50, 200, 11, 22, 33, -4, 55, {});
  return {m.view().bytes().begin(), m.view().bytes().end()};
}

TEST(MediaRecord, HeaderLayoutAndPayloadInOneBuffer) {
  const std::vector<Byte> payload = {9, 8, 7};
  auto m = Media::new_(1, 0, 5, 0, 30, 0, 0x1111, 0x2222, 7, -1, 1234, payload);
  ASSERT_EQ(m.view().size(), 56u);
  const auto b = m.view().bytes();
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(primitives::le::load<std::uint32_t>(b.data() + 2), MEDIA_TAG);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(m.kind(), MediaKind::Video);
  // The frame value, the second argument, is 0 here, and 0 reads as a key frame.
  EXPECT_TRUE(m.key_frame());
  EXPECT_EQ(m.codec(), MediaCodec::H264);
  EXPECT_EQ(m.rate(), 30);
  EXPECT_EQ(m.participant_id(), 0x1111u);
  EXPECT_EQ(m.track_id(), 0x2222u);
  EXPECT_EQ(m.sequence(), 7u);
  EXPECT_EQ(m.pts_ms(), -1);
  EXPECT_EQ(m.sent_at_us(), 1234);
  EXPECT_EQ(std::vector<Byte>(m.payload().begin(), m.payload().end()), payload);
  EXPECT_EQ(m.shared().holders(), 2u);  // the Media and the returned clone
}

TEST(MediaRecord, ParseValidatesInOrderAndNeverCopies) {
  struct Case {
    const char* what;
    std::size_t at;
    Byte value;
    bool ok;
  };
  // Kinds run from 0 to 3, but frame and codec values have gaps, so both edges of a gap are tried:
  // codecs 7 and 16 pass while 8 and 15 fail.
  const Case cases[] = {
      {"valid", 0, 1, true},
      {"version 2", 0, 2, false},
      {"other tag", 2, 0x98, false},
      {"reserved byte 1", 6, 1, false},
      {"kind 3", 7, 3, true},
      {"kind 4", 7, 4, false},
      {"frame 2", 8, 2, true},   {"frame 16", 8, 16, true},  {"frame 17", 8, 17, true},
      {"frame 32", 8, 32, true}, {"frame 33", 8, 33, true},  {"frame 3", 8, 3, false},
      {"frame 15", 8, 15, false}, {"frame 18", 8, 18, false}, {"frame 34", 8, 34, false},
      {"codec 7", 9, 7, true},   {"codec 16", 9, 16, true},  {"codec 17", 9, 17, true},
      {"codec 32", 9, 32, true}, {"codec 8", 9, 8, false},   {"codec 15", 9, 15, false},
      {"codec 18", 9, 18, false}, {"codec 31", 9, 31, false}, {"codec 33", 9, 33, false},
      {"any stream", 10, 255, true},
  };
  for (const auto& c : cases) {
    auto b = header();
    b[c.at] = c.value;
    auto bytes = SharedBytes::copy_of(b);
    const Byte* p = bytes.data();
    auto r = Media::parse(std::move(bytes));
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (r.ok()) {
      EXPECT_EQ(r->view().data(), p) << c.what;
      EXPECT_TRUE(r->payload().empty());
    } else {
      EXPECT_EQ(r.error(), ServiceErrorCode::InvalidLayout);
    }
  }
  auto b = header();
  b.pop_back();
  EXPECT_FALSE(Media::parse(b).ok());  // 52 bytes
  EXPECT_FALSE(Media::parse(std::span<const Byte>(b.data(), 3)).ok());
}

// The rate is packets per second, so 20 ms gives 1000 / 20 = 50, and so does a duration of zero.
// Results are held to 1 to 255: 2.5 ms gives 255 instead of 400, and 3 s gives 1.
TEST(MediaRecord, AudioRateRules) {
  // Durations in a 1/1,000,000 time base (microseconds).
  EXPECT_EQ(audio_rate(0, 1, 1'000'000), 50);
  EXPECT_EQ(audio_rate(20'000, 1, 1'000'000), 50);
  EXPECT_EQ(audio_rate(2'500, 1, 1'000'000), 255);
  EXPECT_EQ(audio_rate(3'000'000, 1, 1'000'000), 1);
  EXPECT_EQ(audio_rate(960, 1, 48'000), 50);  // 20 ms of Opus at 48 kHz
  EXPECT_EQ(audio_rate(5'000'000, 1, 1'000'000), 1);  // q rounds to 0
}

// In the wrapping case, 2^62 * 2^62 * 1000 is 62.5 * 2^128. The whole multiples of 2^128 drop out
// and leave 2^127, the lowest signed value, whose low 64 bits are zero.
TEST(MediaRecord, VideoRateAndPresentationTime) {
  EXPECT_EQ(video_rate(300), 255);
  EXPECT_EQ(video_rate(60), 60);
  // -1.5 ms becomes -1: the fraction is dropped toward zero, not rounded down to -2.
  EXPECT_EQ(pts_to_ms(-1'500, 1, 1'000'000), -1);
  EXPECT_EQ(pts_to_ms(1'500, 1, 1'000'000), 1);
  EXPECT_EQ(pts_to_ms(90'000, 1, 90'000), 1000);
  // A zero denominator gives 0 instead of reaching the division.
  EXPECT_EQ(pts_to_ms(5, 1, 0), 0);
  // A product that wraps to the lowest 128-bit value, divided by -1: the
  // result keeps the low 64 bits of the negated product instead of trapping.
  EXPECT_EQ(pts_to_ms(std::int64_t{1} << 62, std::int64_t{1} << 62, -1), 0);
  EXPECT_EQ(pts_to_ms(3, 2, -1), -6000);
}

TEST(MediaRecord, KindAndCodecNames) {
  EXPECT_EQ(name(MediaKind::ScreenShare), "ScreenShare");
  EXPECT_EQ(stats_name(MediaKind::ScreenShare), "screen_share");
  EXPECT_EQ(name(MediaCodec::Opus), "Opus");
}

// Bytes 0 to 3 name their kind and read back as the same byte; every later
// byte names none.
TEST(MediaRecord, KindOfWireByte) {
  for (int b = 0; b < 256; ++b) {
    const auto kind = media_kind_of(static_cast<std::uint8_t>(b));
    ASSERT_EQ(kind.has_value(), b <= 3) << b;
    if (kind) {
      EXPECT_EQ(wire_byte(*kind), b);
    }
  }
  // The round trip above would still pass if two kinds had traded bytes in both directions, so one
  // pairing is fixed here.
  EXPECT_EQ(media_kind_of(2), MediaKind::ScreenShare);
}

}  // namespace
}  // namespace fenk_protocol::entity::relay::media
