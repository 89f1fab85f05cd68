/*
 * Checks the order, the edge cases and the depth limit of a subtree walk over child lists. Small
 * hierarchies are built in a bare world, and the walk appends each root and its descendants to a
 * vector that the caller owns. Whole vectors are compared, so a wrong order, a missing entity and
 * a repeat all fail.
 */
#include "reactive_render/clip/collect_subtree.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ecs/query.hpp"

namespace reactive_render::clip {
namespace {

using ecs::Entity;

struct Tree {
  ecs::World world;
  Entity spawn_under(Entity parent) {
    const Entity e = world.spawn(ecs::ChildOf(parent));
    // Flushed before returning, so the parent's child list is settled when a walk queries it.
    world.flush();
    return e;
  }
  std::vector<Entity> walk(std::initializer_list<Entity> roots) {
    std::vector<Entity> out;
    auto children = world.query<const ecs::Children&>();
    // All roots share one output vector, so the result is the subtrees joined in the order of the
    // roots.
    for (Entity r : roots) collect_subtree(r, children, out);
    return out;
  }
};

TEST(CollectSubtree, PreOrderWithSiblingsInListOrder) {
  Tree t;
  const Entity root = t.world.spawn_empty();
  const Entity a = t.spawn_under(root);
  const Entity b = t.spawn_under(root);
  const Entity c = t.spawn_under(a);
  const Entity d = t.spawn_under(c);
  const Entity e = t.spawn_under(b);
  // The branch under a is finished, down to d, before its sibling b is listed.
  EXPECT_EQ(t.walk({root}), (std::vector<Entity>{root, a, c, d, b, e}));
  EXPECT_EQ(t.walk({c}), (std::vector<Entity>{c, d}));
}

TEST(CollectSubtree, LeavesAndStaleIdsYieldThemselves) {
  Tree t;
  const Entity lone = t.world.spawn_empty();
  EXPECT_EQ(t.walk({lone}), std::vector<Entity>{lone}) << "no child list";

  const Entity parent = t.world.spawn_empty();
  const Entity child = t.spawn_under(parent);
  t.world.remove<ecs::ChildOf>(child);
  t.world.flush();
  EXPECT_EQ(t.walk({parent}), std::vector<Entity>{parent}) << "a child list emptied";

  const Entity gone = t.world.spawn_empty();
  t.world.despawn(gone);
  EXPECT_EQ(t.walk({gone}), std::vector<Entity>{gone}) << "a despawned root is still listed";
}

// Nested roots are listed once per visit; repeats are the caller's to drop.
TEST(CollectSubtree, NestedRootsAppendTwice) {
  Tree t;
  const Entity x = t.world.spawn_empty();
  const Entity y = t.spawn_under(x);
  const Entity z = t.spawn_under(y);
  // The placeholder stands for earlier content and must still be first after both calls.
  std::vector<Entity> out = {Entity::PLACEHOLDER};
  auto children = t.world.query<const ecs::Children&>();
  collect_subtree(x, children, out);
  collect_subtree(y, children, out);
  EXPECT_EQ(out, (std::vector<Entity>{Entity::PLACEHOLDER, x, y, z, y, z})) << "appends, never clears";
}

// The walk keeps its own stack: a chain deeper than any thread stack allows
// for recursion is walked in full.
TEST(CollectSubtree, HundredThousandDeepChain) {
  Tree t;
  constexpr size_t depth = 100'000;
  std::vector<Entity> chain{t.world.spawn_empty()};
  for (size_t i = 1; i < depth; ++i) chain.push_back(t.world.spawn(ecs::ChildOf(chain.back())));
  t.world.flush();
  // Each entity has at most one child, so pre-order is the chain itself.
  EXPECT_EQ(t.walk({chain.front()}), chain);
}

}  // namespace
}  // namespace reactive_render::clip
