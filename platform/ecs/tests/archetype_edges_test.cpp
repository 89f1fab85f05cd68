// Cached archetype edges: partly present bundles, lifecycle reactions that
// appear after an edge was cached, moves of missing entities, and the rows
// and ticks that moves and despawns leave. One archetype with many edges is
// in archetype_edge_table_test.cpp (forty component types: its own unit).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ecs/ecs.hpp"
#include "moved_values.hpp"

namespace {

using ecs::testing::Anchored;

struct A { int v = 0; };
struct B { int v = 0; };

template <int N>
struct C {
  int v = N;
};

// Inserting a bundle that is partly present replaces the present part (or
// keeps it, with insert_if_new) and adds the rest, through one edge.
TEST(ArchetypeEdges, PartlyPresentBundles) {
  ecs::World w;
  const ecs::Entity e = w.spawn(A{1});
  const ecs::Entity f = w.spawn(A{1});
  w.insert(e, A{2}, B{3});
  w.insert_if_new(f, A{2}, B{3});
  EXPECT_EQ(w.get<A>(e)->v, 2);
  EXPECT_EQ(w.get<A>(f)->v, 1);
  EXPECT_EQ(w.get<B>(f)->v, 3);
  EXPECT_EQ(w.location(e)->archetype, w.location(f)->archetype);
}

std::vector<std::string>* seen = nullptr;
void saw_add(ecs::On<ecs::Add, B> ev) { seen->push_back("add " + std::to_string(ev.entity().index)); }
void saw_remove(ecs::On<ecs::Remove, B> ev) { seen->push_back("remove " + std::to_string(ev.entity().index)); }

// Edges and spawn bundles are cached while nothing listens; observers added
// later must still see every move made through them.
TEST(ArchetypeEdges, ObserversAddedAfterAnEdgeIsCachedStillRun) {
  ecs::World w;
  std::vector<std::string> log;
  seen = &log;
  const ecs::Entity e1 = w.spawn(A{});
  const ecs::Entity e2 = w.spawn(A{});
  w.insert(e1, B{});
  w.remove<B>(e1);
  (void)w.spawn(A{}, B{});
  EXPECT_TRUE(log.empty());

  ecs::add_observer<&saw_add>(w);
  ecs::add_observer<&saw_remove>(w);
  w.insert(e2, B{});
  w.remove<B>(e2);
  const ecs::Entity e3 = w.spawn(A{}, B{});
  w.despawn(e3);
  const std::vector<std::string> want{"add " + std::to_string(e2.index), "remove " + std::to_string(e2.index),
                                      "add " + std::to_string(e3.index), "remove " + std::to_string(e3.index)};
  EXPECT_EQ(log, want);
  seen = nullptr;
}

// A run of like one-component moves finds its edge without a lookup;
// observers added in the middle of the run still see the moves after them.
TEST(ArchetypeEdges, ObserversAddedDuringARunOfLikeMovesStillRun) {
  ecs::World w;
  std::vector<std::string> log;
  seen = &log;
  std::vector<ecs::Entity> es;
  for (int i = 0; i < 3; ++i) es.push_back(w.spawn(A{}));
  for (int i = 0; i < 2; ++i) w.insert(es[i], B{});  // the second through the cached move
  for (int i = 0; i < 2; ++i) w.remove<B>(es[i]);
  ecs::add_observer<&saw_add>(w);
  ecs::add_observer<&saw_remove>(w);
  w.insert(es[2], B{});
  w.remove<B>(es[2]);
  const std::vector<std::string> want{"add " + std::to_string(es[2].index), "remove " + std::to_string(es[2].index)};
  EXPECT_EQ(log, want);
  seen = nullptr;
}

// One-component inserts and removes report an entity that is gone, stale or
// only reserved, whether or not their move is cached yet, and leave a value
// handed over for a missing entity untouched.
TEST(ArchetypeEdges, SingleComponentChangesOfMissingEntities) {
  ecs::World w;
  const ecs::Entity warm = w.spawn(A{});
  w.insert(warm, Anchored(1));  // caches the moves both ways
  w.remove<Anchored>(warm);
  const ecs::Entity gone = w.spawn(A{});
  w.despawn(gone);
  const ecs::Entity reused = w.spawn(A{});  // the same index, a newer generation
  const ecs::Entity never = w.spawn(B{});  // an archetype without cached moves
  w.despawn(never);
  auto refused = [&](const char* what, ecs::Entity e) {
    Anchored value(7);
    EXPECT_FALSE(w.insert(e, std::move(value))) << what;
    EXPECT_EQ(value.get(), 7) << what << ": the argument was not moved from";
    EXPECT_FALSE(w.remove<A>(e)) << what;
  };
  refused("despawned", gone);
  refused("despawned, moves not cached", never);
  const ecs::Entity reserved = w.reserve();  // real at the next flush
  refused("reserved", reserved);
  refused("despawned, with an id reserved", gone);
  EXPECT_EQ(gone.index, reused.index);
  EXPECT_TRUE(w.has<A>(reused)) << "the stale id changed nothing";
  EXPECT_FALSE(w.has<Anchored>(reused));
  w.flush();
  EXPECT_TRUE(w.insert(reserved, Anchored(3))) << "real once flushed";
  EXPECT_EQ(w.get<Anchored>(reserved)->get(), 3);
  EXPECT_TRUE(w.remove<Anchored>(reserved));
  EXPECT_FALSE(w.has<Anchored>(reserved));
}

// Moves and despawns of byte-copied rows keep each row's ticks, also while a
// loop's single tick for a whole column stands in for the rows' own and no
// change reader has started the column's journal.
TEST(ArchetypeEdges, ByteCopiedRowsKeepTheirTicksThroughMovesAndDespawns) {
  ecs::World w;
  std::vector<ecs::Entity> es;
  for (int i = 0; i < 8; ++i) es.push_back(w.spawn(A{i}, B{i}));
  const ecs::Tick spawned = w.change_tick();
  w.insert(es[1], C<1>{});  // caches the moves both ways before the loop
  w.remove<C<1>>(es[1]);
  w.clear_trackers();
  ecs::QueryState<ecs::Mut<A>> writer(w);
  writer.update_archetypes(w);
  const ecs::Tick wrote = w.increment_change_tick();
  ecs::Query<ecs::Mut<A>>(w, writer, wrote - 1, wrote).for_each([](ecs::Mut<A> a) { a->v += 100; });
  const ecs::Tick moved = w.increment_change_tick();
  w.insert(es[0], C<1>{});  // row 0 leaves, the last row fills its hole
  w.remove<B>(es[2]);
  w.despawn(es[3]);
  w.remove<C<1>>(es[0]);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_FALSE(w.contains(es[i]));
      continue;
    }
    const ecs::Ref<A> a = w.get_ref<A>(es[i]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->v, i + 100);
    EXPECT_EQ(a.last_changed(), wrote);
    ecs::Tick* added = nullptr;
    ecs::Tick* changed = nullptr;
    ecs::Column* column = nullptr;
    ASSERT_TRUE(w.ticks_erased(es[i], w.component_id<A>(), added, changed, column));
    EXPECT_EQ(*added, spawned);
    if (i == 2) {
      EXPECT_FALSE(w.has<B>(es[i]));
      continue;
    }
    const ecs::Ref<B> b = w.get_ref<B>(es[i]);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->v, i);
    EXPECT_EQ(b.last_changed(), spawned);
  }
  EXPECT_NE(moved, wrote) << "the moves ran at a later tick than the loop";
}

