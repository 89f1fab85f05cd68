/*
 * Writes an ExtractedMeshInstance to the render twin of each mesh entity whose inputs changed. A
 * second pass rebuilds entities that lost an optional input, which change filters do not report.
 * Transmission and specular texture sets go to the twins as separate components, and every write
 * is queued through commands.
 */
#include "reactive_render/extract/meshes.hpp"

#include "removal_lists.hpp"

namespace reactive_render::extract {

using namespace plan;

// Folds an entity's opacity and order into a copy of its material, or of the default one when the
// pointer is null. A base alpha of 0.8 with opacity 0.5 gives 0.4 and switches to blending.
ReactiveMaterial extracted_material(const ReactiveMaterial* material, float opacity, float render_order) {
  ReactiveMaterial m = material ? *material : ReactiveMaterial{};
  m.base_color.w *= opacity;
  // A NaN opacity fails the comparison and keeps the mode.
  if (opacity < 1.0f) m.alpha_mode = ReactiveAlphaMode::Blend;
  m.depth_bias += render_order;
  return m;
}

namespace {

template <class Item>
void extract_one(ecs::Commands& commands, const Item& item) {
  const auto& [twin, mesh, transform, visibility, material, order, opacity, lightmap, no_shadows, clips, effect] = item;
  // Built from defaults each time, so an input that has been removed falls back to its default
  // instead of keeping its last value.
  ExtractedMeshInstance instance;
  instance.world_from_local = transform.affine.to_mat4();
  instance.material = extracted_material(material ? &*material : nullptr, opacity.value, order.value);
  instance.mesh = mesh.mesh.id();
  if (lightmap) instance.lightmap = *lightmap;
  if (effect) instance.shader_effect = *effect;
  instance.clips = clips;
  instance.visible = visibility ? visibility->get() : true;
  instance.receives_shadows = !no_shadows;
  commands.entity(twin.id).insert(std::move(instance));
}

template <class Set, class Out>
void extract_texture_sets(ecs::Commands& commands, ChangedTextureSets<Set>& sets, Out (*convert)(const Set&)) {
  sets.for_each([&](const ecs::RenderEntity& twin, const Set& set) { commands.entity(twin.id).insert(convert(set)); });
}

// An unset texture stays an empty slot, so the others keep their positions.
std::optional<ImageId> id_of(const std::optional<ImageHandle>& h) {
  return h ? std::optional<ImageId>(h->id()) : std::nullopt;
}

ExtractedTransmissionTextures transmission_of(const ReactiveTransmissionTextures& t) {
  return {{id_of(t.diffuse_transmission), id_of(t.specular_transmission), id_of(t.thickness)}};
}
ExtractedSpecularTextures specular_of(const ReactiveSpecularTextures& t) {
  return {{id_of(t.specular), id_of(t.specular_tint)}};
}

}  // namespace

void extract_meshes(ecs::Commands commands, ecs::Extract<ChangedMeshes> changed, ecs::Extract<AllMeshes> all,
                    RemovedMeshInputs removed, ecs::Extract<ChangedTextureSets<ReactiveTransmissionTextures>> transmission,
                    ecs::Extract<ChangedTextureSets<ReactiveSpecularTextures>> specular) {
  // Merges five removal streams into one list without repeats, so an entity that lost several
  // inputs is rebuilt once.
  const std::vector<ecs::Entity> lost = detail::drain_removals(
      removed.material, removed.visibility, removed.effect, removed.lightmap, removed.shadow_receiver);
  changed->for_each([&](auto&&... terms) { extract_one(commands, std::forward_as_tuple(terms...)); });
  for (ecs::Entity e : lost) {
    // Despawned entities, and those that are no longer meshes, have no item here and are skipped.
    if (auto item = all->get(e)) extract_one(commands, *item);
  }
  extract_texture_sets<ReactiveTransmissionTextures>(commands, *transmission, &transmission_of);
  extract_texture_sets<ReactiveSpecularTextures>(commands, *specular, &specular_of);
}

}  // namespace reactive_render::extract
