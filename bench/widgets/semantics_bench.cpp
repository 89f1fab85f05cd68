// `compose_semantics` on a stable tree, as a ratio to a bare walk of the
// same child lists measured in the same run (medians of interleaved rounds,
// each system run alone on a single schedule, never skipped as unchanged):
// 10,000 accessibility nodes under 100 merge roots (9 children, each with
// 10 grandchildren), already composed. Goal <= 1.2x, and the composed run
// writes no node.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "vorla_framework/widgets/semantics/semantics.hpp"

#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace sem = vorla_framework::widgets::semantics;

constexpr int ROOTS = 100, CHILDREN = 9, GRANDCHILDREN = 10, ROUNDS = 31;

struct Sink {
  size_t bytes = 0;
};

// What any composition must do at least: visit every descendant of every
// merge root in pre-order and read its texts.
void bare_walk(ecs::Query<ecs::Entity, ecs::With<sem::MergeSemantics>> roots, sem::ChildLists children,
               ecs::Query<const sp::AccessibilityNode&> nodes, ecs::ResMut<Sink> sink) {
  size_t bytes = 0;
  std::vector<ecs::Entity> stack;
  for (ecs::Entity root : roots) {
    stack.clear();
    stack.push_back(root);
    while (!stack.empty()) {
      const ecs::Entity e = stack.back();
      stack.pop_back();
      if (auto n = nodes.get(e)) {
        const sp::AccessibilityNode& node = *n;
        bytes += node.label ? node.label->size() : node.value ? node.value->size() : 0;
      }
      if (auto list = children.get(e)) {
        const auto& kids = (*list).collection();
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
      }
    }
  }
  sink->bytes += bytes;
}

using quon_bench::median;
using quon_bench::micros;

}  // namespace

int main() {
  ecs::World w;
  w.init_resource<Sink>();
  for (int r = 0; r < ROOTS; ++r) {
    const ecs::Entity root = w.spawn(sp::AccessibilityNode{sp::Role::Button, "root"}, sem::MergeSemantics{});
    for (int c = 0; c < CHILDREN; ++c) {
      const ecs::Entity child = w.spawn(sp::AccessibilityNode{sp::Role::Label, "child " + std::to_string(c)});
      w.insert(child, ecs::ChildOf(root));
      for (int g = 0; g < GRANDCHILDREN; ++g) {
        sp::AccessibilityNode n{sp::Role::Label};
        n.value = "value " + std::to_string(g);
        const ecs::Entity gc = w.spawn(std::move(n));
        w.insert(gc, ecs::ChildOf(child));
      }
    }
  }
  ecs::Schedule compose(ecs::ScheduleLabel{"Compose"});
  compose.add_systems(ecs::system<&sem::compose_semantics>().unchanged_skip(ecs::UnchangedSkip::Never));
  ecs::Schedule walk(ecs::ScheduleLabel{"Walk"});
  walk.add_systems(ecs::system<&bare_walk>().unchanged_skip(ecs::UnchangedSkip::Never));
  // Compose once (labels, hidden flags, markers), then the tree is stable.
  compose.run(w);
  compose.run(w);
  walk.run(w);

  std::vector<double> composed, walked;
  for (int i = 0; i < ROUNDS; ++i) {
    composed.push_back(micros([&] { compose.run(w); }));
    walked.push_back(micros([&] { walk.run(w); }));
  }
  std::vector<ecs::Entity> all;
  for (auto [e, node] : w.query<ecs::Entity, const sp::AccessibilityNode&>()) all.push_back(e);
  std::vector<ecs::Tick> before;
  for (ecs::Entity e : all) before.push_back(w.get_ref<sp::AccessibilityNode>(e).last_changed());
  w.increment_change_tick();
  compose.run(w);
  size_t written = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    written += w.get_ref<sp::AccessibilityNode>(all[i]).last_changed() != before[i] ? 1 : 0;
  }
  const double c = median(composed), b = median(walked);
  std::printf("%-58s %10.1f us / %10.1f us  ratio %.3f (goal <= 1.2)\n",
              "compose_semantics, 10,000 stable nodes / bare walk", c, b, c / b);
  std::printf("%-58s %zu  (goal 0)\n", "nodes written by a stable compose", written);
  return 0;
}
