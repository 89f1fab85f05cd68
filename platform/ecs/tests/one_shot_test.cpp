/*
 * Runs systems on demand through the world: one registered under an id and later unregistered, and
 * one cached by its function, queued twice as deferred commands and then run directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ecs/ecs.hpp"

namespace {

int doubled(ecs::In<int> in) { return *in * 2; }
std::vector<int>* recorded = nullptr;
void record(ecs::In<int> in, ecs::Local<int> runs) {
  ++*runs;
  // Packs run count and input together: a second run with 6 records 206.
  recorded->push_back(*runs * 100 + *in);
}

TEST(OneShot, MemberForms) {
  ecs::World w;
  auto id = w.register_system<&doubled>();
  auto r = w.run_system_with(id, 21);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  EXPECT_TRUE(w.unregister_system(id));
  EXPECT_FALSE(w.run_system_with(id, 1));

  std::vector<int> log;
  recorded = &log;
  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  cmds.run_system_cached_with<&record>(5);
  cmds.run_system_cached_with<&record>(6);
  EXPECT_TRUE(log.empty()) << "deferred";
  q.apply(w);
  EXPECT_TRUE(w.run_system_cached_with<&record>(7));
  EXPECT_EQ(log, (std::vector<int>{105, 206, 307})) << "one cached instance, its state kept";
}

}  // namespace
