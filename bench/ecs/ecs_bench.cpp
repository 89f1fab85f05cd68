// ECS benchmarks, each reported as a ratio to a baseline measured in the
// same run: iteration against a raw loop over two arrays, spawn/despawn
// against pushing into vectors, command application, and trigger cost.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "ecs/ecs.hpp"

namespace {

// Times an engine workload and its counterpart one after the other and prints both with their
// ratio. Each workload builds its own World, does the set-up it does not want counted outside the
// lambda given to `best_ns`, and hands the two minima to `report` or prints them itself. From the
// executor section on, both sides are the engine under two settings, so "baseline" there means the
// other setting and not a raw loop. Results go to the volatile `sink` so that the compiler cannot
// drop the loops that compute them.
struct Pos {
  float x = 0, y = 0, z = 0;
};
struct Vel {
  float x = 1, y = 2, z = 3;
};
struct Hp {
  int v = 100;
};

// Best of `reps` runs, in nanoseconds.
double best_ns(int reps, const std::function<void()>& f) {
  // Larger than any real timing, so the first run replaces it. Taking the minimum discards runs
  // slowed by other load.
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

// The ratio is `ecs / baseline`, so 0.5 means the first side took half the time. A `goal` of 0
// prints no target, and a missed goal shows only in the output: the exit code stays 0.
void report(const char* name, double ecs, double baseline, double goal) {
  std::printf("%-38s ecs %12.0f ns  baseline %12.0f ns  ratio %6.2fx", name, ecs, baseline, ecs / baseline);
  if (goal > 0) std::printf("  (goal <= %.1fx)", goal);
  std::printf("\n");
}

volatile float sink = 0;

void iteration() {
  constexpr size_t N = 1'000'000;
  std::vector<Pos> pos(N);
  std::vector<Vel> vel(N);
  const double raw = best_ns(15, [&] {
    for (size_t i = 0; i < N; ++i) {
      pos[i].x += vel[i].x;
      pos[i].y += vel[i].y;
    }
    sink = pos[N / 2].x;
  });
  ecs::World w;
  for (size_t i = 0; i < N; ++i) w.spawn(Pos{}, Vel{});
  ecs::QueryState<ecs::Mut<Pos>, const Vel&> s(w);
  // Comes after the spawns, so that the archetype they created is there for the state to pick up.
  s.update_archetypes(w);
  const double ecs_ns = best_ns(15, [&] {
    // Built anew in each run with a fresh change tick, so the small cost of making a query is part
    // of the figure.
    ecs::Query<ecs::Mut<Pos>, const Vel&> q(w, s, 0, w.increment_change_tick());
    q.for_each([](ecs::Mut<Pos> p, const Vel& v) {
      Pos& out = *p;
      out.x += v.x;
      out.y += v.y;
    });
    sink = w.get<Pos>(ecs::Entity{N / 2, 0})->x;
  });
  report("iterate 1M (Mut<Pos>, const Vel&)", ecs_ns, raw, 1.2);
}

void spawn_despawn() {
  constexpr size_t N = 100'000;
  // The vectors are not reserved, so their regrowth counts, as does freeing them when the lambda
  // ends.
  const double raw = best_ns(5, [&] {
    std::vector<Pos> a;
    std::vector<Vel> b;
    std::vector<Hp> c;
    for (size_t i = 0; i < N; ++i) {
      a.push_back(Pos{});
      b.push_back(Vel{});
      c.push_back(Hp{});
    }
    sink = static_cast<float>(a.size() + b.size() + c.size());
  });
  const double ecs_ns = best_ns(5, [&] {
    // A new World per run: its construction, growth and destruction are all inside the timed part.
    ecs::World w;
    std::vector<ecs::Entity> es;
    // Reserved so that keeping the handles adds little to the time charged to the engine.
    es.reserve(N);
    for (size_t i = 0; i < N; ++i) es.push_back(w.spawn(Pos{}, Vel{}, Hp{}));
    for (ecs::Entity e : es) w.despawn(e);
  });
  report("spawn+despawn 100k x 3 components", ecs_ns, raw, 3.0);
}

void commands() {
  constexpr size_t N = 100'000;
  ecs::World w;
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
    // Only records the insert; the entities change when the queue is applied below.
    for (ecs::Entity e : es) c.entity(e).insert(Hp{1});
    q.apply(w);
    // Puts the entities back to Pos alone, so that the next run inserts a new component again and
    // does not overwrite an old one. This is timed too, and the closures have no matching step.
    for (ecs::Entity e : es) w.remove<Hp>(e);
  });
  report("100k insert commands (+removals)", ecs_ns, raw, 0);
}

