/*
 * Checks that random bytes differ between draws and that a failing source yields an error and a
 * zeroed buffer.
 */
#include "vorla_framework/crypto/random.hpp"

#include "crypto/detail.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vorla_framework::crypto {
namespace {

TEST(RandomBytes, DrawsFreshBytes) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){});
  EXPECT_TRUE(random_bytes({}));  // an empty request succeeds
}

TEST(RandomBytes, FailedSourceIsAnErrorAndLeavesNoStaleBytes) {
  detail::ScopedRandomSource failing([](std::span<std::uint8_t> out) {
    for (auto& b : out) b = 0x42;  // partly written before it failed
    return false;
  });
  std::array<std::uint8_t, 16> out;
  // This fill differs from the 0x42 the source writes, so an all-zero result shows that neither
  // the old contents nor the partial output remains.
  out.fill(0x99);
  auto r = random_bytes(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CryptoError::Unsupported);
  EXPECT_EQ(out, decltype(out){});
}

}  // namespace
}  // namespace vorla_framework::crypto
