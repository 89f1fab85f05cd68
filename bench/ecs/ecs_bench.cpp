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
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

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
  s.update_archetypes(w);
  const double ecs_ns = best_ns(15, [&] {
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
    ecs::World w;
    std::vector<ecs::Entity> es;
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
    for (ecs::Entity e : es) c.entity(e).insert(Hp{1});
    q.apply(w);
    for (ecs::Entity e : es) w.remove<Hp>(e);
  });
  report("100k insert commands (+removals)", ecs_ns, raw, 0);
}

template <int I>
struct Ev : ecs::Event {};
int hits = 0;
template <int I>
void observer(ecs::On<Ev<I>>) {
  ++hits;
}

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
  const double raw = best_ns(5, [&] {
    std::vector<std::function<void()>> calls{[] { ++hits; }, [] { ++hits; }};
    for (int i = 0; i < N; ++i) {
      for (auto& f : calls) f();
    }
  });
  const double ecs_ns = best_ns(5, [&] {
    for (int i = 0; i < N; ++i) w.trigger(Ev<7>{});
  });
  report("trigger with 2 observers (300 total)", ecs_ns, raw, 0);
}

}  // namespace

int main() {
  iteration();
  spawn_despawn();
  commands();
  triggers();
  return 0;
}
