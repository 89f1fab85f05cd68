#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "internal/input_cells.hpp"

namespace {

std::vector<std::string>* journal = nullptr;
std::mutex journal_mutex;
void note(const std::string& s) {
  std::lock_guard lock(journal_mutex);
  journal->push_back(s);
}

struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
struct Tracked {
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};
struct Knob {
  int v = 0;
};

void read_a(ecs::Query<const A&>) { note("read_a"); }
void write_a_own(ecs::Query<ecs::Mut<A>> q) {
  note("write_a_own");
  for (auto a : q) a->v += 0;
}
void a_to_b(ecs::Query<const A&> as, ecs::Query<ecs::Mut<B>> bs) {
  note("a_to_b");
  for (const A& a : as) {
    for (auto b : bs) b->v = a.v;
  }
}
void read_b(ecs::Query<const B&>) { note("read_b"); }
void read_knob(ecs::Res<Knob>) { note("read_knob"); }
void read_everything(ecs::Query<ecs::EntityRef>) { note("read_everything"); }
void no_access() { note("no_access"); }
void read_tracked(ecs::Query<const Tracked&>) { note("read_tracked"); }

class SkipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &log_;
    w_.init_resource<ecs::Schedules>();
    w_.insert_resource(ecs::ReactiveExecutorDiagnostics{});
    w_.insert_resource(Knob{});
    entity_ = w_.spawn(A{1}, B{1}, Tracked{});
  }
  std::vector<std::string> run() {
    log_.clear();
    schedule_.run(w_);
    w_.clear_trackers();
    std::sort(log_.begin(), log_.end());
    return log_;
  }
  ecs::World w_;
  ecs::Schedule schedule_{ecs::ScheduleLabel{"Skip"}};
  std::vector<std::string> log_;
  ecs::Entity entity_;
};

using V = std::vector<std::string>;

TEST_F(SkipTest, AllowRunsOnceThenSkipsUntilAnInputChanges) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::group(ecs::system<&read_a>(), ecs::system<&write_a_own>(), ecs::system<&read_knob>(),
                                   ecs::system<&read_tracked>())
                            .unchanged_skip(ecs::UnchangedSkip::Allow));
  EXPECT_EQ(run(), (V{"read_a", "read_knob", "read_tracked", "write_a_own"})) << "first run after build";
  // write_a_own wrote A last run: read_a sees it; write_a_own does not see its own write.
  EXPECT_EQ(run(), (V{"read_a"}));
  EXPECT_EQ(run(), V{});
  w_.resource_mut<Knob>()->v = 3;
  EXPECT_EQ(run(), V{"read_knob"}) << "resource-only inputs";
  w_.get_mut<Tracked>(entity_)->v = 2;
  EXPECT_EQ(run(), V{"read_tracked"}) << "a column summary";
  w_.spawn(A{5});
  EXPECT_EQ(run(), (V{"read_a", "write_a_own"})) << "presence of a new row";
  auto& d = *w_.resource<ecs::ReactiveExecutorDiagnostics>().counters;
  EXPECT_EQ(d.executor_runs.load(), 6u);
}

void write_every_a(ecs::Query<ecs::Mut<A>> q, ecs::Res<Knob> k) {
  note("write_every_a");
  if (k->v != 0) q.for_each([](ecs::Mut<A> a) { a->v += 1; });
}

// A loop that writes every row leaves one tick for the whole table; the
// skip test must see it as a change of every row.
TEST_F(SkipTest, AWholeTableWriteWakesItsReaders) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::chain(ecs::system<&write_every_a>().unchanged_skip(ecs::UnchangedSkip::Never),
                                   ecs::system<&read_a>().unchanged_skip(ecs::UnchangedSkip::Allow)));
  run();
  EXPECT_EQ(run(), V{"write_every_a"}) << "nothing written";
  w_.resource_mut<Knob>()->v = 1;
  EXPECT_EQ(run(), (V{"read_a", "write_every_a"}));
  w_.resource_mut<Knob>()->v = 0;
  EXPECT_EQ(run(), V{"write_every_a"});
}

