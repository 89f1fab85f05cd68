#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "ecs/ecs.hpp"

namespace {

struct A {
  int v = 0;
};
struct B {};
struct Total {
  int v = 0;
};

int errors_seen = 0;
void count_errors(const ecs::Error&, const ecs::ErrorContext&) { ++errors_seen; }

TEST(WorldQuery, IteratesInOneCallWithTheWorldsTicks) {
  ecs::World w;
  const ecs::Entity plain = w.spawn(A{1});
  const ecs::Entity marked = w.spawn(A{2}, B{});
  int sum = 0;
  for (const A& a : w.query<const A&>()) sum += a.v;
  EXPECT_EQ(sum, 3);

  // Changes are judged as for get_ref: since the last clear_trackers.
  w.clear_trackers();
  w.increment_change_tick();  // as a system run would
  w.spawn(A{5}, Total{});     // an archetype made after the first call
  w.query<ecs::Mut<A>, ecs::With<B>>().for_each([](ecs::Mut<A> a) { a->v = 10; });
  EXPECT_EQ((w.query<ecs::Entity, ecs::Added<A>>().count()), 1u);
  EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<A>>().count()), 2u) << "the spawn and the write through the query";
  for (auto [e, a] : w.query<ecs::Entity, ecs::Ref<A>>()) {
    EXPECT_EQ(a.is_changed(), w.get_ref<A>(e).is_changed());
  }
  EXPECT_FALSE(w.get_ref<A>(plain).is_changed());
  EXPECT_TRUE(w.get_ref<A>(marked).is_changed());
  sum = 0;
  w.query<const A&>().for_each([&](const A& a) { sum += a.v; });
  EXPECT_EQ(sum, 16);
}

// A row's added and changed ticks sit side by side, and the block scan of a
// table tests only the one its filter names: a row replaced in place (a
// change, not an add) passes Changed alone, a new row both, wherever the
// replaced row falls among the scan's blocks and its tail.
TEST(WorldQuery, AddedAndChangedScansKeepToTheirOwnTick) {
  for (const size_t replaced : {size_t{0}, size_t{5}, size_t{7}, size_t{8}, size_t{13}, size_t{31}, size_t{38}}) {
    SCOPED_TRACE(replaced);
    ecs::World w;
    std::vector<ecs::Entity> es;
    for (int i = 0; i < 39; ++i) es.push_back(w.spawn(A{i}));
    w.clear_trackers();
    w.increment_change_tick();
    w.insert(es[replaced], A{100});
    const ecs::Entity fresh = w.spawn(A{200});  // the table's 40th row
    std::vector<ecs::Entity> added, changed;
    w.query<ecs::Entity, ecs::Added<A>>().for_each([&](ecs::Entity e) { added.push_back(e); });
    w.query<ecs::Entity, ecs::Changed<A>>().for_each([&](ecs::Entity e) { changed.push_back(e); });
    EXPECT_EQ(added, std::vector<ecs::Entity>{fresh});
    EXPECT_EQ(changed, (std::vector<ecs::Entity>{es[replaced], fresh}));
  }
}

struct Summarised {
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};

// An `Or` of change filters skips, per table, the members whose column
// summary is no change, and still finds rows changed in another member,
// whether the rows are iterated or looked up.
TEST(Query, OrOfChangesWithAndWithoutSummaries) {
  ecs::World w;
  const ecs::Entity quiet = w.spawn(A{}, Summarised{});
  const ecs::Entity moved = w.spawn(A{}, Summarised{});
  const ecs::Entity other = w.spawn(Summarised{});
  w.clear_trackers();
  w.increment_change_tick();
  w.get_mut<A>(moved)->v = 1;
  using Q = ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>;
  std::vector<ecs::Entity> seen;
  w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>().for_each(
      [&](ecs::Entity e) { seen.push_back(e); });
  EXPECT_EQ(seen, std::vector<ecs::Entity>{moved});
  seen.clear();
  for (ecs::Entity e : w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>()) seen.push_back(e);
  EXPECT_EQ(seen, std::vector<ecs::Entity>{moved});
  Q q = w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>();
  EXPECT_TRUE(q.get(moved));
  EXPECT_FALSE(q.get(quiet));
  w.get_mut<Summarised>(other)->v = 2;
  EXPECT_TRUE((w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>().get(other)));
  EXPECT_EQ((w.query<ecs::Entity, ecs::Or<ecs::Changed<Summarised>, ecs::Changed<A>>>().count()), 2u);
}

