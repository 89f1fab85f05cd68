// The visible draw queue: rebuilds the frame plan from the prepared views,
// instances and meshes and the extracted shadows, and replaces the stored
// plan only when the rebuild differs from it.

#include <algorithm>
#include <map>

#include "reactive_render/plan/draw_order.hpp"
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

// Plans a frame in steps that depend on their order. The active views come first, as draws and
// directional shadow passes are made from them. Draws are then queued, which also finds the views
// needing a transmission pass, and only after that can they be sorted. The derived lists are
// filled from the draws, and the images are gathered last because they also read the skyboxes and
// shadow casters. This comparison takes part in deciding whether the stored plan is replaced, so a
// draw field left out of it could change without reaching the stored plan.
bool operator==(const RetainedDraw& a, const RetainedDraw& b) {
  return same_program(a.effect, b.effect) && a.view == b.view && a.instance == b.instance &&
         a.depth_bias == b.depth_bias && a.mesh == b.mesh && a.textures == b.textures && a.alpha_mode == b.alpha_mode &&
         a.cull_mode == b.cull_mode && a.lightmap_bicubic == b.lightmap_bicubic && a.depth_test == b.depth_test &&
         a.lit == b.lit && a.anisotropic == b.anisotropic && a.transmissive == b.transmissive &&
         a.receives_shadows == b.receives_shadows && a.surface == b.surface && a.effect_flag == b.effect_flag &&
         a.effect_variant == b.effect_variant;
}

