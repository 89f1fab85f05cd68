#pragma once
// A main app with a bare render sub-app whose extraction schedule runs the
// systems under test, driven update by update. Main entities get twins by
// carrying `SyncToRenderWorld`, as the mirroring observers would give them.

#include <optional>

#include "ecs/app/sub_app.hpp"
#include "ecs/fwd.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::testing {

inline constexpr ecs::ScheduleLabel TestRenderApp{"TestRenderApp"};
inline constexpr ecs::ScheduleLabel TestRender{"TestRender"};

struct ExtractApp {
  ecs::App app;
  ecs::SubApp& sub;
  std::optional<ecs::ManualRunner> runner;

  ExtractApp() : sub(app.insert_sub_app(TestRenderApp, TestRender)) {
    sub.world().init_resource<plan::TransparentSortData>();
    sub.world().init_resource<plan::PreparedMaterialTextureSets>();
    sub.world().init_resource<plan::ExtractedMeshAssets>();
    sub.world().init_resource<plan::ExtractedImageAssets>();
  }
  // Systems of the extraction schedule, chained in argument order.
  template <auto... Systems>
  void extract() {
    sub.schedule(ecs::ExtractSchedule).add_systems(ecs::chain(ecs::system<Systems>()...));
  }
  ecs::World& main() { return app.world(); }
  ecs::World& render() { return sub.world(); }
  void update() {
    if (!runner) runner.emplace(app);
    runner->update();
  }
  // Spawns a mirrored main entity.
  template <class... C>
  ecs::Entity spawn(C&&... components) {
    return main().spawn(std::forward<C>(components)..., ecs::SyncToRenderWorld{});
  }
  ecs::Entity twin(ecs::Entity main_entity) { return main().get<ecs::RenderEntity>(main_entity)->id; }
  template <class T>
  const T* record(ecs::Entity main_entity) {
    return render().get<T>(twin(main_entity));
  }
  template <class T>
  ecs::Tick resource_tick() {
    return render().get_ref<T>(render().resource_entity(ecs::TypeId::of<T>())).last_changed();
  }
  // The render-world change tick of a record (to tell a rewrite).
  template <class T>
  ecs::Tick changed_tick(ecs::Entity main_entity) {
    return render().get_ref<T>(twin(main_entity)).last_changed();
  }
};

}  // namespace reactive_render::testing