TEST(Query, GetManyFetchesSeveralOrNamesTheFault) {
  ecs::World w;
  const ecs::Entity a = w.spawn(A{1});
  const ecs::Entity b = w.spawn(A{2});
  const ecs::Entity plain = w.spawn(B{});
  const ecs::Entity gone = w.spawn(A{3});
  w.despawn(gone);

  auto both = w.query<const A&>().get_many(b, a);
  ASSERT_TRUE(both);
  auto [first, second] = *both;
  EXPECT_EQ(first.v, 2);
  EXPECT_EQ(second.v, 1);
  EXPECT_TRUE(w.query<const A&>().get_many(a, a)) << "reading one entity twice is allowed";

  using Kind = ecs::QueryEntityError::Kind;
  auto fault = [](auto r) -> std::optional<ecs::QueryEntityError> {
    if (r) return std::nullopt;
    return r.error();
  };
  struct Case {
    const char* what;
    std::optional<ecs::QueryEntityError> got;
    Kind kind;
    ecs::Entity entity;
  };
  const Case cases[] = {
      {"missing", fault(w.query<ecs::Mut<A>>().get_many(a, gone)), Kind::NoSuchEntity, gone},
      {"not matched", fault(w.query<ecs::Mut<A>>().get_many(plain, a)), Kind::QueryDoesNotMatch, plain},
      {"repeated write", fault(w.query<ecs::Mut<A>>().get_many(b, a, b)), Kind::AliasedMutability, b},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.what;
    EXPECT_EQ(*c.got, (ecs::QueryEntityError{c.kind, c.entity})) << c.what;
  }

  w.clear_trackers();
  w.increment_change_tick();
  auto muts = w.query<ecs::Mut<A>>().get_many(a, b);
  ASSERT_TRUE(muts);
  std::get<0>(*muts)->v = 7;
  std::get<1>(*muts)->v = 8;
  EXPECT_EQ(w.get<A>(a)->v, 7);
  EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<A>>().count()), 2u);
}

void sum_populated(ecs::Populated<const A&> q, ecs::ResMut<Total> t) {
  for (const A& a : q) t->v += a.v;
}
void sum_optional(ecs::Option<ecs::Populated<const A&>> q, ecs::ResMut<Total> t) {
  t->v += q ? 100 : 1;
}

TEST(System, PopulatedSkipsSilentlyWithoutMatches) {
  ecs::World w;
  w.insert_resource(Total{});
  w.insert_resource(ecs::FallbackErrorHandler{&count_errors});
  errors_seen = 0;
  auto populated = ecs::make_system<&sum_populated>();
  auto optional = ecs::make_system<&sum_optional>();
  EXPECT_FALSE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  const ecs::Tick kept = populated->last_run();
  EXPECT_TRUE(ecs::run_system_once(*optional, w, nullptr, nullptr)) << "an optional Populated accepts none";
  EXPECT_EQ(w.resource<Total>().v, 1);
  EXPECT_FALSE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  EXPECT_EQ(populated->last_run(), kept) << "a skip keeps last_run";
  EXPECT_EQ(errors_seen, 0) << "the skip is silent";

  w.spawn(A{5});
  w.spawn(A{6});
  EXPECT_TRUE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  EXPECT_TRUE(ecs::run_system_once(*optional, w, nullptr, nullptr));
  EXPECT_EQ(w.resource<Total>().v, 1 + 11 + 100);
}

// --------------------------------------------------------------- change ticks

struct Val {
  int v = 0;
};
struct Side {};
struct Mark {  // sparse: a query naming it reads rows through the sparse set
  static constexpr auto storage = ecs::StorageKind::SparseSet;
};
struct Other {
  int v = 0;
};

