#pragma once
// A scene world with the engine plugins the renderer and picking read, the
// renderer without its GPU plugin, the framework's core plugin (which adds
// the layout package) and the scene world's plugins, on a manual runner.

#include <memory>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/paint/paint.hpp"

namespace vorla_framework::world::testing {

namespace sp = ecs::std_plugins;

struct SceneApp {
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;

  // `scene` false: only the engine, the renderer and the core plugin.
  explicit SceneApp(bool scene = true) {
    app.add_plugins(sp::TimePlugin{})
        .add_plugins(sp::TransformPlugin{})
        .add_plugins(sp::HierarchyPlugin{})
        .add_plugins(sp::VisibilityPlugin{})
        .add_plugins(sp::ImagePlugin{})
        .add_plugins(sp::MeshPlugin{})
        .add_plugins(sp::CameraPlugin{})
        .add_plugins(sp::PickingPlugin{})
        .add_plugins(reactive_render::ReactiveRenderPlugin{})
        .add_plugins(plugin::core::CorePlugin{});
    if (scene) {
      app.add_plugins(paint::PaintPlugin{}).add_plugins(clip::ClipPlugin{}).add_plugins(display::DisplayPlugin{});
    }
  }

  ecs::World& world() { return app.world(); }
  void update() {
    world().flush();
    if (!runner) runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  // Applies what `fill` queues on a command buffer of the world.
  template <class F>
  auto with_commands(F&& fill) {
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world());
    auto result = fill(commands);
    queue.apply(world());
    world().flush();
    return result;
  }
  template <class T>
  const T& get(ecs::Entity e) {
    return *world().get<T>(e);
  }
  template <class T>
  T& edit(ecs::Entity e) {
    return world().get_mut<T>(e).get_mut();
  }
  template <class T>
  ecs::Tick changed_at(ecs::Entity e) {
    return world().get_ref<T>(e).last_changed();
  }
};

}  // namespace vorla_framework::world::testing
