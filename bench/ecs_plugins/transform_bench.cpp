// Transform propagation cost: a 10,000-node tree (fan-out 10) where 1% of
// the nodes changed, against the same tree where every node changed,
// measured in the same run. Goal: the 1% update costs at most 5% of the
// full one.
//
// Two 1% cases: random nodes (each drags its subtree along, about 4.9% of
// the tree here) and leaves only (exactly 1% of the nodes recomputed).
// Prints the median time of each case and the ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"

#include "../common/measure.hpp"

using namespace ecs;
using namespace ecs::std_plugins;

namespace {

constexpr size_t NODES = 10'000;
constexpr size_t FAN_OUT = 10;
constexpr int ROUNDS = 41;

struct Bench {
  App app;
  std::unique_ptr<ManualRunner> runner;
  std::vector<Entity> nodes;
  Bench() {
    app.add_plugins(HierarchyPlugin{}).add_plugins(TransformPlugin{});
    World& w = app.world();
    nodes.push_back(w.spawn(Transform::from_xyz(0, 0, 0)));
    for (size_t i = 1; i < NODES; ++i) {
      nodes.push_back(w.spawn(Transform::from_xyz(float(i % 7), 1, 0), ChildOf(nodes[(i - 1) / FAN_OUT])));
    }
    w.flush();
    runner = std::make_unique<ManualRunner>(app);
    runner->update();
  }
  // Moves the listed nodes, then times one update.
  double run(const std::vector<Entity>& moved, float step) {
    World& w = app.world();
    for (Entity e : moved) w.get_mut<Transform>(e)->translation.z += step;
    const auto t0 = std::chrono::steady_clock::now();
    runner->update();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
};

using quon_bench::median;

}  // namespace

int main() {
  Bench b;
  std::mt19937 rng(7);
  std::vector<Entity> some = b.nodes;
  std::shuffle(some.begin(), some.end(), rng);
  some.resize(NODES / 100);
  // Nodes past the last parent index are leaves.
  std::vector<Entity> leaves(b.nodes.end() - NODES / 100, b.nodes.end());

  std::vector<double> partial, leaf, full, idle;
  for (int r = 0; r < ROUNDS; ++r) {
    // Interleaved so all cases see the same machine state.
    partial.push_back(b.run(some, 1.0f));
    leaf.push_back(b.run(leaves, 1.0f));
    full.push_back(b.run(b.nodes, 1.0f));
    idle.push_back(b.run({}, 0.0f));
  }
  const double p = median(partial), l = median(leaf), f = median(full), i = median(idle);
  std::printf("transform propagation, %zu nodes (fan-out %zu)\n", NODES, FAN_OUT);
  std::printf("  all changed: %9.1f us (baseline)\n", f);
  std::printf("  1%% random  : %9.1f us  ratio %.3f (goal <= 0.050)\n", p, p / f);
  std::printf("  1%% leaves  : %9.1f us  ratio %.3f (goal <= 0.050)\n", l, l / f);
  std::printf("  nothing    : %9.1f us  ratio %.3f (the change scan and update overhead)\n", i, i / f);
  return 0;
}
