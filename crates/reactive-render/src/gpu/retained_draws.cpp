/*
 * Records a frame's planned draws into GPU render bundles and keeps them by key, so that later
 * frames can replay them. prepare_retained_draws takes the list stored under a key, or splits the
 * plan into batches when none fits, then makes the pipelines for each batch without a bundle and
 * has record_retained_draw_bundle encode it. list_bundles hands out the result under the returned
 * key, so it has to come after the preparation. The lists, the surface bind groups and the feature
 * masks of drawn surfaces are shared state in rt.retained. The invalidate, clear and prune
 * functions destroy bundles there, and an emptied handle is what makes the next preparation record
 * a batch again.
 */
#include "reactive_render/gpu/retained_draws.hpp"

#include <algorithm>
#include <array>

#include "base/check.hpp"
#include "base/log.hpp"
#include "reactive_render/gpu/mesh_effects.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/gpu/surface_effects.hpp"
#include "reactive_render/gpu/surface_pipeline.hpp"

#include "detail.hpp"

QUON_LOG_TARGET("reactive_render::gpu")

namespace reactive_render::gpu {

using detail::hash_mix;

namespace {

// Destroys the bundles but leaves the batches with their index ranges. The handles are emptied, so
// releasing a list twice destroys nothing twice, and a list kept after this would be recorded
// afresh.
void release_list(::gpu::Device& device, RetainedDrawList& list) {
  for (RetainedDrawBatch& batch : list.batches) {
    if (batch.bundle) device.destroy_render_bundle(batch.bundle);
    batch.bundle = {};
  }
}

// An absent image stays an empty optional, which the bind group caches accept as a key of its own:
// the group for "no image".
std::optional<plan::AssetKey> image_key(const std::optional<plan::ImageId>& id) {
  if (!id) return std::nullopt;
  return id->untyped();
}

// The transmission (diffuse transmission, specular transmission,
// thickness) and specular (specular, specular tint) images of a draw's
// instance: material slots 10 to 14.
std::array<std::optional<plan::AssetKey>, 5> texture_set_images(const plan::PreparedMaterialTextureSets* sets,
                                                                ecs::Entity instance) {
  std::array<std::optional<plan::AssetKey>, 5> out{};
  // Without prepared sets all five stay empty, as they do for an instance that neither map holds.
  if (sets == nullptr) return out;
  if (auto it = sets->transmission.find(instance); it != sets->transmission.end()) {
    for (size_t i = 0; i < 3; ++i) out[i] = image_key(it->second[i]);
  }
  if (auto it = sets->specular.find(instance); it != sets->specular.end()) {
    // The two specular images follow the three transmission ones at indexes 3 and 4;
    // material_images relies on this order when it copies all five in one go.
    for (size_t i = 0; i < 2; ++i) out[3 + i] = image_key(it->second[i]);
  }
  return out;
}

// The external images a draw binds, sorted: only these split batches.
std::vector<plan::AssetKey> external_images(const GpuRuntime& rt, const plan::RetainedDraw& draw,
                                            const plan::PreparedMaterialTextureSets* sets) {
  std::vector<plan::AssetKey> out;
  auto take = [&](const std::optional<plan::AssetKey>& image) {
    if (image && rt.images.external_image_descriptors.contains(*image)) out.push_back(*image);
  };
  for (const auto& texture : draw.textures) take(image_key(texture));
  for (const auto& image : texture_set_images(sets, draw.instance)) take(image);
  // Sorting and removing repeats makes the result a set that compares with ==, whatever slots the
  // images sit in. A draw binding B, A, B and one binding A, B both give {A, B}, so
  // prepare_retained_draws can put them in one batch.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// "reactive-render-decorated-surface-bind-group" for a surface image,
// falling back to the default texture while the image is not resident.
::gpu::BindGroupHandle surface_bind_group(GpuRuntime& rt, const std::optional<plan::AssetKey>& image) {
  auto& cache = rt.retained.surface_bind_groups;
  // The cache is read before residency is looked at. A group made with the default texture is
  // stored under the image's key too and keeps that texture until invalidate_retained_image or a
  // full clear removes the entry.
  if (auto it = cache.find(image); it != cache.end()) return it->second;
  const GpuImage* resolved = &rt.default_textures.at(DEFAULT_SURFACE_TEXTURE);
  if (image && !rt.images.image_textures.empty()) {
    if (auto it = rt.images.image_textures.find(*image); it != rt.images.image_textures.end()) {
      resolved = &it->second;
    }
  }
  auto group = rt.gpu.device->create_bind_group({"reactive-render-decorated-surface-bind-group",
                                                 rt.surface_layouts.surface,
                                                 {{0, {rt.instances.surface_headers.buffer}, {}, {}},
                                                  {1, {rt.surface_elements.paints.buffer}, {}, {}},
                                                  {2, {rt.surface_elements.stops.buffer}, {}, {}},
                                                  {3, {rt.surface_elements.shadows.buffer}, {}, {}},
                                                  {4, {rt.surface_elements.cutouts.buffer}, {}, {}},
                                                  {5, {}, {}, resolved->view},
                                                  {6, {}, resolved->sampler, {}}}});
  QUON_CHECK(group.ok(), "reactive-render-decorated-surface-bind-group: {}", group.ok() ? "" : group.error().message);
  cache.emplace(image, *group);
  return *group;
}

}  // namespace

// "reactive-render-unlit-material-texture" for a base colour image.
::gpu::BindGroupHandle unlit_texture_bind_group(GpuRuntime& rt, const std::optional<plan::AssetKey>& image) {
  auto& cache = rt.materials.unlit_texture_bind_groups;
  // As with the surface groups, a cached group keeps the view it was made with, so an image that
  // arrives or is replaced shows only once its entry is gone from this cache.
  if (auto it = cache.find(image); it != cache.end()) return it->second;
  const GpuImage* resolved = &rt.default_textures.at(DEFAULT_SURFACE_TEXTURE);
  if (image && !rt.images.image_textures.empty()) {
    if (auto it = rt.images.image_textures.find(*image); it != rt.images.image_textures.end()) {
      resolved = &it->second;
    }
  }
  ::gpu::BindGroupDesc desc{"reactive-render-unlit-material-texture",
                            rt.materials.unlit_texture_layout,
                            {{0, {}, {}, resolved->view}, {1, {}, resolved->sampler, {}}}};
  if (resolved->planar) {
    // A YUV picture binds its chroma planes too (U and V, or UV twice),
    // and the sRGB decode table.
    const external::PlanarYuv& yuv = *resolved->planar;
    // The group now has five entries, bindings 0 to 4, and needs the layout that declares them.
    // The pipeline has to agree: planar_image_key tests the same `planar` field when material_key
    // picks the shader variant.
    desc.layout = rt.materials.planar_texture_layout;
    desc.entries.push_back({2, {}, {}, yuv.chroma[0]});
    desc.entries.push_back({3, {}, {}, yuv.chroma[1] ? yuv.chroma[1] : yuv.chroma[0]});
    desc.entries.push_back({4, {rt.materials.srgb_decode_table, 0, SRGB_DECODE_TABLE_BYTES}, {}, {}});
  }
  auto group = rt.gpu.device->create_bind_group(desc);
  QUON_CHECK(group.ok(), "reactive-render-unlit-material-texture: {}", group.ok() ? "" : group.error().message);
  cache.emplace(image, *group);
  return *group;
}

namespace {

// The images a lit or depth-mapped draw binds: its ten material textures,
// the transmission and specular sets of its instance and the lightmap.
MaterialImages material_images(const plan::RetainedDraw& d, const plan::PreparedMaterialTextureSets* sets) {
  MaterialImages out{};
  for (size_t i = 0; i < 10; ++i) out[i] = image_key(d.textures[i]);
  const auto set_images = texture_set_images(sets, d.instance);
  for (size_t i = 0; i < set_images.size(); ++i) out[SLOT_DIFFUSE_TRANSMISSION + i] = set_images[i];
  // The draw keeps its lightmap at textures[10], while the slots from SLOT_DIFFUSE_TRANSMISSION on
  // belong to the instance's sets here. The lightmap therefore moves behind all material slots, to
  // index MATERIAL_SLOT_COUNT.
  out[MATERIAL_SLOT_COUNT] = image_key(d.textures[10]);
  return out;
}

// The images bound for a set of slot images: each slot's resident image or
// its default texture, then the lightmap (transparent black without one).
std::array<const GpuImage*, MATERIAL_SLOT_COUNT + 1> resolve_material_textures(const GpuRuntime& rt,
                                                                             const MaterialImages& images) {
  // Gives a usable image in every case: an empty key and a key whose image is not resident both
  // end at the fallback, so callers may dereference the result without a test.
  auto resolve = [&](const std::optional<plan::AssetKey>& image, size_t fallback) -> const GpuImage* {
    if (image) {
      if (auto it = rt.images.image_textures.find(*image); it != rt.images.image_textures.end()) return &it->second;
    }
    return &rt.default_textures.at(fallback);
  };
  std::array<const GpuImage*, MATERIAL_SLOT_COUNT + 1> out{};
  for (size_t i = 0; i < MATERIAL_SLOT_COUNT; ++i) out[i] = resolve(images[i], SLOT_DEFAULT_TEXTURES[i]);
  out[MATERIAL_SLOT_COUNT] = resolve(images[MATERIAL_SLOT_COUNT], 0);
  return out;
}

// Works out which slots can share a sampler from the settings of the images really bound, defaults
// included. material_key and specialized_texture_bind_group both go through here, which keeps the
// pipeline's layout and the bind group's layout in step. The lightmap at the last index takes no
// part, as it has no sampler binding.
SamplerMap sampler_map_of(const std::array<const GpuImage*, MATERIAL_SLOT_COUNT + 1>& slots) {
  std::array<std::optional<::gpu::SamplerDesc>, MATERIAL_SLOT_COUNT> settings;
  for (size_t i = 0; i < MATERIAL_SLOT_COUNT; ++i) settings[i] = slots[i]->sampler_settings;
  return sampler_sharing_map(settings);
}

// The clip region count an unlit shader is built for to draw the instance.
uint8_t clip_regions_key(const GpuRuntime& rt, ecs::Entity instance) {
  const ClipAllocation* clips = rt.clip_table.find(instance.bits());
  const uint64_t count = clips == nullptr ? 0 : clips->range.size();
  // The comparison is made on the 64-bit count before the cast. Cast first, a count of 256 would
  // wrap to 0 and pick the shader for an unclipped instance.
  return count <= MAX_SPECIALIZED_CLIP_REGIONS ? static_cast<uint8_t>(count) : CLIP_REGIONS_ANY;
}

// The `planar_image` bits of a base colour image: 0 unless it is a picture
// in YUV planes.
uint8_t planar_image_key(const GpuRuntime& rt, const std::optional<plan::AssetKey>& image) {
  if (!image) return 0;
  const auto it = rt.images.image_textures.find(*image);
  // A picture that is not resident counts as not planar, because unlit_texture_bind_group binds
  // the default texture for it.
  if (it == rt.images.image_textures.end() || !it->second.planar) return 0;
  const external::PlanarYuv& yuv = *it->second.planar;
  return planar_image::PLANAR | (yuv.interleaved ? planar_image::INTERLEAVED : 0) |
         (yuv.bt709 ? planar_image::BT709 : 0) | (yuv.full_range ? planar_image::FULL_RANGE : 0);
}

// `unclipped`: a hiding picture drawn where its clips keep everything and it
// hides all beneath (no blending).
std::optional<MaterialKey> material_key(const GpuRuntime& rt, const plan::RetainedFramePlan& plan,
                                        const plan::RetainedDraw& d, const RetainedDrawRequest& request,
                                        bool unclipped) {
  // Gives no key for a draw that has nothing to draw: no mesh, a mesh without an allocation, or
  // one with zero indices. Preparation and recording both skip such a draw. Both also build the
  // key through this function with the same arguments, since the recorder finds the pipeline by
  // key equality and a field that differed would miss it.
  if (!d.mesh) return std::nullopt;
  auto it = rt.meshes.allocations.find(d.mesh->untyped());
  if (it == rt.meshes.allocations.end() || it->second.index_count == 0) return std::nullopt;
  MaterialKey key;
  key.format = request.format;
  key.sample_count = request.samples;
  key.alpha_mode = d.alpha_mode;
  key.depth_test = d.depth_test != 0;
  key.cull_mode = d.cull_mode;
  key.topology = it->second.topology;
  key.taps = request.taps;
  key.depth_bias = depth_bias_from_float(d.depth_bias);
  key.lit = d.lit != 0;
  key.normal_map = d.textures[SLOT_NORMAL_MAP].has_value();
  key.metallic_roughness_map = d.textures[SLOT_METALLIC_ROUGHNESS].has_value();
  key.clearcoat_normal_map = d.textures[SLOT_CLEARCOAT_NORMAL].has_value();
  key.anisotropy = d.anisotropic != 0;
  key.depth_map = d.textures[SLOT_DEPTH_MAP].has_value();
  key.lightmap = d.textures[10].has_value();
  key.specular_transmission = d.transmissive != 0;
  // Asked only now, because the answer rests on the fields set above. A specialized key needs the
  // sampler map to choose its layout; a mesh effect takes neither branch and keeps the defaults of
  // the remaining fields.
  if (key.specialized()) {
    key.sampler_map = sampler_map_of(resolve_material_textures(rt, material_images(d, request.texture_sets)));
  } else if (!has_mesh_effect(d.effect)) {
    // Plain unlit shading is built for its clip count and without fog
    // where the view has none: the software rasteriser runs every branch.
    key.clip_regions = unclipped ? 0 : clip_regions_key(rt, d.instance);
    key.unblended = unclipped;
    const auto& fog_views = plan.lighting_views;
    key.view_fog = std::find(fog_views.begin(), fog_views.end(), d.view) != fog_views.end();
    key.planar_image = planar_image_key(rt, image_key(d.textures[0]));
  }
  return key;
}

// "reactive-render-specialized-material-texture" for a set of slot images;
// a slot without a resident image binds its default texture, a slot that
// shares an earlier slot's sampler binds none of its own.
::gpu::BindGroupHandle specialized_texture_bind_group(GpuRuntime& rt, const MaterialImages& images) {
  auto& cache = rt.materials.specialized_texture_bind_groups;
  if (auto it = cache.find(images); it != cache.end()) return it->second;
  const auto slots = resolve_material_textures(rt, images);
  const SamplerMap map = sampler_map_of(slots);
  ::gpu::BindGroupLayoutHandle layout = rt.materials.specialized_texture_layout;
  // The identity map, where no slot shares, uses the common layout. Any other map has a layout of
  // its own, without the sampler bindings that are dropped below.
  if (map != IDENTITY_SAMPLER_MAP) {
    auto shared = specialized_layout(*rt.gpu.device, rt.materials, map);
    QUON_CHECK(shared.ok(), "{}", shared.ok() ? "" : shared.error());
    layout = (*shared)->texture_layout;
  }
  std::vector<::gpu::BindGroupEntry> entries;
  for (uint32_t i = 0; i < MATERIAL_SLOT_COUNT; ++i) {
    entries.push_back({2 * i, {}, {}, slots[i]->view});
    // Slot i has its texture at binding 2i and its sampler at 2i + 1, so slot 3 uses 6 and 7. If
    // map[3] is 0, slot 3 samples with slot 0's sampler and binding 7 is left out. The entries
    // must match the layout chosen above, so both follow the same map.
    if (map[i] == i) entries.push_back({2 * i + 1, {}, slots[i]->sampler, {}});
  }
  entries.push_back({LIGHTMAP_BINDING, {}, {}, slots[MATERIAL_SLOT_COUNT]->view});
  auto group = rt.gpu.device->create_bind_group(
      {"reactive-render-specialized-material-texture", layout, std::move(entries)});
  QUON_CHECK(group.ok(), "reactive-render-specialized-material-texture: {}", group.ok() ? "" : group.error().message);
  cache.emplace(images, *group);
  return *group;
}

// Two mesh draws that one instanced call can draw: equal but for the
// instance, with the same transmission and specular texture sets.
bool mesh_draws_merge(const plan::RetainedDraw& a, const plan::RetainedDraw& b,
                      const plan::PreparedMaterialTextureSets* sets) {
  // Copies the draw and overwrites the instance so that the struct's own == compares all the rest.
  // A field added to RetainedDraw and its comparison then splits runs without a change here.
  plan::RetainedDraw other = b;
  other.instance = a.instance;
  if (!(a == other)) return false;
  if (sets == nullptr) return true;
  auto same = [&](const auto& map) {
    auto x = map.find(a.instance), y = map.find(b.instance);
    // Two instances without an entry are alike; one with and one without are not, even if the
    // entry's images are all empty.
    if (x == map.end() || y == map.end()) return x == map.end() && y == map.end();
    return x->second == y->second;
  };
  return same(sets->transmission) && same(sets->specular);
}

// Empty when the entity has no slot in this frame's writes. The recorder cannot address such an
// instance, so it skips the draw or ends the run before it.
template <class Slots>
std::optional<uint32_t> slot_of(const Slots& slots, ecs::Entity e) {
  auto it = slots.find(e);
  if (it == slots.end()) return std::nullopt;
  return it->second.slot;
}

// The shadow and environment group of a lit draw's view: its environment
// cubes when both are resident cubes, else the black cube. The cubes bound
// are added to `captured`.
::gpu::BindGroupHandle environment_bind_group(GpuRuntime& rt, const plan::RetainedFramePlan& plan, ecs::Entity view,
                                              std::set<plan::AssetKey>& captured) {
  auto entry = std::find_if(plan.environment_maps.begin(), plan.environment_maps.end(),
                            [&](const plan::EnvironmentMapView& e) { return e.view == view; });
  // A view needs both maps. With only one of them it gets the shared group, as does a view without
  // an entry.
  if (entry == plan.environment_maps.end() || !entry->diffuse_map || !entry->specular_map) {
    return rt.materials.directional_shadow_bind_group;
  }
  const plan::AssetKey diffuse = entry->diffuse_map->untyped(), specular = entry->specular_map->untyped();
  auto& cache = rt.materials.environment_shadow_bind_groups;
  auto found = cache.find({diffuse, specular});
  if (found == cache.end()) {
    auto d = rt.images.image_textures.find(diffuse);
    auto s = rt.images.image_textures.find(specular);
    if (d == rt.images.image_textures.end() || s == rt.images.image_textures.end() || !d->second.cube ||
        !s->second.cube) {
      // The fallback is not stored under the pair, so the next recording looks for the two cubes
      // again.
      return rt.materials.directional_shadow_bind_group;
    }
    // One sampler, the diffuse cube's, serves both cubes.
    auto group = create_directional_shadow_bind_group(*rt.gpu.device, rt.materials, rt.shadows,
                                                      rt.directional_shadow_cascades.buffer,
                                                      rt.local_shadow_lights.buffer,
                                                      EnvironmentCubes{d->second.view, s->second.view, d->second.sampler});
    QUON_CHECK(group.ok(), "{}", group.ok() ? "" : group.error());
    found = cache.emplace(std::make_pair(diffuse, specular), *group).first;
  }
  // Done on a cache hit as well: the group is shared between bundles, but each bundle has to list
  // the cubes itself for invalidate_retained_image to find it.
  captured.insert(diffuse);
  captured.insert(specular);
  return found->second;
}

// Notes a program whose module or pipelines could not be made: its draws
// are left out from now on, and the error is logged once.
void effect_built(GpuRuntime& rt, const plan::ReactiveShaderProgram& program,
                  const base::Result<::gpu::RenderPipelineHandle, std::string>& made) {
  if (made) return;
  // Preparation fills this set before the same batch is recorded, so the recorder already skips a
  // program that failed a moment earlier. insert reports true only for a new id, which limits the
  // log to one line per program.
  if (rt.failed_effect_programs.insert(program.id).second) {
    log().error("Effect program could not be built; its draws are left out program={} error={}", program.id,
                made.error());
  }
}

}  // namespace

// Puts each draw in exactly one pass, so none is drawn twice or lost between them. Transmission is
// decided first: a draw with transmissive 1 and alpha mode 2 goes to the transmissive pass only.
// Of the others, alpha modes 2 to 5 are transparent and the rest opaque.
bool selected_for_pass(const plan::RetainedDraw& draw, DrawPassKind kind) {
  const bool blended = draw.alpha_mode >= 2 && draw.alpha_mode <= 5;
  switch (kind) {
    case DrawPassKind::Opaque: return draw.transmissive == 0 && !blended;
    case DrawPassKind::Transmissive: return draw.transmissive != 0;
    case DrawPassKind::Transparent: return draw.transmissive == 0 && blended;
  }
  return false;
}

// Without tables no filtering takes place. With them, a camera that has no target, or a request
// that names none, matches nothing.
bool belongs_to_target(const CameraTables* tables, ecs::Entity camera, const std::optional<plan::ViewTarget>& target) {
  if (tables == nullptr) return true;
  auto it = tables->targets.find(camera);
  if (it == tables->targets.end()) return false;
  return target && it->second == *target;
}

// Mixes in a part of the key for the bucket only; equality decides the match. An absent hider
// hashes as all ones, and a target adds just its kind and window, so keys that agree on these
// share a bucket at worst.
size_t RetainedDrawKeyHash::operator()(const RetainedDrawKey& key) const noexcept {
  size_t seed = 0;
  hash_mix(seed, key.step);
  hash_mix(seed, key.hider.value_or(~uint64_t{0}));
  if (key.within) {
    hash_mix(seed, (uint64_t{key.within->x} << 32) | key.within->y);
    hash_mix(seed, (uint64_t{key.within->width} << 32) | key.within->height);
  }
  hash_mix(seed, key.samples);
  hash_mix(seed, key.taps);
  hash_mix(seed, static_cast<uint64_t>(key.format));
  hash_mix(seed, static_cast<uint64_t>(key.pass_kind));
  if (key.target) {
    hash_mix(seed, static_cast<uint64_t>(key.target->kind));
    hash_mix(seed, key.target->window.bits());
  }
  return seed;
}

// The feature masks go with the lists because they describe the pipelines inside the destroyed
// bundles. The surface bind groups stay, as they do not depend on which draws were recorded.
void clear_retained_draws(::gpu::Device& device, RetainedDraws& draws) {
  for (auto& [key, list] : draws.lists) release_list(device, list);
  draws.lists.clear();
  draws.surface_features.clear();
}

uint32_t current_surface_features(const GpuRuntime& rt, ecs::Entity instance) {
  const PreparedSurfaceEntry* surface = rt.surfaces.find(instance.bits());
  // A surface that has not been prepared counts as using every feature, so its pipeline is not
  // built too narrow.
  if (surface == nullptr) return surface_feature::ALL;
  const ClipAllocation* clips = rt.clip_table.find(instance.bits());
  return surface_features(surface->packed, clips == nullptr ? 0 : clips->range.size());
}

// Tells whether a surface written this frame now needs a feature its recorded pipeline lacks. It
// only reports; dropping the bundles is up to the caller. Entities that were never drawn as plain
// surfaces have no mask and do not count.
bool surface_features_outgrown(const GpuRuntime& rt, const plan::GpuWritePlan& plan) {
  const auto& drawn = rt.retained.surface_features;
  if (drawn.empty()) return false;
  const auto outgrown = [&](ecs::Entity e) {
    auto it = drawn.find(e.bits());
    // Keeps the bits needed now but not built in. Drawn with 0b0011 and now needing 0b0101 leaves
    // 0b0100, so the pipeline is outgrown; needing only 0b0001 leaves 0, and the wider pipeline
    // goes on serving.
    return it != drawn.end() && (current_surface_features(rt, e) & ~it->second) != 0;
  };
  return std::any_of(plan.decorated_surfaces.begin(), plan.decorated_surfaces.end(), outgrown) ||
         std::any_of(plan.instance_writes.begin(), plan.instance_writes.end(),
                     [&](const plan::GpuBufferWrite& w) { return outgrown(w.entity); });
}

// For when something the surface groups bind, such as the header or paint buffers, is replaced: a
// group refers to the buffers it was made with. The lists go first, since their bundles were
// recorded with the groups destroyed next.
void clear_surface_bind_groups_and_retained_draws(::gpu::Device& device, RetainedDraws& draws) {
  clear_retained_draws(device, draws);
  for (auto& [image, group] : draws.surface_bind_groups) device.destroy_bind_group(group);
  draws.surface_bind_groups.clear();
}

// Drops what was recorded with one image. With whole_entry, a list that captured it is removed and
// the next preparation splits the plan into batches again, which is needed when the image's place
// among the external images changes, as that decides the split. Otherwise the ranges stay and only
// the batches that captured the image lose their bundles.
void invalidate_retained_image(::gpu::Device& device, RetainedDraws& draws, plan::AssetKey image, bool whole_entry) {
  if (auto it = draws.surface_bind_groups.find(image); it != draws.surface_bind_groups.end()) {
    device.destroy_bind_group(it->second);
    draws.surface_bind_groups.erase(it);
  }
  for (auto it = draws.lists.begin(); it != draws.lists.end();) {
    RetainedDrawList& list = it->second;
    const bool captured = std::any_of(list.batches.begin(), list.batches.end(),
                                      [&](const RetainedDrawBatch& b) { return b.captured_images.contains(image); });
    if (whole_entry && captured) {
      // Counted before release_list, which empties the handles this test reads.
      for (const RetainedDrawBatch& b : list.batches) draws.discarded_bundles += b.bundle ? 1 : 0;
      release_list(device, list);
      it = draws.lists.erase(it);
      continue;
    }
    for (RetainedDrawBatch& b : list.batches) {
      if (!b.captured_images.contains(image)) continue;
      if (b.bundle) {
        device.destroy_render_bundle(b.bundle);
        ++draws.discarded_bundles;
      }
      // The empty handle marks this batch alone for recording; the other bundles of the list are
      // reused.
      b.bundle = {};
      b.captured_images.clear();
    }
    ++it;
  }
}

void prune_retained_draws(::gpu::Device& device, RetainedDraws& draws, const std::vector<plan::ViewTarget>& targets) {
  for (auto it = draws.lists.begin(); it != draws.lists.end();) {
    const auto& target = it->first.target;
    // A list without a target is never pruned here, as there is no target whose absence could
    // retire it.
    if (target && std::find(targets.begin(), targets.end(), *target) == targets.end()) {
      release_list(device, it->second);
      it = draws.lists.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// Whether planned draw `i` is in the request's list: its pass kind's, its
// target's and, for a part, one of the part's members.
bool listed(const RetainedDrawRequest& request, const plan::RetainedDraw& d, uint64_t i) {
  // The splitting, the pipeline preparation and the recording all ask this one question, so they
  // agree on what a batch draws. Without members every index passes; with them, an index beyond
  // their end counts as not a member.
  return selected_for_pass(d, request.pass_kind) && belongs_to_target(request.tables, d.view, request.target) &&
         (request.members == nullptr || (i < request.members->size() && (*request.members)[i]));
}

}  // namespace

// Encodes the listed draws of [start, end) into one bundle, folding neighbours with consecutive
// instance slots into instanced calls. Material and effect pipelines are only looked up, so
// prepare_retained_draws must have made them for the same draws first. The returned bundle belongs
// to the caller, which stores it together with the captured images.
RecordedBundle record_retained_draw_bundle(GpuRuntime& rt, const plan::RetainedFramePlan& plan,
                                           const plan::GpuWritePlan& writes, const RetainedDrawRequest& request,
                                           uint64_t start, uint64_t end) {
  ::gpu::Device& device = *rt.gpu.device;
  ::gpu::RenderBundleEncoderDesc desc;
  desc.label = "reactive-retained-draws";
  // A bundle may run only in a pass with the same colour formats, depth format and sample count,
  // so the format and sample count are also part of RetainedDrawKey.
  desc.color_formats = {request.format};
  desc.depth_stencil_format = ::gpu::TextureFormat::Depth32Float;
  desc.sample_count = request.samples;
  ::gpu::RenderBundleEncoder encoder = device.create_render_bundle_encoder(desc);
  // A bundle inherits no state from the pass that runs it. The mesh buffers are bound once here
  // and serve all mesh draws below, which address them through first_index and base_vertex.
  encoder.set_vertex_buffer(0, rt.meshes.vertex.buffer);
  encoder.set_vertex_buffer(1, rt.meshes.normal.buffer);
  encoder.set_vertex_buffer(2, rt.meshes.tangent.buffer);
  encoder.set_vertex_buffer(3, rt.meshes.lightmap_uv.buffer);
  encoder.set_index_buffer(rt.meshes.index.buffer, ::gpu::IndexFormat::Uint32);

  RecordedBundle out;
  const auto& draws = plan.draws;
  auto usable = [&](uint64_t i) { return listed(request, draws[i], i); };
  // No step in the loop header: a skipped draw advances i by one and a finished run sets it to j,
  // the first draw not taken. Each new path through the body has to advance i as well.
  for (uint64_t i = start; i < end;) {
    QUON_CHECK(i < draws.size(), "retained draw batch index {} is out of range of {} planned draws", i, draws.size());
    const plan::RetainedDraw& d = draws[i];
    const std::optional<uint32_t> view_slot = slot_of(writes.view_slots, d.view);
    const std::optional<uint32_t> first_slot = slot_of(writes.instance_slots, d.instance);
    // Draws of a program that failed to build are left out.
    if (!usable(i) || !view_slot || !first_slot ||
        (d.effect != nullptr && rt.failed_effect_programs.contains(d.effect->id))) {
      ++i;
      continue;
    }
    if (d.surface == 0) {
      // An empty hider equals no index, so without one no draw is treated as unclipped.
      const std::optional<MaterialKey> key = material_key(rt, plan, d, request, request.hider == i);
      if (!key) {
        ++i;
        continue;
      }
      ::gpu::RenderPipelineHandle pipeline;
      if (has_mesh_effect(d.effect)) {
        pipeline = mesh_effect_pipeline(rt.mesh_effects, d.effect->id, *key);
        QUON_CHECK(pipeline, "no entry found for key");
      } else {
        auto found = rt.materials.pipelines.find(*key);
        QUON_CHECK(found != rt.materials.pipelines.end(), "render pipeline is prepared");
        pipeline = found->second;
      }
      const MeshAllocation& mesh = rt.meshes.allocations.at(d.mesh->untyped());
      uint32_t last_slot = *first_slot;
      uint64_t j = i + 1;
      // Transmissive draws are recorded one per call, and the hider stays alone because its
      // pipeline key was built unclipped.
      if (request.pass_kind != DrawPassKind::Transmissive && request.hider != i) {
        const uint8_t clips = clip_regions_key(rt, d.instance);
        for (; j < end && j < draws.size(); ++j) {
          const std::optional<uint32_t> slot = slot_of(writes.instance_slots, draws[j].instance);
          // An instanced call reads a gapless range of slots, so the next draw must sit exactly
          // one slot further. Slots 7, 8, 9, 11 give one call of 3 instances from 7, then another
          // from 11. The clip count is compared apart because it comes from the clip table, not
          // the draw, yet is part of the pipeline key.
          if (!usable(j) || !mesh_draws_merge(d, draws[j], request.texture_sets) || !slot || *slot != last_slot + 1 ||
              clip_regions_key(rt, draws[j].instance) != clips || request.hider == j) {
            break;
          }
          last_slot = *slot;
        }
      }
      // The views' uniform records lie 256 bytes apart, so view slot 3 is read at offset 768. The
      // group has two dynamic offsets, and both follow the view.
      const std::array<uint32_t, 2> offsets = {*view_slot * 256, *view_slot * 256};
      encoder.set_bind_group(0, rt.materials.uniform_bind_group, offsets);
      encoder.set_pipeline(pipeline);
      if (key->specialized()) {
        const MaterialImages images = material_images(d, request.texture_sets);
        for (const auto& image : images) {
          // Noted even where a default texture is bound in its place, so that invalidating the
          // image later also finds this bundle.
          if (image) out.captured_images.insert(*image);
        }
        encoder.set_bind_group(1, specialized_texture_bind_group(rt, images));
        encoder.set_bind_group(3, environment_bind_group(rt, plan, d.view, out.captured_images));
      } else {
        const std::optional<plan::AssetKey> image = image_key(d.textures[0]);
        if (image) out.captured_images.insert(*image);
        encoder.set_bind_group(1, unlit_texture_bind_group(rt, image));
      }
      encoder.set_bind_group(2, request.transmission ? request.transmission : rt.materials.view_transmission);
      encoder.draw_indexed(mesh.index_count, last_slot - *first_slot + 1, mesh.first_index, mesh.base_vertex,
                           *first_slot);
      ++out.draw_calls;
      out.instances += last_slot - *first_slot + 1;
      i = j;
      continue;
    }
    uint32_t last_slot = *first_slot;
    uint64_t j = i + 1;
    for (; j < end && j < draws.size(); ++j) {
      const plan::RetainedDraw& n = draws[j];
      const std::optional<uint32_t> slot = slot_of(writes.instance_slots, n.instance);
      // Much looser than the mesh test: only what selects a pipeline, a bind group or the set of
      // passes ends a run. Other differences between surfaces do not matter here, as instances are
      // told apart by slot.
      if (!usable(j) || n.surface == 0 || n.view != d.view || n.textures[0] != d.textures[0] ||
          !plan::same_program(n.effect, d.effect) || n.effect_flag != d.effect_flag ||
          n.effect_variant != d.effect_variant || n.depth_bias != d.depth_bias || !slot || *slot != last_slot + 1) {
        break;
      }
      last_slot = *slot;
    }
    // A plain surface run draws with one pipeline for the features any of
    // its surfaces uses, remembered for each so that a later need is
    // noticed; an effect program's pipelines are built with every feature.
    SurfacePipelineKey key{request.format, request.samples, depth_bias_from_float(d.depth_bias)};
    ::gpu::RenderPipelineHandle pipeline;
    if (d.effect != nullptr) {
      // Index 0 is the pipeline for the surface's own draw; the extra passes follow from 1.
      pipeline = surface_effect_pipeline(rt.surface_effects, d.effect->id, key, 0);
    } else {
      uint32_t features = 0;
      for (uint64_t k = i; k < j; ++k) features |= current_surface_features(rt, draws[k].instance);
      // Each surface stores the mask of the whole run, not its own. Two surfaces needing 1 and 4
      // share a pipeline for 5, and 5 is stored for both, so the first may start using 4 without a
      // new recording.
      for (uint64_t k = i; k < j; ++k) rt.retained.surface_features[draws[k].instance.bits()] = features;
      key.features = features;
      // Fetched through the creating call, unlike the other pipelines: preparation asks with each
      // surface's own mask, and the combined mask of a run may not have been built yet.
      auto found = get_surface_pipeline(rt.surface_pipelines, device, rt.surface_layouts, rt.surface_shader, key);
      QUON_CHECK(found.ok(), "reactive surface pipeline: {}", found.ok() ? "" : found.error());
      pipeline = *found;
    }
    QUON_CHECK(pipeline, "no entry found for key");
    const uint32_t offset = *view_slot * 256;
    encoder.set_bind_group(0, rt.surface_globals, std::span(&offset, 1));
    const std::optional<plan::AssetKey> image = image_key(d.textures[0]);
    if (image) out.captured_images.insert(*image);
    encoder.set_bind_group(1, surface_bind_group(rt, image));
    if (d.effect != nullptr) encoder.set_bind_group(2, rt.surface_effects.resources.at(d.effect->id).group);
    // The effect's flag leaves the surface's own draw out.
    if (d.effect_flag == 0) {
      encoder.set_pipeline(pipeline);
      encoder.draw(6, last_slot - *first_slot + 1, 0, *first_slot);
      ++out.draw_calls;
      out.instances += last_slot - *first_slot + 1;
    }
    // Then the program's extra passes, in order, one draw per instance.
    if (d.effect != nullptr && d.effect_variant == 1) {
      for (size_t p = 0; p < d.effect->passes.size(); ++p) {
        const ::gpu::RenderPipelineHandle pass =
            surface_effect_pipeline(rt.surface_effects, d.effect->id, key, static_cast<uint32_t>(p + 1));
        QUON_CHECK(pass, "no entry found for key");
        encoder.set_pipeline(pass);
        // All instances finish one pass before the next begins. For a run of 3 surfaces and 2
        // passes with the flag at 0, this adds 6 draws to the one instanced draw: 7 draw calls and
        // 9 instances in the counts.
        for (uint64_t k = i; k < j; ++k) {
          const std::optional<uint32_t> slot = slot_of(writes.instance_slots, draws[k].instance);
          if (!slot) continue;
          encoder.draw(d.effect->passes[p].vertex_count, 1, 0, *slot);
          ++out.draw_calls;
          ++out.instances;
        }
      }
    }
    i = j;
  }
  // A range in which nothing could be drawn still ends in a bundle, so its batch counts as
  // recorded and is not tried again each frame.
  auto bundle = encoder.finish();
  QUON_CHECK(bundle.ok(), "reactive-retained-draws: {}", bundle.ok() ? "" : bundle.error().message);
  out.bundle = *bundle;
  return out;
}

// Makes sure the list for the request exists and that each of its batches has a bundle, and
// returns the key for list_bundles. A kept list stores index ranges into plan.draws, not the draws
// themselves, so when the planned draws change in number or order the lists must be cleared before
// this is called.
RetainedDrawKey prepare_retained_draws(GpuRuntime& rt, const plan::RetainedFramePlan& plan,
                                       const plan::GpuWritePlan& writes, const RetainedDrawRequest& request) {
  const RetainedDrawKey key{request.target,    request.step,  request.samples, request.taps,
                            request.format,    request.pass_kind, request.hider, request.within};
  RetainedDrawList list;
  bool kept = false;
  // The list leaves the map while it is worked on and goes back under the same key at the end.
  if (auto node = rt.retained.lists.extract(key)) {
    list = std::move(node.mapped());
    kept = request.members == nullptr || list.members == *request.members;
    if (!kept) {
      // Released before the reset below, which would otherwise drop the only handles to these
      // bundles.
      release_list(*rt.gpu.device, list);
      list = {};
    }
  }
  if (!kept) {
    if (request.members != nullptr) list.members = *request.members;
    uint64_t ordinal = 0;
    std::vector<plan::AssetKey> opened_with;
    for (uint64_t i = 0; i < plan.draws.size(); ++i) {
      const plan::RetainedDraw& d = plan.draws[i];
      // Draws planned before the hider are left out: with a hider at 5, draws 0 to 4 are skipped
      // and the list begins with the hider or a later draw.
      if (!listed(request, d, i) || i < request.hider.value_or(0)) continue;
      if (request.pass_kind == DrawPassKind::Transmissive) {
        // first and end count listed transmissive draws, not plan indexes. With such draws at 4, 9
        // and 12, first 1 and end 2 pick only the one at 9.
        const uint64_t mine = ordinal++;
        if (mine < request.first || mine >= request.end) continue;
      }
      std::vector<plan::AssetKey> images = external_images(rt, d, request.texture_sets);
      if (!list.batches.empty() && images == opened_with) {
        // The range may span draws that are not listed; the recorder steps over them. Listed draws
        // 2 and 5 with equal images give the batch [2, 6). Draws without external images compare
        // equal as empty sets and share a batch, while a change of external image costs only the
        // batches that bind it.
        list.batches.back().end = i + 1;
      } else {
        list.batches.push_back({{}, i, i + 1, {}});
        opened_with = std::move(images);
      }
    }
  }
  for (RetainedDrawBatch& batch : list.batches) {
    // The reuse happens here: a batch that still has its bundle needs neither pipelines nor
    // recording.
    if (batch.bundle) continue;
    // Pipelines the batch needs, made before recording.
    for (uint64_t i = batch.start; i < batch.end && i < plan.draws.size(); ++i) {
      const plan::RetainedDraw& d = plan.draws[i];
      if (!listed(request, d, i) || (d.effect != nullptr && rt.failed_effect_programs.contains(d.effect->id))) {
        continue;
      }
      if (d.surface == 0) {
        if (const std::optional<MaterialKey> material = material_key(rt, plan, d, request, request.hider == i)) {
          if (has_mesh_effect(d.effect)) {
            // A failed effect program does not stop the frame. It is noted, and the recording
            // below leaves its draws out, whereas a failed built-in pipeline trips a check.
            effect_built(rt, *d.effect,
                         prepare_mesh_effect(rt.mesh_effects, *rt.gpu.device, rt.materials, *d.effect, *material));
            continue;
          }
          auto made = get_material_pipeline(*rt.gpu.device, rt.materials, *material);
          QUON_CHECK(made.ok(), "reactive material pipeline: {}", made.ok() ? "" : made.error());
        }
        continue;
      }
      const SurfacePipelineKey surface{request.format, request.samples, depth_bias_from_float(d.depth_bias)};
      if (d.effect != nullptr) {
        effect_built(rt, *d.effect,
                     prepare_surface_effect(rt.surface_effects, *rt.gpu.device, rt.surface_layouts, rt.surface_shader,
                                            *d.effect, surface));
        continue;
      }
      auto pipeline = get_surface_pipeline(rt.surface_pipelines, *rt.gpu.device, rt.surface_layouts, rt.surface_shader,
                                           {request.format, request.samples, depth_bias_from_float(d.depth_bias),
                                            current_surface_features(rt, d.instance)});
      QUON_CHECK(pipeline.ok(), "reactive surface pipeline: {}", pipeline.ok() ? "" : pipeline.error());
    }
    RecordedBundle recorded = record_retained_draw_bundle(rt, plan, writes, request, batch.start, batch.end);
    batch.bundle = recorded.bundle;
    // Replaces the set with what this recording bound, which is what invalidate_retained_image
    // searches.
    batch.captured_images = std::move(recorded.captured_images);
    rt.retained.encoded_draws += recorded.draw_calls;
    rt.retained.encoded_instances += recorded.instances;
    ++rt.retained.render_bundle_rebuilds;
  }
  // Stamped on each preparation, reused or not, so that prune_part_lists can tell lists in use
  // from abandoned ones.
  list.used = rt.retained.frame;
  rt.retained.lists.insert_or_assign(key, std::move(list));
  return key;
}

void prune_part_lists(::gpu::Device& device, RetainedDraws& draws) {
  // Kept over a few frames: two pictures changing in turn use their parts'
  // lists every other frame.
  constexpr uint64_t KEPT_FRAMES = 8;
  for (auto it = draws.lists.begin(); it != draws.lists.end();) {
    // Only lists made for a part, those with `within`, age out. One last used in frame 10 stays
    // through frame 18 and goes in frame 19. Adding to `used` instead of subtracting from `frame`
    // avoids an unsigned wrap in the first eight frames.
    if (it->first.within && it->second.used + KEPT_FRAMES < draws.frame) {
      release_list(device, it->second);
      it = draws.lists.erase(it);
    } else {
      ++it;
    }
  }
}

// Gives the bundles in batch order, which is plan order, so running them in sequence keeps the
// planned drawing order. The key must have been prepared. The handles still belong to the list: a
// later invalidate, prune or clear destroys them, and an invalidation after the preparation leaves
// empty handles in the result.
std::vector<::gpu::RenderBundleHandle> list_bundles(const RetainedDraws& draws, const RetainedDrawKey& key) {
  std::vector<::gpu::RenderBundleHandle> out;
  auto it = draws.lists.find(key);
  QUON_CHECK(it != draws.lists.end(), "no entry found for key");
  for (const RetainedDrawBatch& b : it->second.batches) out.push_back(b.bundle);
  return out;
}

}  // namespace reactive_render::gpu