// Each `I` makes a distinct event type, and the template below a distinct observer for it.
template <int I>
struct Ev : ecs::Event {};
int hits = 0;
template <int I>
void observer(ecs::On<Ev<I>>) {
  ++hits;
}

// The comma fold registers one observer per number in the pack, so a sequence of 170 registers
// `observer<0>` to `observer<169>`.
template <int... I>
void add_observers(ecs::World& w, std::integer_sequence<int, I...>) {
  (ecs::add_observer<&observer<I>>(w), ...);
}

void triggers() {
  ecs::World w;
  // 170 event types, 300 observers: the first 130 types have two each.
  add_observers(w, std::make_integer_sequence<int, 170>{});
  // Registers the same functions a second time for types 0 to 129: 130 x 2 + 40 x 1 = 300
  // observers.
  add_observers(w, std::make_integer_sequence<int, 130>{});
  constexpr int N = 100'000;
  const double raw = best_ns(5, [&] {
    std::vector<std::function<void()>> calls{[] { ++hits; }, [] { ++hits; }};
    for (int i = 0; i < N; ++i) {
      for (auto& f : calls) f();
    }
  });
  const double ecs_ns = best_ns(5, [&] {
    // Type 7 is below 130, so each trigger reaches two observers, matching the two closures of the
    // baseline.
    for (int i = 0; i < N; ++i) w.trigger(Ev<7>{});
  });
  report("trigger with 2 observers (300 total)", ecs_ns, raw, 0);
}

// ----------------------------------------------------------------- executor

struct Tracked {
  static constexpr bool tracks_column_changes = true;
  float v = 0;
};
template <int K>
struct Marker {};

// Components read by reactive systems declare column summaries.
struct TPos {
  static constexpr bool tracks_column_changes = true;
  float x = 0;
};
struct TVel {
  static constexpr bool tracks_column_changes = true;
  float x = 1;
};

// `K` runs to 49 but the marker is `K % 8`, so systems 1, 9 and 17 are separate functions over the
// same rows. The components are only read, so running these systems leaves their own inputs
// unchanged.
template <int K>
void idle_reader(ecs::Query<const TPos&, const TVel&, ecs::With<Marker<K % 8>>> q) {
  float acc = 0;
  q.for_each([&](const TPos& p, const TVel& v) { acc += p.x * v.x; });
  sink = acc;
}

template <int... K>
void add_idle(ecs::Schedule& s, std::integer_sequence<int, K...>) {
  (s.add_systems(ecs::system<&idle_reader<K>>().unchanged_skip(ecs::UnchangedSkip::Allow)), ...);
}

// Inserts the one marker whose number is `i % 8`: i = 10 gets Marker<2>. The sequence must cover 0
// to 7, or some entities would get none. Both branches are void because the conditional needs one
// type.
template <int... K>
void mark(ecs::World& w, ecs::Entity e, int i, std::integer_sequence<int, K...>) {
  ((i % 8 == K ? (void)w.insert(e, Marker<K>{}) : void()), ...);
}

void idle_update() {
  ecs::World w;
  for (int i = 0; i < 10'000; ++i) {
    const ecs::Entity e = w.spawn(TPos{}, TVel{});
    mark(w, e, i, std::make_integer_sequence<int, 8>{});
  }
  auto with_skip = std::make_unique<ecs::Schedule>(ecs::ScheduleLabel{"Idle"});
  // The executor's default is Off for both schedules, so the per-system Allow or Never is the
  // setting that differs.
  with_skip->set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  // 14 rounds of 50 systems make the 700 named in the report.
  for (int r = 0; r < 14; ++r) add_idle(*with_skip, std::make_integer_sequence<int, 50>{});
  ecs::Schedule without(ecs::ScheduleLabel{"NoSkip"});
  without.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  for (int r = 0; r < 14; ++r) {
    [&]<int... K>(std::integer_sequence<int, K...>) {
      (without.add_systems(ecs::system<&idle_reader<K>>().unchanged_skip(ecs::UnchangedSkip::Never)), ...);
    }(std::make_integer_sequence<int, 50>{});
  }
  // One untimed run each, so that the systems have an earlier run to be compared with before
  // timing starts.
  with_skip->run(w);
  without.run(w);
  const double on = best_ns(10, [&] { with_skip->run(w); });
  const double off = best_ns(10, [&] { without.run(w); });
  report("idle update, 700 systems, skip on/off", on, off, 0.1);
}

