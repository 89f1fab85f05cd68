// Interaction costs, as ratios to references measured in the same run
// (medians of interleaved rounds):
//  1. `propagate_direction` on 10,000 layout entities (fan-out 10): with
//     nothing triggered, goal <= 1% of a full propagation; the full
//     propagation (the application direction flipped), goal <= 2x a bare
//     depth-first walk of the same hierarchy.
//  2. A press and click on a control carrying tap, long-press and pan
//     recognisers, goal <= 1.5x the same events delivered by picking to a
//     control with none.
//  3. The UI node layout of 2,000 nodes (every node resized), goal <= 1.2x
//     the flow solver run on the same tree built directly.
// Each timed section is the system or function alone, run through a
// `SystemState` (no schedule around it), except case 2, which times whole
// updates, since the recognisers live in observers of the picking layer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/system_state.hpp"
#include "vorla_framework/direction/direction.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/world/ui_layout/flow/solver.hpp"
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace dir = vorla_framework::direction;
namespace flow = vorla_framework::world::ui_layout::flow;
namespace ui = vorla_framework::world::ui_layout::ui_node;
namespace gesture = vorla_framework::widgets::gesture;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 41;

using quon_bench::median;

template <class F>
double time_us(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// ------------------------------------------------------------ direction

constexpr size_t DIRECTION_NODES = 10'000;

void bare_walk(ecs::Query<ecs::Opt<const ecs::Children&>> nodes, ecs::Query<ecs::Entity, ecs::Without<ecs::ChildOf>,
               ecs::With<sp::Node>> roots, ecs::Local<std::vector<ecs::Entity>> stack, ecs::ResMut<size_t> visited) {
  size_t n = 0;
  stack->clear();
  for (ecs::Entity r : roots) stack->push_back(r);
  while (!stack->empty()) {
    const ecs::Entity e = stack->back();
    stack->pop_back();
    ++n;
    auto item = nodes.get(e);
    if (!item || !*item) continue;
    const std::vector<ecs::Entity>& kids = (*item)->collection();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack->push_back(*it);
  }
  visited.bypass_change_detection() = n;
}

void direction_bench() {
  ecs::World w;
  std::vector<ecs::Entity> nodes;
  nodes.push_back(w.spawn(sp::Node{}));
  for (size_t i = 1; i < DIRECTION_NODES; ++i) nodes.push_back(w.spawn(sp::Node{}, ecs::ChildOf(nodes[(i - 1) / 10])));
  w.flush();
  w.insert_resource(dir::Directionality{});
  w.insert_resource(dir::DirectionState{});
  w.insert_resource(size_t{0});
  // Seeding, once.
  {
    ecs::SystemState<ecs::Query<ecs::Entity, ecs::Or<ecs::Added<sp::Node>, ecs::Added<dir::UiFlow>>,
                                ecs::Without<dir::ResolvedDirection>>,
                     ecs::Commands>
        seed(w);
    auto [fresh, commands] = seed.get(w);
    dir::seed_resolved_direction(fresh, commands);
    seed.apply(w);
  }
  ecs::SystemState<ecs::Option<ecs::Res<dir::Directionality>>, ecs::ResMut<dir::DirectionState>,
                   ecs::ParamSet<dir::DirectionTriggerQuery, dir::DirectionWriteQuery>,
                   ecs::Query<ecs::Entity, ecs::Changed<dir::DirectionOverride>>,
                   ecs::RemovedComponents<dir::DirectionOverride>, dir::DirectionRootQuery,
                   ecs::Query<ecs::Entity, const ecs::Children&>, ecs::Query<ecs::Entity, const dir::DirectionOverride&>>
      propagate(w);
  auto run_propagation = [&] {
    auto [d, state, tree, changed, removed, roots, children, overrides] = propagate.get(w);
    dir::propagate_direction(d, state, tree, changed, removed, roots, children, overrides);
  };
  ecs::SystemState<ecs::Query<ecs::Opt<const ecs::Children&>>,
                   ecs::Query<ecs::Entity, ecs::Without<ecs::ChildOf>, ecs::With<sp::Node>>,
                   ecs::Local<std::vector<ecs::Entity>>, ecs::ResMut<size_t>>
      walk(w);
  run_propagation();  // first run: everything is new
  w.clear_trackers();

  std::vector<double> idle, full, bare;
  bool rtl = false;
  for (int r = 0; r < ROUNDS; ++r) {
    rtl = !rtl;
    w.resource_mut<dir::Directionality>()->value = rtl ? dir::LayoutDirection::RightToLeft
                                                       : dir::LayoutDirection::LeftToRight;
    full.push_back(time_us(run_propagation));
    w.clear_trackers();
    idle.push_back(time_us(run_propagation));
    w.clear_trackers();
    bare.push_back(time_us([&] {
      auto [q, roots, stack, visited] = walk.get(w);
      bare_walk(q, roots, stack, visited);
    }));
  }
  const double i = median(idle), f = median(full), b = median(bare);
  std::printf("direction propagation, %zu layout entities (fan-out 10)\n", DIRECTION_NODES);
  std::printf("  bare walk          : %9.1f us (reference)\n", b);
  std::printf("  full propagation   : %9.1f us  ratio to walk %.3f (goal <= 2.000)\n", f, f / b);
  std::printf("  nothing triggered  : %9.1f us  ratio to full %.4f (goal <= 0.0100)\n", i, i / f);
}

// --------------------------------------------------------------- gestures

struct Under {
  ecs::Entity entity;
};
void report(ecs::Res<Under> under, ecs::MessageWriter<sp::PointerHits> out) {
  sp::PointerHits h;
  h.pointer = sp::PointerId::mouse();
  h.picks.push_back({under->entity, sp::HitData{}});
  out.write(std::move(h));
}

struct ClickApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  // The same plugins either way; only the control's components differ.
  explicit ClickApp(bool recognisers) {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::PickingPlugin{});
    app.add_plugins(vorla_framework::plugin::core::CorePlugin{}).add_plugins(gesture::GesturePlugin{});
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    ecs::World& w = app.world();
    const ecs::Entity control = w.spawn();
    if (recognisers) {
      gesture::TapState tap;
      gesture::LongPressTimer hold;
      w.insert(control, tap, hold, gesture::PanState{});
    }
    w.flush();
    app.insert_resource(Under{control});
    app.add_systems(ecs::PreUpdate, ecs::system<&report>().in_set(sp::PickingSystems::Backend));
    runner = std::make_unique<ecs::ManualRunner>(app);
    quon_bench::single_threaded(app);
    runner->update();
  }
  void input(sp::PointerAction::Kind kind) {
    app.world().resource<ecs::Messages<sp::PointerInput>>().write(
        sp::PointerInput{sp::PointerId::mouse(), {}, {kind, sp::PointerButton::Primary}});
  }
  // A press and, 600 ms later (past the multi-click interval), its release.
  double click() {
    const double us = time_us([&] {
      input(sp::PointerAction::Kind::Press);
      *now += std::chrono::milliseconds(16);
      runner->update();
      input(sp::PointerAction::Kind::Release);
      *now += std::chrono::milliseconds(16);
      runner->update();
    });
    *now += std::chrono::milliseconds(600);
    runner->update();  // the pending single tap (if any) flushes outside the timing
    return us;
  }
};