TEST_F(SkipTest, ChainIsSkippedTogetherAndWokenTogether) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::chain(ecs::system<&a_to_b>(), ecs::system<&read_b>())
                            .unchanged_skip(ecs::UnchangedSkip::Allow));
  run();
  EXPECT_EQ(run(), V{}) << "read_b already saw a_to_b's write in the same run";
  w_.get_mut<A>(entity_)->v = 9;
  EXPECT_EQ(run(), (V{"a_to_b", "read_b"}));
}

TEST_F(SkipTest, SettingsTable) {
  struct Case {
    ecs::UnchangedSkip skip;
    ecs::SkipUnchangedDefault def;
    bool multi;
    bool skipped;
  };
  const Case cases[] = {
      {ecs::UnchangedSkip::Never, ecs::SkipUnchangedDefault::On, true, false},
      {ecs::UnchangedSkip::Inherit, ecs::SkipUnchangedDefault::On, true, true},
      {ecs::UnchangedSkip::Inherit, ecs::SkipUnchangedDefault::Off, true, false},
      {ecs::UnchangedSkip::Inherit, ecs::SkipUnchangedDefault::Unset, true, false},
      {ecs::UnchangedSkip::Allow, ecs::SkipUnchangedDefault::Off, false, false},
  };
  for (const Case& c : cases) {
    ecs::Schedule s(ecs::ScheduleLabel{"Table"});
    if (c.multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(c.def));
    s.add_systems(ecs::system<&read_a>().unchanged_skip(c.skip));
    s.run(w_);
    log_.clear();
    s.run(w_);
    EXPECT_EQ(log_.empty(), c.skipped) << int(c.skip) << "/" << int(c.def) << (c.multi ? " multi" : " single");
  }
}

TEST_F(SkipTest, UnboundedOrEmptyAccessAlwaysRuns) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::On));
  schedule_.add_systems(ecs::group(ecs::system<&read_everything>(), ecs::system<&no_access>()));
  run();
  EXPECT_EQ(run(), (V{"no_access", "read_everything"}));
}

// The executor's resolved tick cells answer as the reference test does,
// through changes of every kind of input, including archetypes created
// after the cells were resolved.
struct Sparse {
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};
struct Local {
  int v = 0;
};
void cells_tracked(ecs::Query<const Tracked&>) {}
void cells_rows(ecs::Query<const A&>) {}
void cells_filtered(ecs::Query<const A&, ecs::With<B>>) {}
void cells_sparse(ecs::Query<const Sparse&>) {}
void cells_resource(ecs::Res<Knob>) {}
void cells_has(ecs::Query<ecs::Has<B>>) {}
void cells_non_send(ecs::NonSend<Local>) {}
void cells_everything(ecs::Query<ecs::EntityRef>) {}

