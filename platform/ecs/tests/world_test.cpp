#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ecs/ecs.hpp"

namespace {

struct Pos { float x = 0, y = 0; };
struct Vel { float x = 0, y = 0; };
struct Tag { static constexpr auto storage = ecs::StorageKind::SparseSet; int v = 0; };

TEST(Ticks, ChangeRuleTable) {
  using ecs::is_newer_than;
  using ecs::MAX_CHANGE_AGE;
  struct Case { ecs::Tick t, last_run, this_run; bool changed; const char* what; };
  const Case cases[] = {
      {5, 4, 6, true, "written after the last run"},
      {4, 4, 6, false, "own write at last_run is not seen"},
      {3, 4, 6, false, "written before the last run"},
      {0xFFFFFFF0u, 0xFFFFFFEFu, 3, true, "wrap-around: newer across zero"},
      {0xFFFFFFEEu, 0xFFFFFFEFu, 3, false, "wrap-around: older across zero"},
      {10, 10 - MAX_CHANGE_AGE, 10, true, "first run: everything present counts"},
      {11, 10 - MAX_CHANGE_AGE, 10, false, "a future tick is not a change"},
      {0, 100, 100 + MAX_CHANGE_AGE + 5, false, "age beyond the cap never counts"},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer_than(c.t, c.last_run, c.this_run), c.changed) << c.what;

  ecs::Tick old = 5;
  EXPECT_TRUE(ecs::check_tick(old, 5 + MAX_CHANGE_AGE + 10));
  EXPECT_EQ(old, 15u);
  ecs::Tick young = 100;
  EXPECT_FALSE(ecs::check_tick(young, 200));
  EXPECT_EQ(young, 100u);
}

TEST(World, InsertReplaceKeepsAddedAndMarksChanged) {
  ecs::World w;
  const ecs::Entity e = w.spawn(Pos{1, 2});
  const ecs::Tick added = w.get_ref<Pos>(e).added_tick();
  w.increment_change_tick();
  w.insert(e, Pos{3, 4});
  auto r = w.get_ref<Pos>(e);
  EXPECT_EQ(r.added_tick(), added);
  EXPECT_EQ(r.last_changed(), w.change_tick());
  EXPECT_EQ(r->x, 3);
}

TEST(World, PresenceTicksStampOnlyGainedAndLost) {
  ecs::World w;
  const ecs::Entity e = w.spawn(Pos{}, Vel{});
  const ecs::ComponentId pos = w.component_id<Pos>();
  const ecs::ComponentId vel = w.component_id<Vel>();
  const ecs::Tick spawned = w.presence_tick(pos);
  EXPECT_EQ(w.presence_tick(vel), spawned);
  w.increment_change_tick();
  w.insert(e, Tag{});
  EXPECT_EQ(w.presence_tick(pos), spawned) << "kept component must not be stamped";
  EXPECT_EQ(w.presence_tick(w.component_id<Tag>()), w.change_tick());
  w.increment_change_tick();
  w.remove<Vel>(e);
  EXPECT_EQ(w.presence_tick(vel), w.change_tick());
  EXPECT_EQ(w.presence_tick(pos), spawned);
}

// Spawn and despawn stamp every component of the archetype, however often
// they ran before in that archetype: at a later tick, and once the clock
// came back round to a tick already stamped there (after another archetype
// stamped the same component).
TEST(World, SpawnAndDespawnStampPresenceEveryTime) {
  struct Case {
    bool despawn;
    bool come_round;  // the clock returns to the first stamp's tick
    const char* what;
  };
  const Case cases[] = {
      {false, false, "spawn at a later tick"},
      {true, false, "despawn at a later tick"},
      {false, true, "spawn once the clock came round"},
      {true, true, "despawn once the clock came round"},
  };
  for (const Case& c : cases) {
    ecs::World w;
    w.clear_trackers();  // past its first update, as in a running app
    const ecs::ComponentId pos = w.register_component<Pos>();
    const ecs::Entity first = w.spawn(Pos{}, Vel{});
    const ecs::Tick stamped = w.change_tick();
    // Another archetype moves Pos's stamp on.
    const ecs::Entity other = w.spawn(Pos{});
    w.increment_change_tick();
    w.remove<Pos>(other);
    ASSERT_NE(w.presence_tick(pos), stamped) << c.what;
    if (c.come_round) w.advance_change_tick(stamped - w.change_tick());
    else w.increment_change_tick();
    if (c.despawn) w.despawn(first);
    else w.spawn(Pos{}, Vel{});
    EXPECT_EQ(w.presence_tick(pos), w.change_tick()) << c.what;
  }
}

struct Tracked { static constexpr bool tracks_column_changes = true; int v = 0; };

TEST(World, ColumnSummaryIsNeverLowered) {
  ecs::World w;
  const ecs::Entity a = w.spawn(Tracked{1});
  w.increment_change_tick();
  const ecs::Entity b = w.spawn(Tracked{2});
  const ecs::Tick high = w.change_tick();
  auto& arch = w.archetype(w.location(a)->archetype);
  EXPECT_EQ(arch.column(w.component_id<Tracked>())->summary(), high);
  w.despawn(b);
  EXPECT_EQ(arch.column(w.component_id<Tracked>())->summary(), high);
  w.increment_change_tick();
  w.get_mut<Tracked>(a)->v = 5;
  EXPECT_EQ(arch.column(w.component_id<Tracked>())->summary(), w.change_tick());
}

// Summaries follow writes at any world tick: on both sides of 2^31, across
// the wrap of the counter, and after the age check has clamped them.
TEST(World, ColumnSummaryRisesAtEveryWorldTick) {
  struct Case { const char* what; ecs::Tick start; bool clamp; };
  const Case cases[] = {
      {"just below 2^31", 0x80000000u - 4, false},
      {"just above 2^31", 0x80000000u + 1, false},
      {"around the wrap", 0xFFFFFFFFu - 4, false},
      {"after a clamp", 1, true},
      {"after a clamp past 2^31", 0x80000000u + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ecs::World w;
    w.advance_change_tick(c.start - w.change_tick());
    const ecs::Entity a = w.spawn(Tracked{1});
    const ecs::Entity b = w.spawn(Tracked{2}, Pos{});
    if (c.clamp) {
      w.advance_change_tick(ecs::MAX_CHANGE_AGE + ecs::CHECK_TICK_THRESHOLD);
      ASSERT_TRUE(w.check_change_ticks());
    }
    ecs::QueryState<ecs::Entity, ecs::Changed<Tracked>> s(w);
    s.update_archetypes(w);
    auto changed_since = [&](ecs::Tick last_run) {
      std::vector<ecs::Entity> out;
      ecs::Query<ecs::Entity, ecs::Changed<Tracked>>(w, s, last_run, w.increment_change_tick()).for_each(
          [&](ecs::Entity e) { out.push_back(e); });
      return out;
    };
    const ecs::Column& column = *w.archetype(w.location(b)->archetype).column(w.component_id<Tracked>());
    for (int step = 0; step < 3; ++step) {
      const ecs::Tick mark = w.increment_change_tick();
      EXPECT_TRUE(changed_since(mark).empty());
      w.increment_change_tick();
      w.get_mut<Tracked>(b)->v += 1;
      EXPECT_EQ(column.summary(), w.change_tick());
      EXPECT_EQ(changed_since(mark), std::vector<ecs::Entity>{b});
    }
    // A row with an older changed tick joining the table leaves the summary.
    const ecs::Tick high = column.summary();
    w.increment_change_tick();
    w.insert(a, Pos{});
    EXPECT_EQ(column.summary(), high);
  }
}

struct TrackedSparse {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};

// A tick filter on a tracked type passes over the whole query while the
// type's world-wide summary is no change; every way of writing a row must
// raise it, or the query would miss the row.
TEST(Query, TickFiltersSeeEveryWriteBehindTheTypeSummary) {
  struct Case {
    const char* what;
    std::function<void(ecs::World&, ecs::Entity)> write;
    size_t changed;  // rows passing Changed<Tracked> or Changed<TrackedSparse>, the written one among them
  };
  const Case cases[] = {
      {"nothing", [](ecs::World&, ecs::Entity) {}, 0},
      {"a table row through get_mut", [](ecs::World& w, ecs::Entity e) { w.get_mut<Tracked>(e)->v += 1; }, 1},
      {"a sparse row through get_mut", [](ecs::World& w, ecs::Entity e) { w.get_mut<TrackedSparse>(e)->v += 1; },
       1},
      {"a replacing insert", [](ecs::World& w, ecs::Entity e) { w.insert(e, Tracked{9}); }, 1},
      {"every row in a query loop",
       [](ecs::World& w, ecs::Entity) {
         ecs::QueryState<ecs::Mut<Tracked>> qs(w);
         qs.update_archetypes(w);
         ecs::Query<ecs::Mut<Tracked>>(w, qs, 0, w.change_tick()).for_each([](ecs::Mut<Tracked> t) { t->v += 1; });
       },
       4},
      {"a row moved to another table, unwritten", [](ecs::World& w, ecs::Entity e) { w.insert(e, Pos{}); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ecs::World w;
    // Many tables hold the types; the one written is among the last.
    w.spawn(Tracked{0}, TrackedSparse{});
    w.spawn(Tracked{0}, Vel{});
    w.spawn(Tracked{0}, Tag{});
    const ecs::Entity e = w.spawn(Tracked{1}, TrackedSparse{1}, Vel{}, Tag{});
    ecs::QueryState<ecs::Entity, ecs::Or<ecs::Changed<Tracked>, ecs::Changed<TrackedSparse>>> any(w);
    ecs::QueryState<ecs::Entity, ecs::Added<Tracked>, ecs::With<Vel>> added(w);
    const ecs::Tick mark = w.increment_change_tick();
    w.increment_change_tick();
    c.write(w, e);
    const ecs::Tick now = w.increment_change_tick();
    any.update_archetypes(w);
    added.update_archetypes(w);
    const ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<Tracked>, ecs::Changed<TrackedSparse>>> q(w, any, mark, now);
    std::vector<ecs::Entity> iterated, visited;
    for (ecs::Entity x : q) iterated.push_back(x);
    q.for_each([&](ecs::Entity x) { visited.push_back(x); });
    EXPECT_EQ(iterated.size(), c.changed);
    EXPECT_EQ(visited, iterated);
    if (c.changed > 0) {
      EXPECT_NE(std::find(iterated.begin(), iterated.end(), e), iterated.end());
    }
    EXPECT_TRUE((ecs::Query<ecs::Entity, ecs::Added<Tracked>, ecs::With<Vel>>(w, added, mark, now).is_empty()));
    // Seen from before the spawns, every row is new.
    EXPECT_EQ((ecs::Query<ecs::Entity, ecs::Added<Tracked>, ecs::With<Vel>>(w, added, 0 - ecs::MAX_CHANGE_AGE, now)
                   .count()),
              2u);
  }
}

TEST(Query, ChangedFilterOverColumnSummaries) {
  ecs::World w;
  const ecs::Entity a = w.spawn(Tracked{1});
  const ecs::Entity b = w.spawn(Tracked{2}, Pos{});  // another table
  ecs::QueryState<ecs::Entity, ecs::Changed<Tracked>> s(w);
  s.update_archetypes(w);
  auto changed_since = [&](ecs::Tick last_run) {
    std::vector<ecs::Entity> out;
    ecs::Query<ecs::Entity, ecs::Changed<Tracked>>(w, s, last_run, w.increment_change_tick()).for_each(
        [&](ecs::Entity e) { out.push_back(e); });
    return out;
  };
  const ecs::Tick mark = w.increment_change_tick();
  EXPECT_TRUE(changed_since(mark).empty()) << "both tables skipped by their summaries";
  w.get_mut<Tracked>(b)->v = 3;
  EXPECT_EQ(changed_since(mark), std::vector<ecs::Entity>{b});
  EXPECT_EQ(changed_since(0 - ecs::MAX_CHANGE_AGE).size(), 2u);
  (void)a;
}

TEST(World, AgeCheckClampsOldTicks) {
  ecs::World w;
  const ecs::Entity e = w.spawn(Pos{}, Tag{});
  const ecs::Tick start = w.change_tick();
  w.advance_change_tick(ecs::CHECK_TICK_THRESHOLD - 2);
  EXPECT_FALSE(w.check_change_ticks()) << "below the threshold nothing is checked";
  // Far past the cap: the stored ticks are older than MAX_CHANGE_AGE.
  w.advance_change_tick(ecs::MAX_CHANGE_AGE);
  ASSERT_TRUE(w.check_change_ticks());
  const ecs::Tick now = w.change_tick();
  EXPECT_EQ(w.get_ref<Pos>(e).last_changed(), now - ecs::MAX_CHANGE_AGE);
  EXPECT_EQ(w.get_ref<Tag>(e).added_tick(), now - ecs::MAX_CHANGE_AGE);
  EXPECT_EQ(w.presence_tick(w.component_id<Pos>()), now - ecs::MAX_CHANGE_AGE);
  EXPECT_NE(start, now);
}

void noop_system() {}
struct Poke : ecs::Event {};
void noop_observer(ecs::On<Poke>) {}

// The age check reaches the last-run tick of every kind of system.
TEST(World, AgeCheckClampsEverySystemsLastRun) {
  ecs::World w;
  w.init_resource<ecs::Schedules>();
  ecs::Schedule& s = w.resource<ecs::Schedules>().entry(ecs::ScheduleLabel{"Age"});
  s.add_systems(ecs::system<&noop_system>());
  ecs::run_schedule(w, ecs::ScheduleLabel{"Age"});
  const ecs::Entity observer = ecs::add_observer<&noop_observer>(w);
  w.trigger(Poke{});
  const auto one_shot = ecs::register_system<&noop_system>(w);
  ASSERT_TRUE(ecs::run_system(w, one_shot));

  w.advance_change_tick(ecs::MAX_CHANGE_AGE + ecs::CHECK_TICK_THRESHOLD);
  ASSERT_TRUE(ecs::check_system_ticks(w));
  const ecs::Tick floor = w.change_tick() - ecs::MAX_CHANGE_AGE;
  struct Case { const char* what; const ecs::System* system; };
  const Case cases[] = {
      {"schedule system", s.executable().at(0).system},
      {"observer", w.get<ecs::ObserverState>(observer)->system.get()},
      {"one-shot system", w.get<ecs::RegisteredSystem>(one_shot.entity)->system.get()},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.system, nullptr) << c.what;
    EXPECT_EQ(c.system->last_run(), floor) << c.what;
  }
}

struct Flag { int v = 0; };
bool flag_changed(ecs::Res<Flag> f) { return f.is_changed(); }
bool flag_unchanged(ecs::Res<Flag> f) { return !f.is_changed(); }
bool yes() { return true; }
bool no() { return false; }
int gated_runs = 0;
void gated() { ++gated_runs; }

// Runs the age check on time through a stretch longer than the counter's
// range, changing Flag two checks before the end.
void age_past_range_changing_flag(ecs::World& w) {
  auto pass = [&](int checks) {
    for (int i = 0; i < checks; ++i) {
      w.advance_change_tick(ecs::CHECK_TICK_THRESHOLD);
      ASSERT_TRUE(ecs::check_system_ticks(w));
    }
  };
  pass(8);
  w.increment_change_tick();
  w.resource_mut<Flag>()->v = 1;
  pass(2);
}

// Conditions inside and_/or_/not_ keep their own last runs; after a stretch
// longer than the counter's range, with the age check on time, a change made
// since they last ran still opens the gate.
TEST(World, AgeCheckReachesCombinedConditions) {
  struct Case { const char* what; std::unique_ptr<ecs::System> (*make)(); };
  const Case cases[] = {
      {"and_", [] { return ecs::and_<&flag_changed, &yes>(); }},
      {"or_", [] { return ecs::or_<&no, &flag_changed>(); }},
      {"not_", [] { return ecs::not_<&flag_unchanged>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ecs::World w;
    w.insert_resource(Flag{});
    w.init_resource<ecs::Schedules>();
    const ecs::ScheduleLabel label{"Gate"};
    w.resource<ecs::Schedules>().entry(label).add_systems(ecs::system<&gated>().run_if(c.make()));
    gated_runs = 0;
    ecs::run_schedule(w, label);
    ASSERT_EQ(gated_runs, 1) << "the flag is new on the first run";
    ecs::run_schedule(w, label);
    ASSERT_EQ(gated_runs, 1);
    ASSERT_NO_FATAL_FAILURE(age_past_range_changing_flag(w));
    ecs::run_schedule(w, label);
    EXPECT_EQ(gated_runs, 2);
  }
}

// A SystemState's last get is clamped by the world's age check too, and a
// state that is gone leaves the check.
TEST(World, AgeCheckReachesSystemStates) {
  ecs::World w;
  w.insert_resource(Flag{});
  { ecs::SystemState<ecs::Res<Flag>> gone(w); }
  ecs::SystemState<ecs::Res<Flag>> state(w);
  ASSERT_TRUE(std::get<0>(state.get(w)).is_changed());
  ASSERT_FALSE(std::get<0>(state.get(w)).is_changed());
  ASSERT_NO_FATAL_FAILURE(age_past_range_changing_flag(w));
  EXPECT_TRUE(std::get<0>(state.get(w)).is_changed());
}

TEST(World, ReservedIdsBecomeRealAtFlush) {
  ecs::World w;
  const ecs::Entity r = w.reserve();
  EXPECT_FALSE(w.contains(r));
  w.flush();
  EXPECT_TRUE(w.contains(r));
  w.despawn(r);
  EXPECT_FALSE(w.contains(r));
  const ecs::Entity reused = w.spawn_empty();
  EXPECT_EQ(reused.index, r.index);
  EXPECT_NE(reused.generation, r.generation);
  EXPECT_FALSE(w.contains(r)) << "a stale generation reads as dead";
}

// Freed ids wait on a stack: reserving and spawning take the newest first,
// each with its generation moved on, and fresh indices follow once it is
// empty. Enough ids to make the stack grow several times.
TEST(World, FreedIdsComeBackNewestFirst) {
  ecs::World w;
  std::vector<ecs::Entity> es;
  for (int i = 0; i < 300; ++i) es.push_back(w.spawn(Pos{}));
  w.clear_trackers();  // past the first update, as in a running app
  for (ecs::Entity e : es) w.despawn(e);
  std::vector<ecs::Entity> back;
  for (int i = 0; i < 100; ++i) back.push_back(w.reserve());
  w.flush();
  for (int i = 0; i < 250; ++i) back.push_back(w.spawn(Pos{}));
  ASSERT_EQ(w.entity_count(), 350u);
  for (size_t k = 0; k < back.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(w.contains(back[k]));
    if (k < 300) {
      const ecs::Entity freed = es[299 - k];
      EXPECT_EQ(back[k].index, freed.index);
      EXPECT_EQ(back[k].generation, freed.generation + 1);
      EXPECT_FALSE(w.contains(freed));
    } else {
      EXPECT_EQ(back[k].index, es[299].index + (k - 299)) << "a fresh index past the freed ones";
    }
  }
}

// A handle reserved before `clear_all` and never flushed names nothing
// after it: neither a freed id it was handed nor a fresh one past the table
// is given to a later spawn with the same generation.
TEST(World, ClearAllRetiresReservedHandles) {
  struct Case {
    const char* name;
    int freed;     // ids despawned before reserving
    int reserved;  // ids reserved, not flushed
  };
  const Case cases[] = {
      {"a freed id", 2, 1},
      {"a fresh id past the table", 0, 1},
      {"freed ids and fresh ones", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ecs::World w;
    std::vector<ecs::Entity> live;
    for (int i = 0; i < 3; ++i) live.push_back(w.spawn(Pos{}));
    for (int i = 0; i < c.freed; ++i) w.despawn(live[static_cast<size_t>(i)]);
    std::vector<ecs::Entity> reserved;
    for (int i = 0; i < c.reserved; ++i) reserved.push_back(w.reserve());
    w.clear_all();
    for (int i = 0; i < 8; ++i) {
      const ecs::Entity e = w.spawn(Pos{});
      for (const ecs::Entity r : reserved) EXPECT_NE(e, r) << "spawn " << i;
    }
    for (const ecs::Entity r : reserved) EXPECT_FALSE(w.contains(r));
  }
}

// An archetype answers where a component lives from its place index as
// its sorted lists say, for table and sparse components, ids past its
// largest, and a table too wide for the index (which searches instead).
template <int N>
struct Wide {
  int v = N;
};
struct SparseHere {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};
struct Unheld {};

TEST(World, ArchetypePlacesAgreeWithTheirSortedLists) {
  ecs::World w;
  const ecs::Entity narrow = w.spawn(Wide<0>{}, SparseHere{}, Wide<1>{});
  // In two bundles of 130: compilers bound how long a pack may be.
  const ecs::Entity wide = [&]<size_t... I>(std::index_sequence<I...>) {
    const ecs::Entity e = w.spawn(Wide<static_cast<int>(I)>{}...);
    w.insert(e, Wide<static_cast<int>(I + 130)>{}...);
    return e;
  }(std::make_index_sequence<130>{});
  w.register_component<Unheld>();
  for (const ecs::Entity e : {narrow, wide}) {
    ecs::Archetype& a = w.archetype(w.location(e)->archetype);
    for (ecs::ComponentId c = 0; c < w.component_count() + 2; ++c) {
      const bool listed = std::binary_search(a.components.begin(), a.components.end(), c);
      const auto at = std::lower_bound(a.table_components.begin(), a.table_components.end(), c);
      const bool tabled = at != a.table_components.end() && *at == c;
      EXPECT_EQ(a.contains(c), listed) << c;
      EXPECT_EQ(a.column(c), tabled ? &a.columns[static_cast<size_t>(at - a.table_components.begin())] : nullptr) << c;
    }
  }
  EXPECT_FALSE(w.archetype(w.location(narrow)->archetype).place_of.empty());
  EXPECT_TRUE(w.archetype(w.location(wide)->archetype).place_of.empty());
  ecs::QueryState<const Wide<259>&> q(w);
  q.update_archetypes(w);
  int seen = 0;
  for (const Wide<259>& v : ecs::Query<const Wide<259>&>(w, q, 0, w.change_tick())) seen += v.v;
  EXPECT_EQ(seen, 259);
}

TEST(World, ResourcesAreHiddenEntities) {
  ecs::World w;
  w.insert_resource(Pos{7, 8});
  w.spawn(Pos{1, 1});
  ecs::QueryState<const Pos&> qs(w);
  qs.update_archetypes(w);
  ecs::Query<const Pos&> q(w, qs, 0, w.change_tick());
  EXPECT_EQ(q.count(), 1u) << "default queries do not see resource entities";
  EXPECT_EQ(w.resource<Pos>().x, 7);
  w.init_resource<Pos>();
  EXPECT_EQ(w.resource<Pos>().x, 7) << "init keeps an existing value";
  EXPECT_THROW(w.resource<Vel>(), base::Panic);
  EXPECT_EQ(w.remove_resource<Pos>()->y, 8);
  EXPECT_FALSE(w.contains_resource<Pos>());
}

TEST(World, TakeReturnsTheValue) {
  ecs::World w;
  const ecs::Entity e = w.spawn(Pos{1, 2}, Tag{9});
  auto p = w.take<Pos>(e);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->y, 2);
  EXPECT_FALSE(w.has<Pos>(e));
  EXPECT_EQ(w.take<Tag>(e)->v, 9);
  EXPECT_FALSE(w.has<Tag>(e));
}

TEST(Query, FiltersAndOrder) {
  ecs::World w;
  const ecs::Entity a = w.spawn(Pos{1, 0});
  const ecs::Entity b = w.spawn(Pos{2, 0}, Vel{});
  const ecs::Entity c = w.spawn(Pos{3, 0}, Tag{});
  auto run = [&](auto* tag) {
    using Q = std::remove_pointer_t<decltype(tag)>;
    typename Q::State s(w);
    s.update_archetypes(w);
    Q q(w, s, 0, w.change_tick());
    std::vector<ecs::Entity> out;
    for (auto item : q) out.push_back(std::get<0>(std::tuple(item)));
    return out;
  };
  using V = std::vector<ecs::Entity>;
  EXPECT_EQ(run(static_cast<ecs::Query<ecs::Entity, const Pos&>*>(nullptr)), (V{a, b, c}));
  EXPECT_EQ(run(static_cast<ecs::Query<ecs::Entity, ecs::With<Vel>>*>(nullptr)), (V{b}));
  EXPECT_EQ(run(static_cast<ecs::Query<ecs::Entity, const Pos&, ecs::Without<Vel>>*>(nullptr)), (V{a, c}));
  EXPECT_EQ(run(static_cast<ecs::Query<ecs::Entity, ecs::Or<ecs::With<Vel>, ecs::With<Tag>>>*>(nullptr)), (V{b, c}));
}

struct Gauge { int v = 0; };
struct SparseGauge { static constexpr auto storage = ecs::StorageKind::SparseSet; int v = 0; };
struct Jot { int v = 0; };
void turn_gauge(ecs::ResMut<Gauge> d) { d->v += 1; }
void peek_gauge(ecs::Res<Gauge>) {}

// A skip test keeps a resource's changed tick while the world's resource
// write epoch stays: every write of a resource's changed tick, and every
// resource added or removed, must move it. Writes a reader never judges by
// (a message store's changed tick; it reads the newest message) leave it
// alone.
TEST(World, ResourceWriteEpochMovesWithEveryResourceWrite) {
  ecs::World w;
  w.init_resource<ecs::Schedules>();
  w.insert_resource(Gauge{});
  w.insert_resource(SparseGauge{});
  ecs::register_message<Jot>(w);
  const ecs::Entity other = w.spawn(Pos{});
  auto holder = [&] { return w.resource_entity(ecs::TypeId::of<Gauge>()); };
  ecs::Schedule writer{ecs::ScheduleLabel{"Writer"}};
  writer.add_systems(ecs::system<&turn_gauge>());
  ecs::Schedule reader{ecs::ScheduleLabel{"Reader"}};
  reader.add_systems(ecs::system<&peek_gauge>());
  reader.run(w);  // built once, before the cases
  struct Case {
    const char* what;
    std::function<void()> change;
    bool moves;
  };
  const Case cases[] = {
      {"a message store marked changed", [&] { w.resource_mut<ecs::Messages<Jot>>().set_changed(); }, false},
      {"a component written", [&] { w.get_mut<Pos>(other)->x = 1; }, false},
      {"a system that only reads", [&] { reader.run(w); }, false},
      {"a write through resource_mut", [&] { w.resource_mut<Gauge>()->v = 1; }, true},
      {"a write through the holder's entity", [&] { w.get_mut<Gauge>(holder())->v = 2; }, true},
      {"a remembered tick restored", [&] { w.resource_mut<Gauge>().set_last_changed(1); }, true},
      {"a write by a system", [&] { writer.run(w); }, true},
      {"a sparse-set resource written", [&] { w.resource_mut<SparseGauge>()->v = 1; }, true},
      {"a replacing insert", [&] { w.insert_resource(Gauge{5}); }, true},
      {"a resource's holder given back its resource", [&] {
         w.remove<Gauge>(holder());
         w.insert_resource(Gauge{});
       }, true},
      {"the holder despawned", [&] { w.despawn(holder()); }, true},
      {"a resource inserted", [&] { w.insert_resource(Gauge{}); }, true},
      {"a resource removed", [&] { w.remove_resource<Gauge>(); }, true},
      {"the age check", [&] {
         w.advance_change_tick(ecs::CHECK_TICK_THRESHOLD);
         ASSERT_TRUE(w.check_change_ticks());
       }, true},
  };
  for (const Case& c : cases) {
    const uint64_t before = w.resource_write_epoch();
    w.advance_change_tick(1);
    c.change();
    EXPECT_EQ(w.resource_write_epoch() != before, c.moves) << c.what;
  }
  // Two worlds that did the same never share an epoch.
  ecs::World first, second;
  first.insert_resource(Gauge{});
  second.insert_resource(Gauge{});
  EXPECT_NE(first.resource_write_epoch(), second.resource_write_epoch());
  EXPECT_NE(first.presence_epoch(), second.presence_epoch());
}

}  // namespace
