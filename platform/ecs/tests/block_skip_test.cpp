// The skipping executor tests runs of consecutive skippable systems as one
// block, and resource parameters keep where their resource lives between
// runs. Neither may hide a change: each case below makes one kind of change
// between two idle runs and names the systems that must run.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "ecs/system_state.hpp"
#include "executor_journal.hpp"

namespace {

using executor_journal::journal;
using executor_journal::note;

struct A {
  int v = 0;
};
struct Tracked {
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};
struct Sparse {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};
struct Knob {
  int v = 0;
};
struct Extra {
  int v = 0;
};
struct Gate {
  bool open = true;
};
struct Ping {
  int v = 0;
};
struct Poke : ecs::Event {};
struct Bump {
  bool on = false;
};

// The block: six unordered skippable readers, one per kind of input.
void read_knob(ecs::Res<Knob>) { note("read_knob"); }
void read_changed_a(ecs::Query<ecs::Entity, ecs::Changed<A>>) { note("read_changed_a"); }
void read_pings(ecs::MessageReader<Ping> r) {
  note("read_pings");
  r.clear();
}
void read_extra(ecs::Option<ecs::Res<Extra>>) { note("read_extra"); }
void read_tracked(ecs::Query<const Tracked&>) { note("read_tracked"); }
void read_sparse(ecs::Query<const Sparse&>) { note("read_sparse"); }
// Released by the block; reads A.
void after_block(ecs::Query<const A&>) { note("after_block"); }
// Gated: reads Knob, runs only while the gate is open.
void gated_knob(ecs::Res<Knob>, ecs::Query<const Tracked&>) { note("gated_knob"); }
bool gate_open(ecs::Res<Gate> g) { return g->open; }
// Writes Knob through ResMut when asked (never skipped itself).
void bump_knob(ecs::ResMut<Knob> k, ecs::ResMut<Bump> b) {
  if (!b.bypass_change_detection().on) return;
  b.bypass_change_detection().on = false;
  k->v += 1;
}
void on_poke(ecs::On<Poke>, ecs::MessageWriter<Ping> out) { out.write(Ping{1}); }

class BlockSkipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &log_;
    w_.init_resource<ecs::Schedules>();
    w_.insert_resource(Knob{});
    w_.insert_resource(Gate{});
    w_.insert_resource(Bump{});
    ecs::register_message<Ping>(w_);
    ecs::add_observer<&on_poke>(w_);
    e_ = w_.spawn(A{1}, Tracked{1}, Sparse{1});
    schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
    schedule_.add_systems(ecs::system<&bump_knob>().unchanged_skip(ecs::UnchangedSkip::Never));
    schedule_.add_systems(ecs::group(ecs::system<&read_knob>(), ecs::system<&read_changed_a>(),
                                     ecs::system<&read_pings>(), ecs::system<&read_extra>(),
                                     ecs::system<&read_tracked>(), ecs::system<&read_sparse>())
                              .after<&bump_knob>()
                              .before<&after_block>()
                              .unchanged_skip(ecs::UnchangedSkip::Allow));
    schedule_.add_systems(ecs::system<&after_block>().unchanged_skip(ecs::UnchangedSkip::Allow));
    schedule_.add_systems(
        ecs::system<&gated_knob>().after<&bump_knob>().run_if<&gate_open>().unchanged_skip(ecs::UnchangedSkip::Allow));
  }
  std::vector<std::string> run() {
    log_.clear();
    schedule_.run(w_);
    w_.clear_trackers();
    std::sort(log_.begin(), log_.end());
    return log_;
  }
  // Runs until nothing runs (the first run runs everything; a message is
  // seen for two updates).
  void settle() {
    for (int i = 0; i < 4 && !run().empty(); ++i) {
    }
    ASSERT_TRUE(run().empty()) << "idle runs still run systems";
  }
  ecs::World w_;
  ecs::Schedule schedule_{ecs::ScheduleLabel{"Blocks"}};
  std::vector<std::string> log_;
  ecs::Entity e_;
};