TEST(UnchangedTest, ResolvedCellsAgreeWithTheReference) {
  ecs::World w;
  w.insert_resource(Knob{});
  w.insert_non_send(Local{});
  const ecs::Entity e = w.spawn(A{1}, Tracked{});
  const ecs::Entity s = w.spawn(A{2}, B{}, Sparse{});
  std::vector<std::unique_ptr<ecs::System>> systems;
  systems.push_back(ecs::make_system<&cells_tracked>());
  systems.push_back(ecs::make_system<&cells_rows>());
  systems.push_back(ecs::make_system<&cells_filtered>());
  systems.push_back(ecs::make_system<&cells_sparse>());
  systems.push_back(ecs::make_system<&cells_resource>());
  systems.push_back(ecs::make_system<&cells_has>());
  systems.push_back(ecs::make_system<&cells_non_send>());
  systems.push_back(ecs::make_system<&cells_everything>());
  std::vector<ecs::InputCells> cells(systems.size());
  for (auto& sys : systems) ecs::run_system_once(*sys, w, nullptr, nullptr);
  struct Step {
    const char* what;
    std::function<void(ecs::World&)> change;
  };
  const Step steps[] = {
      {"nothing", [](ecs::World&) {}},
      {"a tracked row", [&](ecs::World& x) { x.get_mut<Tracked>(e)->v = 2; }},
      {"a plain row", [&](ecs::World& x) { x.get_mut<A>(e)->v = 3; }},
      {"a filtered row", [&](ecs::World& x) { x.get_mut<A>(s)->v = 4; }},
      {"a new archetype", [](ecs::World& x) { x.spawn(A{5}, B{}, Knob{}); }},
      {"a row in the new archetype", [](ecs::World& x) {
         ecs::QueryState<ecs::Mut<A>, ecs::With<Knob>> qs(x);
         qs.update_archetypes(x);
         for (auto a : ecs::Query<ecs::Mut<A>, ecs::With<Knob>>(x, qs, 0, x.change_tick())) a->v = 6;
       }},
      {"a sparse row", [&](ecs::World& x) { x.get_mut<Sparse>(s)->v = 7; }},
      {"the resource", [](ecs::World& x) { x.resource_mut<Knob>()->v = 8; }},
      {"the non-send value", [](ecs::World& x) { x.insert_non_send(Local{9}); }},
      {"a presence", [&](ecs::World& x) { x.remove<B>(s); }},
  };
  int changed = 0, unchanged = 0;
  for (const Step& step : steps) {
    step.change(w);
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < systems.size(); ++i) {
        ecs::System& sys = *systems[i];
        cells[i].update(w, sys);
        const bool reference = ecs::system_inputs_unchanged(w, sys);
        EXPECT_EQ(cells[i].unchanged(w, sys.last_run(), w.change_tick()), reference)
            << step.what << ", pass " << pass << ": " << sys.name();
        // The executor's form: the cells split by kind into shared lists.
        if (!cells[i].always_runs()) {
          ecs::InputCells::Lists lists;
          lists.presence.push_back(0);  // another system's block before this one
          const ecs::InputCells::Range r = cells[i].append_to(lists);
          EXPECT_EQ(ecs::InputCells::unchanged(w, lists, r, sys.last_run(), w.change_tick()), reference)
              << step.what << ", pass " << pass << ", in lists: " << sys.name();
        }
        (reference ? unchanged : changed) += 1;
      }
      // Every system sees the change; the second pass finds nothing new.
      for (auto& sys : systems) ecs::run_system_once(*sys, w, nullptr, nullptr);
    }
  }
  EXPECT_GT(changed, 20);
  EXPECT_GT(unchanged, 20);
}

// An archetype created during a run, after the unchanged test last looked
// at the world, is seen by the systems tested later in the same run: the
// write below reaches a reader only through the new table's column.
struct Moved {};
bool move_now = false;
void move_and_write(ecs::World& w) {
  note("move_and_write");
  if (!move_now) return;
  ecs::QueryState<ecs::Entity, ecs::With<Tracked>> qs(w);
  qs.update_archetypes(w);
  std::vector<ecs::Entity> found;
  for (ecs::Entity e : ecs::Query<ecs::Entity, ecs::With<Tracked>>(w, qs, 0, w.change_tick())) found.push_back(e);
  for (ecs::Entity e : found) {
    w.insert(e, Moved{});
    w.get_mut<Tracked>(e)->v += 1;
  }
}
void read_moved(ecs::Query<const Tracked&, ecs::With<Moved>>) { note("read_moved"); }

TEST_F(SkipTest, ArchetypesCreatedDuringARunReachLaterTests) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::chain(ecs::system<&move_and_write>(),
                                   ecs::system<&read_moved>().unchanged_skip(ecs::UnchangedSkip::Allow)));
  move_now = false;
  EXPECT_EQ(run(), (V{"move_and_write", "read_moved"}));
  EXPECT_EQ(run(), V{"move_and_write"}) << "nothing changed for the reader";
  move_now = true;
  EXPECT_EQ(run(), (V{"move_and_write", "read_moved"})) << "a tracked row written in a new table";
  move_now = false;
  EXPECT_EQ(run(), V{"move_and_write"});
}

