/*
 * Exercises a change log shared by a producer and a consumer. Each append of ids that is not empty
 * becomes one sorted entry without repeats under a new generation, and a cursor takes the entries
 * newer than the last generation it consumed, merged into one list. The two sides meet in the
 * set's consumed generation: a take stores it, and the next append reads it to drop entries
 * already taken.
 */
#include "reactive_render/plan/change_set.hpp"

#include <gtest/gtest.h>

namespace {

using reactive_render::plan::ChangeSet;
using reactive_render::plan::ChangeSetCursor;

using Set = ChangeSet<uint64_t>;

std::vector<uint64_t> generations(const Set& s) {
  std::vector<uint64_t> g;
  for (const auto& e : s.log) g.push_back(e.generation);
  return g;
}

TEST(ChangeSet, AppendSortsDropsRepeatsAndIgnoresEmptyLists) {
  Set s;
  EXPECT_FALSE(s.append({}));
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(s.generation, 0u);

  EXPECT_TRUE(s.append({7, 3, 7, 5}));
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0].ids, (std::vector<uint64_t>{3, 5, 7}));
  EXPECT_EQ(s.log[0].generation, 1u);

  // An empty append neither prunes nor advances.
  s.consumed_generation->store(1);
  EXPECT_FALSE(s.append({}));
  EXPECT_EQ(generations(s), (std::vector<uint64_t>{1}));
  EXPECT_EQ(s.generation, 1u);
}

TEST(ChangeSet, AppendPrunesWhatTheConsumerTook) {
  Set s;
  s.append({1});
  s.append({2});
  s.append({3});
  // Acts as a consumer done with generations 1 and 2. The store itself removes nothing; the append
  // below does, which leaves 3 and the new 4.
  s.consumed_generation->store(2);
  s.append({4});
  EXPECT_EQ(generations(s), (std::vector<uint64_t>{3, 4}));
}

TEST(ChangeSet, CursorTakesOnlyNewerGenerationsMerged) {
  Set s;
  ChangeSetCursor<uint64_t> cursor;
  s.append({9, 2});
  s.append({2, 4});
  // Id 2 is in both entries but comes out once.
  EXPECT_EQ(cursor.take(s), (std::vector<uint64_t>{2, 4, 9}));
  EXPECT_EQ(cursor.consumed, 2u);
  EXPECT_EQ(s.consumed_generation->load(), 2u);
  EXPECT_TRUE(cursor.take(s).empty()) << "an entry is never taken twice";

  // A consumer that last took generation 4 and finds 4 and 5 takes only 5.
  Set t;
  for (uint64_t i = 1; i <= 5; ++i) t.append({i * 10});
  // Starts the cursor as if it had already consumed generation 4.
  ChangeSetCursor<uint64_t> at_four{4};
  EXPECT_EQ(at_four.take(t), (std::vector<uint64_t>{50}));

  // Consumption across generations: the next append prunes taken entries.
  s.append({1});
  EXPECT_EQ(generations(s), (std::vector<uint64_t>{3}));
  EXPECT_EQ(cursor.take(s), (std::vector<uint64_t>{1}));
}

TEST(ChangeSet, AssetIdsOrderIndexIdsBeforeUuids) {
  using ecs::std_plugins::AssetIndex;
  using ecs::std_plugins::UntypedAssetId;
  using ecs::std_plugins::Uuid;
  reactive_render::plan::AssetChangeSet s;
  const UntypedAssetId uuid_low(Uuid::from_u128(0, 1)), uuid_high(Uuid::from_u128(1, 0));
  const UntypedAssetId idx_a(AssetIndex{2, 1}), idx_b(AssetIndex{2, 0}), idx_c(AssetIndex{1, 9});
  s.append({uuid_high, idx_a, uuid_low, idx_b, idx_c, idx_a});
  // Index ids compare by their first number, then the second: {1, 9}, {2, 0}, {2, 1}. The repeated
  // idx_a is dropped, and the first argument of from_u128 outweighs the second.
  EXPECT_EQ(s.log[0].ids, (std::vector<UntypedAssetId>{idx_c, idx_b, idx_a, uuid_low, uuid_high}));
}

}  // namespace