// A despawn of the table's last row only shortens the columns; any other
// row is filled from the last one. Either way every column keeps step with
// the entity list, so later spawns and moves land in matching rows.
TEST(ArchetypeEdges, DespawnsOfLastAndMiddleRowsKeepColumnsInStep) {
  ecs::World w;
  std::vector<ecs::Entity> es;
  for (int i = 0; i < 5; ++i) es.push_back(w.spawn(A{i}, B{i}));
  w.clear_trackers();  // past the first update: despawns take the plain path
  w.despawn(es[4]);  // the last row
  es.push_back(w.spawn(A{5}, B{5}));  // into the row it left
  w.despawn(es[0]);  // a hole, filled by es[5]
  w.despawn(es[3]);  // the last row again
  for (int i = 6; i < 8; ++i) es.push_back(w.spawn(A{i}, B{i}));
  w.despawn(es[1]);  // a hole, filled by es[7]
  w.insert(es[6], C<1>{});  // a move out of the same table
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const bool live = i == 2 || i >= 5;
    ASSERT_EQ(w.contains(es[i]), live);
    if (!live) continue;
    ASSERT_TRUE(w.has<A>(es[i]) && w.has<B>(es[i]));
    EXPECT_EQ(w.get<A>(es[i])->v, i);
    EXPECT_EQ(w.get<B>(es[i])->v, i);
  }
  EXPECT_EQ(w.archetype(w.location(es[2])->archetype).size(), 3u);
}

