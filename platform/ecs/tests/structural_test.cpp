// Archetype moves: value relocation through every kind of row move, and
// removal streams. The cached archetype edges are in archetype_edges_test.cpp.

#include <gtest/gtest.h>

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

}  // namespace