// Drives a world through every way a changed tick is written or moved and
// checks Changed<Val> (journal walk, block scan and iterator) and Ref
// ticks against a model of each entity's last changed tick. Small
// journals overflow often; starting ticks put the run across 2^31 and
// across the wrap.
TEST(ChangedQuery, MatchesAModelThroughWritesMovesAndOverflow) {
  for (const ecs::Tick start : {ecs::Tick{1}, ecs::Tick{0x7FFFFF00u}, ecs::Tick{0xFFFFFF00u}}) {
    SCOPED_TRACE(start);
    ecs::World w;
    w.advance_change_tick(start - w.change_tick());
    w.clear_trackers();  // past the first update: despawns take the plain path
    std::mt19937 rng(start);
    std::map<ecs::Entity, ecs::Tick> model;
    std::vector<ecs::Entity> alive;
    auto spawn = [&] {
      const ecs::Entity e = rng() % 4 == 0 ? w.spawn(Val{}, Side{}) : w.spawn(Val{});
      if (rng() % 3 == 0) w.insert(e, Mark{});
      model[e] = w.change_tick();
      alive.push_back(e);
    };
    for (int i = 0; i < 400; ++i) spawn();
    auto any = [&] { return alive[rng() % alive.size()]; };

    ecs::QueryState<ecs::Entity, ecs::Mut<Val>> writer(w);
    ecs::QueryState<ecs::Entity, ecs::Mut<Val>, const Mark&> marked_writer(w);
    ecs::QueryState<ecs::Entity, ecs::Changed<Val>> changed(w);
    ecs::QueryState<ecs::Entity, const Mark&, ecs::Changed<Val>> marked_changed(w);
    ecs::QueryState<ecs::Entity, ecs::Ref<Val>> refs(w);
    struct Reader {
      int period;
      ecs::Tick last_run;
    };
    std::vector<Reader> readers = {{1, 0}, {2, 0}, {5, 0}};
    for (Reader& r : readers) r.last_run = w.change_tick() - ecs::MAX_CHANGE_AGE;

    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      writer.update_archetypes(w);
      const uint32_t salt = rng();
      auto picked = [&](ecs::Entity e) { return ((e.index * 2654435761u) ^ salt) % 5 == 0; };
      marked_writer.update_archetypes(w);
      switch (rng() % 10) {
        case 0:
        case 1: {  // one row, outside any loop
          const ecs::Entity e = any();
          w.get_mut<Val>(e)->v += 1;
          model[e] = w.change_tick();
          break;
        }
        case 2: {  // every row: one bulk tick per table
          const ecs::Tick now = w.increment_change_tick();
          ecs::Query<ecs::Entity, ecs::Mut<Val>>(w, writer, now - 1, now).for_each([&](ecs::Entity e, ecs::Mut<Val> m) {
            m->v += 1;
            model[e] = now;
          });
          break;
        }
        case 3: {  // some rows, in a loop, some with a restored tick
          const ecs::Tick now = w.increment_change_tick();
          const bool restore = rng() % 2 == 0;
          ecs::Query<ecs::Entity, ecs::Mut<Val>>(w, writer, now - 1, now).for_each([&](ecs::Entity e, ecs::Mut<Val> m) {
            if (!picked(e)) return;
            if (restore && e.index % 2 == 0) {
              m.set_last_changed(now - 3);
              model[e] = now - 3;
            } else {
              m->v += 1;
              model[e] = now;
            }
          });
          break;
        }
        case 4: {  // some rows, through the iterator
          const ecs::Tick now = w.increment_change_tick();
          for (auto [e, m] : ecs::Query<ecs::Entity, ecs::Mut<Val>>(w, writer, now - 1, now)) {
            if (!picked(e)) continue;
            m->v += 1;
            model[e] = now;
          }
          break;
        }
        case 5: {  // a row leaves: the last row of its table moves into the hole
          const size_t i = rng() % alive.size();
          w.despawn(alive[i]);
          model.erase(alive[i]);
          alive.erase(alive.begin() + static_cast<long>(i));
          break;
        }
        case 6:
          spawn();
          break;
        case 7: {  // moves between tables keep the tick
          const ecs::Entity e = any();
          if (w.has<Side>(e)) w.remove<Side>(e);
          else w.insert(e, Side{});
          break;
        }
        case 8: {  // some rows, in a loop that also reads a sparse set
          const ecs::Tick now = w.increment_change_tick();
          ecs::Query<ecs::Entity, ecs::Mut<Val>, const Mark&>(w, marked_writer, now - 1, now)
              .for_each([&](ecs::Entity e, ecs::Mut<Val> m, const Mark&) {
                if (!picked(e)) return;
                m->v += 1;
                model[e] = now;
              });
          break;
        }
        default:
          w.increment_change_tick();
          break;
      }

      for (Reader& r : readers) {
        if (step % r.period != 0) continue;
        const ecs::Tick now = w.increment_change_tick();
        changed.update_archetypes(w);
        refs.update_archetypes(w);
        std::vector<ecs::Entity> expected, by_ref, got, iterated;
        ecs::Query<ecs::Entity, ecs::Ref<Val>>(w, refs, r.last_run, now).for_each([&](ecs::Entity e, ecs::Ref<Val> v) {
          EXPECT_EQ(v.last_changed(), model.at(e)) << "entity " << e.index;
          if (ecs::is_newer_than(model.at(e), r.last_run, now)) expected.push_back(e);
          if (v.is_changed()) by_ref.push_back(e);
        });
        ecs::Query<ecs::Entity, ecs::Changed<Val>> q(w, changed, r.last_run, now);
        q.for_each([&](ecs::Entity e) { got.push_back(e); });
        for (ecs::Entity e : q) iterated.push_back(e);
        EXPECT_EQ(by_ref, expected) << "period " << r.period;
        EXPECT_EQ(got, expected) << "period " << r.period;
        EXPECT_EQ(iterated, expected) << "period " << r.period;
        marked_changed.update_archetypes(w);
        std::vector<ecs::Entity> marked, marked_expected;
        ecs::Query<ecs::Entity, const Mark&, ecs::Changed<Val>>(w, marked_changed, r.last_run, now)
            .for_each([&](ecs::Entity e, const Mark&) { marked.push_back(e); });
        for (ecs::Entity e : expected) {
          if (w.has<Mark>(e)) marked_expected.push_back(e);
        }
        EXPECT_EQ(marked, marked_expected) << "period " << r.period;
        r.last_run = now;
      }
      if (step % 50 == 49) {
        for (ecs::Entity e : alive) ASSERT_EQ(w.get_ref<Val>(e).last_changed(), model.at(e)) << "entity " << e.index;
      }
    }
  }
}

