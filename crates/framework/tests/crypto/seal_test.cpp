/*
 * Tests authenticated sealing, from a fixed published vector up to the calls that pick their own
 * nonce. A sealed value is a 12-byte nonce, the ciphertext and a 16-byte tag, so it is 28 bytes
 * longer than its plaintext. The tests seal with one key, then open with the same key, another key
 * or altered bytes, and expect either the exact plaintext or a failure.
 */
#include "vorla_framework/crypto/seal.hpp"

#include "crypto/detail.hpp"
#include "crypto/seal_internal.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace vorla_framework::crypto {
namespace {

using test::array_from_hex;
using test::bytes_of;
using test::from_hex;
using test::to_hex;

SealKey key_of(std::uint8_t fill) {
  SealKey key;
  key.fill(fill);
  return key;
}

// Counts up from 1 and wraps after 255 to 0, so lengths above 255 repeat the sequence.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{1});
  return v;
}

// RFC 8439 section 2.8.2: the sealed layout is nonce || ciphertext || tag.
TEST(Seal, MatchesRfc8439AeadVector) {
  const auto key = array_from_hex<SealKey>(
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonce = array_from_hex<detail::SealNonce>("070000004041424344454647");
  const auto aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const auto plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  const std::string expected =
      "070000004041424344454647"
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
      "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585"
      "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";

  // The nonce is passed in because the expected bytes depend on it; seal_with_key takes none and
  // could not reproduce the vector.
  auto sealed = detail::seal_with_nonce(key, nonce, aad, plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed), expected);

  auto opened = detail::open_with_aad(key, aad, from_hex(expected));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plaintext);
  EXPECT_FALSE(detail::open_with_aad(key, {}, from_hex(expected)));  // the AAD is bound
}

TEST(Seal, RoundTripsEveryLength) {
  const SealKey key = key_of(3);
  // The lengths sit on and around the 16-byte Poly1305 block and the 64-byte ChaCha20 block, where
  // padding and block counting change. Zero and 1000 cover no block and many blocks.
  for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u}) {
    SCOPED_TRACE(n);
    const auto plaintext = pattern(n);
    auto sealed = seal_with_key(key, plaintext);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), n + SEAL_OVERHEAD);
    auto opened = open_sealed(key, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST(Seal, TwoSealsUseDifferentNonces) {
  const SealKey key = key_of(3);
  const auto plaintext = pattern(32);
  auto a = seal_with_key(key, plaintext);
  auto b = seal_with_key(key, plaintext);
  ASSERT_TRUE(a && b);
  // The first 12 bytes are the nonce. They are compared on their own because a repeated nonce
  // under one key would break the cipher's guarantees.
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 12, b->begin()));
  EXPECT_NE(*a, *b);
}

TEST(Seal, OpenRefusesShortWrongKeyAndDamagedInput) {
  const SealKey key = key_of(3);
  auto sealed = seal_with_key(key, pattern(8));
  ASSERT_TRUE(sealed);

  // Anything below the overhead cannot hold a nonce and a tag, so it has to be refused before any
  // part is read as such.
  for (std::size_t n = 0; n < SEAL_OVERHEAD; ++n) {
    auto r = open_sealed(key, std::vector<std::uint8_t>(n, 0));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), CryptoError::DecryptionFailed);
  }
  EXPECT_FALSE(open_sealed(key_of(4), *sealed));
  // Every single-bit change anywhere (nonce, ciphertext or tag) is caught.
  for (std::size_t bit = 0; bit < sealed->size() * 8; ++bit) {
    // A fresh copy is taken each time, so exactly one bit differs. With 8 bytes of plaintext the
    // value is 36 bytes long, giving 288 variants.
    auto damaged = *sealed;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ASSERT_FALSE(open_sealed(key, damaged)) << "bit " << bit;
  }
  // Truncated or extended values fail too.
  EXPECT_FALSE(open_sealed(key, std::span(*sealed).first(sealed->size() - 1)));
  auto longer = *sealed;
  // An added byte shifts which 16 bytes are taken as the tag, so even a zero at the end must fail.
  longer.push_back(0);
  EXPECT_FALSE(open_sealed(key, longer));
}

TEST(Seal, EmptyPlaintextSealsTo28Bytes) {
  const SealKey key = key_of(9);
  auto sealed = seal_with_key(key, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 28u);
  auto opened = open_sealed(key, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Seal, FailedRandomSourceFailsTheSeal) {
  detail::ScopedRandomSource failing([](std::span<std::uint8_t>) { return false; });
  auto r = seal_with_key(key_of(1), pattern(4));
  ASSERT_FALSE(r);
  // The caller sees a sealing error here, not the Unsupported code that random_bytes itself
  // reports for a failed source.
  EXPECT_EQ(r.error(), CryptoError::EncryptionFailed);
}

TEST(SealedValue64, OpensOnlyA64BytePlaintextUnderItsKey) {
  const SealKey key = key_of(5);
  const auto plaintext = pattern(64);
  auto sealed = seal_with_key(key, plaintext);
  ASSERT_TRUE(sealed);
  // The size is asserted before the copy because value is a fixed array: a longer input would be
  // written past its end. Here it is 64 + 28 = 92 bytes.
  ASSERT_EQ(sealed->size(), SEALED_64_BYTES);
  Sealed64 value;
  std::copy(sealed->begin(), sealed->end(), value.begin());

  auto opened = open_sealed_64(key, value);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin()));

  auto wrong_key = open_sealed_64(key_of(6), value);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), CryptoError::DecryptionFailed);
  // Byte 50 lies in the ciphertext, which spans bytes 12 to 75.
  value[50] ^= 1;
  EXPECT_FALSE(open_sealed_64(key, value));
}

}  // namespace
}  // namespace vorla_framework::crypto
