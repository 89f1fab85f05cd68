// Instance preparation: each changed mesh instance's four prepared records,
// its sort entry, transmission entry and material texture sets, each
// rewritten only when a derived value differs from the stored one.

#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

namespace {

using Effect = ReactiveShaderEffect::Effect;

// An absent handle becomes an empty id, so texture slots compare by image id and not by handle.
std::optional<ImageId> id_of(const std::optional<ImageHandle>& h) {
  return h ? std::optional<ImageId>(h->id()) : std::nullopt;
}

// Without a lightmap the rectangle is the full 0 to 1 range, a fixed value, so such instances do
// not differ by this field.
std::array<float, 4> lightmap_rect(const ExtractedMeshInstance& x) {
  return x.lightmap ? x.lightmap->uv_rect : std::array<float, 4>{0, 0, 1, 1};
}

// The numeric value matters: prepare_instances tests it against a range, and the surface record
// stores it as a float. Reordering the enumerators would change both.
uint8_t alpha_code(const ReactiveMaterial& m) { return static_cast<uint8_t>(m.alpha_mode); }

}  // namespace

// Holds what selects the draw: mesh, textures, effect program and state flags. The transform and
// base colour are left to instance_properties_record, so moving or recolouring an instance does
// not alter this record.
PreparedInstance instance_draw_record(const ExtractedMeshInstance& x) {
  const ReactiveMaterial& m = x.material;
  const auto& fx = x.shader_effect.effect;
  PreparedInstance out;
  out.lightmap_uv_rect = lightmap_rect(x);
  out.effect = fx ? fx->program : nullptr;
  out.depth_bias = m.depth_bias;
  out.mesh = x.mesh;
  // The order of the ten ids is positional. The anisotropy texture is left out while its strength
  // is not above 0, so swapping a texture that has no effect does not rewrite the record.
  out.textures = {id_of(m.base_color_texture),
                  id_of(m.normal_map_texture),
                  id_of(m.metallic_roughness_texture),
                  id_of(m.emissive_texture),
                  id_of(m.occlusion_texture),
                  id_of(m.clearcoat_texture),
                  id_of(m.clearcoat_roughness_texture),
                  id_of(m.clearcoat_normal_texture),
                  m.anisotropy_strength > 0 ? id_of(m.anisotropy_texture) : std::nullopt,
                  id_of(m.depth_map)};
  out.lightmap_texture = x.lightmap ? std::optional<ImageId>(x.lightmap->image.id()) : std::nullopt;
  out.alpha_mode = alpha_code(m);
  out.cull_mode = m.cull_mode;
  out.lightmap_bicubic = x.lightmap && x.lightmap->bicubic_sampling ? 1 : 0;
  out.depth_test = m.depth_test ? 1 : 0;
  out.lit = m.lit ? 1 : 0;
  out.anisotropic = m.anisotropy_strength > 0 ? 1 : 0;
  out.transmissive = m.specular_transmission > 0 ? 1 : 0;
  out.receives_shadows = x.receives_shadows ? 1 : 0;
  out.surface = 0;
  out.effect_flag = fx ? fx->flag : 0;
  // Keeps the lowest bit alone: variant 2 gives 0 and variant 3 gives 1. The full variant is
  // stored by instance_properties_record.
  out.effect_variant = fx ? static_cast<uint8_t>(fx->variant & 1u) : 0;
  out.visible = x.visible ? 1 : 0;
  return out;
}

PreparedInstanceProperties instance_properties_record(const ExtractedMeshInstance& x) {
  PreparedInstanceProperties out;
  out.shader_parameters = x.shader_effect.parameters;
  // Without an effect these fields keep the defaults of a new record, so removing an effect shows
  // up as a difference and is written.
  if (const auto& fx = x.shader_effect.effect) {
    out.effect = fx->program;
    out.effect_progress = fx->progress;
    out.effect_seed = fx->seed;
    out.effect_flag = fx->flag;
    out.effect_variant = fx->variant;
  }
  out.clip_regions = x.clips;
  out.world_from_local = x.world_from_local;
  out.color = x.material.base_color;
  out.kind = 0;
  return out;
}

// Gathers the lighting inputs in a record with its own revision, so a change to roughness, for
// example, does not rewrite the transform record.
PreparedLitInstanceProperties lit_properties_record(const ExtractedMeshInstance& x) {
  const ReactiveMaterial& m = x.material;
  PreparedLitInstanceProperties out;
  out.specular_tint = m.specular_tint;
  out.emissive = m.emissive;
  out.lightmap_uv_rect = lightmap_rect(x);
  out.perceptual_roughness = m.perceptual_roughness;
  out.metallic = m.metallic;
  out.reflectance = m.reflectance;
  out.clearcoat = m.clearcoat;
  out.clearcoat_perceptual_roughness = m.clearcoat_perceptual_roughness;
  out.anisotropy_strength = m.anisotropy_strength;
  out.anisotropy_rotation = m.anisotropy_rotation;
  out.diffuse_transmission = m.diffuse_transmission;
  out.thickness = m.thickness;
  out.emissive_exposure_weight = m.emissive_exposure_weight;
  out.lightmap_exposure = m.lightmap_exposure;
  // Needs both a positive strength and a texture: strength 0.5 without a texture gives 0, and so
  // does a texture at strength 0.
  out.anisotropy_texture_enabled = m.anisotropy_strength > 0 && m.anisotropy_texture ? 1 : 0;
  return out;
}

