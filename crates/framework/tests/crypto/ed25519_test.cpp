/*
 * Checks Ed25519 key derivation, signing and verification against published vectors, against
 * libsodium and against each other. A 32-byte secret gives the public key and signs a message; the
 * outcome is then compared as hex, passed to libsodium's verifier, or altered and offered to
 * ed25519_verify. Derivation and signing return results that can fail, so each is asserted before
 * it is dereferenced.
 */
#include "vorla_framework/crypto/ed25519.hpp"

#include "test_util.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace vorla_framework::crypto {
namespace {

using test::array_from_hex;
using test::from_hex;
using test::to_hex;

// All fields but the name are hex: 32 bytes of secret and of public key, 64 of signature, and a
// message that may be empty.
struct Rfc8032Vector {
  const char* name;
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Vector RFC8032[] = {
    {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, MatchesRfc8032Vectors) {
  for (const auto& v : RFC8032) {
    SCOPED_TRACE(v.name);
    const auto secret = array_from_hex<Ed25519SecretKey>(v.secret);
    const auto message = from_hex(v.message);
    // The key is derived rather than read from the vector, so a wrong derivation shows up here
    // apart from a wrong signature.
    auto public_key = ed25519_public_key(secret);
    ASSERT_TRUE(public_key);
    EXPECT_EQ(to_hex(*public_key), v.public_key);
    auto signature = ed25519_sign(secret, message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(to_hex(*signature), v.signature);
  }
}

TEST(Ed25519, AnySecretIsAcceptedAndDeterministic) {
  // Ed25519 hashes the secret and clamps the result into a scalar, so no 32-byte pattern is out of
  // range, not even all zeros or all ones.
  for (const std::uint8_t fill : {0x00, 0xff, 0x5a}) {
    Ed25519SecretKey secret;
    secret.fill(fill);
    auto first = ed25519_public_key(secret);
    auto second = ed25519_public_key(secret);
    ASSERT_TRUE(first && second) << "fill " << int(fill);
    EXPECT_EQ(*first, *second);

    const auto message = test::bytes_of("quon");
    auto signature = ed25519_sign(secret, message);
    ASSERT_TRUE(signature);
    // Calls libsodium directly, so the signature is judged without relying on ed25519_verify; 0
    // means valid.
    EXPECT_EQ(crypto_sign_verify_detached(signature->data(), message.data(), message.size(),
                                          first->data()),
              0);
    // The nonce comes from the secret and the message, not from a random source, so signing again
    // must give identical bytes.
    auto again = ed25519_sign(secret, message);
    ASSERT_TRUE(again);
    EXPECT_EQ(*signature, *again);
  }
}

TEST(Ed25519, DifferentMessagesGiveDifferentSignatures) {
  Ed25519SecretKey secret;
  secret.fill(7);
  auto a = ed25519_sign(secret, test::bytes_of("revision 1"));
  auto b = ed25519_sign(secret, test::bytes_of("revision 2"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

// Verification accepts exactly the signer's key over the signed bytes: one
// flipped bit of the message, the signature or the key is refused, and so
// is a small-order key that would accept the all-zero signature.
TEST(Ed25519, VerifyRefusesEveryAlteration) {
  Ed25519SecretKey secret;
  secret.fill(9);
  Ed25519SecretKey other;
  other.fill(10);
  const auto message = test::bytes_of("fenk binding");
  auto public_key = ed25519_public_key(secret);
  auto other_key = ed25519_public_key(other);
  auto signature = ed25519_sign(secret, message);
  ASSERT_TRUE(public_key && other_key && signature);
  // The untouched triple has to pass first; otherwise the refusals below would prove nothing about
  // the alterations.
  EXPECT_TRUE(ed25519_verify(*public_key, message, *signature));

  auto flipped_message = message;
  // Turns the 'k' (0x6b) of "fenk" into 'j' (0x6a).
  flipped_message[3] ^= 0x01;
  auto flipped_signature = *signature;
  // A signature is 32 bytes of R followed by 32 bytes of S, so byte 40 alters S and leaves R
  // intact.
  flipped_signature[40] ^= 0x80;
  auto flipped_key = *public_key;
  flipped_key[0] ^= 0x01;
  // Little-endian encoding of y = 1. Every multiple of this point is the point itself, so the key
  // term drops out of the verification equation and the signature would no longer be bound to the
  // message.
  Ed25519PublicKey identity_point{};
  identity_point[0] = 0x01;  // the neutral element, of small order
  const Ed25519Signature zero_signature{};
  // Each case holds a complete triple. All but the last change one part of the accepted triple;
  // the last replaces both key and signature.
  struct Case {
    const char* name;
    Ed25519PublicKey key;
    std::vector<std::uint8_t> message;
    Ed25519Signature signature;
  };
  const Case cases[] = {
      {"message bit", *public_key, flipped_message, *signature},
      {"signature bit", *public_key, message, flipped_signature},
      {"key bit", flipped_key, message, *signature},
      {"another signer's key", *other_key, message, *signature},
      {"empty message", *public_key, {}, *signature},
      {"small-order key, zero signature", identity_point, message, zero_signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ed25519_verify(c.key, c.message, c.signature));
  }
}

}  // namespace
}  // namespace vorla_framework::crypto