// ----------------------------------------------------------- panic containment

bool good_condition() {
  note("good");
  return true;
}
bool bad_condition() { throw std::runtime_error("bad"); }
void gated() { note("gated"); }
void log_handler(const ecs::Error& e, const ecs::ErrorContext& ctx) { note(std::string(e.message) + "|" + std::string(ctx.owner_system.empty() ? "" : "owned")); }

struct Buffered {
  int id;
};
void buffer_one(ecs::Commands c) { c.queue([](ecs::World&) { note("applied 1"); }); }
void buffer_two(ecs::Commands c) { c.queue([](ecs::World&) { throw std::runtime_error("two"); }); }
void buffer_three(ecs::Commands c) { c.queue([](ecs::World&) { note("applied 3"); }); }

TEST(Containment, PanickingConditionCountsAsFalse) {
  std::vector<std::string> log;
  journal = &log;
  for (bool multi : {false, true}) {
    log.clear();
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&log_handler});
    ecs::Schedule s(ecs::ScheduleLabel{"Cond"});
    if (multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    s.add_systems(ecs::system<&gated>().run_if<&bad_condition>().run_if<&good_condition>());
    s.run(w);
    EXPECT_EQ(log, (V{"Encountered panic|owned", "good"})) << (multi ? "multi" : "single");
  }
}

TEST(Containment, OneBufferPanicsTheOthersApply) {
  std::vector<std::string> log;
  journal = &log;
  for (bool multi : {false, true}) {
    log.clear();
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&log_handler});
    ecs::Schedule s(ecs::ScheduleLabel{"Buffers"});
    if (multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    s.add_systems(ecs::chain(ecs::system<&buffer_one>(), ecs::system<&buffer_two>(), ecs::system<&buffer_three>()));
    s.set_auto_sync(false);
    s.run(w);
    EXPECT_EQ(log, (V{"applied 1", "Command panicked|", "applied 3"})) << (multi ? "multi" : "single");
  }
}

void explode() { throw std::runtime_error("explode"); }

TEST(Containment, MultiThreadedDefaultHandlerReportsAndRethrows) {
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Boom"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::system<&explode>());
  testing::internal::CaptureStderr();
  EXPECT_THROW(s.run(w), base::Panic);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Encountered a panic in system `{anonymous}::explode`!\n"), std::string::npos) << err;
}

// A run condition that panics under the default handler while other systems
// are still running: the panic surfaces only once they have finished. The
// helper frees the slow system through the main-thread queue, which only a
// schedule thread still waiting for its workers ticks.
std::atomic<bool> cond_threw{false};
std::atomic<bool> slow_done{false};
std::atomic<bool> slow_free{false};
void slow_system() {
  while (!slow_free.load()) std::this_thread::yield();
  slow_done = true;
}
void helper_system() {
  while (!cond_threw.load()) std::this_thread::yield();
  ecs::MainThreadExecutor::get().spawn([] { slow_free = true; });
}
bool throwing_condition() {
  cond_threw = true;
  throw std::runtime_error("condition");
}

TEST(Containment, ConditionPanicWaitsForRunningSystems) {
  if (ecs::ComputeTaskPool::get().thread_count() < 2) GTEST_SKIP() << "needs two workers";
  cond_threw = false;
  slow_done = false;
  slow_free = false;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"CondPanic"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::group(ecs::system<&slow_system>(), ecs::system<&helper_system>(),
                           ecs::system<&gated>().run_if<&throwing_condition>()));
  testing::internal::CaptureStderr();
  EXPECT_THROW(s.run(w), base::Panic);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(slow_done.load()) << "the schedule returned while a system was still running";
  // Let a stray worker finish before the next test.
  while (!slow_done.load()) {
    ecs::MainThreadExecutor::get().tick();
    std::this_thread::yield();
  }
}

