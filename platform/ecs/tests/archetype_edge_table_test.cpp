// One archetype with many outgoing edges. Forty component types, each with
// its own insert and remove, make this the costliest test code of the ECS to
// compile, so it is a unit of its own.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ecs/ecs.hpp"

namespace {

struct A { int v = 0; };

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

}  // namespace