using V = std::vector<std::string>;

TEST_F(BlockSkipTest, EveryKindOfChangeWakesItsReaders) {
  struct Case {
    const char* what;
    std::function<void(ecs::World&, ecs::Entity)> change;
    V runs;
  };
  const Case cases[] = {
      {"a write through ResMut in a system", [](ecs::World& w, ecs::Entity) { w.resource_mut<Bump>()->on = true; },
       {"gated_knob", "read_knob"}},
      {"a direct resource write", [](ecs::World& w, ecs::Entity) { w.resource_mut<Knob>()->v = 5; },
       {"gated_knob", "read_knob"}},
      {"a changed component seen by Changed<T>", [](ecs::World& w, ecs::Entity e) { w.get_mut<A>(e)->v = 2; },
       {"after_block", "read_changed_a"}},
      {"a column summary", [](ecs::World& w, ecs::Entity e) { w.get_mut<Tracked>(e)->v = 2; },
       {"gated_knob", "read_tracked"}},
      {"a sparse-set row", [](ecs::World& w, ecs::Entity e) { w.get_mut<Sparse>(e)->v = 2; }, {"read_sparse"}},
      {"a message sent from an observer", [](ecs::World& w, ecs::Entity) { w.trigger(Poke{}); }, {"read_pings"}},
      {"a resource inserted", [](ecs::World& w, ecs::Entity) { w.insert_resource(Extra{1}); }, {"read_extra"}},
      {"a resource removed", [](ecs::World& w, ecs::Entity) { w.remove_resource<Extra>(); }, {"read_extra"}},
      {"a new row", [](ecs::World& w, ecs::Entity) { w.spawn(A{3}); }, {"after_block", "read_changed_a"}},
  };
  settle();
  for (const Case& c : cases) {
    c.change(w_, e_);
    EXPECT_EQ(run(), c.runs) << c.what;
    // A message is read for two updates; the rest go quiet at once.
    for (int i = 0; i < 2 && !run().empty(); ++i) {
    }
    EXPECT_EQ(run(), V{}) << "idle again after " << c.what;
  }
}

// The condition reads a resource the system does not: when it opens, the
// system must run for the change it was kept from seeing.
TEST_F(BlockSkipTest, AConditionsResourceChangeLetsTheGatedSystemSeeEarlierChanges) {
  settle();
  w_.resource_mut<Gate>()->open = false;
  w_.resource_mut<Knob>()->v = 9;
  EXPECT_EQ(run(), V{"read_knob"}) << "gated_knob is kept out by its condition";
  EXPECT_EQ(run(), V{});
  w_.resource_mut<Gate>()->open = true;
  EXPECT_EQ(run(), V{"gated_knob"});
}

TEST_F(BlockSkipTest, SkipsAreCountedPerSystem) {
  w_.insert_resource(ecs::ReactiveExecutorDiagnostics{});
  settle();
  auto& d = *w_.resource<ecs::ReactiveExecutorDiagnostics>().counters;
  const uint64_t before = d.systems_skipped_unchanged.load();
  run();
  // Six block members, after_block and gated_knob.
  EXPECT_EQ(d.systems_skipped_unchanged.load() - before, 8u);
}

// A block is judged for its member with the oldest last run. Here that is
// `writes_y` (the others run again after the first update) until it runs
// again: its write of Y, made after `reads_y` was tested in that update,
// must still wake `reads_y` in the next. (`writes_y` reads Knob and
// writes Extra, here Y; the other two members read tags.)
using Y = Extra;
struct F1 {};
struct F2 {};
void reads_y(ecs::Res<Y>) { note("reads_y"); }
void writes_y(ecs::Res<Knob>, ecs::ResMut<Y> y) {
  note("writes_y");
  y->v += 1;
}
void reads_f1(ecs::Res<F1>) { note("reads_f1"); }
void reads_f2(ecs::Res<F2>) { note("reads_f2"); }

