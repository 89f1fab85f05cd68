#pragma once
// A small scene world for layout tests: the engine's hierarchy, transform
// and visibility plugins and the layout package's plugins on a manual
// runner, with helpers to spawn layout roots and flow nodes and to read
// change ticks.

#include <memory>
#include <optional>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/plugin.hpp"

namespace vorla_framework::world::ui_layout::testing {

namespace sp = ecs::std_plugins;
using flow::FlowLength;
using flow::UiFlow;

struct LayoutApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;

  LayoutApp() {
    app.add_plugins(sp::HierarchyPlugin{})
        .add_plugins(sp::TransformPlugin{})
        .add_plugins(sp::VisibilityPlugin{})
        .add_plugins(UiLayoutPlugin{})
        .add_plugins(UiLayoutWorldPlugin{});
  }

  ecs::World& world() { return app.world(); }

  // Finishes setup on the first call.
  void update() {
    world().flush();
    if (!runner) runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }

  // A layout root of (w, h) layout units at `scale` world units each.
  ecs::Entity root(float w, float h, float scale = 1.0F) {
    return world().spawn(UiLayoutRoot{scale}, Dimension{w * scale, h * scale}, sp::Transform{});
  }

  ecs::Entity node(std::optional<ecs::Entity> parent, UiFlow flow) {
    const ecs::Entity e = world().spawn(std::move(flow));
    if (parent) world().insert(e, ecs::ChildOf(*parent));
    return e;
  }

  template <class T>
  ecs::Tick changed_at(ecs::Entity e) {
    return world().get_ref<T>(e).last_changed();
  }
  template <class T>
  T& edit(ecs::Entity e) {
    return world().get_mut<T>(e).get_mut();
  }
  template <class T>
  const T& get(ecs::Entity e) {
    return *world().get<T>(e);
  }
};

inline UiFlow sized(float w, float h, UiFlow flow = UiFlow::row()) {
  flow.width = FlowLength::px(w);
  flow.height = FlowLength::px(h);
  return flow;
}

inline UiFlow filling(UiFlow flow = UiFlow::row()) {
  flow.width = FlowLength::percent(1.0F);
  flow.height = FlowLength::percent(1.0F);
  return flow;
}

}  // namespace vorla_framework::world::ui_layout::testing
