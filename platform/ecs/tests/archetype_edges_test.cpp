// Cached archetype edges: partly present bundles, lifecycle reactions that
// appear after an edge was cached, moves of missing entities, and the rows
// and ticks that moves and despawns leave. One archetype with many edges is
// in archetype_edge_table_test.cpp (forty component types: its own unit).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/ecs.hpp"
#include "moved_values.hpp"

namespace {

using ecs::testing::Anchored;
using ecs::testing::Plain;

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

// The ticks of the row of `e` in component `c`; zeros when it has none.
ecs::ComponentTicks row_ticks(ecs::World& w, ecs::Entity e, ecs::ComponentId c) {
  ecs::Tick* added = nullptr;
  ecs::Tick* changed = nullptr;
  ecs::Column* column = nullptr;
  if (!w.ticks_erased(e, c, added, changed, column)) return ecs::ComponentTicks{};
  return ecs::ComponentTicks{*added, *changed};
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
  auto ticks_of = [&](ecs::Entity e, ecs::ComponentId c) { return row_ticks(w, e, c); };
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

// The kinds of component a one-component add or removal moves rows for:
// byte-copied (in one piece or, for Triple, two), moved by its constructor
// and destroyed, with every hook of those moves, and sparse, byte-copied or
// not (the set takes and gives up the value while the table row moves).
std::vector<std::string>* hook_log = nullptr;
struct Hooked {
  int v = 0;
  int get() const { return v; }
  static void note(const char* what, ecs::HookContext c) {
    hook_log->push_back(std::string(what) + " " + std::to_string(c.entity.index));
  }
  static void on_add(ecs::DeferredWorld, ecs::HookContext c) { note("add", c); }
  static void on_insert(ecs::DeferredWorld, ecs::HookContext c) { note("insert", c); }
  static void on_replace(ecs::DeferredWorld, ecs::HookContext c) { note("replace", c); }
  static void on_remove(ecs::DeferredWorld w, ecs::HookContext c) {
    note(w.has<Hooked>(c.entity) ? "remove, present" : "remove, gone", c);
  }
};
struct SparseKind {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
  int get() const { return v; }
};

// Three 4-byte fields: a size that byte copies take in unequal pieces. Each
// field is derived from the first, so that a piece left behind shows.
struct Triple {
  int v = 0, y = 0, z = 0;
  Triple() = default;
  explicit Triple(int n) : v(n), y(n * 7), z(n * 13) {}
  int get() const { return y == v * 7 && z == v * 13 ? v : -1; }
};
static_assert(sizeof(Triple) == 12 && std::is_trivially_copyable_v<Triple>);

template <class T>
class KindMoves : public ::testing::Test {};
struct SparseAnchored : Anchored {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  using Anchored::Anchored;
};
using MovedKinds = ::testing::Types<Plain, Triple, Anchored, Hooked, SparseKind, SparseAnchored>;
TYPED_TEST_SUITE(KindMoves, MovedKinds);

// Each kind is added to rows in the middle and at the end of a table and
// removed again the same way, the second move of each through the cached
// edge. After every step each entity's location names its row, every value
// is in place, the kept components keep their ticks (a move is neither an
// add nor a change), the moved component's ticks are those of its insert,
// its hooks ran in order, and no value leaked or was destroyed twice.
TYPED_TEST(KindMoves, AddAndRemoveKeepPlacesValuesTicksAndHooks) {
  using T = TypeParam;
  const int live_before = Anchored::live;
  std::vector<std::string> log;
  hook_log = &log;
  {
    ecs::World w;
    std::vector<ecs::Entity> es;
    std::vector<ecs::Tick> spawned;  // each row its own ticks, so that a row given another's shows
    for (int i = 0; i < 5; ++i) {
      spawned.push_back(w.increment_change_tick());
      es.push_back(w.spawn(A{i}, B{10 + i}));
    }
    w.clear_trackers();  // past the first update: the plain moves apply
    std::vector<bool> has(es.size(), false);
    std::vector<ecs::Tick> inserted(es.size(), 0);
    auto ticks_of = [&](ecs::Entity e, ecs::ComponentId c) { return row_ticks(w, e, c); };
    auto check = [&](const std::string& step) {
      for (size_t i = 0; i < es.size(); ++i) {
        SCOPED_TRACE(step + ", entity " + std::to_string(i));
        const ecs::EntityLocation* loc = w.location(es[i]);
        ASSERT_NE(loc, nullptr);
        const ecs::Archetype& arch = w.archetype(loc->archetype);
        ASSERT_LT(loc->row, arch.size());
        EXPECT_EQ(arch.entities[loc->row], es[i]) << "the location names the entity's row";
        ASSERT_TRUE(w.has<A>(es[i]) && w.has<B>(es[i]));
        EXPECT_EQ(w.get<A>(es[i])->v, static_cast<int>(i));
        EXPECT_EQ(w.get<B>(es[i])->v, 10 + static_cast<int>(i));
        for (const ecs::ComponentId c : {w.component_id<A>(), w.component_id<B>()}) {
          const ecs::ComponentTicks t = ticks_of(es[i], c);
          EXPECT_EQ(t.added, spawned[i]);
          EXPECT_EQ(t.changed, spawned[i]);
        }
        ASSERT_EQ(w.has<T>(es[i]), has[i]);
        if (!has[i]) continue;
        EXPECT_EQ(w.get<T>(es[i])->get(), 20 + static_cast<int>(i));
        const ecs::ComponentTicks t = ticks_of(es[i], w.component_id<T>());
        EXPECT_EQ(t.added, inserted[i]);
        EXPECT_EQ(t.changed, inserted[i]);
      }
      // Judged against the last clear_trackers, before every move here.
      std::vector<ecs::Entity> added;
      w.query<ecs::Entity, ecs::Added<T>>().for_each([&](ecs::Entity e) { added.push_back(e); });
      std::vector<ecs::Entity> want;
      for (size_t i = 0; i < es.size(); ++i) {
        if (has[i]) want.push_back(es[i]);
      }
      std::sort(added.begin(), added.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(added, want) << step;
      EXPECT_EQ((w.query<ecs::Entity, ecs::Added<A>>().count()), 0u) << step;
      EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<B>>().count()), 0u) << step;
    };
    auto add = [&](size_t i) {
      inserted[i] = w.increment_change_tick();
      ASSERT_TRUE(w.insert(es[i], T{20 + static_cast<int>(i)}));
      has[i] = true;
    };
    auto remove = [&](size_t i) {
      w.increment_change_tick();
      ASSERT_TRUE(w.remove<T>(es[i]));
      has[i] = false;
    };
    // The (A, B) table's rows, as they stand after each step.
    add(1);  // a hole, filled by the last row: [0 4 2 3]
    add(3);  // the last row: [0 4 2]
    check("added from the middle and the end");
    add(0);  // a hole again, through the cached edge: [2 4]
    check("added again through the cached edge");
    // The table with T holds [1 3 0].
    remove(1);  // a hole, filled by the last row: [0 3]
    remove(3);  // the last row: [0]
    check("removed from the middle and the end");
    remove(0);
    check("removed all");
    add(3);  // a removed value is gone for good: this is an add again
    check("added again after its removal");
    // A removal runs `replace` and then `remove`, with the value present.
    std::vector<std::string> want;
    if constexpr (std::is_same_v<T, Hooked>) {
      auto of = [&](const char* what, size_t i) { return std::string(what) + " " + std::to_string(es[i].index); };
      want = {of("add", 1), of("insert", 1), of("add", 3), of("insert", 3), of("add", 0), of("insert", 0),
              of("replace", 1), of("remove, present", 1), of("replace", 3), of("remove, present", 3),
              of("replace", 0), of("remove, present", 0), of("add", 3), of("insert", 3)};
    }
    EXPECT_EQ(log, want);
  }
  EXPECT_EQ(Anchored::live, live_before) << "every value destroyed exactly once";
  hook_log = nullptr;
}

}  // namespace
