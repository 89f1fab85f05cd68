#pragma once
// The mapping of the engine's standard materials, fog and transmission onto
// the renderer's own components. `ReactiveStandardMaterialPlugin` adds, as
// one chain in PostUpdate: `sync_distance_fog`, `sync_screen_space_transmission`,
// `sync_lightmaps`, `sync_standard_material_handles`,
// `sync_standard_material_assets`. The mapping itself is not part of this
// library yet: the systems are registered in their final places and do
// nothing.

#include "ecs/app/app.hpp"

namespace reactive_render::standard_material {

struct ReactiveStandardMaterialPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

void sync_distance_fog();
void sync_screen_space_transmission();
void sync_lightmaps();
void sync_standard_material_handles();
void sync_standard_material_assets();

}  // namespace reactive_render::standard_material
