/*
 * Checks hkdf_sha256, which fills an output buffer from key material, an optional salt and an info
 * string. The size of the buffer is the requested length, so each test picks it through the vector
 * it passes. Published vectors fix the values, and the other tests cover the absent salt, the
 * length limit and the state of the buffer after a refusal.
 */
#include "vorla_framework/crypto/hkdf.hpp"

#include "test_util.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorla_framework::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// Inputs and output are hex while length counts bytes, so a length of 42 goes with 84 characters
// of okm.
struct Rfc5869Case {
  const char* name;
  const char* ikm;
  const char* salt;  // nullptr: absent
  const char* info;
  std::size_t length;
  const char* okm;
};

// RFC 5869 appendix A, the SHA-256 cases 1 to 3.
const Rfc5869Case RFC5869[] = {
    {"case1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9", 42,
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"case2",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
     "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
     "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
     "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     82,
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
     "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"case3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(HkdfSha256, MatchesRfc5869) {
  for (const auto& c : RFC5869) {
    SCOPED_TRACE(c.name);
    const auto ikm = from_hex(c.ikm);
    const auto salt = from_hex(c.salt);
    const auto info = from_hex(c.info);
    // Output is made in 32-byte blocks: 42 bytes take one full block and 10 bytes of a second, 82
    // take two and 18 bytes of a third.
    std::vector<std::uint8_t> out(c.length);
    // The explicit span makes the salt present even when it is empty, as in case3; an absent salt
    // is nullopt, tested below.
    ASSERT_TRUE(hkdf_sha256(std::span<const std::uint8_t>(salt), ikm, info, out));
    EXPECT_EQ(to_hex(out), c.okm);
  }
}

TEST(HkdfSha256, AbsentSaltIsHashLengthZeros) {
  const auto ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const std::vector<std::uint8_t> zeros(32, 0);
  std::vector<std::uint8_t> absent(64), explicit_zeros(64);
  ASSERT_TRUE(hkdf_sha256(std::nullopt, ikm, {}, absent));
  ASSERT_TRUE(hkdf_sha256(std::span<const std::uint8_t>(zeros), ikm, {}, explicit_zeros));
  EXPECT_EQ(absent, explicit_zeros);
  // RFC 5869 case 3 uses an empty salt, which HMAC pads to the same key.
  EXPECT_EQ(to_hex(std::span(absent).first(42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(HkdfSha256, OutputLengthLimit) {
  const auto ikm = from_hex("01");
  // HKDF numbers its blocks with a single byte starting at 1, which caps SHA-256 output at 255 *
  // 32 = 8160 bytes.
  std::vector<std::uint8_t> longest(HKDF_SHA256_MAX_OUTPUT);
  ASSERT_TRUE(hkdf_sha256(std::nullopt, ikm, {}, longest));

  // A shorter request is a prefix of the longer one.
  std::vector<std::uint8_t> short_out(100);
  // The requested length does not enter the computation, so 100 bytes are the first three blocks
  // and 4 bytes of the fourth.
  ASSERT_TRUE(hkdf_sha256(std::nullopt, ikm, {}, short_out));
  EXPECT_TRUE(std::equal(short_out.begin(), short_out.end(), longest.begin()));

  // The 0xaa filler makes the final comparison meaningful: a refused call must overwrite the whole
  // buffer with zeros, not leave it as it was.
  std::vector<std::uint8_t> too_long(HKDF_SHA256_MAX_OUTPUT + 1, 0xaa);
  auto r = hkdf_sha256(std::nullopt, ikm, {}, too_long);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CryptoError::InvalidLength);
  EXPECT_EQ(too_long, std::vector<std::uint8_t>(too_long.size(), 0));
}

}  // namespace
}  // namespace vorla_framework::crypto
