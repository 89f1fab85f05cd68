// Triggers, beside direct calls through std::function.

#include <cstdio>
#include <memory>
#include <utility>

#include "bench_util.hpp"
#include "ecs/ecs.hpp"

namespace ecs_bench {
namespace {

template <int I>
struct Ev : ecs::Event {};
int hits = 0;
template <int I>
void observer(ecs::On<Ev<I>>) {
  ++hits;
}

// The comma fold registers observer<0>, observer<1> and so on, one per index in the sequence.
template <int... I>
void add_observers(ecs::World& w, std::integer_sequence<int, I...>) {
  (ecs::add_observer<&observer<I>>(w), ...);
}

void triggers() {
  ecs::World w;
  // 170 event types, 300 observers: the first 130 types have two each.
  add_observers(w, std::make_integer_sequence<int, 170>{});
  add_observers(w, std::make_integer_sequence<int, 130>{});
  constexpr int N = 100'000;
  std::vector<std::function<void()>> calls{[] { ++hits; }, [] { ++hits; }};
  const Pair p = interleaved(
      21,
      [&] {
        // 7 lies below 130, so Ev<7> got an observer in both passes: each trigger adds 2 to hits,
        // as the two closures in calls do.
        for (int i = 0; i < N; ++i) w.trigger(Ev<7>{});
      },
      [&] {
        for (int i = 0; i < N; ++i) {
          for (auto& f : calls) f();
        }
      });
  report("trigger seen by 2 of 300 observers", p, 4.0);
}

}  // namespace

void trigger_benches() {
  run("trigger-2-of-300", triggers);
}

}  // namespace ecs_bench
