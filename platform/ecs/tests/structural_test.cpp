// Archetype moves: value relocation through every kind of row move, and
// removal streams. The cached archetype edges are in archetype_edges_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
struct Sparse {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};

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

std::vector<ecs::Entity>* removed_b = nullptr;
void read_removed_b(ecs::RemovedComponents<B> r) {
  for (ecs::Entity e : r.read()) removed_b->push_back(e);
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

// ---------------------------------------------------------- shared tables
// Archetypes that differ only in sparse-set components keep their rows in
// one table: (A) and (A, Sparse) below, and (A, B) and (A, B, Sparse).

std::vector<ecs::Entity> sorted(std::vector<ecs::Entity> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The entities a query yields, through for_each and through its iterator,
// which take different paths.
template <class... Args>
std::pair<std::vector<ecs::Entity>, std::vector<ecs::Entity>> both_ways(ecs::World& w) {
  std::vector<ecs::Entity> looped, iterated;
  auto q = w.query<ecs::Entity, Args...>();
  q.for_each([&](ecs::Entity e) { looped.push_back(e); });
  for (ecs::Entity e : q) iterated.push_back(e);
  return {sorted(looped), sorted(iterated)};
}

struct SharedFixture {
  ecs::World w;
  std::vector<ecs::Entity> es;
  // Six entities of (A), the odd ones given Sparse: a table whose rows
  // alternate between the two archetypes.
  SharedFixture() {
    for (int i = 0; i < 6; ++i) es.push_back(w.spawn(A{i}));
    for (int i = 1; i < 6; i += 2) w.insert(es[i], Sparse{i});
  }
  std::vector<ecs::Entity> where(bool odd) const {
    std::vector<ecs::Entity> out;
    for (size_t i = 0; i < es.size(); ++i) {
      if ((i % 2 == 1) == odd && w.contains(es[i])) out.push_back(es[i]);
    }
    return sorted(out);
  }
};

// A query matching one of the two archetypes of a table visits only that
// archetype's entities; one over the table's components visits both; a
// tick filter on a shared table sees only the changed entity of its own.
TEST(SharedTables, QueriesVisitExactlyTheMatchedArchetypesEntities) {
  SharedFixture f;
  ecs::World& w = f.w;
  EXPECT_EQ(&w.archetype(w.location(f.es[0])->archetype).table, &w.archetype(w.location(f.es[1])->archetype).table);
  const std::vector<ecs::Entity> all = sorted(f.es), odd = f.where(true), even = f.where(false);
  EXPECT_EQ(both_ways<ecs::With<Sparse>>(w), std::make_pair(odd, odd));
  EXPECT_EQ(both_ways<ecs::Without<Sparse>>(w), std::make_pair(even, even));
  EXPECT_EQ(both_ways<ecs::With<A>>(w), std::make_pair(all, all));
  // The values come from each entity's own row.
  w.query<ecs::Entity, const A&, const Sparse&>().for_each([&](ecs::Entity e, const A& a, const Sparse& s) {
    EXPECT_EQ(e, f.es[static_cast<size_t>(a.v)]);
    EXPECT_EQ(s.v, a.v);
  });
  for (auto [e, a] : w.query<ecs::Entity, const A&, ecs::With<Sparse>>()) EXPECT_EQ(e, f.es[static_cast<size_t>(a.v)]);
  w.clear_trackers();
  w.increment_change_tick();  // writes after the last run
  w.get_mut<A>(f.es[2])->v = 2;
  w.get_mut<A>(f.es[3])->v = 3;
  const std::vector<ecs::Entity> three{f.es[3]}, two{f.es[2]};
  EXPECT_EQ((both_ways<ecs::Changed<A>, ecs::With<Sparse>>(w)), std::make_pair(three, three));
  EXPECT_EQ((both_ways<ecs::Changed<A>, ecs::Without<Sparse>>(w)), std::make_pair(two, two));
}

// Every way an entity joins or leaves one of a shared table's archetypes
// keeps that archetype's count of its rows: the queries skip an archetype
// with no rows there, loop plainly where one holds every row, and test each
// row where they mix (runs of several rows of one archetype included).
TEST(SharedTables, QueriesFollowEachArchetypesRowsThroughEveryMove) {
  SharedFixture f;
  ecs::World& w = f.w;
  std::map<ecs::Entity, bool> has_sparse;  // the live entities of (A) and (A, Sparse)
  for (size_t i = 0; i < f.es.size(); ++i) has_sparse[f.es[i]] = i % 2 == 1;
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"Sparse given to every entity",
       [&] {
         for (auto& [e, s] : has_sparse) {
           if (!s) w.insert(e, Sparse{});
           s = true;
         }
       }},
      {"Sparse taken from the first three",
       [&] {
         for (size_t i = 0; i < 3; ++i) {
           w.remove<Sparse>(f.es[i]);
           has_sparse[f.es[i]] = false;
         }
       }},
      {"one of each despawned",
       [&] {
         for (size_t i : {0u, 5u}) {
           w.despawn(f.es[i]);
           has_sparse.erase(f.es[i]);
         }
       }},
      {"spawned straight into each",
       [&] {
         has_sparse[w.spawn(A{}, Sparse{})] = true;
         has_sparse[w.spawn(A{})] = false;
       }},
      {"one of each moved to another table",
       [&] {
         for (size_t i : {1u, 3u}) {
           w.insert(f.es[i], B{});
           has_sparse.erase(f.es[i]);
         }
       }},
      {"through commands",
       [&] {
         w.commands().entity(f.es[2]).insert(Sparse{});
         w.commands().entity(f.es[4]).remove<Sparse>();
         w.flush();
         has_sparse[f.es[2]] = true;
         has_sparse[f.es[4]] = false;
       }},
      {"everything cleared, from one row of (A, Sparse), and one (A) spawned",
       [&] {
         w.remove<Sparse>(f.es[2]);
         w.clear_all();
         has_sparse.clear();
         has_sparse[w.spawn(A{})] = false;
       }},
  };
  for (const Step& step : steps) {
    step.run();
    std::vector<ecs::Entity> with, without;
    for (const auto& [e, s] : has_sparse) (s ? with : without).push_back(e);
    EXPECT_EQ((both_ways<ecs::With<Sparse>, ecs::Without<B>>(w)), std::make_pair(with, with)) << step.name;
    EXPECT_EQ((both_ways<ecs::With<A>, ecs::Without<Sparse>, ecs::Without<B>>(w)), std::make_pair(without, without))
        << step.name;
  }
}

