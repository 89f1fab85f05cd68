// Archetype moves: value relocation, cached edges, lifecycle reactions that
// appear after an edge was cached, and removal streams.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/ecs.hpp"

namespace {

struct A { int v = 0; };
struct B { int v = 0; };
struct Sparse {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};

// Moves by byte copy.
struct Plain {
  int value = 0;
  double pad = 0;
  int get() const { return value; }
};
static_assert(std::is_trivially_copyable_v<Plain>);

// Must be moved by its constructor: it points at itself and owns memory, so a
// byte copy leaves a dangling self pointer and a double free behind. Live
// instances are counted to catch leaked or twice-destroyed values.
struct Anchored {
  static inline int live = 0;
  Anchored* self;
  std::unique_ptr<int> value;
  explicit Anchored(int v = 0) : self(this), value(std::make_unique<int>(v)) { ++live; }
  Anchored(Anchored&& o) noexcept : self(this), value(std::move(o.value)) { ++live; }
  Anchored& operator=(Anchored&& o) noexcept {
    value = std::move(o.value);
    return *this;
  }
  ~Anchored() { --live; }
  int get() const { return self == this && value ? *value : -1; }
};
static_assert(!std::is_trivially_copyable_v<Anchored>);

template <class T>
class Relocation : public ::testing::Test {};
using RelocatedTypes = ::testing::Types<Plain, Anchored>;
TYPED_TEST_SUITE(Relocation, RelocatedTypes);

// Values survive every kind of row move: column growth, moves to another
// archetype and back, holes filled by the last row, replacing in place,
// taking and despawning.
TYPED_TEST(Relocation, ValuesSurviveEveryRowMove) {
  using T = TypeParam;
  const int live_before = Anchored::live;
  {
    ecs::World w;
    std::vector<ecs::Entity> es;
    for (int i = 0; i < 300; ++i) es.push_back(w.spawn(A{i}, T{i}));  // grows the column many times
    for (int i = 0; i < 300; i += 2) w.insert(es[i], B{i});          // table move, holes filled
    for (int i = 0; i < 300; i += 3) w.insert(es[i], Sparse{i});      // sparse only, still a new archetype
    for (int i = 0; i < 300; i += 4) w.remove<A>(es[i]);
    for (int i = 0; i < 300; i += 5) w.despawn(es[i]);
    for (int i = 1; i < 300; i += 7) w.insert(es[i], T{i});  // replaced in place (or re-added after despawn: no-op)
    for (int i = 1; i < 300; i += 10) {
      if (i % 5 == 0) continue;
      std::optional<T> taken = w.take<T>(es[i]);
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(taken->get(), i);
    }
    for (int i = 0; i < 300; ++i) {
      const T* t = w.get<T>(es[i]);
      if (i % 5 == 0 || i % 10 == 1) {
        EXPECT_EQ(t, nullptr) << i;
        continue;
      }
      ASSERT_NE(t, nullptr) << i;
      EXPECT_EQ(t->get(), i) << i;
      EXPECT_EQ(w.has<A>(es[i]), i % 4 != 0) << i;
      EXPECT_EQ(w.has<B>(es[i]), i % 2 == 0) << i;
      EXPECT_EQ(w.has<Sparse>(es[i]), i % 3 == 0) << i;
    }
  }
  EXPECT_EQ(Anchored::live, live_before) << "every value destroyed exactly once";
}

template <int N>
struct C {
  int v = N;
};

template <int... N>
void insert_each(ecs::World& w, const std::vector<ecs::Entity>& es, std::integer_sequence<int, N...>) {
  (w.insert(es[N], C<N>{N * 10}), ...);
}
template <int... N>
void check_each(ecs::World& w, const std::vector<ecs::Entity>& es, std::integer_sequence<int, N...>) {
  auto check = [&](auto tag, int n) {
    using T = decltype(tag);
    for (int k = 0; k < static_cast<int>(es.size()); ++k) {
      const T* c = w.get<T>(es[k]);
      if (k == n) {
        ASSERT_NE(c, nullptr) << n;
        EXPECT_EQ(c->v, n * 10);
      } else {
        EXPECT_EQ(c, nullptr) << n << " on " << k;
      }
    }
  };
  (check(C<N>{}, N), ...);
}
template <int... N>
void remove_each(ecs::World& w, const std::vector<ecs::Entity>& es, std::integer_sequence<int, N...>) {
  (w.remove<C<N>>(es[N]), ...);
}

// One archetype with many outgoing edges (the edge table rehashes several
// times) still finds the right move for each bundle, in either order.
TEST(ArchetypeEdges, ManyEdgesFromOneArchetype) {
  constexpr int n = 40;
  ecs::World w;
  std::vector<ecs::Entity> es;
  for (int i = 0; i < n; ++i) es.push_back(w.spawn(A{i}));
  const ecs::ArchetypeId base = w.location(es[0])->archetype;
  insert_each(w, es, std::make_integer_sequence<int, n>{});
  check_each(w, es, std::make_integer_sequence<int, n>{});
  for (int i = 0; i < n; ++i) EXPECT_EQ(w.get<A>(es[i])->v, i);
  EXPECT_EQ(w.archetype(base).insert_edges.size(), static_cast<size_t>(n));

  // The same bundle in two orders: two edges, one target archetype.
  const ecs::Entity x = w.spawn(A{});
  const ecs::Entity y = w.spawn(A{});
  w.insert(x, C<0>{1}, C<1>{2});
  w.insert(y, C<1>{3}, C<0>{4});
  EXPECT_EQ(w.location(x)->archetype, w.location(y)->archetype);
  EXPECT_EQ(w.get<C<0>>(y)->v, 4);
  EXPECT_EQ(w.get<C<1>>(y)->v, 3);

  remove_each(w, es, std::make_integer_sequence<int, n>{});
  for (int i = 0; i < n; ++i) EXPECT_EQ(w.location(es[i])->archetype, base) << i;
  // Removing what an entity lacks is a cached no-op move.
  EXPECT_TRUE(w.remove<C<3>>(es[0]));
  EXPECT_EQ(w.location(es[0])->archetype, base);
}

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

std::vector<ecs::Entity>* removed_b = nullptr;
void read_removed_b(ecs::RemovedComponents<B> r) {
  for (ecs::Entity e : r.read()) removed_b->push_back(e);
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

// Until the first rotation every removal is recorded, so a reader that is
// initialised in the first update sees what start-up removed; afterwards
// only read components record. Removals and despawns alike, each seen once.
TEST(RemovalStreams, RecordBeforeTheFirstRotationThenOnlyWhenRead) {
  ecs::World w;
  const ecs::ComponentId a = w.register_component<A>();
  const ecs::ComponentId b = w.register_component<B>();
  auto count = [&](ecs::ComponentId c) { return w.removed().get(c) ? w.removed().get(c)->count() : 0u; };
  const ecs::Entity early = w.spawn(A{}, B{});
  w.remove<B>(early);
  EXPECT_FALSE(w.removed().watched(b));
  EXPECT_EQ(count(b), 1u) << "start-up removals are kept for the first readers";

  std::vector<ecs::Entity> out;
  removed_b = &out;
  ecs::Schedule s(ecs::ScheduleLabel{"Removals"});
  s.add_systems(ecs::system<&read_removed_b>());
  s.run(w);  // initialises the reader
  EXPECT_TRUE(w.removed().watched(b));
  EXPECT_EQ(out, (std::vector<ecs::Entity>{early}));
  out.clear();
  w.clear_trackers();

  const ecs::Entity x = w.spawn(A{}, B{});
  const ecs::Entity y = w.spawn(B{});
  w.remove<B>(x);
  w.despawn(y);
  w.remove<A>(x);  // not a removal of B, and A has no reader
  EXPECT_EQ(count(a), 0u) << "nothing recorded without a reader";
  s.run(w);
  EXPECT_EQ(out, (std::vector<ecs::Entity>{x, y}));
  out.clear();
  w.clear_trackers();
  s.run(w);
  EXPECT_TRUE(out.empty()) << "read once";
  removed_b = nullptr;
}

}  // namespace