// Buffers kept past the end of a run (as extraction keeps them) are applied
// later in schedule order, not in the order the systems happened to finish.
std::atomic<bool> first_posted{false};
std::atomic<bool> first_free{false};
void finishes_last(ecs::Commands c) {
  c.queue([](ecs::World&) { note("first in order"); });
  // Freed by the schedule thread once it has taken in the other's completion.
  ecs::MainThreadExecutor::get().spawn([] { first_free = true; });
  first_posted = true;
  while (!first_free.load()) std::this_thread::yield();
}
void finishes_first(ecs::Commands c) {
  c.queue([](ecs::World&) { note("second in order"); });
  while (!first_posted.load()) std::this_thread::yield();
}

TEST(MultiThreaded, KeptBuffersApplyInScheduleOrder) {
  if (ecs::ComputeTaskPool::get().thread_count() < 2) GTEST_SKIP() << "needs two workers";
  std::vector<std::string> log;
  journal = &log;
  first_posted = false;
  first_free = false;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Kept"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.set_apply_final_buffers(false);
  s.add_systems(ecs::group(ecs::system<&finishes_last>(), ecs::system<&finishes_first>()));
  s.run(w);
  EXPECT_TRUE(log.empty());
  s.apply_deferred(w);
  EXPECT_EQ(log, (V{"first in order", "second in order"}));
}

// A run whose panic propagated leaves the executor ready for the next run:
// no completion, running mark or pending dependency is left over, whether
// the panic came from a pool worker, from a short system run on the schedule
// thread (after its first run) or from an exclusive system.
std::atomic<bool> panic_now{false};
void panics_on_pool(ecs::Query<const A&>) {
  note("pool");
  if (panic_now) throw std::runtime_error("pool");
}
void panics_exclusive(ecs::World&) {
  note("exclusive");
  if (panic_now) throw std::runtime_error("exclusive");
}
template <int K>
void bystander(ecs::Query<const B&>) {
  note("bystander");
}

TEST(MultiThreaded, RunsAgainAfterAPanicPropagated) {
  std::vector<std::string> log;
  journal = &log;
  for (bool exclusive : {false, true}) {
    ecs::World w;
    w.spawn(A{}, B{});
    ecs::Schedule s(ecs::ScheduleLabel{"Again"});
    s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    if (exclusive) s.add_systems(ecs::system<&panics_exclusive>());
    else s.add_systems(ecs::system<&panics_on_pool>());
    s.add_systems(ecs::chain(ecs::system<&bystander<1>>(), ecs::system<&bystander<2>>()));
    s.add_systems(ecs::group(ecs::system<&bystander<3>>(), ecs::system<&bystander<4>>()));
    for (int round = 0; round < 3; ++round) {
      panic_now = true;
      testing::internal::CaptureStderr();
      EXPECT_THROW(s.run(w), base::Panic) << exclusive << round;
      testing::internal::GetCapturedStderr();
      panic_now = false;
      log.clear();
      s.run(w);
      std::sort(log.begin(), log.end());
      const std::string first = exclusive ? "exclusive" : "pool";
      EXPECT_EQ(log, (V{"bystander", "bystander", "bystander", "bystander", first})) << exclusive << round;
    }
  }
}

// ------------------------------------------------- equivalence and parallelism

struct Cell {
  int64_t v = 1;
};
template <int K>
void mix_rw(ecs::Query<ecs::Mut<Cell>, ecs::With<A>> q) {
  for (auto c : q) c->v = c->v * 3 + K;
}
template <int K>
void mix_read(ecs::Query<const Cell&, ecs::With<A>> q, ecs::ResMut<Knob> k) {
  for (const Cell& c : q) k->v = static_cast<int>((k->v * 7 + c.v + K) % 1000003);
}
template <int K>
void mix_b(ecs::Query<ecs::Mut<Cell>, ecs::Without<A>> q, ecs::Commands cmds) {
  for (auto c : q) c->v = c->v * 5 + K;
  if (K % 2) cmds.spawn(Cell{K});
}

