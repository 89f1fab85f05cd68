#include "vorla_framework/crypto/mlkem768.hpp"

#include "vorla_framework/crypto/random.hpp"

#include "crypto/mlkem/kem_internal.hpp"
#include "../test_util.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace vorla_framework::crypto {
namespace {

using test::array_from_hex;
using test::to_hex;

// One case of the known-answer fixture written by tools/kem-vectors from an
// independent implementation (see that tool for the file's layout).
struct Vector {
  MlKem768Seed seed;
  std::string ek;
  std::array<std::uint8_t, 32> m;
  MlKem768Ciphertext c;
  std::string k;
  std::size_t flip_at;
  std::uint8_t flip_xor;
  std::string k_bar;
};

std::vector<Vector> load_vectors() {
  std::ifstream in(VORLA_CRYPTO_TEST_DATA "/mlkem768_vectors.txt");
  EXPECT_TRUE(in) << "missing fixture mlkem768_vectors.txt";
  std::vector<Vector> out;
  std::map<std::string, std::string> fields;
  auto finish = [&] {
    if (fields.empty()) return;
    Vector v;
    v.seed = array_from_hex<MlKem768Seed>(fields.at("seed"));
    v.ek = fields.at("ek");
    v.m = array_from_hex<std::array<std::uint8_t, 32>>(fields.at("m"));
    v.c = array_from_hex<MlKem768Ciphertext>(fields.at("c"));
    v.k = fields.at("k");
    v.flip_at = std::stoul(fields.at("flip_at"));
    v.flip_xor = static_cast<std::uint8_t>(std::stoul(fields.at("flip_xor")));
    v.k_bar = fields.at("k_bar");
    out.push_back(std::move(v));
    fields.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) { finish(); continue; }
    if (line[0] == '#' || line.rfind("count", 0) == 0) continue;
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  finish();
  return out;
}

TEST(MlKem768, AgreesWithIndependentKnownAnswers) {
  const auto vectors = load_vectors();
  ASSERT_GE(vectors.size(), 50u);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Vector& v = vectors[i];

    auto ek = mlkem768_public_key(v.seed);
    ASSERT_TRUE(ek);
    ASSERT_EQ(to_hex(*ek), v.ek);

    auto enc = detail::mlkem::encapsulate(*ek, v.m);
    ASSERT_TRUE(enc);
    ASSERT_EQ(enc->ciphertext, v.c);
    ASSERT_EQ(to_hex(enc->secret), v.k);

    auto k = mlkem768_decapsulate(v.seed, v.c);
    ASSERT_TRUE(k);
    ASSERT_EQ(to_hex(*k), v.k);

    MlKem768Ciphertext tampered = v.c;
    ASSERT_LT(v.flip_at, tampered.size());
    tampered[v.flip_at] ^= v.flip_xor;
    auto k_bar = mlkem768_decapsulate(v.seed, tampered);
    ASSERT_TRUE(k_bar);  // implicit rejection: a value, not an error
    ASSERT_EQ(to_hex(*k_bar), v.k_bar);
  }
}

TEST(MlKem768, FreshKeysRoundTripAndRejectChangedCiphertexts) {
  for (int round = 0; round < 4; ++round) {
    MlKem768Seed seed;
    std::array<std::uint8_t, 32> m;
    ASSERT_TRUE(random_bytes(seed));
    ASSERT_TRUE(random_bytes(m));
    auto ek = mlkem768_public_key(seed);
    ASSERT_TRUE(ek);
    auto enc = detail::mlkem::encapsulate(*ek, m);
    ASSERT_TRUE(enc);
    auto k = mlkem768_decapsulate(seed, enc->ciphertext);
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, enc->secret);

    // A change in the u part, the v part and the last byte.
    for (const std::size_t at : {std::size_t{0}, std::size_t{959}, std::size_t{960},
                                 MLKEM768_CIPHERTEXT_BYTES - 1}) {
      MlKem768Ciphertext changed = enc->ciphertext;
      changed[at] ^= 0x01;
      auto other = mlkem768_decapsulate(seed, changed);
      ASSERT_TRUE(other) << at;
      EXPECT_NE(*other, enc->secret) << at;
      auto again = mlkem768_decapsulate(seed, changed);
      ASSERT_TRUE(again);
      EXPECT_EQ(*other, *again) << "rejection secret must be deterministic";
    }
  }
}

TEST(MlKem768, RejectionSecretDependsOnZOnly) {
  // Two seeds that share d but not z give the same key and the same accepted
  // secret, but different rejection secrets.
  MlKem768Seed a{}, b{};
  b[40] = 1;
  auto ek_a = mlkem768_public_key(a);
  auto ek_b = mlkem768_public_key(b);
  ASSERT_TRUE(ek_a && ek_b);
  EXPECT_EQ(*ek_a, *ek_b);
  MlKem768Ciphertext junk;
  junk.fill(0x5c);
  auto ka = mlkem768_decapsulate(a, junk);
  auto kb = mlkem768_decapsulate(b, junk);
  ASSERT_TRUE(ka && kb);
  EXPECT_NE(*ka, *kb);
}

TEST(MlKem768, EncapsulationChecksTheKeyModulus) {
  MlKem768Seed seed{};
  auto ek = mlkem768_public_key(seed);
  ASSERT_TRUE(ek);
  MlKem768EncapsulationKey bad = *ek;
  bad[0] = 0xff;
  bad[1] |= 0x0f;  // first coefficient 4095 >= q
  auto r = detail::mlkem::encapsulate(bad, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CryptoError::InvalidKey);
}

// The public encapsulation reaches the secret that the seed's holder
// decapsulates, draws a fresh message every time, and refuses a key that
// fails the modulus check before drawing anything.
TEST(MlKem768, EncapsulateRoundTripsAndChecksTheKey) {
  MlKem768Seed seed;
  seed.fill(0x31);
  auto ek = mlkem768_public_key(seed);
  ASSERT_TRUE(ek);
  ASSERT_TRUE(mlkem768_check_encapsulation_key(*ek));
  auto first = mlkem768_encapsulate(*ek);
  auto second = mlkem768_encapsulate(*ek);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  auto opened = mlkem768_decapsulate(seed, first->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, first->secret);

  // The first coefficient (12 bits over bytes 0 and 1) at q = 3329 or at
  // 4095 fails the check.
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t low;
    std::uint8_t high_nibble;
  };
  const Case cases[] = {
      {"first coefficient 4095", 0, 0xff, 0x0f},
      {"first coefficient q", 0, 0x01, 0x0d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MlKem768EncapsulationKey bad = *ek;
    bad[c.at] = c.low;
    bad[c.at + 1] = static_cast<std::uint8_t>((bad[c.at + 1] & 0xf0) | c.high_nibble);
    EXPECT_FALSE(mlkem768_check_encapsulation_key(bad));
    auto r = mlkem768_encapsulate(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::InvalidKey);
  }
  // q - 1 = 3328 = 0xd00 is still a coefficient.
  MlKem768EncapsulationKey edge = *ek;
  edge[0] = 0x00;
  edge[1] = static_cast<std::uint8_t>((edge[1] & 0xf0) | 0x0d);
  EXPECT_TRUE(mlkem768_check_encapsulation_key(edge));
}

}  // namespace
}  // namespace vorla_framework::crypto