PreparedSurfaceInstanceProperties surface_properties_record(const ExtractedMeshInstance& x) {
  using P = PreparedSurfaceInstanceProperties;
  const ReactiveMaterial& m = x.material;
  P out;
  out.uv_transform = m.uv_transform;
  out.alpha_cutoff = m.alpha_cutoff;
  out.alpha_mode = static_cast<float>(alpha_code(m));
  // Booleans are stored as 1.0 or 0.0 because they share the record with float values.
  out.flip_normal_map_y = m.flip_normal_map_y ? 1.0f : 0.0f;
  out.double_sided = m.double_sided ? 1.0f : 0.0f;
  out.parallax_depth_scale = m.parallax_depth_scale;
  out.max_parallax_layer_count = m.max_parallax_layer_count;
  out.max_parallax_steps = m.max_parallax_steps;
  // The bicubic bit is set only inside the lightmap branch, so it never appears without the
  // lightmap bit. An instance with fog and a plain lightmap gets FLAG_FOG and
  // SURFACE_FLAG_LIGHTMAP from these two features.
  uint32_t flags = 0;
  if (m.depth_map) flags |= P::FLAG_DEPTH_MAP;
  if (m.fog_enabled) flags |= P::FLAG_FOG;
  if (x.lightmap) {
    flags |= P::SURFACE_FLAG_LIGHTMAP;
    if (x.lightmap->bicubic_sampling) flags |= P::SURFACE_FLAG_LIGHTMAP_BICUBIC;
  }
  if (x.receives_shadows) flags |= P::SURFACE_FLAG_RECEIVES_SHADOWS;
  out.flags = flags;
  return out;
}

namespace {

// Writes `candidate` over `stored` unless it already holds the same values
// (never for a record not prepared yet); returns whether it wrote.
template <class T, class Same>
bool write_if_changed(ecs::Mut<T>& stored, T candidate, Same same) {
  // The stored revision is copied in before comparing, so a comparison of whole records is not
  // upset by the revision field.
  candidate.revision = stored.get().revision;
  // Revision 0 means never prepared, so the first pass writes even if the values equal the
  // defaults. A new record goes from 0 to 1, stays at 1 for equal values and moves to 2 at the
  // next difference. The GPU write planner relies on this, as its fresh slots start at 0.
  if (stored.get().revision != 0 && same(stored.get(), candidate)) return false;
  candidate.revision += 1;
  *stored = std::move(candidate);
  return true;
}

// Replaces or drops one texture-set entry; returns whether the map changed.
template <size_t N>
bool update_texture_set(std::map<ecs::Entity, std::array<std::optional<ImageId>, N>>& map, ecs::Entity e,
                        const std::array<std::optional<ImageId>, N>& candidate) {
  // A set with no images is not stored at all. Replacing {none, A, none} by three empty ids erases
  // the entry and returns true; doing it again returns false.
  const bool empty = std::all_of(candidate.begin(), candidate.end(), [](const auto& id) { return !id; });
  if (empty) return map.erase(e) > 0;
  // try_emplace leaves an existing entry untouched, so the old value is still there to compare
  // with.
  auto [it, inserted] = map.try_emplace(e, candidate);
  if (inserted) return true;
  if (it->second == candidate) return false;
  it->second = candidate;
  return true;
}

}  // namespace

