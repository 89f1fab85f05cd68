#include "quon_engine/resources/id_set.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace quon_engine::resources {
namespace {

// Every answer checked against the standard set over long mixed runs:
// inserts, repeats, erases (of held and missing ids), clears and growth,
// over small pools of random ids (0 among them), so probe runs collide,
// wrap round the index's end and shift back on erase, and the member
// array's last entry keeps moving into erased places.
TEST(IdSetTest, AnswersAsTheStandardSetThroughInsertsErasesAndClears) {
  for (const std::size_t pool_size : {12u, 40u, 3000u}) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
      std::mt19937_64 random(seed * 1000 + pool_size);
      std::vector<std::uint64_t> pool{0};
      while (pool.size() < pool_size) pool.push_back(random());
      IdSet set;
      std::unordered_set<std::uint64_t> expected;
      for (int step = 0; step < 5000; ++step) {
        const std::uint64_t id = pool[random() % pool.size()];
        const int op = static_cast<int>(random() % 200);
        if (op < 110) {
          ASSERT_EQ(set.insert(id), expected.insert(id).second) << "insert " << id << " at step " << step;
        } else if (op < 199) {
          ASSERT_EQ(set.erase(id), expected.erase(id)) << "erase " << id << " at step " << step;
        } else {
          set.clear();
          expected.clear();
        }
        ASSERT_EQ(set.size(), expected.size());
        for (std::uint64_t held : expected) ASSERT_TRUE(set.contains(held)) << held << " at step " << step;
        ASSERT_EQ(set.contains(id), expected.contains(id)) << id << " at step " << step;
      }
      EXPECT_EQ(set, expected);
      std::vector<std::uint64_t> walked(set.begin(), set.end());
      EXPECT_EQ(walked.size(), expected.size());
      EXPECT_EQ(std::unordered_set<std::uint64_t>(walked.begin(), walked.end()), expected) << "each member once";
    }
  }
}

// A walk meets the members in the order they came, an erased one's place
// taken by the last.
TEST(IdSetTest, WalksInArrivalOrder) {
  IdSet set{5, 9, 1, 9, 7};
  EXPECT_EQ(std::vector<std::uint64_t>(set.begin(), set.end()), (std::vector<std::uint64_t>{5, 9, 1, 7}));
  set.erase(9);
  EXPECT_EQ(std::vector<std::uint64_t>(set.begin(), set.end()), (std::vector<std::uint64_t>{5, 7, 1}));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(5));
  EXPECT_TRUE(set.insert(5));
}

}  // namespace
}  // namespace quon_engine::resources
