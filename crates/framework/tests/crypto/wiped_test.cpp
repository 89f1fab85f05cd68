#include "vorla_framework/crypto/wiped.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vorla_framework::crypto {
namespace {

bool all_zero(const Wiped<64>& w) {
  for (std::uint8_t b : w.array()) {
    if (b != 0) return false;
  }
  return true;
}

// A moved-from buffer keeps no copy of the secret, and wipe() clears in place
// without making the buffer unusable.
TEST(Wiped, MoveLeavesTheSourceZeroAndWipeClearsInPlace) {
  std::array<std::uint8_t, 64> secret;
  secret.fill(0xa7);
  Wiped<64> a(secret);
  Wiped<64> b(std::move(a));
  EXPECT_TRUE(all_zero(a));  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(b.array(), secret);

  Wiped<64> c;
  c = std::move(b);
  EXPECT_TRUE(all_zero(b));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.array(), secret);

  const std::uint8_t* where = c.data();
  c.wipe();
  EXPECT_TRUE(all_zero(c));
  EXPECT_EQ(c.data(), where);
  c.array()[5] = 1;
  EXPECT_FALSE(all_zero(c));
}

}  // namespace
}  // namespace vorla_framework::crypto
