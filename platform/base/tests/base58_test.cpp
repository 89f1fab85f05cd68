/*
 * Checks base58 encoding and decoding against fixed pairs, refused texts and random round trips.
 * The second argument of decode caps the number of decoded bytes, and a text that breaks a rule
 * gives an empty result.
 */
#include "base/base58.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Vectors of the Bitcoin alphabet's reference encoder.
TEST(Base58, KnownTexts) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Each leading zero byte becomes one '1', the digit for zero: 00 00 01 gives "11" and then "2".
  // The byte 0x61 is 97 = 1 * 58 + 39, hence "2g".
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "1"},
      {{0x00, 0x00, 0x01}, "112"},
      {{0x61}, "2g"},
      {{0x62, 0x62, 0x62}, "a3gV"},
      {{0x63, 0x63, 0x63}, "aPEr"},
      {{0x00, 0xeb, 0x15, 0x23, 0x1d, 0xfc, 0xeb, 0x60, 0x92, 0x58, 0x86, 0xb6, 0x7d, 0x06, 0x52, 0x99, 0x92, 0x59,
        0x15, 0xae, 0xb1, 0x72, 0xc0, 0x66, 0x47},
       "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "jpXCZedGfVQ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::base58::encode(c.bytes), c.text);
    auto back = base::base58::decode(c.text, 64);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

TEST(Base58, RefusesForeignCharactersAndTooManyBytes) {
  for (const char* text : {"0", "O", "I", "l", " 2", "2 ", "a+b", "\xc3\xa9"}) {
    EXPECT_FALSE(base::base58::decode(text, 8)) << text;
  }
  EXPECT_TRUE(base::base58::decode("jpXCZedGfVQ", 8));
  EXPECT_FALSE(base::base58::decode("1jpXCZedGfVQ", 8));   // a ninth, zero byte
  // Nine '1' characters stand for nine zero bytes, one over the limit.
  EXPECT_FALSE(base::base58::decode("111111111", 8));
  EXPECT_FALSE(base::base58::decode(std::string(10000, 'z'), 8));
}

TEST(Base58, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    Bytes b(rng() % 20);
    // About a quarter of the bytes are forced to zero, so leading zeros come up often.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    auto back = base::base58::decode(base::base58::encode(b), 20);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
  }
}

}  // namespace