// Builds candidate records for the visited instances, writes those that differ, and collects their
// entities per record kind. The change logs receive one batch per kind after the loops, and the
// shared maps are marked changed only if something in them really moved.
void prepare_instances(InstancePreparationQuery instances, TransmissionTextureQuery transmission_textures,
                       SpecularTextureQuery specular_textures, ecs::ResMut<InstancePropertyChanges> instance_changes,
                       ecs::ResMut<LitInstancePropertyChanges> lit_changes,
                       ecs::ResMut<SurfaceInstancePropertyChanges> surface_changes,
                       ecs::ResMut<PreparedTransmissionInstances> transmission,
                       ecs::ResMut<PreparedMaterialTextureSets> texture_sets, ecs::ResMut<TransparentSortData> sort_data,
                       ecs::Res<ReactiveStageCounters> stages, ecs::Res<ReactiveKeyedWorkCounters> keyed) {
  stages->add(ReactiveStageCounters::prepare_instances_runs, 1);
  std::vector<ecs::Entity> changed_instances, changed_lit, changed_surface, changed_transmission;
  bool sort_changed = false;
  uint64_t visited = 0;
  auto& sort = sort_data.bypass_change_detection();
  auto& entries = transmission.bypass_change_detection().entries;

  instances.for_each([&](ecs::Entity e, const ExtractedMeshInstance& x, ecs::Mut<PreparedInstance> draw,
                         ecs::Mut<PreparedInstanceProperties> properties, ecs::Mut<PreparedLitInstanceProperties> lit,
                         ecs::Mut<PreparedSurfaceInstanceProperties> surface) {
    ++visited;
    const ReactiveMaterial& m = x.material;
    // The result is ignored: the draw record has no change list here, unlike the other three.
    write_if_changed(draw, instance_draw_record(x),
                     [](const PreparedInstance& a, const PreparedInstance& b) { return a == b; });

    const uint8_t alpha = alpha_code(m);
    // Codes 2 to 5 count as transparent, so 1 and 6 do not.
    const bool transparent = alpha >= 2 && alpha <= 5;
    // A sort entry exists only while the instance is visible and either transparent or
    // transmissive. Hiding it erases the entry, and moving it updates the stored transform.
    if (x.visible && (transparent || m.specular_transmission > 0)) {
      // The |= always evaluates its right side, so the map is updated even when sort_changed is
      // already true; a short-circuiting || would skip the update.
      sort_changed |= put_if_changed(sort.instances, e, x.world_from_local);
    } else {
      sort_changed |= sort.instances.erase(e) > 0;
    }

    if (write_if_changed(properties, instance_properties_record(x), same_instance_properties)) {
      changed_instances.push_back(e);
    }
    if (write_if_changed(lit, lit_properties_record(x), [](const auto& a, const auto& b) { return a == b; })) {
      changed_lit.push_back(e);
    }

    if (m.specular_transmission > 0) {
      auto it = entries.find(e);
      // An existing entry is compared field by field without its revision, which is not part of
      // the material.
      const bool same = it != entries.end() && it->second.specular_transmission == m.specular_transmission &&
                        it->second.ior == m.ior && it->second.attenuation_distance == m.attenuation_distance &&
                        it->second.attenuation_color == m.attenuation_color;
      if (!same) {
        // An existing entry counts up, while a new one starts at 1, even if the entity had an
        // entry earlier. plan_transmission_writes therefore forgets its recorded revision when an
        // entry is gone.
        const uint64_t revision = it != entries.end() ? it->second.revision + 1 : 1;
        entries[e] = {m.attenuation_color, revision, m.specular_transmission, m.ior, m.attenuation_distance};
        changed_transmission.push_back(e);
      }
    } else if (entries.erase(e) > 0) {
      changed_transmission.push_back(e);
    }

    if (write_if_changed(surface, surface_properties_record(x), [](const auto& a, const auto& b) { return a == b; })) {
      changed_surface.push_back(e);
    }
  });

  bool sets_changed = false;
  auto& sets = texture_sets.bypass_change_detection();
  transmission_textures.for_each(
      [&](ecs::Entity e, const ExtractedMeshInstance& x, const ExtractedTransmissionTextures& t) {
        const ReactiveMaterial& m = x.material;
        // Each image counts only while its factor is above 0. With diffuse transmission 0,
        // specular transmission 0.8 and thickness 0, the set is {none, images[1], none}.
        const std::array<std::optional<ImageId>, 3> candidate{
            m.diffuse_transmission > 0 ? t.images[0] : std::nullopt,
            m.specular_transmission > 0 ? t.images[1] : std::nullopt, m.thickness > 0 ? t.images[2] : std::nullopt};
        sets_changed |= update_texture_set(sets.transmission, e, candidate);
      });
  specular_textures.for_each([&](ecs::Entity e, const ExtractedMeshInstance& x, const ExtractedSpecularTextures& t) {
    // An unlit material or one with no reflectance passes an empty set, which removes a stored
    // entry instead of keeping unused textures.
    const bool used = x.material.lit && x.material.reflectance > 0;
    sets_changed |= update_texture_set(sets.specular, e, used ? t.images : std::array<std::optional<ImageId>, 2>{});
  });

  keyed->add(ReactiveKeyedWorkCounters::instances_visited, visited);
  // Empty batches are not appended, so a run without differences adds nothing to the logs.
  if (!changed_instances.empty()) instance_changes->append(std::move(changed_instances));
  if (!changed_lit.empty()) lit_changes->append(std::move(changed_lit));
  if (!changed_surface.empty()) surface_changes->append(std::move(changed_surface));
  if (!changed_transmission.empty()) {
    // The entries were edited through the bypass reference, so the resource has to be marked here
    // by hand; the sort data and texture sets below follow the same pattern.
    transmission.set_changed();
    transmission.bypass_change_detection().changes.append(std::move(changed_transmission));
  }
  if (sort_changed) sort_data.set_changed();
  if (sets_changed) texture_sets.set_changed();
}

}  // namespace reactive_render::plan
