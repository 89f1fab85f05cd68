// The multi-threaded executor: kept buffers in schedule order, runs after a
// panic, the same result as the single-threaded executor, parallel and
// worker placement, sync points and change detection across workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "executor_journal.hpp"
#include "internal/input_cells.hpp"

namespace {

using executor_journal::journal;
using executor_journal::note;

struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
struct Knob {
  int v = 0;
};

using V = std::vector<std::string>;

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
// all have started, then holds its thread a while longer, as the heavy
// systems this is about do. Without that, the last ones to start would end
// at once and be timed as short; the next run would then take them onto the
// schedule thread, which runs such systems one after another, and the first
// of them would wait for the next one in vain.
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
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Orderings implied through other systems (A before B before C, and A
// before C as well): each system still starts only after every system
// ordered before it, directly or through sets, has ended, and every system
// runs once per run. The slow links are where a system released too early
// would start beside its predecessor.
ECS_LABEL_ENUM(Stage, One, Two, Three)
std::atomic<int> order_clock{0};
std::array<std::atomic<int>, 10> started_at{};
std::array<std::atomic<int>, 10> ended_at{};
std::array<std::atomic<int>, 10> node_runs{};
template <int K>
void ordered_node() {
  started_at[K] = ++order_clock;
  if (K == 1 || K == 6) std::this_thread::sleep_for(std::chrono::microseconds(300));
  ended_at[K] = ++order_clock;
  ++node_runs[K];
}

TEST(MultiThreaded, OrderingImpliedThroughOthersHolds) {
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Implied"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  // A diamond 0 -> {1 (slow), 2} -> 3 with the shortcut 0 -> 3.
  s.add_systems(ecs::system<&ordered_node<0>>().before<&ordered_node<1>>().before<&ordered_node<2>>()
                    .before<&ordered_node<3>>());
  s.add_systems(ecs::system<&ordered_node<1>>().before<&ordered_node<3>>());
  s.add_systems(ecs::system<&ordered_node<2>>().before<&ordered_node<3>>());
  s.add_systems(ecs::system<&ordered_node<3>>());
  // Sets chained One -> Two -> Three, and One before Three too.
  s.configure_sets(ecs::chain(Stage::One, Stage::Two, Stage::Three));
  s.configure_sets(ecs::Configs(Stage::One).before(Stage::Three));
  s.add_systems(ecs::group(ecs::system<&ordered_node<4>>(), ecs::system<&ordered_node<5>>()).in_set(Stage::One));
  s.add_systems(ecs::group(ecs::system<&ordered_node<6>>(), ecs::system<&ordered_node<7>>()).in_set(Stage::Two));
  s.add_systems(ecs::group(ecs::system<&ordered_node<8>>(), ecs::system<&ordered_node<9>>()).in_set(Stage::Three));
  const std::vector<std::pair<int, int>> before = {{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {4, 6}, {4, 7}, {5, 6},
                                                   {5, 7}, {4, 8}, {5, 9}, {6, 8}, {6, 9}, {7, 8}, {7, 9}};
  constexpr int RUNS = 20;
  for (auto& r : node_runs) r = 0;
  for (int run = 0; run < RUNS; ++run) {
    s.run(w);
    for (const auto& [a, b] : before) {
      EXPECT_LT(ended_at[a].load(), started_at[b].load()) << a << " before " << b << ", run " << run;
    }
  }
  for (int k = 0; k < 10; ++k) EXPECT_EQ(node_runs[k].load(), RUNS) << k;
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

// A brief system that would go to a worker beside only short ones (which
// run on the schedule thread) waits for them. When they release a long
// system that may run beside it, both go to workers; one that conflicts
// with it never runs beside it; a system ordered after it sees it done.
std::atomic<int> held_on_schedule_thread{0};
std::atomic<int> held_runs{0};
std::atomic<int> writers_inside{0};
std::atomic<int> writers_overlapped{0};
std::atomic<int> after_held_early{0};
int run_number = 0;
void enter_writer() {
  if (++writers_inside > 1) ++writers_overlapped;
}
void held_writer(ecs::Query<ecs::Mut<A>>) {
  enter_writer();
  // Longer than a short system, shorter than a worker's wake-up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
  while (std::chrono::steady_clock::now() < until) {
  }
  if (std::this_thread::get_id() == schedule_thread) ++held_on_schedule_thread;
  ++held_runs;
  --writers_inside;
}
void quick_reader(ecs::Query<const B&>) {}
void released_reader(ecs::Query<const B&>) { std::this_thread::sleep_for(std::chrono::microseconds(300)); }
void released_writer(ecs::Query<ecs::Mut<A>>) {
  enter_writer();
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  --writers_inside;
}
void after_held(ecs::Query<const A&>) {
  if (held_runs.load() != run_number + 1) ++after_held_early;
}

TEST(MultiThreaded, ASystemWaitingForShortOnesKeepsOrderAndAccess) {
  for (const bool released_conflicts : {false, true}) {
    ecs::World w;
    w.spawn(A{}, B{});
    ecs::Schedule s(ecs::ScheduleLabel{"Held"});
    s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    s.add_systems(ecs::group(ecs::system<&held_writer>(), ecs::system<&quick_reader>(),
                             ecs::system<&after_held>().after<&held_writer>()));
    if (released_conflicts) s.add_systems(ecs::system<&released_writer>().after<&quick_reader>());
    else s.add_systems(ecs::system<&released_reader>().after<&quick_reader>());
    schedule_thread = std::this_thread::get_id();
    held_on_schedule_thread = 0;
    held_runs = 0;
    writers_inside = 0;
    writers_overlapped = 0;
    after_held_early = 0;
    constexpr int RUNS = 20;
    for (run_number = 0; run_number < RUNS; ++run_number) s.run(w);
    EXPECT_EQ(held_runs.load(), RUNS) << released_conflicts;
    EXPECT_EQ(after_held_early.load(), 0) << released_conflicts;
    EXPECT_EQ(writers_overlapped.load(), 0) << released_conflicts;
    if (!released_conflicts) {
      EXPECT_EQ(held_on_schedule_thread.load(), 0);
    }
  }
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

// A panic of a system called without validation (queries alone), on a
// worker or on the schedule thread, is reported with the system's name, and
// the run still counts: the next run sees only what changed since.
struct Witness {
  int v = 0;
};
std::atomic<int> changes_seen{0};
std::atomic<int> boom_on_schedule_thread{0};
template <bool Long>
void tick_then_boom(ecs::Query<ecs::Entity, ecs::Changed<Witness>> q) {
  changes_seen += static_cast<int>(q.count());
  // Long enough never to be taken onto the schedule thread.
  if (Long) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (std::this_thread::get_id() == schedule_thread) ++boom_on_schedule_thread;
  throw std::runtime_error("boom");
}

TEST(MultiThreaded, APanickedDirectRunIsReportedAndRecorded) {
  std::vector<std::string> log;
  journal = &log;
  schedule_thread = std::this_thread::get_id();
  for (const bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "worker" : "schedule thread");
    log.clear();
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&executor_journal::note_error});
    w.spawn(Witness{});
    w.spawn(B{});
    ecs::Schedule s(ecs::ScheduleLabel{"DirectPanics"});
    s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    // Alone, a system runs on the schedule thread; a long one beside another
    // runs on a worker.
    if (on_worker) {
      s.add_systems(ecs::group(ecs::system<&tick_then_boom<true>>(), ecs::system<&short_system<3>>()));
    } else {
      s.add_systems(ecs::system<&tick_then_boom<false>>());
    }
    changes_seen = 0;
    boom_on_schedule_thread = 0;
    s.run(w);
    s.run(w);
    EXPECT_EQ(changes_seen.load(), 1) << "the second run saw the first run's change again";
    EXPECT_EQ(boom_on_schedule_thread.load(), on_worker ? 0 : 2);
    const std::string name = on_worker ? "tick_then_boom<true>" : "tick_then_boom<false>";
    EXPECT_EQ(log, (V{name + ": System panicked", name + ": System panicked"}));
  }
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

// X and Y both follow the deferring P and not each other. X comes first in
// the order and takes a sync point, which waits for the unordered, still
// running Q; Y must not start before it without its own.
std::atomic<bool> q_started{false};
std::atomic<bool> p_returned{false};
std::atomic<int> y_saw{-1};
void sibling_p(ecs::Commands c) {
  c.spawn(Made{});
  while (!q_started.load()) std::this_thread::yield();
  p_returned = true;
}
void sibling_q() {
  q_started = true;
  while (!p_returned.load()) std::this_thread::yield();
  // Time for the schedule thread to take in P's completion and start
  // whatever it may start while Q still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
void sibling_x() {}
void sibling_y(ecs::Query<const Made&> q) { y_saw = static_cast<int>(q.count()); }

TEST(MultiThreaded, SiblingsAfterADeferringSystemEachWaitForItsBuffer) {
  if (ecs::ComputeTaskPool::get().thread_count() < 2) GTEST_SKIP() << "needs two workers";
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Siblings"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::group(ecs::system<&sibling_p>(), ecs::system<&sibling_q>(),
                           ecs::system<&sibling_x>().after<&sibling_p>(),
                           ecs::system<&sibling_y>().after<&sibling_p>()));
  for (int run = 0; run < 3; ++run) {
    q_started = false;
    p_returned = false;
    y_saw = -1;
    s.run(w);
    EXPECT_EQ(y_saw.load(), run + 1) << "run " << run;
  }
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

// Short systems with nothing around their run, which the schedule thread
// takes one after the other once their first run on a worker was short,
// still release what is ordered after them, leave their buffers for the end
// of the run and count as dispatched; one whose work grows goes back to the
// workers at its next timed run.
std::vector<int> span_order;
template <int K>
void span_link(ecs::Query<const A&>) {
  span_order.push_back(K);
}
void span_deferring(ecs::Commands c) {
  c.queue([](ecs::World&) { span_order.push_back(9); });
}
std::atomic<bool> span_grown{false};
std::atomic<int> grown_on_worker{0};
void span_growing(ecs::Query<const B&>) {
  if (!span_grown) return;
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  if (std::this_thread::get_id() != schedule_thread) ++grown_on_worker;
}

TEST(MultiThreaded, ShortPlainSystemsKeepOrderBuffersCountsAndPlacement) {
  ecs::World w;
  w.spawn(A{}, B{});
  ecs::ReactiveExecutorDiagnostics diag;
  w.insert_resource(diag);
  ecs::Schedule s(ecs::ScheduleLabel{"Span"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::group(
      ecs::chain(ecs::system<&span_link<1>>(), ecs::system<&span_link<2>>(), ecs::system<&span_link<3>>()),
      ecs::system<&span_deferring>(), ecs::system<&span_growing>(), ecs::system<&short_system<1>>(),
      ecs::system<&short_system<2>>()));
  schedule_thread = std::this_thread::get_id();
  span_grown = false;
  grown_on_worker = 0;
  constexpr int RUNS = 40;
  for (int r = 0; r < RUNS; ++r) {
    span_order.clear();
    s.run(w);
    EXPECT_EQ(span_order, (std::vector<int>{1, 2, 3, 9})) << r;
  }
  EXPECT_EQ(diag.counters->systems_dispatched.load(), uint64_t{RUNS} * 7);
  span_grown = true;
  for (int r = 0; r < RUNS && grown_on_worker == 0; ++r) s.run(w);
  EXPECT_GT(grown_on_worker.load(), 0);
}

}  // namespace
