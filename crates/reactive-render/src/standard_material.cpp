/*
 * Keeps the renderer's own material, fog, transmission and lightmap components in step with the
 * engine's during PostUpdate. Materials take two paths: one system reacts when an entity's handle
 * changes, the other when the asset changes, and both use convert_standard_material before they
 * queue inserts or removals. They share StandardMaterialUsers, which maps entities to materials
 * and back; the handle system writes it and the asset system, chained after it, reads it to find
 * the entities concerned. A material that cannot be converted leaves its entities without a
 * ReactiveMaterial.
 */
#include "reactive_render/standard_material.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/gltf.hpp"

namespace reactive_render::standard_material {

namespace {

QUON_LOG_TARGET("reactive_render::standard_material")

namespace sp = ecs::std_plugins;
using plan::ReactiveAlphaMode;
using plan::ReactiveMaterial;
using plan::Vec4;

Vec4 linear(sp::Color c) {
  const sp::Color l = c.to_linear();
  return Vec4{l.r, l.g, l.b, l.a};
}

ReactiveAlphaMode alpha_mode(sp::AlphaMode m) {
  switch (m) {
    case sp::AlphaMode::Opaque: return ReactiveAlphaMode::Opaque;
    case sp::AlphaMode::Mask: return ReactiveAlphaMode::Mask;
    case sp::AlphaMode::Blend: return ReactiveAlphaMode::Blend;
    case sp::AlphaMode::Premultiplied: return ReactiveAlphaMode::Premultiplied;
    case sp::AlphaMode::AlphaToCoverage: return ReactiveAlphaMode::AlphaToCoverage;
    case sp::AlphaMode::Add: return ReactiveAlphaMode::Add;
    case sp::AlphaMode::Multiply: return ReactiveAlphaMode::Multiply;
  }
  // Reached only for a value outside the enumerators. The switch has no default case, so a
  // compiler can warn when a new mode is not mapped.
  return ReactiveAlphaMode::Opaque;
}

// Text for log messages: slot 7 of generation 2 becomes "Index(7v2)", and a UUID is written as
// plain hex digits without dashes.
std::string id_text(const MaterialId& id) {
  if (id.is_uuid()) {
    std::string out = "Uuid(";
    for (uint8_t b : id.untyped().uuid().bytes) out += fmt::format("{:02x}", b);
    return out + ")";
  }
  const sp::AssetIndex i = id.untyped().index();
  return fmt::format("Index({}v{})", i.index, i.generation);
}

// Index ids before UUIDs; index ids by generation, then slot.
bool id_before(const MaterialId& a, const MaterialId& b) {
  if (a.is_uuid() != b.is_uuid()) return !a.is_uuid();
  if (a.is_uuid()) return a.untyped().uuid() < b.untyped().uuid();
  const sp::AssetIndex x = a.untyped().index(), y = b.untyped().index();
  // The generation decides before the slot: slot 9 of generation 1 sorts ahead of slot 2 of
  // generation 2.
  return x.generation != y.generation ? x.generation < y.generation : x.index < y.index;
}

// The texture components go together with the material, so that none stays behind on an entity
// that has lost it.
void remove_three(ecs::Commands& commands, ecs::Entity e) {
  commands.entity(e).remove<ReactiveMaterial, plan::ReactiveTransmissionTextures, plan::ReactiveSpecularTextures>();
}

// The conversion yields no transmission or specular texture sets, so any still on the entity do
// not belong to the new material and are removed.
void insert_mapped(ecs::Commands& commands, ecs::Entity e, const ReactiveMaterial& material) {
  commands.entity(e).insert(ReactiveMaterial(material));
  commands.entity(e).remove<plan::ReactiveTransmissionTextures>();
  commands.entity(e).remove<plan::ReactiveSpecularTextures>();
}

// Null both when the store itself is absent and when it holds no asset for this id, so callers
// have one case to handle.
const sp::StandardMaterial* find(const MaterialStore& store, const MaterialId& id) {
  return store ? (*store)->get(id) : nullptr;
}

}  // namespace

size_t MaterialIdHash::operator()(const MaterialId& id) const {
  if (id.is_uuid()) {
    // FNV-1a over the UUID's bytes: each byte is mixed in by xor first and then multiplied.
    size_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : id.untyped().uuid().bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
  }
  const sp::AssetIndex i = id.untyped().index();
  // Generation in the upper 32 bits, slot in the lower: generation 2, slot 5 gives the key
  // 0x200000005. The widening to 64 bits must come before the shift, or the generation would be
  // lost.
  return std::hash<uint64_t>{}((uint64_t{i.generation} << 32) | i.index);
}

std::string debug_string(const StandardMaterialConversionError& error) {
  return fmt::format("UnsupportedFeature(\"{}\")", error.feature);
}

base::Result<ReactiveMaterial, StandardMaterialConversionError> convert_standard_material(
    const sp::StandardMaterial& m) {
  struct ChannelCheck {
    bool has_texture;
    sp::UvChannel channel;
    std::string_view feature;
  };
  const ChannelCheck checks[] = {
      {m.base_color_texture.has_value(), m.base_color_channel, "base color texture UV channel"},
      {m.emissive_texture.has_value(), m.emissive_channel, "emissive texture UV channel"},
      {m.metallic_roughness_texture.has_value(), m.metallic_roughness_channel,
       "metallic-roughness texture UV channel"},
      {m.normal_map_texture.has_value(), m.normal_map_channel, "normal map UV channel"},
      {m.occlusion_texture.has_value(), m.occlusion_channel, "occlusion texture UV channel"},
  };
  for (const ChannelCheck& c : checks) {
    // A channel counts only when its texture is set, so a material without an emissive texture
    // converts whatever its emissive channel says. The first failing entry names the error; later
    // ones are not reported.
    if (c.has_texture && c.channel != sp::UvChannel::Uv0) return base::Err{StandardMaterialConversionError{c.feature}};
  }
  if (m.opaque_render_method == sp::OpaqueRendererMethod::Deferred) {
    return base::Err{StandardMaterialConversionError{"opaque renderer method"}};
  }

  ReactiveMaterial r;
  // The six floats are split without reordering: the first four form the matrix, the last two the
  // translation.
  r.uv_transform.matrix = {m.uv_transform[0], m.uv_transform[1], m.uv_transform[2], m.uv_transform[3]};
  r.uv_transform.translation = {m.uv_transform[4], m.uv_transform[5]};
  r.base_color = linear(m.base_color);
  r.attenuation_color = linear(m.attenuation_color);
  r.specular_tint = linear(m.specular_tint);
  r.emissive = linear(m.emissive);
  r.base_color_texture = m.base_color_texture;
  r.normal_map_texture = m.normal_map_texture;
  r.metallic_roughness_texture = m.metallic_roughness_texture;
  r.emissive_texture = m.emissive_texture;
  r.occlusion_texture = m.occlusion_texture;
  r.depth_map = m.depth_map;
  r.alpha_mode = alpha_mode(m.alpha_mode);
  // Only Mask takes over the material's own cutoff. A Blend material with a cutoff of 0.7 gets 0,
  // and AlphaToCoverage gets 0.5 whatever the material says.
  r.alpha_cutoff = m.alpha_mode == sp::AlphaMode::Mask              ? m.alpha_cutoff
                   : m.alpha_mode == sp::AlphaMode::AlphaToCoverage ? 0.5f
                                                                    : 0.0f;
  r.depth_bias = m.depth_bias;
  r.perceptual_roughness = m.perceptual_roughness;
  r.metallic = m.metallic;
  r.reflectance = m.reflectance;
  r.clearcoat = m.clearcoat;
  r.clearcoat_perceptual_roughness = m.clearcoat_perceptual_roughness;
  r.anisotropy_strength = m.anisotropy_strength;
  r.anisotropy_rotation = m.anisotropy_rotation;
  r.diffuse_transmission = m.diffuse_transmission;
  r.specular_transmission = m.specular_transmission;
  r.thickness = m.thickness;
  r.ior = m.ior;
  r.attenuation_distance = m.attenuation_distance;
  r.parallax_depth_scale = m.parallax_depth_scale;
  r.max_parallax_layer_count = m.max_parallax_layer_count;
  r.emissive_exposure_weight = m.emissive_exposure_weight;
  r.lightmap_exposure = m.lightmap_exposure;
  if (m.parallax_mapping_method == sp::ParallaxMappingMethod::Relief) {
    r.parallax_mapping_method = plan::ReactiveParallaxMappingMethod::Relief;
    r.max_parallax_steps = m.max_relief_mapping_search_steps;
  } else {
    r.parallax_mapping_method = plan::ReactiveParallaxMappingMethod::Occlusion;
    // The relief step count is ignored here, so changing it on a material that uses occlusion
    // mapping does not alter the result.
    r.max_parallax_steps = 0;
  }
  // An empty cull_mode means that nothing is culled. It has to be tested first, because the next
  // condition dereferences it.
  r.cull_mode = !m.cull_mode                     ? ReactiveMaterial::CULL_NONE
                : *m.cull_mode == sp::Face::Front ? ReactiveMaterial::CULL_FRONT
                                                  : ReactiveMaterial::CULL_BACK;
  r.flip_normal_map_y = m.flip_normal_map_y;
  r.double_sided = m.double_sided;
  r.fog_enabled = m.fog_enabled;
  r.lit = !m.unlit;
  // Not taken from the source material: every converted material is depth tested.
  r.depth_test = true;
  return r;
}

void StandardMaterialUsers::set(ecs::Entity e, MaterialId id) {
  if (auto it = by_entity.find(e); it != by_entity.end() && it->second == id) return;
  // The old pairing has to go first. emplace does not overwrite an existing key, and the entity
  // would otherwise stay in the set of its former material. Together the two maps stay inverse: an
  // entity is in by_material[id] exactly when by_entity maps it to id.
  remove_entity(e);
  by_entity.emplace(e, id);
  by_material[id].insert(e);
}

void StandardMaterialUsers::remove_entity(ecs::Entity e) {
  const auto it = by_entity.find(e);
  if (it == by_entity.end()) return;
  const auto set_it = by_material.find(it->second);
  if (set_it != by_material.end()) {
    set_it->second.erase(e);
    // Empty sets are dropped so that by_material.empty() really means that no entity uses a
    // material, which sync_standard_material_assets relies on to stop early.
    if (set_it->second.empty()) by_material.erase(set_it);
  }
  // Erased last, since the lookup above still reads the material id through this iterator.
  by_entity.erase(it);
}

// The meaning of the parameter slots depends on the falloff, and unused slots are 0. Linear fog
// from 10 to 50 gives {10, 50, 0, 0, 0, 0}, both exponential kinds use only the first slot, and
// atmospheric fog fills all six.
plan::ReactiveDistanceFog mirror_distance_fog(const sp::DistanceFog& fog) {
  using Falloff = plan::ReactiveDistanceFog::Falloff;
  plan::ReactiveDistanceFog out;
  const sp::FogFalloff& f = fog.falloff;
  switch (f.kind) {
    case sp::FogFalloff::Kind::Linear:
      out.falloff = Falloff::Linear;
      out.parameters = {f.start, f.end, 0, 0, 0, 0};
      break;
    case sp::FogFalloff::Kind::Exponential:
      out.falloff = Falloff::Exponential;
      out.parameters = {f.density, 0, 0, 0, 0, 0};
      break;
    case sp::FogFalloff::Kind::ExponentialSquared:
      out.falloff = Falloff::ExponentialSquared;
      out.parameters = {f.density, 0, 0, 0, 0, 0};
      break;
    case sp::FogFalloff::Kind::Atmospheric:
      out.falloff = Falloff::Atmospheric;
      out.parameters = {f.extinction.x,   f.extinction.y,   f.extinction.z,
                        f.inscattering.x, f.inscattering.y, f.inscattering.z};
      break;
  }
  out.color = linear(fog.color);
  out.directional_light_color = linear(fog.directional_light_color);
  out.directional_light_exponent = fog.directional_light_exponent;
  return out;
}

// The parameters keep their old values, because with falloff None they play no part; is_neutral
// does not look at them either.
void neutralise(plan::ReactiveDistanceFog& fog) {
  fog.falloff = plan::ReactiveDistanceFog::Falloff::None;
  fog.color = Vec4{1, 1, 1, 1};
  fog.directional_light_color = Vec4{1, 1, 1, 1};
  fog.directional_light_exponent = 0;
}

// Has to test the same fields with the same values that neutralise sets. If the two drifted apart,
// a mirror already neutralised would be written again on a later removal.
bool is_neutral(const plan::ReactiveDistanceFog& fog) {
  return fog.falloff == plan::ReactiveDistanceFog::Falloff::None && fog.color == Vec4{1, 1, 1, 1} &&
         fog.directional_light_color == Vec4{1, 1, 1, 1} && fog.directional_light_exponent == 0;
}

void sync_distance_fog(FogMirrors mirrors, ecs::RemovedComponents<sp::DistanceFog> removed) {
  for (auto [fog, mirror] : mirrors.p<0>()) {
    plan::ReactiveDistanceFog candidate = mirror_distance_fog(fog);
    // Equality compares only the parameters the candidate's mode uses, and
    // a NaN never equals itself, so a NaN fog is written every time.
    if (mirror.get() == candidate) continue;
    *mirror = candidate;
  }
  if (removed.is_empty()) return;
  // Taken only after the loop over the first view has ended, since both views can give write
  // access to the same mirrors.
  auto all = mirrors.p<1>();
  for (ecs::Entity e : removed.read()) {
    auto mirror = all.get(e);
    // The mirror is missing when the entity itself is gone. One that is already neutral is skipped
    // before get_mut, so that it is not marked as changed for nothing.
    if (!mirror || is_neutral(mirror->get())) continue;
    neutralise(mirror->get_mut());
  }
}

void sync_screen_space_transmission(
    ecs::Query<const sp::ScreenSpaceTransmission&, ecs::Mut<plan::ReactiveScreenSpaceTransmission>,
               ecs::Changed<sp::ScreenSpaceTransmission>>
        transmissions) {
  for (auto [engine, mirror] : transmissions) {
    const plan::ReactiveScreenSpaceTransmission candidate{engine.steps, static_cast<uint8_t>(engine.quality)};
    // Compared through get() and skipped when equal, so a touched but unchanged engine component
    // does not mark the mirror as changed.
    if (mirror.get() == candidate) continue;
    *mirror = candidate;
  }
}
void sync_lightmaps(ecs::Commands commands,
                    ecs::Query<ecs::Entity, const sp::Lightmap&, ecs::Changed<sp::Lightmap>> lightmaps,
                    ecs::RemovedComponents<sp::Lightmap> removed, ecs::Query<ecs::Entity> live) {
  for (auto [e, lightmap] : lightmaps) {
    commands.entity(e).insert(plan::ReactiveLightmap{lightmap.image, lightmap.uv_rect, lightmap.bicubic_sampling});
  }
  if (removed.is_empty()) return;
  for (ecs::Entity e : removed.read()) {
    // A component also counts as removed when its entity is despawned, so live is asked first and
    // no command is queued for an entity that no longer exists.
    if (live.contains(e)) commands.entity(e).remove<plan::ReactiveLightmap>();
  }
}

void sync_standard_material_handles(
    ecs::Commands commands, MaterialStore materials, ecs::ResMut<StandardMaterialUsers> users,
    ecs::Query<ecs::Entity, const MaterialHandle&, ecs::Changed<MaterialHandle>> handles,
    ecs::RemovedComponents<MaterialHandle> removed, ecs::Query<ecs::Entity> live) {
  // Removals come before changes. An entity whose handle was removed and put back since the last
  // run is taken out of the index here, then entered again below, and its insert command follows
  // the remove command.
  if (!removed.is_empty()) {
    for (ecs::Entity e : removed.read()) {
      users->remove_entity(e);
      if (live.contains(e)) remove_three(commands, e);
    }
  }
  for (auto [e, handle] : handles) {
    const MaterialId id = handle.material.id();
    // Recorded before the material is looked up. An entity whose material is not loaded yet is
    // thus already in the index when the asset's event arrives, and sync_standard_material_assets
    // can map it then.
    users->set(e, id);
    const sp::StandardMaterial* material = find(materials, id);
    if (!material) {
      remove_three(commands, e);
      continue;
    }
    auto mapped = convert_standard_material(*material);
    if (!mapped) {
      log().error("Unsupported StandardMaterial; the entity is drawn without it error={} entity={}v{}",
                  debug_string(mapped.error()), e.index, e.generation);
      // Without this the entity would go on being drawn with the material of its previous handle.
      remove_three(commands, e);
      continue;
    }
    insert_mapped(commands, e, *mapped);
  }
}

void sync_standard_material_assets(
    ecs::Commands commands, ecs::Option<ecs::MessageReader<sp::AssetEvent<sp::StandardMaterial>>> events,
    MaterialStore materials, ecs::Res<StandardMaterialUsers> users, ecs::Query<ecs::Entity> live) {
  if (!events) return;
  std::vector<MaterialId> changed, gone;
  events->for_each([&](const sp::AssetEvent<sp::StandardMaterial>& event) {
    using Kind = sp::AssetEvent<sp::StandardMaterial>::Kind;
    switch (event.kind) {
      case Kind::Added:
      case Kind::Modified:
      case Kind::LoadedWithDependencies:
        changed.push_back(event.id);
        break;
      case Kind::Removed:
        gone.push_back(event.id);
        break;
      case Kind::Unused:
        break;
    }
  });
  const StandardMaterialUsers& index = *users;
  // Checked after the events have been read, so they are consumed even while nobody uses a
  // material and do not pile up for a later run.
  if (index.by_material.empty()) return;
  // Sorting makes the order of work independent of the order of events and puts equal ids side by
  // side, as unique needs. A material both added and modified in one update is then converted
  // once.
  for (auto* list : {&gone, &changed}) {
    std::sort(list->begin(), list->end(), id_before);
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  // Removed ids are handled before changed ones. An id in both lists ends up mapped if the store
  // still holds the asset, because its inserts are queued after the removals; otherwise the null
  // check below skips it.
  for (const MaterialId& id : gone) {
    const auto it = index.by_material.find(id);
    if (it == index.by_material.end()) continue;
    for (ecs::Entity e : it->second) {
      if (live.contains(e)) remove_three(commands, e);
    }
  }
  for (const MaterialId& id : changed) {
    const sp::StandardMaterial* material = find(materials, id);
    if (!material) continue;
    const auto it = index.by_material.find(id);
    if (it == index.by_material.end()) continue;
    // Converted once per material and copied to each user, so an unsupported material is also
    // logged once with its number of users and not once per entity.
    auto mapped = convert_standard_material(*material);
    if (!mapped) {
      log().error("Unsupported StandardMaterial; its users are drawn without it error={} asset={} users={}",
                  debug_string(mapped.error()), id_text(id), it->second.size());
      for (ecs::Entity e : it->second) {
        if (live.contains(e)) remove_three(commands, e);
      }
      continue;
    }
    for (ecs::Entity e : it->second) {
      if (live.contains(e)) insert_mapped(commands, e, *mapped);
    }
  }
}

void ReactiveStandardMaterialPlugin::build(ecs::App& app) {
  // Added only when absent, so an application that has already added this plugin keeps its own
  // instance.
  if (!app.is_plugin_added<sp::GltfStandardMaterialPlugin>()) app.add_plugins(sp::GltfStandardMaterialPlugin{});
  app.world().register_component<MaterialHandle>();
  // A refused registration stops start-up.
  app.register_required_components<sp::Camera3d, sp::ScreenSpaceTransmission>(
      [] { return sp::ScreenSpaceTransmission{1, sp::ScreenSpaceTransmission::Quality::Medium}; });
  sp::init_asset<sp::StandardMaterial>(app);
  // An index that already exists is kept along with its contents.
  if (!app.world().contains_resource<StandardMaterialUsers>()) app.init_resource<StandardMaterialUsers>();
  // After the asset events are written, so a material added in this update
  // is mapped in this update.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&sync_distance_fog>(), ecs::system<&sync_screen_space_transmission>(),
                             ecs::system<&sync_lightmaps>(), ecs::system<&sync_standard_material_handles>(),
                             ecs::system<&sync_standard_material_assets>())
                      .after(sp::AssetEventSystems::WriteEvents));
}

}  // namespace reactive_render::standard_material
