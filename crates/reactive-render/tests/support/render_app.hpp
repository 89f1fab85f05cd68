#pragma once
// A small main app with the engine plugins the renderer reads (time,
// transform, hierarchy, visibility, images, meshes, cameras) and the
// renderer's own plugins, driven update by update.

#include <memory>
#include <optional>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/plugin.hpp"

namespace reactive_render::testing {

inline void add_engine_plugins(ecs::App& app) {
  namespace sp = ecs::std_plugins;
  app.add_plugins(sp::TimePlugin{});
  app.add_plugins(sp::TransformPlugin{});
  app.add_plugins(sp::HierarchyPlugin{});
  app.add_plugins(sp::VisibilityPlugin{});
  app.add_plugins(sp::ImagePlugin{});
  app.add_plugins(sp::MeshPlugin{});
  app.add_plugins(sp::CameraPlugin{});
}

// The renderer without its GPU plugin.
inline void add_renderer(ecs::App& app) {
  app.add_plugins(ReactiveRenderPlugin{});
  app.add_plugins(ReactiveCameraPlugin{});
}

struct RenderApp {
  std::unique_ptr<ecs::App> app = std::make_unique<ecs::App>();
  std::optional<ecs::ManualRunner> runner;

  ecs::World& main() { return app->world(); }
  ecs::SubApp& sub() { return *app->sub_app(ReactiveRenderApp); }
  ecs::World& render() { return sub().world(); }
  // Finishes setup; later calls do nothing.
  void start() {
    if (!runner) runner.emplace(*app);
  }
  void update() {
    start();
    runner->update();
  }
  // The twin of a main entity, when linked.
  std::optional<ecs::Entity> twin(ecs::Entity e) {
    const auto* link = main().get<ecs::RenderEntity>(e);
    if (link == nullptr) return std::nullopt;
    return link->id;
  }
  size_t twin_count() { return render().query<const ecs::MainEntity&>().count(); }
};

// Engine plugins and the renderer, built in that order.
inline RenderApp make_render_app() {
  RenderApp r;
  add_engine_plugins(*r.app);
  add_renderer(*r.app);
  return r;
}

}  // namespace reactive_render::testing