template <class C>
void read_column(ecs::Query<const C&>) {}

template <class C>
double skip_probe(ecs::World& w) {
  auto probe = ecs::make_system<&read_column<C>>();
  // The probe has to have run once before asking whether its inputs changed since then.
  ecs::run_system_once(*probe, w, nullptr, nullptr);
  volatile bool r = false;
  // Each timing covers 1000 tests, as one alone is too short for the clock; the division gives
  // nanoseconds per test.
  return best_ns(20, [&] {
           for (int i = 0; i < 1000; ++i) r = ecs::system_inputs_unchanged(w, *probe);
         }) /
         1000;
}

void skip_test_cost() {
  ecs::World w;
  // Both components sit on the same 10,000 entities, so the probes differ in the column read:
  // Tracked declares a summary, Vel does not.
  for (int i = 0; i < 10'000; ++i) w.spawn(Vel{}, Tracked{});
  const double with_summary = skip_probe<Tracked>(w);
  const double without_summary = skip_probe<Vel>(w);
  report("skip test 10k rows: summary vs scan", with_summary, without_summary, 0);
}

template <int K>
void heavy(ecs::Query<const Pos&> q) {
  (void)q;
  double x = K;
  // Each step needs the previous `x`, so the loop cannot be split up or shortened, and every
  // system costs about the same.
  for (int i = 0; i < 2'000'000; ++i) x = x * 1.0000001 + 0.5;
  sink = static_cast<float>(x);
}

void speedup() {
  ecs::World w;
  w.spawn(Pos{});
  // The 16 systems only read Pos, so no data access forces an order between them.
  auto fill = [](ecs::Schedule& s) {
    [&]<int... K>(std::integer_sequence<int, K...>) {
      (s.add_systems(ecs::system<&heavy<K>>()), ...);
    }(std::make_integer_sequence<int, 16>{});
  };
  ecs::Schedule single(ecs::ScheduleLabel{"Single"});
  fill(single);
  ecs::Schedule multi(ecs::ScheduleLabel{"Multi"});
  multi.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  fill(multi);
  const double st = best_ns(3, [&] { single.run(w); });
  const double mt = best_ns(3, [&] { multi.run(w); });
  // Printed here and not through `report`, because this ratio is single over multi and higher is
  // better.
  std::printf("%-38s multi %12.0f ns  single %12.0f ns  speed-up %5.2fx  (goal >= 8x on 16 cores)\n",
              "16 heavy independent systems", mt, st, st / mt);
}

void trace_overhead() {
  ecs::World w;
  // Every entity has Marker<0>, so only the systems with K = 0, 8, ..., 48 match rows: 7 of the
  // 50.
  for (int i = 0; i < 1000; ++i) w.spawn(TPos{}, TVel{}, Marker<0>{});
  ecs::Schedule s(ecs::ScheduleLabel{"Traced"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  add_idle(s, std::make_integer_sequence<int, 50>{});
  s.run(w);
  // Must be timed before the trace resource is inserted, since the same world and schedule serve
  // both sides and the resource stays in.
  const double off = best_ns(10, [&] { s.run(w); });
  auto sinkp = std::make_shared<ecs::SystemFrameTraceSink>();
  auto queue = std::make_shared<ecs::TraceBatchQueue>(1 << 20);
  sinkp->set_sender(queue);
  sinkp->timing = true;
  w.insert_resource(ecs::SystemFrameTrace{"main", sinkp, 1, 0});
  const double on = best_ns(10, [&] { s.run(w); });
  report("50 systems, trace on vs off", on, off, 0);
}

}  // namespace

int main() {
  iteration();
  spawn_despawn();
  commands();
  triggers();
  idle_update();
  skip_test_cost();
  speedup();
  trace_overhead();
  return 0;
}