TEST(BlockSkip, AMemberThatRanIsNoLongerTheOldest) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  w.init_resource<ecs::Schedules>();
  w.insert_resource(Knob{});
  w.insert_resource(Y{});
  w.insert_resource(F1{});
  w.insert_resource(F2{});
  ecs::Schedule s{ecs::ScheduleLabel{"Oldest"}};
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  s.add_systems(ecs::group(ecs::system<&reads_y>(), ecs::system<&writes_y>(), ecs::system<&reads_f1>(),
                           ecs::system<&reads_f2>())
                    .unchanged_skip(ecs::UnchangedSkip::Allow));
  auto run = [&] {
    log.clear();
    s.run(w);
    w.clear_trackers();
    std::sort(log.begin(), log.end());
    return log;
  };
  EXPECT_EQ(run(), (V{"reads_f1", "reads_f2", "reads_y", "writes_y"}));
  w.resource_mut<F1>().set_changed();
  w.resource_mut<F2>().set_changed();
  EXPECT_EQ(run(), (V{"reads_f1", "reads_f2", "reads_y"})) << "with the first update's write of Y";
  EXPECT_EQ(run(), V{});
  w.resource_mut<Knob>()->v = 1;
  EXPECT_EQ(run(), V{"writes_y"});
  EXPECT_EQ(run(), V{"reads_y"}) << "the write of Y in the update before";
  EXPECT_EQ(run(), V{});
  journal = nullptr;
}

// A world and one multi-threaded schedule, whose systems note their runs.
struct Rig {
  Rig(const char* label, ecs::SkipUnchangedDefault skip) : s{ecs::ScheduleLabel{label}} {
    journal = &log;
    w.init_resource<ecs::Schedules>();
    s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(skip));
  }
  ~Rig() { journal = nullptr; }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  // One update's runs, in run order.
  std::vector<std::string> run() {
    log.clear();
    s.run(w);
    w.clear_trackers();
    return log;
  }
  std::vector<std::string> log;
  ecs::World w;
  ecs::Schedule s;
};

// A quiet run skips a chain and a block from the first system on; a change
// anywhere in it must still run that system, and after it, in order, what
// it releases, and decide every system once. (`head` is first; the four
// `r2` readers form a block after it, before `mid`, gated by an open gate,
// which writes Out for `tail`; `late` follows the block and `shut`, whose
// condition always fails, and comes after `tail` in the order.)
struct R0 {};
struct R1 {};
struct R2 {};
struct R3 {};
struct Out {
  int v = 0;
};
ECS_LABEL_ENUM(QuietWalk, Block)
void head(ecs::Res<R0>) { note("head"); }
void mid(ecs::Res<R1>, ecs::ResMut<Out> o) {
  note("mid");
  o->v += 1;
}
void tail(ecs::Res<Out>, ecs::Res<R3>) { note("tail"); }
void late(ecs::Res<R3>) { note("late"); }
void shut(ecs::Res<R3>) { note("shut"); }
bool gate_closed() { return false; }
template <int K>
void r2(ecs::Res<R2>) {
  note("r2");
}