void gesture_bench() {
  ClickApp plain(false), recognised(true);
  std::vector<double> base, with;
  for (int r = 0; r < ROUNDS * 5; ++r) {
    base.push_back(plain.click());
    with.push_back(recognised.click());
  }
  const double b = median(base), g = median(with);
  std::printf("press and click (two updates, picking included, one thread)\n");
  std::printf("  no recognisers     : %9.1f us (reference)\n", b);
  std::printf("  tap + hold + pan   : %9.1f us  ratio %.3f (goal <= 1.500)\n", g, g / b);
}

// ------------------------------------------------------------- UI layout

constexpr size_t LAYOUT_NODES = 2'000;

// A root column of 40 rows, each a row of 49 fixed or growing cells.
void layout_bench() {
  ecs::World w;
  sp::Window win;
  w.spawn(std::move(win), sp::PrimaryWindow{});
  sp::Node root_style;
  root_style.width = sp::Val::px(1000);
  root_style.flex_direction = sp::FlexDirection::Column;
  const ecs::Entity root = w.spawn(root_style);
  std::vector<flow::FlowNode> direct;
  flow::FlowNode root_node;
  root_node.flow = ui::flow_settings(root_style, {1280, 720});
  direct.push_back(root_node);
  size_t count = 1;
  while (count < LAYOUT_NODES) {
    sp::Node row;
    row.column_gap = sp::Val::px(2);
    const ecs::Entity r = w.spawn(row, ecs::ChildOf(root));
    flow::FlowNode rn;
    rn.parent = 0;
    rn.flow = ui::flow_settings(row, {1280, 720});
    direct.push_back(rn);
    const size_t row_index = direct.size() - 1;
    direct[0].children.push_back(row_index);
    ++count;
    for (size_t c = 0; c < 49 && count < LAYOUT_NODES; ++c, ++count) {
      sp::Node cell;
      if (c % 3 == 0) {
        cell.flex_grow = 1;
      } else {
        cell.width = sp::Val::px(12);
      }
      cell.height = sp::Val::px(10);
      w.spawn(cell, ecs::ChildOf(r));
      flow::FlowNode cn;
      cn.parent = row_index;
      cn.flow = ui::flow_settings(cell, {1280, 720});
      direct.push_back(cn);
      direct[row_index].children.push_back(direct.size() - 1);
    }
  }
  w.flush();
  ecs::SystemState<ecs::Query<const sp::Window&, ecs::Changed<sp::Window>, ecs::With<sp::PrimaryWindow>>,
                   ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>>, ecs::Option<ecs::Res<sp::UiScale>>,
                   ui::UiLayoutTriggerQuery, ui::UiLayoutStructureQuery, ecs::RemovedComponents<sp::Node>,
                   ui::UiNodeQuery, ui::UiNodeOutputQuery, ecs::Local<ui::detail::UiLayoutScratch>>
      pass(w);
  auto run_pass = [&] {
    auto [resized, windows, scale, changed, restructured, removed, nodes, outputs, scratch] = pass.get(w);
    ui::ui_layout_system(resized, windows, scale, changed, restructured, removed, nodes, outputs, scratch);
  };
  run_pass();
  std::vector<double> ecs_pass, solver;
  float width = 1000;
  for (int r = 0; r < ROUNDS; ++r) {
    width = width == 1000 ? 900 : 1000;
    w.clear_trackers();  // as at the end of an update: the write below is news
    w.get_mut<sp::Node>(root)->width = sp::Val::px(width);
    direct[0].flow.width = flow::FlowLength::px(width);
    ecs_pass.push_back(time_us(run_pass));
    solver.push_back(time_us([&] {
      flow::FlowSolution s = flow::solve_flow_tree(direct, 1280, 720, 1.0F);
      // The solution's writes are the reference's output; keep them alive.
      if (s.boxes.size() != direct.size()) std::abort();
    }));
  }
  const double e = median(ecs_pass), s = median(solver);
  std::printf("UI node layout, %zu nodes (every node resized)\n", direct.size());
  std::printf("  flow solver alone  : %9.1f us (reference)\n", s);
  std::printf("  UI node layout pass: %9.1f us  ratio %.3f (goal <= 1.200)\n", e, e / s);
}

}  // namespace

// With an argument ("direction", "gesture" or "layout"), runs that case only.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "direction") direction_bench();
  if (only.empty() || only == "gesture") gesture_bench();
  if (only.empty() || only == "layout") layout_bench();
  return 0;
}
