// Ownership: the owner's list follows `OwnedBy`, and owners take what they
// own with them.

#include "vorla_framework/world/owner/owner.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ecs/ecs.hpp"

namespace vorla_framework::world::owner {
namespace {

// Returns an empty vector when the owner has no list, so a missing list and an empty one look
// alike here; tests that care read the component directly.
std::vector<ecs::Entity> owned(ecs::World& w, ecs::Entity owner) {
  const Owned* list = w.get<Owned>(owner);
  return list ? list->collection() : std::vector<ecs::Entity>{};
}

// Ownership tree: b owns a1, a2 and a3, a2 owns d, and c owns nothing. The world must stay the
// first member, because members are initialised in declaration order and the entities are spawned
// from it.
struct Owners {
  ecs::World w;
  ecs::Entity b = w.spawn();
  ecs::Entity c = w.spawn();
  ecs::Entity a1 = w.spawn(OwnedBy(b));
  ecs::Entity a2 = w.spawn(OwnedBy(b));
  ecs::Entity a3 = w.spawn(OwnedBy(b));
  ecs::Entity d = w.spawn(OwnedBy(a2));
  Owners() { w.flush(); }
};

TEST(Ownership, ListFollowsOwnedBy) {
  Owners o;
  EXPECT_EQ(owned(o.w, o.b), (std::vector<ecs::Entity>{o.a1, o.a2, o.a3}));

  o.w.remove<OwnedBy>(o.a2);
  EXPECT_EQ(owned(o.w, o.b), (std::vector<ecs::Entity>{o.a1, o.a3}));  // at once, order kept

  // Inserting over an existing OwnedBy replaces it, so a1 has to leave b's list and join c's
  // without an explicit removal.
  o.w.insert(o.a1, OwnedBy(o.c));  // moved in one insertion
  o.w.flush();
  EXPECT_EQ(owned(o.w, o.b), (std::vector<ecs::Entity>{o.a3}));
  EXPECT_EQ(owned(o.w, o.c), (std::vector<ecs::Entity>{o.a1}));

  o.w.remove<OwnedBy>(o.a3);
  o.w.flush();
  EXPECT_EQ(o.w.get<Owned>(o.b), nullptr);  // the emptied list goes
}

TEST(Ownership, InvalidOwnersAreRemoved) {
  ecs::World w;
  const ecs::Entity a = w.spawn();
  // An entity cannot own itself: the flush drops the component and leaves no list behind.
  w.insert(a, OwnedBy(a));
  w.flush();
  EXPECT_EQ(w.get<OwnedBy>(a), nullptr);
  EXPECT_EQ(w.get<Owned>(a), nullptr);

  const ecs::Entity gone = w.spawn();
  w.despawn(gone);
  // The same happens with an owner that has already been despawned.
  w.insert(a, OwnedBy(gone));
  w.flush();
  EXPECT_EQ(w.get<OwnedBy>(a), nullptr);
}

TEST(Ownership, DespawningAnOwnerTakesEverythingItOwns) {
  Owners o;
  o.w.despawn(o.b);
  o.w.flush();
  // d is owned by a2, not by b, so its removal shows that the despawn runs down the whole chain.
  for (const ecs::Entity e : {o.a1, o.a2, o.a3, o.d}) EXPECT_FALSE(o.w.contains(e));
  EXPECT_TRUE(o.w.contains(o.c));
}

TEST(Ownership, RemovingTheListReleasesTheOwned) {
  Owners o;
  // Removing the list is not a despawn: the owned entities live on and only lose their link to b.
  o.w.remove<Owned>(o.b);
  o.w.flush();
  for (const ecs::Entity e : {o.a1, o.a2, o.a3}) {
    EXPECT_TRUE(o.w.contains(e));
    EXPECT_EQ(o.w.get<OwnedBy>(e), nullptr);
  }
}

TEST(Ownership, NewEntryBeforeTheDeferredCheckKeepsTheList) {
  ecs::World w;
  const ecs::Entity b = w.spawn();
  const ecs::Entity a = w.spawn(OwnedBy(b));
  w.flush();
  ecs::CommandQueue queue;
  ecs::Commands commands(queue, w);
  // The removal leaves b's list without entries, and the spawn refills it in the same queue. The
  // list must be judged by its content when the deferred check runs, or the new entry would be
  // lost.
  commands.entity(a).remove<OwnedBy>();
  const ecs::Entity fresh = commands.spawn(OwnedBy(b)).id();
  queue.apply(w);
  w.flush();
  EXPECT_EQ(owned(w, b), (std::vector<ecs::Entity>{fresh}));
}

}  // namespace
}  // namespace vorla_framework::world::owner