// Two sparse-set components make four archetypes of one table, joined in
// turn after the first already holds rows: moves between two archetypes
// that are not the table's first, and between the first and each of the
// others, keep every archetype's rows, which the queries over each follow.
struct Sparse2 {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};

TEST(SharedTables, FourArchetypesOfOneTableKeepTheirRows) {
  ecs::World w;
  std::vector<ecs::Entity> es;
  std::map<ecs::Entity, int> kind;  // bit 0: Sparse, bit 1: Sparse2
  for (int i = 0; i < 8; ++i) {
    es.push_back(w.spawn(A{i}));
    kind[es.back()] = 0;
  }
  auto set = [&](ecs::Entity e, int k) {
    const int had = kind[e];
    if ((k & 1) && !(had & 1)) w.insert(e, Sparse{});
    if (!(k & 1) && (had & 1)) w.remove<Sparse>(e);
    if ((k & 2) && !(had & 2)) w.insert(e, Sparse2{});
    if (!(k & 2) && (had & 2)) w.remove<Sparse2>(e);
    kind[e] = k;
  };
  auto check = [&](const char* step) {
    std::vector<ecs::Entity> of[4];
    for (const auto& [e, k] : kind) of[k].push_back(e);
    EXPECT_EQ((both_ways<ecs::With<A>, ecs::Without<Sparse>, ecs::Without<Sparse2>>(w)), std::make_pair(of[0], of[0]))
        << step;
    EXPECT_EQ((both_ways<ecs::With<Sparse>, ecs::Without<Sparse2>>(w)), std::make_pair(of[1], of[1])) << step;
    EXPECT_EQ((both_ways<ecs::Without<Sparse>, ecs::With<Sparse2>>(w)), std::make_pair(of[2], of[2])) << step;
    EXPECT_EQ((both_ways<ecs::With<Sparse>, ecs::With<Sparse2>>(w)), std::make_pair(of[3], of[3])) << step;
  };
  check("eight of (A)");
  for (size_t i = 0; i < es.size(); ++i) set(es[i], static_cast<int>(i % 4));
  check("two of each");
  set(es[1], 3);  // (A, Sparse) to (A, Sparse, Sparse2): neither is the first
  set(es[3], 2);  // and back, along the other component
  set(es[7], 1);
  check("between the later archetypes");
  for (ecs::Entity e : es) set(e, 3);
  check("all in the last");
  for (size_t i : {0u, 4u}) set(es[i], 0);
  w.despawn(es[2]);
  kind.erase(es[2]);
  kind[w.spawn(A{}, Sparse2{})] = 2;
  check("back to the first, despawned, spawned");
  for (ecs::Entity e : es) {
    if (kind.count(e)) set(e, 0);
  }
  check("all in the first again");
}