namespace {

// std::unique removes only neighbouring duplicates, so the sort has to come first: {3, 1, 3}
// becomes {1, 3, 3} and then {1, 3}.
template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The view pointer is borrowed from the query and used only while the plan is built; the plan
// itself keeps entities and copied values.
struct ActiveView {
  ecs::Entity entity;
  const PreparedView* view;
};

// Gives null both for an instance without a mesh id and for an id with no prepared mesh, so
// callers handle the two alike. The pointer refers into the asset map and is not owned.
const PreparedMesh* mesh_of(const PreparedMeshAssets& meshes, const std::optional<MeshId>& id) {
  if (!id) return nullptr;
  const auto it = meshes.meshes.find(id->untyped());
  return it == meshes.meshes.end() ? nullptr : &it->second;
}

// Copies the instance's state into a draw, but drops textures and flags that the mesh's vertex
// streams cannot support. The lists derived later rely on this: a texture still present means that
// the streams it needs exist.
RetainedDraw make_draw(ecs::Entity view, const PreparedView& v, ecs::Entity instance, const PreparedInstance& p,
                       const PreparedMesh* mesh) {
  const bool uv0 = mesh != nullptr && mesh->has_uv0 != 0;
  const bool uv1 = mesh != nullptr && mesh->has_uv1 != 0;
  const bool tangents = mesh != nullptr && mesh->has_tangents != 0;
  const bool lit = p.lit != 0;
  const auto keep = [](const std::optional<ImageId>& id, bool cond) { return cond ? id : std::nullopt; };
  RetainedDraw d;
  d.effect = p.effect;
  d.view = view;
  d.instance = instance;
  d.depth_bias = p.depth_bias;
  d.mesh = p.mesh;
  const auto& t = p.textures;
  // A surface has its first texture kept without a mesh. For a lit mesh with uv0 but no tangents,
  // slots 0 and 2 to 6 pass, while 1, 7, 8 and 9 are emptied. Slot 10 depends on uv1 instead of
  // uv0.
  d.textures = {keep(t[0], p.surface != 0 || uv0),
                keep(t[1], lit && uv0 && tangents),
                keep(t[2], lit && uv0),
                keep(t[3], lit && uv0),
                keep(t[4], lit && uv0),
                keep(t[5], lit && uv0),
                keep(t[6], lit && uv0),
                keep(t[7], lit && uv0 && tangents),
                keep(t[8], p.anisotropic != 0 && uv0 && tangents),
                keep(t[9], uv0 && tangents),
                keep(p.lightmap_texture, lit && uv1)};
  d.alpha_mode = p.alpha_mode;
  d.cull_mode = p.cull_mode;
  // Subtracting from 3 swaps the two culling sides, 1 to 2 and 2 to 1; other modes are left alone.
  if (v.invert_culling && (d.cull_mode == 1 || d.cull_mode == 2)) d.cull_mode = static_cast<uint8_t>(3 - d.cull_mode);
  d.lightmap_bicubic = p.lightmap_bicubic;
  d.depth_test = p.depth_test;
  d.lit = p.lit;
  // Without tangents the flag is cleared, which also keeps the mesh out of the tangent list.
  d.anisotropic = p.anisotropic != 0 && tangents ? 1 : 0;
  d.transmissive = p.transmissive;
  d.receives_shadows = p.receives_shadows;
  d.surface = p.surface;
  d.effect_flag = p.effect_flag;
  d.effect_variant = p.effect_variant;
  return d;
}

// The active views in view order, and each by entity.
struct ViewSet {
  std::vector<ActiveView> ordered;
  std::map<ecs::Entity, const PreparedView*> by_entity;
};

// Fills the set and also writes the sorted entities into the plan's view list, so both have the
// same order.
ViewSet active_views(const QueueViewQuery& view_query, RetainedFramePlan& plan) {
  ViewSet set;
  std::vector<std::pair<ecs::Entity, int64_t>> order;
  view_query.for_each([&](ecs::Entity e, const PreparedView& v) {
    if (!v.is_active) return;
    order.emplace_back(e, v.order);
    set.by_entity[e] = &v;
  });
  sort_view_entries(order);
  for (const auto& [e, o] : order) {
    // The lookup cannot miss, since each entity in the order was entered in the map by the same
    // callback.
    set.ordered.push_back({e, set.by_entity.at(e)});
    plan.views.push_back(e);
  }
  return set;
}

// A draw for every visible instance with a mesh (or a surface) in every
// view; a view that draws a transmissive instance gets a transmission pass.
void queue_draws(const std::vector<ActiveView>& views, const QueueInstanceQuery& instance_query,
                 const PreparedMeshAssets& meshes, RetainedFramePlan& plan) {
  // Visible instances are collected once and walked again for each view, which saves running the
  // query per view.
  std::vector<std::pair<ecs::Entity, const PreparedInstance*>> instances;
  instance_query.for_each([&](ecs::Entity e, const PreparedInstance& p) {
    if (p.visible != 0) instances.emplace_back(e, &p);
  });
  // An upper bound: 2 views and 100 visible instances reserve 200 draws, though instances without
  // a prepared mesh may leave fewer.
  plan.draws.reserve(views.size() * instances.size());
  for (const ActiveView& v : views) {
    bool transmissive = false;
    for (const auto& [e, p] : instances) {
      const PreparedMesh* mesh = mesh_of(meshes, p->mesh);
      // Skipping here also keeps an undrawn instance from asking for a transmission pass below.
      if (p->surface == 0 && mesh == nullptr) continue;
      plan.draws.push_back(make_draw(v.entity, *v.view, e, *p, mesh));
      transmissive |= p->transmissive != 0;
    }
    if (transmissive) {
      plan.transmission_views.push_back({v.entity, v.view->transmission_steps, v.view->transmission_quality});
    }
  }
}

// The casters among `entities` that have a prepared mesh, in caster order.
std::vector<ShadowCaster> casters_of(const QueueInstanceQuery& instance_query, const PreparedMeshAssets& meshes,
                                     const std::vector<uint64_t>& entities) {
  std::vector<ShadowCaster> out;
  for (uint64_t bits : entities) {
    const ecs::Entity e = ecs::Entity::from_bits(bits);
    // A caster entity that the query no longer matches is passed over instead of ending the pass.
    const auto found = instance_query.get(e);
    if (!found) continue;
    const PreparedInstance& p = std::get<1>(*found);
    const PreparedMesh* mesh = mesh_of(meshes, p.mesh);
    if (mesh == nullptr) continue;
    // A non-null mesh implies that the instance has a mesh id, so p.mesh can be read. The texture
    // is kept only when the mesh has uv0 to sample it with.
    out.push_back({e, *p.mesh, mesh->has_uv0 != 0 ? p.textures[0] : std::nullopt, p.cull_mode, p.alpha_mode});
  }
  sort_caster_entries(out);
  return out;
}

// A pass per cascade of every directional shadow of an active view, a pass
// per extracted local shadow view, and the local lights with their layers
// (point and spot lights numbered apart, in order of first appearance).
void queue_shadow_passes(const ViewSet& views, const QueueInstanceQuery& instance_query,
                         const PreparedMeshAssets& meshes, const ExtractedDirectionalShadows& directional,
                         const ExtractedLocalShadows& local, RetainedFramePlan& plan) {
  for (const auto& record : directional.records) {
    const ecs::Entity view = ecs::Entity::from_bits(record.view);
    // The map holds active views only, so shadows extracted for an inactive view make no pass.
    if (!views.by_entity.contains(view)) continue;
    for (size_t c = 0; c < record.cascades.size(); ++c) {
      const auto& cascade = record.cascades[c];
      plan.directional_shadow_passes.push_back({cascade.clip_from_world, view,
                                                casters_of(instance_query, meshes, cascade.casters), record.light,
                                                static_cast<uint32_t>(c), cascade.texel_size, cascade.far_bound,
                                                record.depth_bias, record.normal_bias, record.cascade_overlap});
    }
  }
  std::map<uint32_t, uint32_t> point_layers, spot_layers;
  for (const auto& v : local.views) {
    plan.local_shadow_passes.push_back(
        {v.clip_from_world, v.spot ? 1u : 0u, casters_of(instance_query, meshes, v.casters), v.light_index,
         v.parameters});
    auto& layers = v.spot ? spot_layers : point_layers;
    // The map's size before the insertion is the next free layer, and a light seen again keeps its
    // first one. Point views of lights 7, 7 and 2 get layers 0, 0 and 1, while a spot light among
    // them starts at 0 in its own map.
    const auto [it, inserted] = layers.try_emplace(v.light_index, static_cast<uint32_t>(layers.size()));
    plan.local_shadow_lights.push_back({v.clip_from_world, v.light_index, v.parameters, v.spot, it->second});
  }
  // Sorting comes after numbering, so the layers follow the extraction order and not the sorted
  // one.
  sort_local_shadow_lights(plan.local_shadow_lights);
}

// The lists derived from the sorted draws and the views: lit instances and
// views, the meshes whose extra vertex streams are read, the transparent
// and transmissive instances, the lighting views, environment maps and
// skyboxes.
void derive_lists(const std::vector<ActiveView>& views, RetainedFramePlan& plan) {
  for (const RetainedDraw& d : plan.draws) {
    if (d.lit != 0) {
      plan.lit_instances.push_back(d.instance);
      plan.lit_views.push_back(d.view);
      if (d.mesh) {
        plan.normal_meshes.push_back(*d.mesh);
        // Each of these is set only when the mesh has tangents, as make_draw clears them
        // otherwise.
        if (d.textures[1] || d.textures[7] || d.textures[9] || d.anisotropic != 0) {
          plan.tangent_meshes.push_back(*d.mesh);
        }
        if (d.textures[10]) plan.lightmap_uv_meshes.push_back(*d.mesh);
      }
    } else if (d.mesh && d.textures[9]) {
      // Unlit parallax reads the normal and tangent streams as well.
      plan.normal_meshes.push_back(*d.mesh);
      plan.tangent_meshes.push_back(*d.mesh);
    }
    // Transmission takes precedence: a transmissive draw is not listed as transparent, whatever
    // its alpha mode.
    if (d.transmissive != 0) {
      plan.transmissive_instances.push_back(d.instance);
    } else if (d.alpha_mode >= 2 && d.alpha_mode <= 5) {
      plan.transparent_instances.push_back(d.instance);
    }
  }
  // An instance drawn in three views was added three times above, so each list is reduced to
  // single entries.
  sort_unique(plan.lit_instances);
  sort_unique(plan.lit_views);
  sort_unique(plan.normal_meshes);
  sort_unique(plan.tangent_meshes);
  sort_unique(plan.lightmap_uv_meshes);
  sort_unique(plan.transparent_instances);
  sort_unique(plan.transmissive_instances);
  // Fog needs lighting data even in a view without lit draws. A view that is both lit and fogged
  // is added twice, hence the second sort_unique below.
  plan.lighting_views = plan.lit_views;
  for (const ActiveView& v : views) {
    if (v.view->fog_enabled) plan.lighting_views.push_back(v.entity);
    if (v.view->environment_map) {
      // Environment maps and skyboxes stay in view order and need no deduplication, since each
      // view adds at most one of each.
      plan.environment_maps.push_back({v.entity, v.view->environment_map->diffuse, v.view->environment_map->specular});
    }
    if (v.view->skybox_image) plan.skyboxes.push_back({v.entity, *v.view->skybox_image});
  }
  sort_unique(plan.lighting_views);
}

// Every image the plan reads: draw textures, transmission and specular
// sets, environment maps, skyboxes, masked casters' base colours, and the
// sources of backdrop blurs whose targets are read.
void collect_images(const std::vector<ActiveView>& views, const PreparedMaterialTextureSets& texture_sets,
                    const backdrop::ExtractedBackdropBlurs* blurs, RetainedFramePlan& plan) {
  std::vector<ImageId>& images = plan.used_images;
  const auto add = [&images](const std::optional<ImageId>& id) {
    if (id) images.push_back(*id);
  };
  // An instance without an entry in the given sets adds nothing.
  const auto add_set = [&](const auto& sets, ecs::Entity instance) {
    if (auto it = sets.find(instance); it != sets.end()) {
      for (const auto& id : it->second) add(id);
    }
  };
  const auto add_masked_casters = [&](const auto& passes) {
    for (const auto& pass : passes) {
      for (const ShadowCaster& c : pass.casters) {
        if (c.alpha_mode == 1) add(c.base_color_texture);
      }
    }
  };
  for (const RetainedDraw& d : plan.draws) {
    for (const auto& id : d.textures) add(id);
  }
  for (const RetainedDraw& d : plan.draws) add_set(texture_sets.transmission, d.instance);
  for (const ActiveView& v : views) {
    if (v.view->environment_map) {
      add(v.view->environment_map->diffuse);
      add(v.view->environment_map->specular);
    }
  }
  // Reads the list that derive_lists filled, so that function has to run first.
  for (const SkyboxView& s : plan.skyboxes) images.push_back(s.skybox_image);
  add_masked_casters(plan.directional_shadow_passes);
  add_masked_casters(plan.local_shadow_passes);
  for (const RetainedDraw& d : plan.draws) add_set(texture_sets.specular, d.instance);
  if (blurs != nullptr) {
    // Sources are held apart until the loop ends. The search thus sees the same images for every
    // blur, and the result does not depend on the order of the blurs.
    std::vector<ImageId> taken;
    for (const auto& blur : blurs->blurs) {
      if (std::find(images.begin(), images.end(), blur.target.id()) != images.end()) {
        taken.push_back(blur.source.id());
      }
    }
    images.insert(images.end(), taken.begin(), taken.end());
  }
  // Images are added once per use, so one shared by many draws is reduced to a single entry here,
  // which also makes the order of the steps above irrelevant.
  sort_unique(images);
}

}  // namespace

