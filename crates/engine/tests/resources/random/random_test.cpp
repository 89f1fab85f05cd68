#include "quon_engine/resources/random.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "../../counting_random.hpp"

namespace quon_engine::resources::random {
namespace {

namespace uuid = fenk_protocol::entity::primitives::uuid;

TEST(NewUuidV7, TwoCreatesInOneMillisecondTakeTwoDrawsAndDiffer) {
  RandomService random(std::make_unique<testing::CountingRandom>());
  const std::uint64_t now = 1'766'000'000'123ULL;
  const uuid::Uuid first = new_uuid_v7(random, now);
  const uuid::Uuid second = new_uuid_v7(random, now);
  EXPECT_NE(first, second);
  for (const auto& key : {first, second}) {
    EXPECT_TRUE(uuid::is_v7(key));
    EXPECT_EQ(uuid::time_ms(key), now);
  }
  // The counting source gives bytes 1..10, then 11..20: each key holds its
  // own draw (bits 9..15 untouched by version and variant).
  EXPECT_EQ(first[9], 4);
  EXPECT_EQ(first[15], 10);
  EXPECT_EQ(second[9], 14);
  EXPECT_EQ(second[15], 20);
}

}  // namespace
}  // namespace quon_engine::resources::random