template <class Exec>
std::pair<int, int64_t> run_mix(uint32_t seed) {
  ecs::World w;
  w.insert_resource(Knob{1});
  for (int i = 0; i < 50; ++i) w.spawn(Cell{i}, A{});
  for (int i = 0; i < 50; ++i) w.spawn(Cell{i});
  ecs::Schedule s(ecs::ScheduleLabel{"Mix"});
  s.set_executor(std::make_unique<Exec>());
  std::mt19937 rng(seed);
  std::vector<int> picks(12);
  for (int& p : picks) p = static_cast<int>(rng() % 3);
  // The same registration order for both executors: identical graphs.
  for (size_t i = 0; i < picks.size(); ++i) {
    switch (picks[i]) {
      case 0: s.add_systems(ecs::system<&mix_rw<1>>()); break;
      case 1: s.add_systems(ecs::system<&mix_read<2>>()); break;
      default: s.add_systems(ecs::system<&mix_b<3>>()); break;
    }
  }
  for (int r = 0; r < 3; ++r) s.run(w);
  int64_t sum = 0;
  ecs::QueryState<const Cell&> qs(w);
  qs.update_archetypes(w);
  for (const Cell& c : ecs::Query<const Cell&>(w, qs, 0, w.change_tick())) sum = (sum * 31 + c.v) % 1000000007;
  return {w.resource<Knob>().v, sum};
}

TEST(MultiThreaded, SameResultAsSingleThreaded) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(run_mix<ecs::SingleThreadedExecutor>(seed), run_mix<ecs::MultiThreadedExecutor>(seed)) << seed;
  }
}

std::atomic<int> inside{0};
std::atomic<int> max_inside{0};
template <int K>
void busy(ecs::Query<const A&> q) {
  (void)q;
  const int now = ++inside;
  int seen = max_inside.load();
  while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
  }
  // Hold long enough for the others to be dispatched beside this one.
  for (int i = 0; i < 200 && max_inside.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  --inside;
}