// Single-component moves between tables with nothing to settle or log go
// straight, row by row: each row keeps its values and ticks, the row that
// fills a hole is found at its new place, a dropped component takes its
// ticks along, and a component added later gets its own ticks whatever its
// row held before. Each step ends with a check of every entity.
TEST(ArchetypeEdges, StraightMovesKeepEachRowsTicksAndPlace) {
  ecs::World w;
  w.clear_trackers();  // past the first update, as in a running app
  struct Expected {
    ecs::Entity e;
    ecs::ComponentTicks a, b, c;  // c.added == 0: no C
    bool has_b = true;
  };
  std::vector<Expected> rows;
  for (int i = 0; i < 6; ++i) {
    const ecs::Tick t = w.increment_change_tick();
    rows.push_back({w.spawn(A{i}, B{10 + i}), {t, t}, {t, t}, {}});
  }
  for (int i = 0; i < 6; i += 2) {
    rows[i].a.changed = w.increment_change_tick();
    w.get_mut<A>(rows[i].e)->v += 0;
  }
  auto ticks_of = [&](ecs::Entity e, ecs::ComponentId c) {
    ecs::Tick* added = nullptr;
    ecs::Tick* changed = nullptr;
    ecs::Column* column = nullptr;
    if (!w.ticks_erased(e, c, added, changed, column)) return ecs::ComponentTicks{};
    return ecs::ComponentTicks{*added, *changed};
  };
  auto check = [&](const char* step) {
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(std::string(step) + ", entity " + std::to_string(i));
      const Expected& x = rows[i];
      const ecs::EntityLocation* loc = w.location(x.e);
      ASSERT_NE(loc, nullptr);
      ASSERT_LT(loc->row, w.archetype(loc->archetype).size());
      EXPECT_EQ(w.archetype(loc->archetype).entities[loc->row], x.e) << "the location names the entity's row";
      ASSERT_TRUE(w.has<A>(x.e));
      EXPECT_EQ(w.get<A>(x.e)->v, static_cast<int>(i));
      const ecs::ComponentTicks a = ticks_of(x.e, w.component_id<A>());
      EXPECT_EQ(a.added, x.a.added);
      EXPECT_EQ(a.changed, x.a.changed);
      ASSERT_EQ(w.has<B>(x.e), x.has_b);
      if (x.has_b) {
        EXPECT_EQ(w.get<B>(x.e)->v, 10 + static_cast<int>(i));
        const ecs::ComponentTicks b = ticks_of(x.e, w.component_id<B>());
        EXPECT_EQ(b.added, x.b.added);
        EXPECT_EQ(b.changed, x.b.changed);
      }
      ASSERT_EQ(w.has<C<1>>(x.e), x.c.added != 0);
      if (x.c.added != 0) {
        EXPECT_EQ(w.get<C<1>>(x.e)->v, 20 + static_cast<int>(i));
        const ecs::ComponentTicks c = ticks_of(x.e, w.component_id<C<1>>());
        EXPECT_EQ(c.added, x.c.added);
        EXPECT_EQ(c.changed, x.c.changed);
      }
    }
  };
  auto add_c = [&](size_t i) {
    const ecs::Tick t = w.increment_change_tick();
    ASSERT_TRUE(w.insert(rows[i].e, C<1>{20 + static_cast<int>(i)}));
    rows[i].c = {t, t};
  };
  // The entity in the last row of the table of rows[i].
  auto last_of = [&](size_t i) {
    const ecs::Entity back = w.archetype(w.location(rows[i].e)->archetype).entities.back();
    for (size_t k = 0; k < rows.size(); ++k) {
      if (rows[k].e == back) return k;
    }
    return rows.size();
  };
  // Rows of (A, B) are listed as they stand after each step.
  add_c(1);  // builds the moves out of (A, B): [0 5 2 3 4]
  add_c(0);  // a hole, filled by the last row: [4 5 2 3]
  check("first row moved");
  ASSERT_EQ(last_of(3), 3u);
  add_c(3);  // the last row, no hole: [4 5 2]
  check("last row moved");
  ASSERT_TRUE(w.remove<B>(rows[5].e));  // builds the move that drops B: [4 2]
  rows[5].has_b = false;
  ASSERT_TRUE(w.remove<B>(rows[4].e));  // B dropped, its hole filled: [2]
  rows[4].has_b = false;
  check("B dropped");
  // (A, B, C) holds [1 0 3].
  ASSERT_TRUE(w.remove<C<1>>(rows[0].e));  // builds the move that drops C: [1 3]
  ASSERT_TRUE(w.remove<C<1>>(rows[1].e));  // C dropped, its hole filled: [3]
  ASSERT_TRUE(w.remove<C<1>>(rows[3].e));  // the last row: []
  for (const size_t i : {0u, 1u, 3u}) rows[i].c = {};
  check("C dropped");
  add_c(2);  // C's column reuses the rows the dropped values held
  add_c(0);
  add_c(4);  // out of (A)
  check("C added again");
}

}  // namespace
