// Schedules and executors: skipping unchanged systems, parallel speed-up,
// trace overhead.

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "bench_util.hpp"
#include "ecs/ecs.hpp"

namespace ecs_bench {
namespace {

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

template <int... K>
void mark(ecs::World& w, ecs::Entity e, int i, std::integer_sequence<int, K...>) {
  ((i % 8 == K ? (void)w.insert(e, Marker<K>{}) : void()), ...);
}

// Small systems (125 rows each), so the unskipped update is the cost of
// the systems themselves rather than of long loops.
void idle_update() {
  ecs::World w;
  for (int i = 0; i < 1'000; ++i) {
    const ecs::Entity e = w.spawn(TPos{}, TVel{});
    mark(w, e, i, std::make_integer_sequence<int, 8>{});
  }
  auto with_skip = std::make_unique<ecs::Schedule>(ecs::ScheduleLabel{"Idle"});
  with_skip->set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  for (int r = 0; r < 14; ++r) add_idle(*with_skip, std::make_integer_sequence<int, 50>{});
  ecs::Schedule without(ecs::ScheduleLabel{"NoSkip"});
  without.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  for (int r = 0; r < 14; ++r) {
    [&]<int... K>(std::integer_sequence<int, K...>) {
      (without.add_systems(ecs::system<&idle_reader<K>>().unchanged_skip(ecs::UnchangedSkip::Never)), ...);
    }(std::make_integer_sequence<int, 50>{});
  }
  with_skip->run(w);
  without.run(w);
  const Pair p = interleaved(21, [&] { with_skip->run(w); }, [&] { without.run(w); });
  report("idle update, 700 systems, skip on/off", p, 0.05);
  std::printf("%-42s %8.1f ns per skipped system; unskipped update %10.0f ns\n", "", p.engine / 700, p.baseline);
}

// The raw loop doing the work of those systems: 700 passes over one of
// eight pairs of 125-row arrays. `Unrolled`: each pass unrolled as a
// query's loop over a table is.
template <bool Unrolled>
void raw_passes(const std::vector<TPos> (&pos)[8], const std::vector<TVel> (&vel)[8]) {
  for (int r = 0; r < 700; ++r) {
    const int k = (r % 50) % 8;
    float acc = 0;
    if constexpr (Unrolled) {
#pragma GCC unroll 4
      for (size_t i = 0; i < 125; ++i) acc += pos[k][i].x * vel[k][i].x;
    } else {
      for (size_t i = 0; i < 125; ++i) acc += pos[k][i].x * vel[k][i].x;
    }
    sink = acc;
  }
}

// The systems' fixed cost: the same 700 small systems run in one update by
// the single-threaded executor, against a raw loop doing their work (700
// passes over one of eight pairs of 125-row arrays).
void systems_vs_raw() {
  ecs::World w;
  for (int i = 0; i < 1'000; ++i) {
    const ecs::Entity e = w.spawn(TPos{}, TVel{});
    mark(w, e, i, std::make_integer_sequence<int, 8>{});
  }
  ecs::Schedule s(ecs::ScheduleLabel{"Systems"});
  for (int r = 0; r < 14; ++r) {
    [&]<int... K>(std::integer_sequence<int, K...>) {
      (s.add_systems(ecs::system<&idle_reader<K>>().unchanged_skip(ecs::UnchangedSkip::Never)), ...);
    }(std::make_integer_sequence<int, 50>{});
  }
  std::vector<TPos> pos[8];
  std::vector<TVel> vel[8];
  for (int k = 0; k < 8; ++k) {
    pos[k].resize(125);
    vel[k].resize(125);
  }
  s.run(w);
  const Pair p = interleaved(
      41, [&] { s.run(w); },
      [&] { raw_passes<false>(pos, vel); });
  report("700 systems in one update vs raw loop", p, 1.05);
  // The same against a raw loop unrolled as a query's loop over a table is:
  // what is left is the systems' fixed cost alone, not their loops'.
  const Pair u = interleaved(41, [&] { s.run(w); }, [&] { raw_passes<true>(pos, vel); });
  report("  the same vs raw loop unrolled alike", u, 0);
}

template <class C>
void read_column(ecs::Query<const C&>) {}

template <class C>
double skip_probe(ecs::World& w) {
  auto probe = ecs::make_system<&read_column<C>>();
  ecs::run_system_once(*probe, w, nullptr, nullptr);
  return best_ns(20, [&] {
           for (int i = 0; i < 1000; ++i) sink = ecs::system_inputs_unchanged(w, *probe) ? 1.0f : 0.0f;
         }) /
         1000;
}

void skip_test_cost() {
  ecs::World w;
  for (int i = 0; i < 10'000; ++i) w.spawn(Vel{}, Tracked{});
  const double with_summary = skip_probe<Tracked>(w);
  const double without_summary = skip_probe<Vel>(w);
  report("skip test 10k rows: summary vs scan", with_summary, without_summary, 0);
}

template <int K>
void heavy(ecs::Query<const Pos&> q) {
  (void)q;
  double x = K;
  for (int i = 0; i < 2'000'000; ++i) x = x * 1.0000001 + 0.5;
  sink = static_cast<float>(x);
}

void speedup() {
  ecs::World w;
  w.spawn(Pos{});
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
  std::printf("%-38s multi %12.0f ns  single %12.0f ns  speed-up %5.2fx  (goal >= 8x on 16 cores)\n",
              "16 heavy independent systems", mt, st, st / mt);
}

template <int K>
void trivial(ecs::Query<const Pos&> q) {
  sink = static_cast<float>(q.count() + K);
}

// Dispatch cost: 500 systems with almost no work, multi-threaded against
// single-threaded, in one run.
void trivial_dispatch() {
  ecs::World w;
  w.spawn(Pos{});
  auto fill = [](ecs::Schedule& s) {
    for (int r = 0; r < 5; ++r) {
      [&]<int... K>(std::integer_sequence<int, K...>) {
        (s.add_systems(ecs::system<&trivial<K>>()), ...);
      }(std::make_integer_sequence<int, 100>{});
    }
  };
  ecs::Schedule single(ecs::ScheduleLabel{"Single"});
  fill(single);
  ecs::Schedule multi(ecs::ScheduleLabel{"Multi"});
  multi.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  fill(multi);
  single.run(w);
  multi.run(w);
  const Pair p = interleaved(21, [&] { multi.run(w); }, [&] { single.run(w); });
  report("500 trivial systems, multi vs single", p, 2.0);
}

// The fixed cost of an update: a handful of small systems, as in a quiet
// frame, multi-threaded against single-threaded.
void small_update() {
  ecs::World w;
  for (int i = 0; i < 100; ++i) w.spawn(Pos{});
  auto fill = [](ecs::Schedule& s) {
    [&]<int... K>(std::integer_sequence<int, K...>) {
      (s.add_systems(ecs::system<&trivial<K>>()), ...);
    }(std::make_integer_sequence<int, 4>{});
  };
  ecs::Schedule single(ecs::ScheduleLabel{"Single"});
  fill(single);
  ecs::Schedule multi(ecs::ScheduleLabel{"Multi"});
  multi.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  fill(multi);
  for (int i = 0; i < 3; ++i) {
    single.run(w);
    multi.run(w);
  }
  const Pair p = interleaved(201, [&] { multi.run(w); }, [&] { single.run(w); });
  report("update of 4 small systems, multi vs single", p, 0);
}

void trace_overhead() {
  ecs::World w;
  for (int i = 0; i < 1000; ++i) w.spawn(TPos{}, TVel{}, Marker<0>{});
  ecs::Schedule s(ecs::ScheduleLabel{"Traced"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  add_idle(s, std::make_integer_sequence<int, 50>{});
  s.run(w);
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

void schedule_benches() {
  run("idle-update", idle_update);
  run("systems-vs-raw", systems_vs_raw);
  run("skip-test", skip_test_cost);
  run("speedup", speedup);
  run("trivial-dispatch", trivial_dispatch);
  run("small-update", small_update);
  run("trace", trace_overhead);
}

}  // namespace ecs_bench
