#include "fenk_protocol/entity/primitives/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace fenk_protocol::entity::primitives::uuid {
namespace {

using Random = std::array<Byte, RANDOM_BYTES>;

TEST(UuidV7, MatchesTheRfcExample) {
  // RFC 9562, appendix A.6: 017F22E2-79B0-7CC3-98C4-DC0C0C07398F for the
  // time 0x017F22E279B0, rand_a 0xCC3 and rand_b 0x18C4DC0C0C07398F. The
  // bits that version and variant replace are set here, to show they are
  // overwritten rather than OR-ed.
  const Random random{0xfc, 0xc3, 0xd8, 0xc4, 0xdc, 0x0c, 0x0c, 0x07, 0x39, 0x8f};
  const Uuid expected{0x01, 0x7f, 0x22, 0xe2, 0x79, 0xb0, 0x7c, 0xc3,
                      0x98, 0xc4, 0xdc, 0x0c, 0x0c, 0x07, 0x39, 0x8f};
  const Uuid key = make_v7(0x017F22E279B0ULL, random);
  EXPECT_EQ(key, expected);
  EXPECT_EQ(time_ms(key), 0x017F22E279B0ULL);
}

TEST(UuidV7, VersionAndVariantBitsForEveryRandomByteValue) {
  for (int b = 0; b < 256; ++b) {
    Random random;
    random.fill(static_cast<Byte>(b));
    const Uuid key = make_v7(1'766'000'000'000ULL, random);
    ASSERT_EQ(key[6] >> 4, 7) << b;
    ASSERT_EQ(key[8] >> 6, 2) << b;
    ASSERT_TRUE(is_v7(key)) << b;
    // The other 74 bits are the random input's.
    ASSERT_EQ(key[6] & 0x0f, b & 0x0f);
    ASSERT_EQ(key[8] & 0x3f, b & 0x3f);
    ASSERT_TRUE(std::all_of(key.begin() + 9, key.end(), [&](Byte x) { return x == b; }));
  }
}

TEST(UuidV7, RecognisesOnlyVersionSevenWithTheRfcVariant) {
  Uuid key{};
  EXPECT_FALSE(is_v7(key));  // the all-zero key of a form that made none
  key[6] = 0x7f;
  key[8] = 0xbf;
  EXPECT_TRUE(is_v7(key));
  key[8] = 0xc0;  // variant 0b11
  EXPECT_FALSE(is_v7(key));
  key[8] = 0x80;
  key[6] = 0x4f;  // version 4
  EXPECT_FALSE(is_v7(key));
}

TEST(UuidV7, KeysSortByTimeWhateverTheirRandomBits) {
  const Random high{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const Random low{};
  const std::uint64_t times[] = {0, 1, 255, 256, 1'766'000'000'000ULL, 1'766'000'000'001ULL, (1ULL << 48) - 1};
  for (std::size_t i = 1; i < std::size(times); ++i) {
    // A later millisecond with the smallest random bits still sorts after an
    // earlier one with the largest, byte by byte as the service compares.
    EXPECT_LT(make_v7(times[i - 1], high), make_v7(times[i], low)) << times[i];
    EXPECT_EQ(time_ms(make_v7(times[i], high)), times[i]);
  }
}

TEST(UuidV7, TwoDrawsInOneMillisecondGiveTwoKeys) {
  const Random first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Random second = first;
  second[9] ^= 1;
  EXPECT_NE(make_v7(1'766'000'000'000ULL, first), make_v7(1'766'000'000'000ULL, second));
}

}  // namespace
}  // namespace fenk_protocol::entity::primitives::uuid