// Adding or removing a sparse-set component leaves the entity's table row
// where it is, with its value and ticks: the other components are neither
// added nor changed by it, while the sparse one is added.
TEST(SharedTables, SparseAddAndRemoveLeaveTheRowValuesAndTicks) {
  SharedFixture f;
  ecs::World& w = f.w;
  w.clear_trackers();
  w.increment_change_tick();  // moves after the last run
  const ecs::ComponentId a = w.component_id<A>();
  struct Row {
    uint32_t row;
    const A* value;
    ecs::ComponentTicks ticks;
  };
  auto row_of = [&](ecs::Entity e) {
    ecs::Tick *added = nullptr, *changed = nullptr;
    ecs::Column* col = nullptr;
    EXPECT_TRUE(w.ticks_erased(e, a, added, changed, col));
    return Row{w.location(e)->row, w.get<A>(e), {*added, *changed}};
  };
  std::vector<Row> before;
  for (ecs::Entity e : f.es) before.push_back(row_of(e));
  w.removed().add_reader(w.component_id<Sparse>());  // a reader: removals are recorded
  w.insert(f.es[0], Sparse{0});  // plain edge
  w.remove<Sparse>(f.es[1]);
  w.commands().entity(f.es[2]).insert(Sparse{2});  // through the command queue
  w.commands().entity(f.es[3]).remove<Sparse>();
  w.flush();
  for (size_t i = 0; i < f.es.size(); ++i) {
    SCOPED_TRACE(i);
    const Row now = row_of(f.es[i]);
    EXPECT_EQ(now.row, before[i].row);
    EXPECT_EQ(now.value, before[i].value) << "the value did not move";
    EXPECT_EQ(now.value->v, static_cast<int>(i));
    EXPECT_EQ(now.ticks.added, before[i].ticks.added);
    EXPECT_EQ(now.ticks.changed, before[i].ticks.changed);
  }
  EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<A>>().count()), 0u);
  EXPECT_EQ((w.query<ecs::Entity, ecs::Added<A>>().count()), 0u);
  const std::vector<ecs::Entity> added{f.es[0], f.es[2]};
  EXPECT_EQ(both_ways<ecs::Added<Sparse>>(w), std::make_pair(sorted(added), sorted(added)));
  const std::vector<ecs::Entity> with{f.es[0], f.es[2], f.es[5]};
  EXPECT_EQ(both_ways<ecs::With<Sparse>>(w), std::make_pair(sorted(with), sorted(with)));
  const ecs::RemovedStream* removed = w.removed().get(w.component_id<Sparse>());
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->count(), 2u) << "each removal recorded once";
}