TEST(BlockSkip, AChangeStopsAQuietWalkAndReleasesWhatItSkipped) {
  struct Case {
    const char* what;
    std::function<void(ecs::World&)> change;
    V runs;  // in run order where the schedule orders them, else by name
  };
  const Case cases[] = {
      {"nothing", [](ecs::World&) {}, {}},
      {"the first system's input", [](ecs::World& w) { w.resource_mut<R0>().set_changed(); }, {"head"}},
      {"an input after the skipped first system",
       [](ecs::World& w) { w.resource_mut<R1>().set_changed(); }, {"mid", "tail"}},
      {"the block's input", [](ecs::World& w) { w.resource_mut<R2>().set_changed(); }, {"r2", "r2", "r2", "r2"}},
      {"the last system's input, past the skipped block",
       [](ecs::World& w) { w.resource_mut<R3>().set_changed(); }, {"late", "tail"}},
  };
  Rig rig("QuietWalk", ecs::SkipUnchangedDefault::On);
  ecs::World& w = rig.w;
  ecs::Schedule& s = rig.s;
  w.insert_resource(R0{});
  w.insert_resource(R1{});
  w.insert_resource(R2{});
  w.insert_resource(R3{});
  w.insert_resource(Out{});
  w.insert_resource(Gate{});
  w.insert_resource(ecs::ReactiveExecutorDiagnostics{});
  s.add_systems(ecs::chain(ecs::system<&head>(), ecs::system<&mid>().run_if<&gate_open>(), ecs::system<&tail>()));
  s.add_systems(ecs::system<&shut>().after<&head>().run_if<&gate_closed>());
  s.add_systems(ecs::group(ecs::system<&r2<0>>(), ecs::system<&r2<1>>(), ecs::system<&r2<2>>(),
                           ecs::system<&r2<3>>())
                    .after<&head>()
                    .before<&mid>()
                    .in_set(QuietWalk::Block));
  s.add_systems(ecs::system<&late>().after(QuietWalk::Block).after<&shut>());
  auto& d = *w.resource<ecs::ReactiveExecutorDiagnostics>().counters;
  for (int i = 0; i < 3; ++i) rig.run();
  ASSERT_EQ(rig.run(), V{}) << "idle runs still run systems";
  for (const Case& c : cases) {
    c.change(w);
    const uint64_t skipped = d.systems_skipped_unchanged.load();
    const uint64_t dispatched = d.systems_dispatched.load();
    V runs = rig.run();
    // `late` and `tail` may run side by side: the order of the run that
    // noted them first is left out.
    if (std::find(runs.begin(), runs.end(), "late") != runs.end()) std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, c.runs) << c.what;
    // Each system but `shut` (kept out by its condition) is decided once:
    // run or skipped as unchanged.
    EXPECT_EQ(d.systems_skipped_unchanged.load() - skipped + d.systems_dispatched.load() - dispatched, 8u) << c.what;
    EXPECT_EQ(rig.run(), V{}) << "idle again after " << c.what;
  }
}

// A skip test that found a system's presence ticks unchanged does not read
// them again while the world's presence epoch stays: every path that
// stamps presence must move it. `with_marker` reads nothing but Marker's
// presence; each case changes it one way, after idle runs, once the same
// change on other entities has built the archetype moves it takes (a
// move's first use takes the general path).
struct Marker {};
void with_marker(ecs::Query<ecs::Entity, ecs::Has<Marker>>) { note("with_marker"); }

TEST(BlockSkip, EveryStructuralPathWakesAPresenceReader) {
  // Entities of each case: one without Marker, one with it, one with it
  // and a sparse-set component (whose despawn takes the full path).
  struct Subjects {
    ecs::Entity without, with, sparse;
  };
  struct Case {
    const char* what;
    std::function<void(ecs::World&, const Subjects&)> change;
  };
  const Case cases[] = {
      {"a spawn", [](ecs::World& w, const Subjects&) { w.spawn(Marker{}); }},
      {"an insert of a temporary", [](ecs::World& w, const Subjects& e) { w.insert(e.without, Marker{}); }},
      {"an insert of a kept value",
       [](ecs::World& w, const Subjects& e) {
         const Marker m;
         w.insert(e.without, m);
       }},
      {"an insert by a command",
       [](ecs::World& w, const Subjects& e) {
         w.commands().entity(e.without).insert(Marker{});
         w.flush();
       }},
      {"an insert of a bundle", [](ecs::World& w, const Subjects& e) { w.insert(e.without, Marker{}, Knob{}); }},
      {"a remove", [](ecs::World& w, const Subjects& e) { w.remove<Marker>(e.with); }},
      {"a despawn", [](ecs::World& w, const Subjects& e) { w.despawn(e.with); }},
      {"a despawn of a sparse-set holder", [](ecs::World& w, const Subjects& e) { w.despawn(e.sparse); }},
      {"a clear", [](ecs::World& w, const Subjects&) { w.clear_all(); }},
  };
  for (const Case& c : cases) {
    Rig rig("Presence", ecs::SkipUnchangedDefault::On);
    ecs::World& w = rig.w;
    auto subjects = [&] { return Subjects{w.spawn(A{}), w.spawn(A{}, Marker{}), w.spawn(A{}, Marker{}, Sparse{})}; };
    c.change(w, subjects());
    const Subjects e = subjects();
    rig.s.add_systems(ecs::system<&with_marker>());
    for (int i = 0; i < 3; ++i) rig.run();
    ASSERT_EQ(rig.run(), V{}) << c.what << ": idle runs still run";
    c.change(w, e);
    EXPECT_EQ(rig.run(), V{"with_marker"}) << c.what;
    EXPECT_EQ(rig.run(), V{}) << "idle again after " << c.what;
  }
}

