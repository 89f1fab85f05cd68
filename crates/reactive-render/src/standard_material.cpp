#include "reactive_render/standard_material.hpp"

namespace reactive_render::standard_material {

void sync_distance_fog() {}
void sync_screen_space_transmission() {}
void sync_lightmaps() {}
void sync_standard_material_handles() {}
void sync_standard_material_assets() {}

void ReactiveStandardMaterialPlugin::build(ecs::App& app) {
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&sync_distance_fog>(), ecs::system<&sync_screen_space_transmission>(),
                             ecs::system<&sync_lightmaps>(), ecs::system<&sync_standard_material_handles>(),
                             ecs::system<&sync_standard_material_assets>()));
}

}  // namespace reactive_render::standard_material