// A run of spawns, despawns, sparse adds and removals and table moves over
// two pairs of archetypes that share tables, checked after every step
// against a model: each location names its row, each value is its own, and
// each archetype lists exactly its entities, so a row that filled a hole
// left by another archetype's entity was followed.
TEST(SharedTables, RowsFillingHolesKeepEveryArchetypesEntities) {
  ecs::World w;
  struct Model {
    bool sparse = false;
    bool b = false;
  };
  std::map<ecs::Entity, Model> model;
  std::vector<ecs::Entity> pool;
  uint32_t rng = 12345;
  auto next = [&](uint32_t n) {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 16) % n;
  };
  auto check = [&](int step) {
    SCOPED_TRACE(step);
    // By (has Sparse, has B): the four archetypes, two tables.
    std::vector<ecs::Entity> want[2][2];
    for (const auto& [e, m] : model) {
      const ecs::EntityLocation* loc = w.location(e);
      ASSERT_NE(loc, nullptr);
      const ecs::Archetype& arch = w.archetype(loc->archetype);
      ASSERT_LT(loc->row, arch.size());
      ASSERT_EQ(arch.entities[loc->row], e) << "the location names the entity's row";
      ASSERT_EQ(w.get<A>(e)->v, static_cast<int>(e.index));
      ASSERT_EQ(w.has<Sparse>(e), m.sparse);
      ASSERT_EQ(w.has<B>(e), m.b);
      if (m.sparse) {
        ASSERT_EQ(w.get<Sparse>(e)->v, static_cast<int>(e.index));
      }
      if (m.b) {
        ASSERT_EQ(w.get<B>(e)->v, static_cast<int>(e.index));
      }
      want[m.sparse][m.b].push_back(e);
    }
    for (auto& row : want) {
      for (auto& list : row) list = sorted(list);
    }
    ASSERT_EQ((both_ways<ecs::With<A>, ecs::With<Sparse>, ecs::With<B>>(w)), std::make_pair(want[1][1], want[1][1]));
    ASSERT_EQ((both_ways<ecs::With<A>, ecs::With<Sparse>, ecs::Without<B>>(w)), std::make_pair(want[1][0], want[1][0]));
    ASSERT_EQ((both_ways<ecs::With<A>, ecs::Without<Sparse>, ecs::With<B>>(w)), std::make_pair(want[0][1], want[0][1]));
    ASSERT_EQ((both_ways<ecs::With<A>, ecs::Without<Sparse>, ecs::Without<B>>(w)),
              std::make_pair(want[0][0], want[0][0]));
  };
  for (int step = 0; step < 600; ++step) {
    const uint32_t op = pool.empty() ? 0 : next(6);
    if (op == 0 || pool.size() < 4) {
      const ecs::Entity e = w.spawn_empty();
      w.insert(e, A{static_cast<int>(e.index)});
      pool.push_back(e);
      model[e] = {};
    } else {
      const size_t at = next(static_cast<uint32_t>(pool.size()));
      const ecs::Entity e = pool[at];
      Model& m = model[e];
      const int v = static_cast<int>(e.index);
      if (op == 1) {
        w.despawn(e);
        model.erase(e);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (op == 2 || op == 3) {
        if (m.sparse) w.remove<Sparse>(e);
        else w.insert(e, Sparse{v});
        m.sparse = !m.sparse;
      } else {
        if (m.b) w.remove<B>(e);
        else w.insert(e, B{v});
        m.b = !m.b;
      }
    }
    check(step);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A sparse-set component with hooks and observed lifecycle events: moving
// entities between archetypes of one table runs each hook and observer
// once per add, remove and despawn, and the removal stream records each
// removal once.
std::vector<std::string>* hook_log = nullptr;
struct HookedSparse {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
  static void on_add(ecs::DeferredWorld, ecs::HookContext c) { hook_log->push_back("hook add " + std::to_string(c.entity.index)); }
  static void on_remove(ecs::DeferredWorld w, ecs::HookContext c) {
    hook_log->push_back("hook remove " + std::to_string(c.entity.index) + (w.has<HookedSparse>(c.entity) ? "" : " gone"));
  }
};
void saw_sparse_add(ecs::On<ecs::Add, Sparse> ev) { hook_log->push_back("observed add " + std::to_string(ev.entity().index)); }
void saw_sparse_remove(ecs::On<ecs::Remove, Sparse> ev) {
  hook_log->push_back("observed remove " + std::to_string(ev.entity().index));
}

TEST(SharedTables, HooksObserversAndRemovalsRunOncePerMove) {
  std::vector<std::string> log;
  hook_log = &log;
  ecs::World w;
  ecs::add_observer<&saw_sparse_add>(w);
  ecs::add_observer<&saw_sparse_remove>(w);
  std::vector<ecs::Entity> es;
  for (int i = 0; i < 4; ++i) es.push_back(w.spawn(A{i}));
  const auto id = [&](int i) { return std::to_string(es[static_cast<size_t>(i)].index); };
  w.insert(es[1], HookedSparse{1});
  w.insert(es[2], Sparse{2});
  w.insert(es[3], HookedSparse{3}, Sparse{3});
  w.remove<HookedSparse>(es[1]);
  w.remove<Sparse>(es[2]);
  w.despawn(es[3]);
  const std::vector<std::string> want{
      "hook add " + id(1),      "observed add " + id(2),    "hook add " + id(3),      "observed add " + id(3),
      "hook remove " + id(1),   "observed remove " + id(2), "hook remove " + id(3),   "observed remove " + id(3),
  };
  EXPECT_EQ(log, want);
  const auto count = [&](ecs::ComponentId c) { return w.removed().get(c) ? w.removed().get(c)->count() : 0u; };
  EXPECT_EQ(count(w.component_id<HookedSparse>()), 2u);
  EXPECT_EQ(count(w.component_id<Sparse>()), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.get<A>(es[static_cast<size_t>(i)])->v, i);
  hook_log = nullptr;
}

}  // namespace