// A resource parameter follows its resource wherever the world moves it.
struct TableRes {
  int v = 0;
};
struct SparseRes {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};
struct Other {};

template <class T>
int seen(ecs::SystemState<ecs::Option<ecs::Res<T>>>& s, ecs::World& w) {
  auto [r] = s.get(w);
  return r ? (*r)->v : -1;
}

TEST(ResourceSlot, ParametersFollowTheResource) {
  struct Step {
    const char* what;
    std::function<void(ecs::World&)> change;
    int table, sparse;
  };
  ecs::Entity table_row0, sparse_row0;
  const Step steps[] = {
      {"absent", [](ecs::World&) {}, -1, -1},
      {"inserted behind another row of its table and set",
       [&](ecs::World& w) {
         table_row0 = w.spawn(ecs::IsResource{}, TableRes{100});
         sparse_row0 = w.spawn(SparseRes{100});
         w.insert_resource(TableRes{1});
         w.insert_resource(SparseRes{1});
       },
       1, 1},
      {"rows before it removed",
       [&](ecs::World& w) {
         w.despawn(table_row0);
         w.despawn(sparse_row0);
       },
       1, 1},
      {"replaced", [](ecs::World& w) {
         w.insert_resource(TableRes{2});
         w.insert_resource(SparseRes{2});
       }, 2, 2},
      {"holder moved to another archetype",
       [](ecs::World& w) {
         w.insert(w.resource_entity(ecs::TypeId::of<TableRes>()), Other{});
         w.insert(w.resource_entity(ecs::TypeId::of<SparseRes>()), Other{});
         w.resource_mut<TableRes>()->v = 3;
         w.resource_mut<SparseRes>()->v = 3;
       },
       3, 3},
      {"removed", [](ecs::World& w) {
         w.remove_resource<TableRes>();
         w.remove_resource<SparseRes>();
       }, -1, -1},
      {"inserted again", [](ecs::World& w) {
         w.insert_resource(TableRes{4});
         w.insert_resource(SparseRes{4});
       }, 4, 4},
      {"world cleared", [](ecs::World& w) { w.clear_all(); }, -1, -1},
      {"inserted after the clear", [](ecs::World& w) {
         w.insert_resource(TableRes{5});
         w.insert_resource(SparseRes{5});
       }, 5, 5},
  };
  ecs::World w;
  ecs::SystemState<ecs::Option<ecs::Res<TableRes>>> table(w);
  ecs::SystemState<ecs::Option<ecs::Res<SparseRes>>> sparse(w);
  for (const Step& s : steps) {
    s.change(w);
    EXPECT_EQ(seen(table, w), s.table) << s.what;
    EXPECT_EQ(seen(sparse, w), s.sparse) << s.what;
  }
}

}  // namespace
