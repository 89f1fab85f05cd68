/*
 * Checks that a derived key repeats for equal inputs, changes with passphrase, salt or operation
 * limit, and is zeroed when derivation fails.
 */
#include "vorla_framework/crypto/passphrase_key.hpp"

#include "test_util.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::crypto {
namespace {

using Key = std::array<std::uint8_t, 32>;

// A failed derivation is recorded here but does not stop the calling test, which still receives
// the key buffer.
Key derive(std::string_view pass, std::uint8_t salt_fill, const PassphraseCost& cost) {
  PassphraseSalt salt;
  salt.fill(salt_fill);
  Key key{};
  const auto bytes = test::bytes_of(pass);
  EXPECT_TRUE(derive_passphrase_key(bytes, salt, cost, key));
  return key;
}

TEST(PassphraseKey, DependsOnPassphraseSaltAndCost) {
  const auto cheap = PassphraseCost::minimum();
  const Key base = derive("123456", 1, cheap);
  EXPECT_EQ(base, derive("123456", 1, cheap));
  EXPECT_NE(base, derive("123457", 1, cheap));
  EXPECT_NE(base, derive("123456", 2, cheap));
  // Only opslimit is raised, so the difference comes from that part of the cost alone.
  EXPECT_NE(base, derive("123456", 1, PassphraseCost{cheap.opslimit + 1, cheap.memlimit}));
  // The empty passphrase is accepted and gives a key of its own.
  const Key empty = derive("", 1, cheap);
  EXPECT_NE(empty, Key{});
  EXPECT_NE(empty, base);
}

TEST(PassphraseKey, ImpossibleCostIsAnErrorWithAZeroKey) {
  PassphraseSalt salt{};
  Key key;
  // The nonzero fill makes the final comparison meaningful: the zeros must have been written by
  // the failing call.
  key.fill(0xee);
  const auto pass = test::bytes_of("123456");
  auto r = derive_passphrase_key(pass, salt, PassphraseCost{0, 0}, key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CryptoError::Unsupported);
  EXPECT_EQ(key, Key{});
}

}  // namespace
}  // namespace vorla_framework::crypto