// Builds into a local plan so that the stored one remains intact for the comparison at the end.
void queue_visible_draws(QueueViewQuery view_query, QueueInstanceQuery instance_query,
                         ecs::Res<PreparedMeshAssets> meshes, ecs::Res<PreparedMaterialTextureSets> texture_sets,
                         ecs::Res<ExtractedDirectionalShadows> directional, ecs::Res<ExtractedLocalShadows> local,
                         ecs::Res<TransparentSortData> sort, ecs::ResMut<RetainedFramePlan> stored,
                         ecs::Option<ecs::Res<backdrop::ExtractedBackdropBlurs>> blurs,
                         ecs::Res<ReactiveStageCounters> stages) {
  stages->add(ReactiveStageCounters::queue_visible_draws_runs, 1);
  RetainedFramePlan plan;
  const ViewSet views = active_views(view_query, plan);
  queue_draws(views.ordered, instance_query, *meshes, plan);
  queue_shadow_passes(views, instance_query, *meshes, *directional, *local, plan);
  // The last field is read after queue_draws has filled the transmission views; built earlier, it
  // would be false for every frame.
  const DrawSortContext ctx{&*sort, &*meshes, &*texture_sets, !plan.transmission_views.empty()};
  sort_retained_draws(plan.draws, ctx);
  derive_lists(views.ordered, plan);
  collect_images(views.ordered, *texture_sets, blurs ? &**blurs : nullptr, plan);
  // The map sizes are set before the comparison, so a change of size alone is enough to replace
  // the plan.
  plan.directional_shadow_map_size = directional->map_size;
  plan.point_shadow_map_size = local->point_map_size;
  plan.spot_shadow_map_size = local->spot_map_size;
  if (plan == stored.get()) return;
  *stored = std::move(plan);
}

}  // namespace reactive_render::plan
