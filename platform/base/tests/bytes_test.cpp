/*
 * Checks the little-endian loads and stores, the sequential Reader built on a byte vector, and the
 * hex text conversion. Reads outside the data give an empty result instead of touching memory
 * beyond it.
 */
#include "base/bytes.hpp"
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Bytes, ReadsLittleEndianWithinBounds) {
  const std::vector<std::uint8_t> b{0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(base::bytes::read_le<std::uint16_t>(b, 0), 0x0201u);
  EXPECT_EQ(base::bytes::read_le<std::uint32_t>(b, 1), 0x05040302u);
  // Four bytes from offset 2 would need index 5, but the last index is 4.
  EXPECT_FALSE(base::bytes::read_le<std::uint32_t>(b, 2));
  EXPECT_FALSE(base::bytes::read_le<std::uint8_t>(b, 5));
  // The largest offset guards the bounds check against overflow: SIZE_MAX + 1 wraps to 0, which
  // would look in range.
  EXPECT_FALSE(base::bytes::read_le<std::uint8_t>(b, SIZE_MAX));

  std::uint8_t out[8];
  base::bytes::store_le<std::uint64_t>(out, 0x0807060504030201ull);
  EXPECT_EQ(base::bytes::load_le<std::uint64_t>(out), 0x0807060504030201ull);
  // Least significant byte first, whatever the host's order.
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Stores at odd offsets must work and touch only their own bytes: 1 to 4 here, 5 and 6 next, so
  // the first and last bytes keep 1 and 8.
  base::bytes::store_le<std::uint32_t>(out + 1, 0xa0b0c0d0u);
  base::bytes::store_le<std::uint16_t>(out + 5, 0xe0f0u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8),
            (std::vector<std::uint8_t>{1, 0xd0, 0xc0, 0xb0, 0xa0, 0xf0, 0xe0, 8}));
}

TEST(Bytes, ReaderStopsAtTheFirstShortRead) {
  const std::vector<std::uint8_t> b{0xAA, 0x01, 0x00, 0x07};
  base::bytes::Reader r(b);
  EXPECT_EQ(r.le<std::uint8_t>(), 0xAA);
  EXPECT_EQ(r.le<std::uint16_t>(), 1);
  EXPECT_FALSE(r.le<std::uint16_t>());
  EXPECT_TRUE(r.failed());
  EXPECT_FALSE(r.le<std::uint8_t>());  // exhausted, even though one byte was left
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Hex, RoundTripsAndRefusesBadText) {
  const std::vector<std::uint8_t> b{0x00, 0xAB, 0x7F, 0xFF};
  EXPECT_EQ(base::hex::encode(b), "00ab7fff");
  EXPECT_EQ(base::hex::decode("00AB7fff"), b);
  EXPECT_EQ(base::hex::encode({}), "");
  // Odd lengths fail, and so do signs and spaces, which number parsers such as strtol accept.
  for (const char* bad : {"0", "0g", "+1", "-1", " 1", "abc"}) EXPECT_FALSE(base::hex::decode(bad)) << bad;
}

}  // namespace
