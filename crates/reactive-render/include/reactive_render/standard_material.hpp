#pragma once
// The mapping of the engine's standard materials, fog and transmission onto
// the renderer's own components. `ReactiveStandardMaterialPlugin` adds the
// engine's glTF standard-material plugin, registers the material handle
// component, makes every `Camera3d` require the engine's
// `ScreenSpaceTransmission` (1 step, medium quality), registers the standard
// material as an asset type and adds, as one chain in PostUpdate:
// `sync_distance_fog`, `sync_screen_space_transmission`, `sync_lightmaps`,
// `sync_standard_material_handles`, `sync_standard_material_assets`.
//
// Camera mirrors: `ReactiveRenderPlugin` gives every `Camera3d` a
// `ReactiveDistanceFog` and a `ReactiveScreenSpaceTransmission`; the two
// sync systems keep them equal to the engine's `DistanceFog` and
// `ScreenSpaceTransmission` and write only when a value differs, so a camera
// whose settings did not change is not extracted again. A camera that loses
// its `DistanceFog` gets the neutral fog (unless it already has it); one that
// loses its `ScreenSpaceTransmission` keeps the last values.
//
// `sync_lightmaps` mirrors each mesh's `Lightmap` into a `ReactiveLightmap`
// whenever it is added or changed, and removes the mirror from a live entity
// that loses it.
//
// Standard materials: every entity with a `MeshMaterial3d<StandardMaterial>`
// gets a `ReactiveMaterial` mapped from the asset its handle names, again
// whenever the handle or the asset changes, and loses it (with both texture
// sets) while the asset is missing or refused. `StandardMaterialUsers`
// indexes which entity names which material, so an asset change visits only
// its users; it follows handles, not assets, so a material removed and
// added again maps onto the same entities. A refused material is logged at
// error level under "reactive_render::standard_material": once per entity
// from the handle system, once per material and run from the asset system.
// Main thread (PostUpdate); all component changes go through commands.

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/result.hpp"
#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/render_assets.hpp"
#include "ecs/std_plugins/scene.hpp"
#include "reactive_render/plan/components.hpp"

namespace reactive_render::standard_material {

using MaterialId = ecs::std_plugins::AssetId<ecs::std_plugins::StandardMaterial>;
using MaterialHandle = ecs::std_plugins::MeshMaterial3d<ecs::std_plugins::StandardMaterial>;

struct MaterialIdHash {
  size_t operator()(const MaterialId& id) const;
};

// The refusal of one material: the feature the renderer cannot draw.
struct StandardMaterialConversionError {
  std::string_view feature;  // a fixed phrase, e.g. "normal map UV channel"
  friend bool operator==(const StandardMaterialConversionError&, const StandardMaterialConversionError&) = default;
};
// "UnsupportedFeature(\"<feature>\")", the form log fields carry.
std::string debug_string(const StandardMaterialConversionError& error);

// Field-by-field mapping, or the first unsupported feature (a texture read
// through the second UV channel, or the deferred opaque render method).
base::Result<plan::ReactiveMaterial, StandardMaterialConversionError> convert_standard_material(
    const ecs::std_plugins::StandardMaterial& material);

// Which entities name which material. An entity is in `by_material[m]`
// exactly when `by_entity[e]` is m; empty sets are dropped.
struct StandardMaterialUsers {
  std::unordered_map<MaterialId, std::unordered_set<ecs::Entity>, MaterialIdHash> by_material;
  std::unordered_map<ecs::Entity, MaterialId> by_entity;

  void set(ecs::Entity e, MaterialId id);
  void remove_entity(ecs::Entity e);
};

struct ReactiveStandardMaterialPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

using MaterialStore = ecs::Option<ecs::Res<ecs::std_plugins::Assets<ecs::std_plugins::StandardMaterial>>>;

// The mirror of one engine fog: mode and the mode's parameters, both colours
// as linear RGBA, the exponent.
plan::ReactiveDistanceFog mirror_distance_fog(const ecs::std_plugins::DistanceFog& fog);
// The value a camera's mirror takes when its engine fog is removed; the
// falloff parameters are kept as they were.
void neutralise(plan::ReactiveDistanceFog& fog);
bool is_neutral(const plan::ReactiveDistanceFog& fog);

using FogMirrors = ecs::ParamSet<
    ecs::Query<const ecs::std_plugins::DistanceFog&, ecs::Mut<plan::ReactiveDistanceFog>,
               ecs::Changed<ecs::std_plugins::DistanceFog>>,
    ecs::Query<ecs::Mut<plan::ReactiveDistanceFog>>>;

void sync_distance_fog(FogMirrors mirrors, ecs::RemovedComponents<ecs::std_plugins::DistanceFog> removed);
void sync_screen_space_transmission(
    ecs::Query<const ecs::std_plugins::ScreenSpaceTransmission&, ecs::Mut<plan::ReactiveScreenSpaceTransmission>,
               ecs::Changed<ecs::std_plugins::ScreenSpaceTransmission>>
        transmissions);
void sync_lightmaps(ecs::Commands commands,
                    ecs::Query<ecs::Entity, const ecs::std_plugins::Lightmap&,
                               ecs::Changed<ecs::std_plugins::Lightmap>>
                        lightmaps,
                    ecs::RemovedComponents<ecs::std_plugins::Lightmap> removed, ecs::Query<ecs::Entity> live);
void sync_standard_material_handles(
    ecs::Commands commands, MaterialStore materials, ecs::ResMut<StandardMaterialUsers> users,
    ecs::Query<ecs::Entity, const MaterialHandle&, ecs::Changed<MaterialHandle>> handles,
    ecs::RemovedComponents<MaterialHandle> removed, ecs::Query<ecs::Entity> live);
void sync_standard_material_assets(
    ecs::Commands commands,
    ecs::Option<ecs::MessageReader<ecs::std_plugins::AssetEvent<ecs::std_plugins::StandardMaterial>>> events,
    MaterialStore materials, ecs::Res<StandardMaterialUsers> users, ecs::Query<ecs::Entity> live);

}  // namespace reactive_render::standard_material
