// Spawn, despawn, component add/remove and commands, beside vector pushes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "bench_util.hpp"
#include "ecs/ecs.hpp"

namespace ecs_bench {
namespace {

constexpr size_t N = 100'000;

// Both sides run in steady state: the world and the vectors keep their
// capacity from round to round.
void spawn_despawn() {
  std::vector<Pos> a;
  std::vector<Vel> b;
  std::vector<Hp> c;
  ecs::World w;
  w.clear_trackers();  // past its first update, as in a running app
  std::vector<ecs::Entity> es;
  es.reserve(N);
  const Pair p = interleaved(
      21,
      [&] {
        es.clear();
        for (size_t i = 0; i < N; ++i) es.push_back(w.spawn(Pos{}, Vel{}, Hp{}));
        for (ecs::Entity e : es) w.despawn(e);
      },
      [&] {
        for (size_t i = 0; i < N; ++i) {
          a.push_back(Pos{});
          b.push_back(Vel{});
          c.push_back(Hp{});
        }
        sink = static_cast<float>(a.size() + b.size() + c.size());
        for (size_t i = 0; i < N; ++i) {
          a.pop_back();
          b.pop_back();
          c.pop_back();
        }
      });
  report("spawn+despawn 100k x 3 components", p, 7.0);
}

// What a raw column keeps per value: the value alone, or the value with
// its pair of change ticks beside it.
template <class T>
using Bare = T;
template <class T>
struct Beside {
  T value;
  uint32_t added = 0, changed = 0;
};

// Raw floor of an archetype move: two tables of plain vectors, a row moved
// from one to the other and swap-removed behind it. With `Beside`, each
// value's ticks are stored beside it, one array per component: a move
// copies one element per column where a world's tables copy a value and
// its ticks apart.
template <template <class> class Stored = Bare>
struct RawTablesOf {
  struct Table {
    std::vector<Stored<Pos>> pos;
    std::vector<Stored<Vel>> vel;
    std::vector<Stored<Hp>> hp;
    std::vector<uint32_t> owner;
  };
  Table a, b;  // a: Pos, Vel; b: Pos, Vel, Hp
  std::vector<uint32_t> row;

  template <class T>
  static Stored<T> stored(T v, uint32_t tick) {
    if constexpr (std::is_same_v<Stored<T>, T>) return v;
    else return Stored<T>{v, tick, tick};
  }
  explicit RawTablesOf(size_t n) : row(n) {
    for (uint32_t i = 0; i < n; ++i) {
      row[i] = i;
      a.pos.push_back(stored(Pos{}, 1));
      a.vel.push_back(stored(Vel{}, 1));
      a.owner.push_back(i);
    }
  }
  void move(uint32_t e, Table& from, Table& to, bool with_hp) {
    const uint32_t r = row[e];
    to.pos.push_back(from.pos[r]);
    to.vel.push_back(from.vel[r]);
    if (with_hp) to.hp.push_back(stored(Hp{1}, 2));
    to.owner.push_back(e);
    const uint32_t last = static_cast<uint32_t>(from.owner.size() - 1);
    from.pos[r] = from.pos[last];
    from.vel[r] = from.vel[last];
    if (!from.hp.empty()) {
      from.hp[r] = from.hp[last];
      from.hp.pop_back();
    }
    from.owner[r] = from.owner[last];
    row[from.owner[r]] = r;
    from.pos.pop_back();
    from.vel.pop_back();
    from.owner.pop_back();
    row[e] = static_cast<uint32_t>(to.owner.size() - 1);
  }
};
using RawTables = RawTablesOf<>;

// The same raw floor with a pair of change ticks beside every value, kept
// in an array of their own per component, as a world's table columns keep
// them: the least any storage that carries ticks moves.
//
// With `Booked`, the per-entity bookkeeping has a world's sizes too: a
// 12-byte record (generation, table, row) checked against the handle's
// generation before each move, and 8-byte handles (index, generation) in
// each table's owner list, where the plain floor has a 4-byte row and a
// 4-byte owner. The two floors differ by what a world touches beyond the
// columns: a table move that narrowed that bookkeeping could gain no more.
template <bool Booked = false>
struct RawTickedTables {
  struct Ticks {
    uint32_t added = 0, changed = 0;
  };
  template <class T>
  struct Column {
    std::vector<T> values;
    std::vector<Ticks> ticks;
    void push(const T& v, Ticks t) {
      values.push_back(v);
      ticks.push_back(t);
    }
    void fill(uint32_t r, uint32_t last) {
      values[r] = values[last];
      ticks[r] = ticks[last];
      values.pop_back();
      ticks.pop_back();
    }
  };
  struct Handle {
    uint32_t index = 0, generation = 1;
  };
  struct Record {
    uint32_t generation = 1, table = 0, row = 0;
  };
  using Owner = std::conditional_t<Booked, Handle, uint32_t>;
  using Place = std::conditional_t<Booked, Record, uint32_t>;
  static uint32_t index_of(Owner o) {
    if constexpr (Booked) return o.index;
    else return o;
  }
  static uint32_t& row_in(Place& p) {
    if constexpr (Booked) return p.row;
    else return p;
  }
  struct Table {
    Column<Pos> pos;
    Column<Vel> vel;
    Column<Hp> hp;
    std::vector<Owner> owner;
  };
  Table a, b;  // a: Pos, Vel; b: Pos, Vel, Hp
  std::vector<Place> row;

