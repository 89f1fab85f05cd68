/*
 * Checks the SHA-3 and SHAKE functions of one reusable hashing object. Input is a list of byte
 * spans absorbed in order as one message, and output goes to the caller's buffer, whose size sets
 * how much SHAKE produces. Known answers fix the values; the other tests compare outputs with each
 * other.
 */
#include "crypto/keccak.hpp"

#include "test_util.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vorla_framework::crypto::detail {
namespace {

using test::bytes_of;
using test::to_hex;

// FIPS 202 example values (NIST's SHA-3 and SHAKE examples).
TEST(Keccak, KnownAnswers) {
  Keccak k;
  std::array<std::uint8_t, 32> h256;
  std::array<std::uint8_t, 64> h512;
  const auto abc = bytes_of("abc");

  k.sha3_256({}, h256);
  EXPECT_EQ(to_hex(h256), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  // Reuses the object, so the digest is right only if nothing of the previous hash remains in its
  // state.
  k.sha3_256({abc}, h256);
  EXPECT_EQ(to_hex(h256), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  k.sha3_512({abc}, h512);
  EXPECT_EQ(to_hex(h512),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57"
            "647e3934057340b4cf408d5a56592f8274eec53f0");

  std::array<std::uint8_t, 32> s128;
  k.shake128({}, s128);
  EXPECT_EQ(to_hex(s128), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  std::array<std::uint8_t, 64> s256;
  k.shake256({}, s256);
  EXPECT_EQ(to_hex(s256),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb0501"
            "9d67b592f6fc821c49479ab48640292eacb3b7c4be");
  // The calls above are not checked one by one; failure is read from the object here.
  EXPECT_TRUE(k.ok());
}

TEST(Keccak, PartsHashLikeTheirConcatenation) {
  Keccak k;
  const auto whole = bytes_of("the quick brown fox jumps over the lazy dog");
  const std::span<const std::uint8_t> all(whole);
  std::array<std::uint8_t, 64> joined, split;
  k.sha3_512({all}, joined);
  // Splits 43 bytes into 10, 0 and 33; the empty part must neither add input nor end the message.
  k.sha3_512({all.first(10), all.subspan(10, 0), all.subspan(10)}, split);
  EXPECT_EQ(joined, split);

  // 200 bytes exceed SHAKE256's 136-byte rate, so the comparison also covers a second squeezed
  // block.
  std::vector<std::uint8_t> a(200), b(200);
  k.shake256({all}, a);
  k.shake256({all.first(1), all.subspan(1)}, b);
  EXPECT_EQ(a, b);
}

TEST(Keccak, LongerSqueezeExtendsTheShorterOne) {
  // ML-KEM's sampler relies on this when it asks again for more output.
  Keccak k;
  const auto input = bytes_of("rho");
  // SHAKE128 yields 168 bytes per block, so these are exactly 3 and 6 blocks.
  std::vector<std::uint8_t> short_out(504), long_out(1008);
  k.shake128({input}, short_out);
  k.shake128({input}, long_out);
  EXPECT_TRUE(std::equal(short_out.begin(), short_out.end(), long_out.begin()));
}

}  // namespace
}  // namespace vorla_framework::crypto::detail
