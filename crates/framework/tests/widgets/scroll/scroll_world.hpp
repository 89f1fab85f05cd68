#pragma once
// A headless app for the scroll layer: the engine's time, input, picking
// and focus plugins with a hand-driven clock, the framework core, the UI
// node layout in an 800 x 600 primary window, gestures and the scroll
// plugin. `idle` runs the on-demand loop with no input: an update each time
// the shortest pacer wake falls due, until none is held.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

namespace vorla_framework::widgets::scroll::testing {

namespace sp = ecs::std_plugins;
using sp::Val;

// Counts, per update, the entities whose component T a system saw changed.
template <class T>
struct ChangeCount {
  int changed = 0;
};
template <class T>
void count_changes(ecs::Query<ecs::Entity, ecs::Changed<T>> q, ecs::ResMut<ChangeCount<T>> n) {
  const int seen = static_cast<int>(q.count());
  if (n.get().changed != seen) n->changed = seen;
}

class ScrollWorld {
 public:
  ecs::App app;
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  std::unique_ptr<ecs::ManualRunner> runner;
  ecs::Entity window, root;

  ScrollWorld() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{}).add_plugins(sp::PickingPlugin{});
    app.add_plugins(sp::AssetPlugin{}).add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{});
    app.add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::TabNavigationPlugin{});
    app.add_plugins(plugin::core::CorePlugin{}).add_plugins(world::ui_layout::ui_node::UiNodeLayoutPlugin{});
    app.add_plugins(gesture::GesturePlugin{}).add_plugins(ScrollPlugin{});
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    ecs::World& w = world();
    sp::Window win;
    win.resolution.physical_width = 800;
    win.resolution.physical_height = 600;
    win.resolution.scale_factor = 1;
    window = w.spawn(std::move(win), sp::PrimaryWindow{});
    sp::Node r;
    r.width = Val::percent(100);
    r.height = Val::percent(100);
    r.flex_direction = sp::FlexDirection::Column;
    r.align_items = sp::AlignItems::Start;
    root = w.spawn(r);
    w.flush();
  }

  ecs::World& world() { return app.world(); }
  void start() {
    runner = std::make_unique<ecs::ManualRunner>(app);
    step(0);
  }
  void step(long long after_ms) { step_ns(after_ms * 1'000'000); }
  void step_ns(long long ns) {
    *now += std::chrono::nanoseconds(ns);
    runner->update();
  }

  const event_loop_bridge::config::ReactiveUpdatePacer& pacer() {
    return world().resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  }
  template <class Key>
  std::optional<uint64_t> wake_ns() {
    const auto* w = pacer().get<Key>();
    if (!w) return std::nullopt;
    return w->interval.secs * 1'000'000'000ull + w->interval.nanos;
  }
  // Updates the loop runs on its own within `limit_secs`.
  int idle(double limit_secs) {
    const auto limit = *now + std::chrono::nanoseconds(static_cast<long long>(limit_secs * 1e9));
    int updates = 0;
    while (auto interval = pacer().shortest_interval()) {
      const auto wait = std::chrono::nanoseconds(interval->secs * 1'000'000'000ull + interval->nanos);
      if (*now + wait > limit) break;
      *now += wait;
      runner->update();
      ++updates;
    }
    *now = std::max(*now, limit);
    return updates;
  }

  // A node under `parent` (the root by default).
  ecs::Entity node(sp::Node style, std::optional<ecs::Entity> parent = std::nullopt) {
    const ecs::Entity e = world().spawn(std::move(style), ecs::ChildOf(parent.value_or(root)));
    world().flush();
    return e;
  }
  static sp::Node block(float w, float h) {
    sp::Node n;
    n.width = Val::px(w);
    n.height = Val::px(h);
    n.flex_shrink = 0;
    return n;
  }
  // A vertical scroll view `w` x `h` holding `rows` blocks of `row_h`; the
  // view is its own state owner and carries the scroll components.
  struct View {
    ecs::Entity view;
    std::vector<ecs::Entity> rows;
  };
  View scroll_view(float w, float h, int rows, float row_h, bool physics = true,
                   std::optional<ecs::Entity> parent = std::nullopt) {
    sp::Node style = block(w, h);
    style.flex_direction = sp::FlexDirection::Column;
    style.overflow.y = sp::OverflowAxis::Scroll;
    View v{node(style, parent), {}};
    world().insert(v.view, sp::ScrollPosition{}, ScrollState{}, ScrollStateOwner{v.view, {}});
    if (physics) world().insert(v.view, ScrollPhysics{});
    for (int i = 0; i < rows; ++i) v.rows.push_back(node(block(w, row_h), v.view));
    return v;
  }

  sp::Vec2 position(ecs::Entity e) { return world().get<sp::ScrollPosition>(e)->offset; }
  const ScrollState& state(ecs::Entity e) { return *world().get<ScrollState>(e); }
  void intent(ScrollIntent i) { world().resource<ecs::Messages<ScrollIntent>>().write(i); }
  void set_position(ecs::Entity e, sp::Vec2 p) { world().get_mut<sp::ScrollPosition>(e)->offset = p; }
};

}  // namespace vorla_framework::widgets::scroll::testing