  explicit RawTickedTables(size_t n) : row(n) {
    for (uint32_t i = 0; i < n; ++i) {
      row_in(row[i]) = i;
      a.pos.push(Pos{}, Ticks{1, 1});
      a.vel.push(Vel{}, Ticks{1, 1});
      a.owner.push_back(Owner{i});
    }
  }
  void move(uint32_t e, Table& from, Table& to, bool with_hp) {
    Place& place = row[e];
    if constexpr (Booked) {
      // A world checks the handle is live before it moves the row.
      if (place.generation != Handle{e}.generation || place.table != (with_hp ? 0u : 1u)) return;
      place.table = with_hp ? 1u : 0u;
    }
    const uint32_t r = row_in(place);
    to.pos.push(from.pos.values[r], from.pos.ticks[r]);
    to.vel.push(from.vel.values[r], from.vel.ticks[r]);
    if (with_hp) to.hp.push(Hp{1}, Ticks{2, 2});
    to.owner.push_back(Owner{e});
    const uint32_t last = static_cast<uint32_t>(from.owner.size() - 1);
    from.pos.fill(r, last);
    from.vel.fill(r, last);
    if (!from.hp.values.empty()) from.hp.fill(r, last);
    from.owner[r] = from.owner[last];
    row_in(row[index_of(from.owner[r])]) = r;
    from.owner.pop_back();
    row_in(place) = static_cast<uint32_t>(to.owner.size() - 1);
  }
};

// Hp again, kept in a sparse set instead of the table.
struct SparseHp {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 100;
};

// One component (`Added`) added to and removed from 100k entities of two
// components, beside a raw floor of `Tables` doing the same moves.
template <class Tables, class Added = Hp>
void add_remove_beside(const char* label, double goal) {
  ecs::World w;
  w.clear_trackers();  // past its first update, as in a running app
  std::vector<ecs::Entity> es;
  for (size_t i = 0; i < N; ++i) es.push_back(w.spawn(Pos{}, Vel{}));
  Tables raw(N);
  const Pair p = interleaved(
      21,
      [&] {
        for (ecs::Entity e : es) w.insert(e, Added{1});
        for (ecs::Entity e : es) w.remove<Added>(e);
      },
      [&] {
        for (uint32_t i = 0; i < N; ++i) raw.move(i, raw.a, raw.b, true);
        sink = static_cast<float>(raw.b.owner.size());
        for (uint32_t i = 0; i < N; ++i) raw.move(i, raw.b, raw.a, false);
      });
  report(label, p, goal);
}

void add_remove() { add_remove_beside<RawTables>("add+remove one component, 100k entities", 1.0); }

// The same beside the raw floor that carries ticks.
void add_remove_ticked() { add_remove_beside<RawTickedTables<>>("add+remove 100k, raw floor with ticks", 0); }

// The same beside the ticked floor that keeps a world's entity bookkeeping.
void add_remove_booked() {
  add_remove_beside<RawTickedTables<true>>("add+remove 100k, ticked floor+world meta", 0);
}

// The adds and the removals of add_remove_booked timed apart, each beside
// its half of the floor's moves: the two halves move different columns
// (the add writes one, the removal drops one) and may differ in their gap.
void add_remove_halves() {
  ecs::World w;
  w.clear_trackers();  // past its first update, as in a running app
  std::vector<ecs::Entity> es;
  for (size_t i = 0; i < N; ++i) es.push_back(w.spawn(Pos{}, Vel{}));
  RawTickedTables<true> raw(N);
  std::vector<double> adds, removals, raw_adds, raw_removals;
  for (int round = 0; round < 21; ++round) {
    adds.push_back(time_ns([&] {
      for (ecs::Entity e : es) w.insert(e, Hp{1});
    }));
    removals.push_back(time_ns([&] {
      for (ecs::Entity e : es) w.remove<Hp>(e);
    }));
    raw_adds.push_back(time_ns([&] {
      for (uint32_t i = 0; i < N; ++i) raw.move(i, raw.a, raw.b, true);
    }));
    raw_removals.push_back(time_ns([&] {
      for (uint32_t i = 0; i < N; ++i) raw.move(i, raw.b, raw.a, false);
    }));
  }
  report("add 100k, half of the booked floor", median(adds), median(raw_adds), 0);
  report("remove 100k, half of the booked floor", median(removals), median(raw_removals), 0);
}

// The floors alone: ticks in arrays of their own (as a world keeps them)
// and ticks beside each value, each against the plain floor without ticks.
void add_remove_floors() {
  RawTables raw(N);
  RawTickedTables<> apart(N);
  RawTablesOf<Beside> beside(N);
  const auto moves = [](auto& t) {
    for (uint32_t i = 0; i < N; ++i) t.move(i, t.a, t.b, true);
    sink = static_cast<float>(t.b.owner.size());
    for (uint32_t i = 0; i < N; ++i) t.move(i, t.b, t.a, false);
  };
  report("add+remove floor: ticks apart / no ticks", interleaved(21, [&] { moves(apart); }, [&] { moves(raw); }), 0);
  report("add+remove floor: ticks beside / no ticks", interleaved(21, [&] { moves(beside); }, [&] { moves(raw); }),
         0);
}

// The added component in a sparse set, beside both raw floors.
void add_remove_sparse() {
  add_remove_beside<RawTables, SparseHp>("add+remove 100k sparse-set", 0);
  add_remove_beside<RawTickedTables<>, SparseHp>("add+remove 100k sparse-set, ticked floor", 0);
}

void commands() {
  ecs::World w;
  w.clear_trackers();  // past its first update, as in a running app
  std::vector<ecs::Entity> es;
  for (size_t i = 0; i < N; ++i) es.push_back(w.spawn(Pos{}));
  const double raw = best_ns(5, [&] {
    std::vector<std::function<void()>> closures;
    closures.reserve(N);
    for (size_t i = 0; i < N; ++i) closures.emplace_back([&, i] { sink = static_cast<float>(i); });
    for (auto& f : closures) f();
  });
  ecs::CommandQueue q;
  const double ecs_ns = best_ns(5, [&] {
    ecs::Commands c(q, w);
    for (ecs::Entity e : es) c.entity(e).insert(Hp{1});
    q.apply(w);
    for (ecs::Entity e : es) w.remove<Hp>(e);
  });
  report("100k insert commands (+removals)", ecs_ns, raw, 0);
}

}  // namespace

void structural_benches() {
  run("spawn-despawn", spawn_despawn);
  run("add-remove", add_remove);
  run("add-remove-ticked", add_remove_ticked);
  run("add-remove-booked", add_remove_booked);
  run("add-remove-halves", add_remove_halves);
  run("add-remove-sparse", add_remove_sparse);
  run("add-remove-floors", add_remove_floors);
  run("commands", commands);
}

}  // namespace ecs_bench
