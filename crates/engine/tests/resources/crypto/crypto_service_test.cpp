/*
 * Exercises CryptoService in two ways: with the built-in implementation, whose answers are
 * compared with a published vector, with direct calls to the framework primitives or with their
 * own inverse, and with a fixed substitute that shows which call reaches which method. The
 * passphrase tests mostly share one BuiltinCrypto at minimum cost, since a single loop there runs
 * hundreds of decryptions. Wrong keys, short input and damaged bytes must come back as an absent
 * value, a refused cost as an error value, and failures of the fixed-size primitives as a panic
 * with exact text.
 */
#include "quon_engine/resources/crypto/crypto_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/hex.hpp"
#include "base/testing/expect_panic.hpp"

namespace quon_engine::resources::crypto {
namespace {

namespace fw = vorla_framework::crypto;

// Takes the characters as they are, with no terminating zero, so "123456" gives six bytes and ""
// gives an empty vector.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The array type has to be named by the caller, as nothing in the argument lets it be deduced.
// Different fill values stand for different keys in the tests below.
template <class Array>
Array filled(std::uint8_t value) {
  Array a;
  a.fill(value);
  return a;
}

// The passphrase operations at the cheapest Argon2id setting: the same code
// paths in microseconds. One test below runs the real cost.
const BuiltinCrypto& cheap() {
  // Built on the first call and then shared. It is handed out as const, so no test can change the
  // cost for the next one.
  static const BuiltinCrypto crypto(PassphraseCost::minimum());
  return crypto;
}

TEST(CryptoService, Ed25519PublicKeyOfRfc8032FirstVector) {
  const CryptoService service = CryptoService::builtin();
  Ed25519SecretKey secret;
  const auto secret_bytes = base::hex::decode("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
  // The length is checked before the copy because std::copy writes as many bytes as were decoded;
  // a longer string would run past the fixed array. ASSERT leaves the test at once, so the copy is
  // not reached on a mismatch.
  ASSERT_TRUE(secret_bytes && secret_bytes->size() == secret.size());
  std::copy(secret_bytes->begin(), secret_bytes->end(), secret.begin());
  EXPECT_EQ(base::hex::encode(service.ed25519_public_key(secret)),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Any 32 bytes are a secret, all zeros included, and the answer is stable.
  const auto zero = filled<Ed25519SecretKey>(0);
  EXPECT_EQ(service.ed25519_public_key(zero), service.ed25519_public_key(zero));
}

// The service returns plain keys where the framework returns a result that can fail, so the
// framework's answer is checked for success before the two are compared.
TEST(CryptoService, MlKemOperationsUseTheSeedsKey) {
  const CryptoService service = CryptoService::builtin();
  const auto seed = filled<MlKem768Seed>(0x21);
  const auto ek = service.mlkem_public_key(seed);
  auto expected = fw::mlkem768_public_key(seed);
  ASSERT_TRUE(expected);
  EXPECT_EQ(ek, *expected);

  // Any ciphertext gives a secret (implicit rejection), stable for the same
  // input and different when one byte changes.
  auto c = filled<MlKem768Ciphertext>(0x33);
  const auto k1 = service.mlkem_decapsulate(seed, c);
  EXPECT_EQ(k1, service.mlkem_decapsulate(seed, c));
  // Turns byte 100 from 0x33 into 0x32. Decapsulation still succeeds, but the secret it gives on
  // rejection depends on the ciphertext, so one changed bit must change it.
  c[100] ^= 1;
  EXPECT_NE(k1, service.mlkem_decapsulate(seed, c));
}

TEST(CryptoService, OpenSealed64) {
  const CryptoService service = CryptoService::builtin();
  const auto key = filled<SealKey>(1);
  const auto value = filled<Value64>(0x64);
  auto sealed_bytes = fw::seal_with_key(key, value);
  ASSERT_TRUE(sealed_bytes);
  Sealed64 sealed;
  // A hard stop, not an EXPECT: the framework returns a buffer of run-time length and the copy
  // below trusts it to fit the fixed Sealed64.
  ASSERT_EQ(sealed_bytes->size(), sealed.size());
  std::copy(sealed_bytes->begin(), sealed_bytes->end(), sealed.begin());

  EXPECT_EQ(service.open_sealed_64(key, sealed), value);
  // The seal is authenticated, so a wrong key gives no value at all instead of 64 meaningless
  // bytes. The flipped bit below is refused in the same way under the right key.
  EXPECT_EQ(service.open_sealed_64(filled<SealKey>(2), sealed), std::nullopt);
  sealed[91] ^= 0x80;
  EXPECT_EQ(service.open_sealed_64(key, sealed), std::nullopt);
}

TEST(E2eSeed, MessageWritesTheRevisionInDecimal) {
  struct Case {
    std::uint32_t revision;
    const char* text;
  };
  const Case cases[] = {{0, "quon-e2e-rev:0"},
                        {1, "quon-e2e-rev:1"},
                        {10, "quon-e2e-rev:10"},
                        {4294967295u, "quon-e2e-rev:4294967295"}};
  for (const auto& c : cases) EXPECT_EQ(e2e_seed_message(c.revision), c.text);
  // The prefix "quon-e2e-rev:" has 13 characters and the largest 32-bit revision has 10 digits, so
  // 23 is the longest message there can be. The revision is written without padding, as the case
  // for 0 shows.
  EXPECT_EQ(e2e_seed_message(4294967295u).size(), 13u + 10u);
}

// The seed can be derived again at any time because Ed25519 signing is deterministic: the same
// identity and revision give the same signature, and so the same HKDF output. A change in either
// input must give another seed.
TEST(E2eSeed, IsHkdfOfTheSignatureAndDeterministic) {
  const CryptoService service = CryptoService::builtin();
  const auto identity = filled<Ed25519SecretKey>(0x11);

  const auto rev1 = service.derive_e2e_mlkem_seed(identity, 1);
  EXPECT_EQ(rev1, service.derive_e2e_mlkem_seed(identity, 1));
  EXPECT_NE(rev1, service.derive_e2e_mlkem_seed(identity, 2));
  EXPECT_NE(rev1, service.derive_e2e_mlkem_seed(filled<Ed25519SecretKey>(0x12), 1));

  // Recomputed step by step: sign the message, expand with no salt.
  for (const std::uint32_t revision : {1u, 4294967295u}) {
    const auto message = bytes_of(e2e_seed_message(revision));
    auto signature = fw::ed25519_sign(identity, message);
    ASSERT_TRUE(signature);
    MlKem768Seed expected{};
    // The size of `expected` sets how many bytes HKDF produces. The signature is the input key
    // material and E2E_SEED_INFO the info string, so changing either one in the service would
    // change every derived seed.
    ASSERT_TRUE(fw::hkdf_sha256(std::nullopt, *signature, bytes_of(E2E_SEED_INFO), expected));
    EXPECT_EQ(service.derive_e2e_mlkem_seed(identity, revision), expected) << revision;
  }
}

TEST(PassphraseSeal, RoundTripsAndRefusesOtherPassphrases) {
  struct Case {
    const char* name;
    std::string passphrase;
    std::size_t length;
  };
  const Case cases[] = {
      {"pin", "123456", 100},          {"empty plaintext", "123456", 0},
      {"empty passphrase", "", 32},    {"zero pin", "000000", 1},
      {"long passphrase", std::string(300, 'p'), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> plaintext(c.length);
    // A pattern that wraps at 256 (index 8 gives 248, index 9 gives 23), so neighbouring bytes
    // differ and a shifted or reordered plaintext would not compare equal.
    for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i * 31);
    const auto pass = bytes_of(c.passphrase);

    auto sealed = cheap().passphrase_encrypt(pass, plaintext);
    ASSERT_TRUE(sealed);
    // Salt (16) + nonce (12) + tag (16) beyond the plaintext.
    EXPECT_EQ(sealed->size(), c.length + 16 + 28);
    EXPECT_EQ(cheap().passphrase_decrypt(pass, *sealed), plaintext);
    // One added character must be enough to refuse. For the empty passphrase this tries "1"; for
    // the 300-character one it shows that the tail of a long passphrase still counts.
    EXPECT_EQ(cheap().passphrase_decrypt(bytes_of(c.passphrase + "1"), *sealed), std::nullopt);
  }
}

TEST(PassphraseSeal, TwoSealsDifferInSaltAndNonce) {
  const auto pass = bytes_of("123456");
  const auto plaintext = bytes_of("keyset");
  auto a = cheap().passphrase_encrypt(pass, plaintext);
  auto b = cheap().passphrase_encrypt(pass, plaintext);
  ASSERT_TRUE(a && b);
  // Bytes 0 to 15 are the salt and 16 to 27 the nonce. Both seals are 50 bytes long here (6 of
  // plaintext and 44 of overhead), so the second range, which std::equal does not bound, is long
  // enough.
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 16, b->begin()));
  EXPECT_FALSE(std::equal(a->begin() + 16, a->begin() + 28, b->begin() + 16));
}

TEST(PassphraseSeal, ShortOrDamagedValuesAreAbsent) {
  const auto pass = bytes_of("123456");
  for (std::size_t n = 0; n < PASSPHRASE_SEAL_OVERHEAD; ++n) {
    // Input this short cannot hold salt, nonce and tag together, so it must be turned away by its
    // length; the empty vector at n = 0 is included.
    EXPECT_EQ(cheap().passphrase_decrypt(pass, std::vector<std::uint8_t>(n, 0)), std::nullopt) << n;
  }
  auto sealed = cheap().passphrase_encrypt(pass, bytes_of("pin"));
  ASSERT_TRUE(sealed);
  // Any bit of salt, nonce, ciphertext or tag.
  for (std::size_t bit = 0; bit < sealed->size() * 8; ++bit) {
    // A new copy for each round keeps the damage to exactly one bit. "pin" seals to 47 bytes, so
    // there are 376 rounds; bit 130, for example, is mask 4 in byte 16, the first byte of the
    // nonce.
    auto damaged = *sealed;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ASSERT_EQ(cheap().passphrase_decrypt(pass, damaged), std::nullopt) << "bit " << bit;
  }
}

// A key derivation that fails must surface as an error value, with no sealed bytes and no panic,
// so the caller can tell it from success.
TEST(PassphraseSeal, FailedKeyDerivationSealsNothing) {
  const BuiltinCrypto broken(PassphraseCost{0, 0});  // a cost Argon2id refuses
  auto sealed = broken.passphrase_encrypt(bytes_of("123456"), bytes_of("keyset"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), CryptoError::EncryptionFailed);
}

TEST(PassphraseSeal, BuiltinServiceAtItsRealCost) {
  // The production Argon2id setting, once: about a second for the three
  // derivations.
  const CryptoService service = CryptoService::builtin();
  const auto pin = bytes_of("482913");
  const auto keyset = bytes_of("a keyset of some length");
  // The sealed value has room for salt, nonce, ciphertext and tag but not for the cost. Both sides
  // must therefore use the same setting, and changing the production cost would make values sealed
  // earlier impossible to open.
  auto sealed = service.passphrase_encrypt(pin, keyset);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(service.passphrase_decrypt(pin, *sealed), keyset);
  EXPECT_EQ(service.passphrase_decrypt(bytes_of("482914"), *sealed), std::nullopt);
  // A cheaper setting cannot open it.
  EXPECT_EQ(cheap().passphrase_decrypt(pin, *sealed), std::nullopt);
}

// A host's own implementation behind the same resource.
class FixedCrypto final : public Crypto {
 public:
  // Each operation with a fixed answer fills it with its own number, so a service method
  // forwarding to the wrong place would show in the value.
  Ed25519PublicKey ed25519_public_key(const Ed25519SecretKey&) const override { return filled<Ed25519PublicKey>(1); }
  Ed25519Signature ed25519_sign(const Ed25519SecretKey&, std::span<const std::uint8_t>) const override { return filled<Ed25519Signature>(2); }
  MlKem768EncapsulationKey mlkem_public_key(const MlKem768Seed&) const override { return filled<MlKem768EncapsulationKey>(3); }
  MlKem768SharedSecret mlkem_decapsulate(const MlKem768Seed&, const MlKem768Ciphertext&) const override { return filled<MlKem768SharedSecret>(4); }
  std::optional<Value64> open_sealed_64(const SealKey&, const Sealed64&) const override { return filled<Value64>(5); }
  MlKem768Seed derive_e2e_mlkem_seed(const Ed25519SecretKey&, std::uint32_t revision) const override {
    return filled<MlKem768Seed>(static_cast<std::uint8_t>(revision));
  }
  // Hands back the second argument, the plaintext, so swapped arguments in the forwarding call
  // would be noticed.
  base::Result<Bytes, CryptoError> passphrase_encrypt(std::span<const std::uint8_t>, std::span<const std::uint8_t> p) const override {
    return Bytes(p.begin(), p.end());
  }
  std::optional<Bytes> passphrase_decrypt(std::span<const std::uint8_t>, std::span<const std::uint8_t>) const override {
    return std::nullopt;
  }
};

TEST(CryptoService, ForwardsToAHostImplementation) {
  // The service takes ownership of the implementation through the unique_ptr.
  const CryptoService service(std::make_unique<FixedCrypto>());
  EXPECT_EQ(service.ed25519_public_key({}), filled<Ed25519PublicKey>(1));
  EXPECT_EQ(service.ed25519_sign({}, {}), filled<Ed25519Signature>(2));
  EXPECT_EQ(service.mlkem_public_key({}), filled<MlKem768EncapsulationKey>(3));
  EXPECT_EQ(service.mlkem_decapsulate({}, {}), filled<MlKem768SharedSecret>(4));
  EXPECT_EQ(service.open_sealed_64({}, {}), filled<Value64>(5));
  EXPECT_EQ(service.derive_e2e_mlkem_seed({}, 9), filled<MlKem768Seed>(9));
  // The passphrase is empty and the plaintext is "x"; getting "x" back shows that the two spans
  // arrive in order.
  EXPECT_EQ(service.passphrase_encrypt({}, bytes_of("x")).value(), bytes_of("x"));
  EXPECT_EQ(service.passphrase_decrypt({}, {}), std::nullopt);
}

TEST(CryptoService, PrimitiveFailuresStopWithTheirFixedText) {
  struct Case {
    const char* what;
    CryptoError error;
    const char* message;
  };
  const Case cases[] = {
      {"crypto feature is on: ed25519 public key", CryptoError::Unsupported,
       "crypto feature is on: ed25519 public key: Unsupported"},
      {"crypto feature is on: ed25519 sign", CryptoError::Unsupported,
       "crypto feature is on: ed25519 sign: Unsupported"},
      {"crypto feature is on: ml-kem public key", CryptoError::Unsupported,
       "crypto feature is on: ml-kem public key: Unsupported"},
      {"crypto feature is on: ml-kem decapsulate", CryptoError::Unsupported,
       "crypto feature is on: ml-kem decapsulate: Unsupported"},
      {"64 bytes is within HKDF-SHA256 output limit", CryptoError::InvalidLength,
       "64 bytes is within HKDF-SHA256 output limit: InvalidLength"},
  };
  for (const auto& c : cases) {
    // The text is built as the description, a colon and a space, then the error's name. It is
    // compared on its own first, then as the text of the panic that fatal raises.
    EXPECT_EQ(fatal_message(c.what, c.error), c.message);
    QUON_EXPECT_PANIC(fatal(c.what, c.error), c.message);
  }
  // A null implementation is refused on construction, before any operation could call through it.
  QUON_EXPECT_PANIC((void)CryptoService(nullptr), "crypto service needs an implementation");
}

}  // namespace
}  // namespace quon_engine::resources::crypto