// With two written terms each keeps its own ticks: one may be written on
// every row (one bulk tick) while the other stops at some row.
TEST(ForEach, EachWrittenTermKeepsItsOwnTicks) {
  struct Case {
    const char* what;
    bool (*write_val)(int row);
    bool (*write_other)(int row);
  };
  const Case cases[] = {
      {"both on every row", [](int) { return true; }, [](int) { return true; }},
      {"one on every row", [](int) { return true; }, [](int) { return false; }},
      {"the other from row 2", [](int) { return false; }, [](int r) { return r >= 2; }},
      {"both up to row 3", [](int r) { return r < 3; }, [](int r) { return r < 3; }},
      {"neither", [](int) { return false; }, [](int) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ecs::World w;
    std::vector<ecs::Entity> es;
    for (int i = 0; i < 6; ++i) es.push_back(w.spawn(Val{i}, Other{i}));
    const ecs::Tick before = w.change_tick();
    ecs::QueryState<ecs::Mut<Val>, ecs::Mut<Other>> s(w);
    s.update_archetypes(w);
    const ecs::Tick now = w.increment_change_tick();
    ecs::Query<ecs::Mut<Val>, ecs::Mut<Other>>(w, s, before, now).for_each([&](ecs::Mut<Val> a, ecs::Mut<Other> b) {
      EXPECT_EQ(a.last_changed(), before) << "a handle reads the row's tick before it writes";
      if (c.write_val(a.get().v)) a->v += 10;
      if (c.write_other(b.get().v)) b->v += 10;
    });
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(w.get_ref<Val>(es[i]).last_changed(), c.write_val(i) ? now : before) << "row " << i;
      EXPECT_EQ(w.get_ref<Other>(es[i]).last_changed(), c.write_other(i) ? now : before) << "row " << i;
    }
  }
}

// A loop that throws part-way through a table keeps the marks of the
// writes it made (the executor contains the panic; readers must still see
// them).
TEST(ForEach, WritesBeforeAThrowStayMarked) {
  ecs::World w;
  std::vector<ecs::Entity> es;
  for (int i = 0; i < 5; ++i) es.push_back(w.spawn(Val{i}));
  const ecs::Tick before = w.change_tick();
  ecs::QueryState<ecs::Mut<Val>> s(w);
  s.update_archetypes(w);
  const ecs::Tick now = w.increment_change_tick();
  EXPECT_THROW(ecs::Query<ecs::Mut<Val>>(w, s, before, now).for_each([](ecs::Mut<Val> m) {
    m->v += 10;
    if (m.get().v == 12) throw std::runtime_error("row 2");
  }),
               std::runtime_error);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w.get_ref<Val>(es[i]).last_changed(), i <= 2 ? now : before) << "row " << i;
  }
}

}  // namespace
