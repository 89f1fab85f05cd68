/*
 * Checks that the two sides of an entity relationship stay in step: the component on a source that
 * names its target, and the list kept on that target. The tests change one side, directly on the
 * world or through a command queue, and read back the other, mostly with children_of. Queued
 * commands are compared only after q.apply(w). ChildOf and Children form the pair whose sources go
 * with a despawned target; OwnedBy and Owned form one whose sources stay.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ecs/ecs.hpp"

namespace {

using V = std::vector<ecs::Entity>;

// Gives a missing list as an empty one, so a test that must tell the two apart asks has<Children>
// instead.
V children_of(ecs::World& w, ecs::Entity p) {
  const ecs::Children* c = w.get<ecs::Children>(p);
  return c ? c->collection() : V{};
}

// Declared ahead because each of the two types takes the other as a template argument.
struct Owned;
struct OwnedBy : ecs::Relationship<OwnedBy, Owned> {
  ecs::Entity owner;
};
struct Owned : ecs::RelationshipTarget<Owned, OwnedBy> {};  // not linked

TEST(Relationship, ListFollowsTheSources) {
  ecs::World w;
  const ecs::Entity p = w.spawn_empty();
  const ecs::Entity q = w.spawn_empty();
  const ecs::Entity a = w.spawn(ecs::ChildOf(p));
  const ecs::Entity b = w.spawn(ecs::ChildOf(p));
  EXPECT_EQ(children_of(w, p), (V{a, b}));

  // Inserting over the ChildOf already there replaces it, so a has to leave p's list as well as
  // join q's.
  w.insert(a, ecs::ChildOf(q));  // moving to another parent
  EXPECT_EQ(children_of(w, p), (V{b}));
  EXPECT_EQ(children_of(w, q), (V{a}));

  w.remove<ecs::ChildOf>(b);  // the last child leaving takes the list with it
  EXPECT_FALSE(w.has<ecs::Children>(p));
}

TEST(Relationship, InvalidTargetsAreRemoved) {
  ecs::World w;
  const ecs::Entity self = w.spawn_empty();
  w.insert(self, ecs::ChildOf(self));
  EXPECT_FALSE(w.has<ecs::ChildOf>(self)) << "self target";
  const ecs::Entity gone = w.spawn_empty();
  w.despawn(gone);
  const ecs::Entity e = w.spawn(ecs::ChildOf(gone));
  EXPECT_FALSE(w.has<ecs::ChildOf>(e)) << "missing target";
}

TEST(Relationship, ReAddingBeforeTheDeferredCheckKeepsTheList) {
  ecs::World w;
  const ecs::Entity p = w.spawn_empty();
  const ecs::Entity a = w.spawn(ecs::ChildOf(p));
  const ecs::Entity b = w.spawn_empty();
  // One command batch: the list empties, then gains b before the check runs.
  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  cmds.entity(a).remove<ecs::ChildOf>();
  cmds.entity(b).insert(ecs::ChildOf(p));
  q.apply(w);
  // An emptied list dropped after b had joined would show here as {}.
  EXPECT_EQ(children_of(w, p), (V{b}));
}

TEST(Relationship, LinkedDespawnIsRecursive) {
  ecs::World w;
  const ecs::Entity root = w.spawn_empty();
  const ecs::Entity mid = w.spawn(ecs::ChildOf(root));
  // leaf names only mid, so it goes with root only if the despawn of mid recurses in turn.
  const ecs::Entity leaf = w.spawn(ecs::ChildOf(mid));
  const ecs::Entity other = w.spawn_empty();
  w.despawn(root);
  EXPECT_FALSE(w.contains(mid));
  EXPECT_FALSE(w.contains(leaf));
  EXPECT_TRUE(w.contains(other));
}

TEST(Relationship, UnlinkedSourcesSurviveTheTarget) {
  ecs::World w;
  const ecs::Entity owner = w.spawn_empty();
  // The inner braces initialise the base class, which comes before owner in the aggregate.
  const ecs::Entity item = w.spawn(OwnedBy{{}, owner});
  ASSERT_TRUE(w.has<Owned>(owner));
  w.despawn(owner);
  EXPECT_TRUE(w.contains(item));
  EXPECT_FALSE(w.has<OwnedBy>(item)) << "the source loses its link";
}

TEST(Relationship, RemovingTheListUnlinksSources) {
  ecs::World w;
  const ecs::Entity p = w.spawn_empty();
  const ecs::Entity a = w.spawn(ecs::ChildOf(p));
  w.remove<ecs::Children>(p);
  EXPECT_TRUE(w.contains(a));
  EXPECT_FALSE(w.has<ecs::ChildOf>(a));
}

TEST(Relationship, ReplaceChildrenSetsOrder) {
  ecs::World w;
  const ecs::Entity p = w.spawn_empty();
  const ecs::Entity a = w.spawn(ecs::ChildOf(p));
  const ecs::Entity b = w.spawn(ecs::ChildOf(p));
  const ecs::Entity c = w.spawn_empty();
  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  // Covers three cases at once: c is new, b stays but changes place, and a is left out and must
  // lose its link.
  const V next{c, b};
  cmds.entity(p).replace_children(next);
  q.apply(w);
  EXPECT_EQ(children_of(w, p), next);
  EXPECT_FALSE(w.has<ecs::ChildOf>(a));
}

TEST(Relationship, InsertChildAtIndex) {
  ecs::World w;
  const ecs::Entity p = w.spawn_empty();
  const ecs::Entity other = w.spawn_empty();
  const ecs::Entity a = w.spawn(ecs::ChildOf(p));
  const ecs::Entity b = w.spawn(ecs::ChildOf(p));
  const ecs::Entity c = w.spawn_empty();
  const ecs::Entity d = w.spawn(ecs::ChildOf(other));
  const ecs::Entity lone = w.spawn_empty();
  const ecs::Entity first = w.spawn_empty();

  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  struct Step {
    const char* what;
    ecs::Entity parent;
    size_t index;
    ecs::Entity child;
    V expected;
  };
  // The steps build on one another: p starts as {a, b}, and each list expected of p is what the
  // next step on p edits. Moving b to index 0 of {a, c, b} gives {b, a, c}, with b listed once.
  const Step steps[] = {
      {"a new child in the middle", p, 1, c, V{a, c, b}},
      {"an existing child moves", p, 0, b, V{b, a, c}},
      {"past the end appends", p, 99, d, V{b, a, c, d}},
      {"a parent without children", lone, 3, first, V{first}},
  };
  for (const auto& s : steps) {
    cmds.entity(s.parent).insert_child(s.index, s.child);
    q.apply(w);
    EXPECT_EQ(children_of(w, s.parent), s.expected) << s.what;
    ASSERT_TRUE(w.has<ecs::ChildOf>(s.child)) << s.what;
    EXPECT_EQ(w.get<ecs::ChildOf>(s.child)->parent, s.parent) << s.what;
  }
  EXPECT_FALSE(w.has<ecs::Children>(other)) << "d left its old parent, which had no other child";

  // The bookkeeping still follows the links.
  w.remove<ecs::ChildOf>(a);
  EXPECT_EQ(children_of(w, p), (V{b, c, d}));
  // a was unlinked just above and so outlives p, while c and d, linked through insert_child, go
  // with it like b.
  w.despawn(p);
  EXPECT_FALSE(w.contains(b) || w.contains(c) || w.contains(d));
  EXPECT_TRUE(w.contains(a));
}

}  // namespace
