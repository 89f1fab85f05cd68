#include "ecs/message.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Owns heap memory, so moves, copies and destruction must be the element's own.
struct Note {
  std::string text;
  std::shared_ptr<int> alive;
};

std::vector<std::string> read_all(const ecs::Messages<Note>& m, uint64_t& cursor) {
  std::vector<std::string> out;
  m.read_from(cursor, [&](const Note& n) { out.push_back(n.text); });
  return out;
}

TEST(Messages, KeepOrderAcrossGrowthRotationAndMoves) {
  auto alive = std::make_shared<int>(0);
  ecs::Messages<Note> m;
  uint64_t cursor = 0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m.write(Note{"old" + std::to_string(i), alive}), uint64_t(i));
  m.rotate();
  for (int i = 0; i < 3; ++i) m.write(Note{"new" + std::to_string(i), alive});
  EXPECT_EQ(m.len(), 13u);
  EXPECT_EQ(m.peek_oldest()->message.text, "old0");
  EXPECT_EQ(alive.use_count(), 14);

  const std::vector<std::string> all = read_all(m, cursor);
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all.front(), "old0");
  EXPECT_EQ(all[9], "old9");
  EXPECT_EQ(all.back(), "new2");
  EXPECT_TRUE(read_all(m, cursor).empty()) << "a cursor consumes what it read";
  uint64_t late_cursor = 5;
  EXPECT_EQ(read_all(m, late_cursor).size(), 8u);

  m.rotate();  // the ten old ones go
  EXPECT_EQ(m.len(), 3u);
  EXPECT_EQ(m.peek_oldest()->message.text, "new0");
  ecs::Messages<Note> moved = std::move(m);
  moved.rotate();
  EXPECT_FALSE(moved.needs_rotation());
  EXPECT_EQ(moved.peek_oldest(), nullptr);
  EXPECT_EQ(moved.count(), 13u);
  EXPECT_EQ(alive.use_count(), 1) << "every message was destroyed once";
  static_assert(!std::is_copy_constructible_v<ecs::Messages<Note>>);
}

}  // namespace