TEST(MultiThreaded, NonConflictingSystemsRunInParallel) {
  if (ecs::ComputeTaskPool::get().thread_count() < 4) GTEST_SKIP() << "needs four workers";
  ecs::World w;
  w.spawn(A{});
  ecs::Schedule s(ecs::ScheduleLabel{"Par"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::group(ecs::system<&busy<1>>(), ecs::system<&busy<2>>(), ecs::system<&busy<3>>(),
                           ecs::system<&busy<4>>()));
  max_inside = 0;
  s.run(w);
  EXPECT_EQ(max_inside.load(), 4);
}

// More started systems than workers: runners claim them in groups, and
// runners left over from one run must claim nothing of the next. Every
// system runs exactly once per run, and chained systems in order.
std::array<std::atomic<int>, 200> runs_of{};
std::atomic<int> out_of_order{0};
template <int K>
void counted(ecs::Query<const A&> q) {
  (void)q;
  if (K % 50 == 0) {
    // A few slow ones leave the others waiting for a claimant.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  // A chained system runs after its predecessor has finished this run.
  if (K >= 190 && runs_of[K - 1].load() != runs_of[K].load() + 1) ++out_of_order;
  ++runs_of[K];
}

TEST(MultiThreaded, EverySystemRunsOncePerRunWhateverClaimsIt) {
  ecs::World w;
  w.spawn(A{});
  ecs::Schedule s(ecs::ScheduleLabel{"Many"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  [&]<int... K>(std::integer_sequence<int, K...>) {
    (s.add_systems(ecs::system<&counted<K>>()), ...);
  }(std::make_integer_sequence<int, 189>{});
  [&]<int... K>(std::integer_sequence<int, K...>) {
    s.add_systems(ecs::chain(ecs::system<&counted<189 + K>>()...));
  }(std::make_integer_sequence<int, 11>{});
  for (auto& r : runs_of) r = 0;
  out_of_order = 0;
  constexpr int RUNS = 40;
  for (int r = 0; r < RUNS; ++r) s.run(w);
  for (size_t k = 0; k < runs_of.size(); ++k) EXPECT_EQ(runs_of[k].load(), RUNS) << k;
  EXPECT_EQ(out_of_order.load(), 0);
}

// One more independent system than the pool has workers: the schedule
// thread, which would only wait, runs the one left over, so all of them run
// side by side rather than in two waves. Each waits (up to a bound) until
// all have started.
constexpr int GATHER_MAX = 64;
std::atomic<int> gathered{0};
std::atomic<int> gather_wanted{0};
std::atomic<int> gather_missed{0};
template <int K>
void gather(ecs::Query<const A&>) {
  ++gathered;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gathered.load() < gather_wanted.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  if (gathered.load() < gather_wanted.load()) ++gather_missed;
}

TEST(MultiThreaded, MoreSystemsThanWorkersRunSideBySide) {
  const int wanted = static_cast<int>(ecs::ComputeTaskPool::get().thread_count()) + 1;
  if (wanted > GATHER_MAX) GTEST_SKIP() << "more workers than the test has systems";
  ecs::World w;
  w.spawn(A{});
  ecs::Schedule s(ecs::ScheduleLabel{"Gather"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  [&]<int... K>(std::integer_sequence<int, K...>) {
    ((K < wanted ? (void)s.add_systems(ecs::system<&gather<K>>()) : void()), ...);
  }(std::make_integer_sequence<int, GATHER_MAX>{});
  gather_wanted = wanted;
  for (int r = 0; r < 2; ++r) {
    gathered = 0;
    gather_missed = 0;
    s.run(w);
    EXPECT_EQ(gathered.load(), wanted);
    EXPECT_EQ(gather_missed.load(), 0) << "run " << r << ": some systems waited for a worker";
  }
}

// A system that takes longer than a hand-over is never taken onto the
// schedule thread, however often it runs; short ones beside it (which may
// run there) still run once per run.
std::atomic<int> long_on_schedule_thread{0};
std::atomic<int> short_runs{0};
std::thread::id schedule_thread;
void long_system(ecs::Query<const A&>) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (std::this_thread::get_id() == schedule_thread) ++long_on_schedule_thread;
}
template <int K>
void short_system(ecs::Query<const B&>) {
  ++short_runs;
}

TEST(MultiThreaded, LongSystemsStayOnWorkers) {
  ecs::World w;
  w.spawn(A{}, B{});
  ecs::Schedule s(ecs::ScheduleLabel{"Placement"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::group(ecs::system<&long_system>(), ecs::system<&short_system<1>>(),
                           ecs::system<&short_system<2>>()));
  schedule_thread = std::this_thread::get_id();
  long_on_schedule_thread = 0;
  short_runs = 0;
  constexpr int RUNS = 20;
  for (int r = 0; r < RUNS; ++r) s.run(w);
  EXPECT_EQ(long_on_schedule_thread.load(), 0);
  EXPECT_EQ(short_runs.load(), 2 * RUNS);
}

// A chain of long systems has nothing to run beside each link: every link
// runs on the schedule thread, in order, with no worker woken for it. A
// panic there propagates like one from a worker and leaves the executor
// ready for the next run.
std::vector<int> chain_order;
std::atomic<int> chain_off_thread{0};
std::atomic<bool> chain_panics{false};
template <int K>
void chain_link(ecs::Query<const A&>) {
  // Longer than any hand-over, so the link never counts as short.
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  if (std::this_thread::get_id() != schedule_thread) ++chain_off_thread;
  chain_order.push_back(K);
  if (K == 2 && chain_panics) throw std::runtime_error("link");
}

TEST(MultiThreaded, ALoneSystemRunsOnTheScheduleThread) {
  ecs::World w;
  w.spawn(A{});
  ecs::Schedule s(ecs::ScheduleLabel{"Lone"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::chain(ecs::system<&chain_link<1>>(), ecs::system<&chain_link<2>>(),
                           ecs::system<&chain_link<3>>()));
  schedule_thread = std::this_thread::get_id();
  chain_off_thread = 0;
  chain_panics = false;
  for (int r = 0; r < 5; ++r) {
    chain_order.clear();
    s.run(w);
    EXPECT_EQ(chain_order, (std::vector<int>{1, 2, 3})) << r;
  }
  EXPECT_EQ(chain_off_thread.load(), 0);

  chain_panics = true;
  chain_order.clear();
  testing::internal::CaptureStderr();
  EXPECT_THROW(s.run(w), base::Panic);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("chain_link<2>"), std::string::npos) << err;
  EXPECT_EQ(chain_order, (std::vector<int>{1, 2}));
  chain_panics = false;
  chain_order.clear();
  s.run(w);
  EXPECT_EQ(chain_order, (std::vector<int>{1, 2, 3}));
}

// ------------------------------------------------------------------ sync points

// P and A both defer; B follows A, C follows P. P is done while A still runs,
// so C becomes ready first and must still see what P spawned.
struct Made {};
std::atomic<bool> a_posted{false};
std::atomic<bool> a_release{false};
std::atomic<int> made_seen{-1};
void defer_p(ecs::Commands c) {
  c.spawn(Made{});
  while (!a_posted.load()) std::this_thread::yield();
}
void defer_a(ecs::Commands) {
  // Released by the schedule thread once it has taken in P's completion.
  ecs::MainThreadExecutor::get().spawn([] { a_release = true; });
  a_posted = true;
  while (!a_release.load()) std::this_thread::yield();
}
void after_a() {}
void after_p(ecs::Query<const Made&> q) { made_seen = static_cast<int>(q.count()); }

TEST(MultiThreaded, SyncPointBeforeEachSystemOrderedAfterADeferringOne) {
  if (ecs::ComputeTaskPool::get().thread_count() < 2) GTEST_SKIP() << "needs two workers";
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Sync"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::group(ecs::system<&defer_p>(), ecs::system<&defer_a>(),
                           ecs::system<&after_a>().after<&defer_a>(), ecs::system<&after_p>().after<&defer_p>()));
  a_posted = false;
  a_release = false;
  made_seen = -1;
  s.run(w);
  EXPECT_EQ(made_seen.load(), 1);
}

// Readers of `Changed<T>` running side by side: the first of them to ask
// starts the column's change journal while the others read on. Each sees
// exactly the rows written since its own last run, update after update.
struct Journaled {
  int v = 0;
};
struct Pick {
  int every = 0;  // the writer marks rows whose value is a multiple
};
std::array<std::vector<int>, 4> seen_changed;
void write_picked(ecs::Query<ecs::Mut<Journaled>> q, ecs::Res<Pick> p) {
  for (auto j : q) {
    if (j.get().v % p->every == 0) j.set_changed();
  }
}
template <int K>
void read_changed(ecs::Query<const Journaled&, ecs::Changed<Journaled>> q) {
  seen_changed[K].clear();
  for (const Journaled& j : q) seen_changed[K].push_back(j.v);
}

TEST(MultiThreaded, ParallelChangedReadersSeeEveryWrite) {
  ecs::World w;
  constexpr int N = 300;
  for (int i = 0; i < N; ++i) w.spawn(Journaled{i});
  w.insert_resource(Pick{1});
  ecs::Schedule s(ecs::ScheduleLabel{"Journal"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::chain(ecs::system<&write_picked>().unchanged_skip(ecs::UnchangedSkip::Never),
                           ecs::group(ecs::system<&read_changed<0>>(), ecs::system<&read_changed<1>>(),
                                      ecs::system<&read_changed<2>>(), ecs::system<&read_changed<3>>())));
  for (int every : {1, 7, 2, 300, 5, 3}) {
    w.resource_mut<Pick>()->every = every;
    s.run(w);
    std::vector<int> expected;
    for (int i = 0; i < N; i += every) expected.push_back(i);
    for (int k = 0; k < 4; ++k) {
      std::vector<int> got = seen_changed[static_cast<size_t>(k)];
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << "reader " << k << ", every " << every;
    }
    w.clear_trackers();
  }
}

}  // namespace
