// A steady update allocates nothing, in either executor.
//
// This binary replaces the global operator new to count allocations made on
// the thread that runs the update and on the compute pool's workers while
// counting is on. With QUON_ALLOC_BACKTRACE=1 in the environment, each
// counted allocation prints its call stack to stderr.

#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "ecs/app/app.hpp"

namespace {

// Replaces the allocation operators so that calls are tallied in a global atomic counter while a
// flag is up, then runs an app full of small systems and expects the tally to stay at zero.
// steady_allocations builds a fresh app around the executor it is given, warms it up, and raises
// the flag only around the updates that follow. Flag and counter are process-wide, so the measured
// runs must follow one another, never overlap. The systems' results are not checked; they exist to
// drive the different parameter kinds.
std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};
bool print_backtraces = false;

void count_allocation() {
  // With the flag down an allocation costs one relaxed load, so app setup and gtest's own work
  // pass through uncounted.
  if (!counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (print_backtraces) {
    void* frames[32];
    const int depth = backtrace(frames, 32);
    // Writes the symbols straight to the descriptor instead of returning allocated strings.
    // Nothing in this branch may use operator new, or the hook would call itself.
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    (void)!write(STDERR_FILENO, "----\n", 5);
  }
}

void* allocate(size_t size) {
  count_allocation();
  // malloc(0) may return null, which would be taken for exhaustion here, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(size_t size, std::align_val_t align) {
  count_allocation();
  const size_t a = static_cast<size_t>(align);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc has traditionally
  // required: 40 bytes at alignment 32 become (40 + 31) / 32 * 32 = 64.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// Over-aligned types reach these overloads instead of the plain ones; without them their
// allocations would go uncounted.
void* operator new(size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
// Memory from malloc and from aligned_alloc is both released by free, so all the delete forms
// share one body. Changing either allocator means changing these too.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

struct Pos {
  float x = 0;
};
struct Vel {
  float x = 1;
};
struct Tracked {
  // Of the components here only this one sets the flag, and it is the one read by both systems
  // registered with UnchangedSkip::Allow.
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};
struct Counter {
  int64_t v = 0;
};
struct Config {
  int scale = 2;
};
struct Ping {
  int v = 0;
};
template <int N>
struct Absent {
  int v = 0;
};
template <int N>
struct NeverSent {
  int v = 0;
};
// Splits the 200 moving entities into five groups of 40, so instances of one writer with different
// K touch different entities.
template <int K>
struct Tag {};

// Eleven kinds of system, five instances each: writers and readers of rows,
// resources, messages, commands left empty, run conditions and sets,
// systems that may be skipped as unchanged, and optional parameters whose
// value is missing.
template <int K>
void integrate(ecs::Query<ecs::Mut<Pos>, const Vel&, ecs::With<Tag<K % 5>>> q) {
  for (auto [p, v] : q) p->x += v.x;
}
template <int K>
void read_pos(ecs::Query<const Pos&> q, ecs::ResMut<Counter> c) {
  for (const Pos& p : q) c->v += static_cast<int64_t>(p.x);
}
template <int K>
void read_tracked(ecs::Query<const Tracked&> q) {
  for (const Tracked& t : q) (void)t;
}
template <int K>
void bump_tracked(ecs::Query<ecs::Mut<Tracked>, ecs::With<Tag<K % 5>>> q, ecs::Res<Config> cfg) {
  // Writes in each update it runs, so read_tracked keeps meeting changed values, unlike skippable,
  // whose entities carry no Tag.
  for (auto t : q) t->v += cfg->scale;
}
template <int K>
void send_ping(ecs::MessageWriter<Ping> out) {
  out.write(Ping{K});
}
template <int K>
void read_pings(ecs::MessageReader<Ping> in, ecs::ResMut<Counter> c) {
  in.for_each([&](const Ping& p) { c->v += p.v; });
}
template <int K>
void maybe_command(ecs::Commands cmds, ecs::Query<ecs::Entity, ecs::With<Tag<K % 5>>> q) {
  (void)cmds;
  (void)q.count();
}
template <int K>
void gated(ecs::Query<const Vel&> q) {
  (void)q.count();
}
// Without<Vel> leaves just the 20 entities spawned with Tracked alone. No system writes those or
// Config, so its inputs stay the same through the counted updates.
template <int K>
void skippable(ecs::Query<const Tracked&, ecs::Without<Vel>> q, ecs::Res<Config> cfg) {
  for (const Tracked& t : q) (void)(t.v * cfg->scale);
}
template <int K>
void exclusive_probe(ecs::World& w) {
  (void)w.change_tick();
}
// Taking the resource as an Option turns a missing Config into false. Here Config is initialised,
// so the gated systems do run.
bool config_present(ecs::Option<ecs::Res<Config>> c) { return c.has_value(); }
// Optional parameters whose value never exists: each update finds them empty.
template <int K>
void optional_absent(ecs::Option<ecs::Res<Absent<0>>> r, ecs::Option<ecs::ResMut<Absent<1>>> m,
                     ecs::Option<ecs::NonSend<Absent<2>>> ns, ecs::Option<ecs::MessageReader<NeverSent<0>>> in,
                     ecs::Option<ecs::MessageWriter<NeverSent<1>>> out) {
  // The failure message is built only when a value turns up, so the passing path does no string
  // work.
  if (r || m || ns || in || out) ADD_FAILURE() << "a missing optional value was found";
}

ECS_LABEL_ENUM(SteadySet, Gated)

template <int K>
void add_group(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::system<&integrate<K>>());
  app.add_systems(ecs::Update, ecs::system<&read_pos<K>>());
  app.add_systems(ecs::Update, ecs::system<&read_tracked<K>>().unchanged_skip(ecs::UnchangedSkip::Allow));
  app.add_systems(ecs::Update, ecs::system<&bump_tracked<K>>());
  // The chain orders each sender before its reader within the update.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&send_ping<K>>(), ecs::system<&read_pings<K>>()));
  app.add_systems(ecs::Update, ecs::system<&maybe_command<K>>());
  // The condition sits on the system as well as on its set, so both levels of condition are
  // exercised.
  app.add_systems(ecs::Update, ecs::system<&gated<K>>().in_set(SteadySet::Gated).template run_if<&config_present>());
  app.add_systems(ecs::Update, ecs::system<&skippable<K>>().unchanged_skip(ecs::UnchangedSkip::Allow));
  app.add_systems(ecs::Update, ecs::system<&exclusive_probe<K>>());
  app.add_systems(ecs::Update, ecs::system<&optional_absent<K>>());
}

size_t steady_allocations(std::unique_ptr<ecs::Executor> executor) {
  ecs::App app;
  // The runner returns at once because the test drives the app itself through update().
  app.set_runner([](ecs::App&) { return ecs::AppExit::success(); });
  app.add_message<Ping>();
  app.init_resource<Counter>();
  app.init_resource<Config>();
  app.configure_sets(ecs::Update, ecs::Configs(SteadySet::Gated).run_if<&config_present>());
  // The fold calls add_group<0> to add_group<4> in order, giving 11 * 5 = 55 distinct systems.
  [&]<int... K>(std::integer_sequence<int, K...>) { (add_group<K>(app), ...); }(std::make_integer_sequence<int, 5>{});
  ecs::World& w = app.world();
  for (int i = 0; i < 200; ++i) {
    const ecs::Entity e = w.spawn(Pos{}, Vel{}, Tracked{});
    // A tag is a type and must be known at compile time, so the switch turns the loop index into
    // one: i = 7 gives Tag<2>.
    switch (i % 5) {
      case 0: w.insert(e, Tag<0>{}); break;
      case 1: w.insert(e, Tag<1>{}); break;
      case 2: w.insert(e, Tag<2>{}); break;
      case 3: w.insert(e, Tag<3>{}); break;
      default: w.insert(e, Tag<4>{}); break;
    }
  }
  for (int i = 0; i < 20; ++i) w.spawn(Tracked{});
  app.schedule(ecs::Update).set_executor(std::move(executor));
  app.finish();
  app.cleanup();
  // Warm-up: the schedule builds, states and buffers reach their size.
  for (int i = 0; i < 8; ++i) app.update();
  // Cleared before the flag goes up, since the counter is global and still holds the previous
  // call's total.
  allocations = 0;
  counting = true;
  for (int i = 0; i < 50; ++i) app.update();
  // Lowered before returning, so tearing down the app and the caller's assertion are not counted.
  counting = false;
  return allocations.load();
}

TEST(SteadyUpdate, AllocatesNothingInEitherExecutor) {
  // Set before counting is first raised, as the hook reads this plain bool from whichever thread
  // allocates.
  print_backtraces = std::getenv("QUON_ALLOC_BACKTRACE") != nullptr;
  // The pool's threads start outside the counted updates.
  (void)ecs::ComputeTaskPool::get();
  EXPECT_EQ(steady_allocations(std::make_unique<ecs::SingleThreadedExecutor>()), 0u) << "single-threaded";
  EXPECT_EQ(steady_allocations(std::make_unique<ecs::MultiThreadedExecutor>()), 0u) << "multi-threaded";
  EXPECT_EQ(steady_allocations(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::On)), 0u)
      << "multi-threaded, skipping by default";
}

}  // namespace
