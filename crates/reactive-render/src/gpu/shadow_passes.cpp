/*
 * Prepares and encodes the shadow map work of a frame, and keeps the local light records up to
 * date. The shadow work first fits the maps to the frame, then writes the cascade and light
 * records, then rebuilds the bind groups if a map or record buffer was replaced, and last draws
 * the passes that need it. Replacement flags travel down these steps, because a new map or buffer
 * has none of its old contents and must be filled even when the plan is unchanged. All steps share
 * the GpuRuntime, and the passes are recorded into the caller's command encoder.
 */
#include "reactive_render/gpu/shadow_passes.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "reactive_render/gpu/light_records.hpp"
#include "reactive_render/gpu/startup.hpp"

#include "detail.hpp"

namespace reactive_render::gpu {

namespace {

// Views go before the texture they look into. The reset leaves empty handles, so releasing the
// same map again does nothing.
void release(::gpu::Device& device, ShadowMap& map) {
  for (::gpu::TextureViewHandle v : map.layer_views) device.destroy_texture_view(v);
  if (map.sampling_view) device.destroy_texture_view(map.sampling_view);
  if (map.texture) device.destroy_texture(map.texture);
  map = {};
}

// Replaces `map` when it is not `wanted`; true when it was replaced.
base::Result<bool, std::string> size_map(::gpu::Device& device, ShadowMap& map, const ShadowMapSize& wanted,
                                         const char* label, ::gpu::TextureViewDimension dimension) {
  // The match is exact, so a map is also replaced when fewer layers or a smaller size are wanted.
  if (map.texture && map.size == wanted.size && map.layers == wanted.layers) return false;
  auto made = create_local_shadow_map(device, label, wanted.size, wanted.layers, dimension);
  if (!made) return base::Err{made.error()};
  // The old map is released only once the new one exists, so a failed creation leaves the old map
  // in place.
  release(device, map);
  map = std::move(*made);
  return true;
}

// Grows a record buffer to hold `records` of `stride` bytes; true when it
// was replaced.
base::Result<bool, std::string> size_records(::gpu::Device& device, SharedBuffer& buffer, uint64_t records,
                                             uint64_t stride, const char* label) {
  // The buffer never shrinks, and zero records still call for room for one. With no records and no
  // buffer, one is created, so there is something to bind; with capacity 8 and 5 records, the
  // buffer is kept.
  if (buffer.buffer && buffer.capacity >= std::max<uint64_t>(records, 1)) return false;
  // Capacity counts records, not bytes; the stride turns it into a byte size below.
  const uint64_t capacity = grown_capacity(records);
  auto made = device.create_buffer({label, capacity * stride,
                                    ::gpu::buffer_usage::STORAGE | ::gpu::buffer_usage::COPY_DST});
  if (!made) return base::Err{std::string(label) + ": " + made.error().message};
  // The old records are not copied over, so a caller that gets true has to write its records
  // again.
  if (buffer.buffer) device.destroy_buffer(buffer.buffer);
  buffer = {*made, capacity};
  return true;
}

// One shadow pass to draw. The matrix and the casters are borrowed from the frame plan, which must
// stay unchanged until the pass has been encoded.
struct PassTarget {
  ::gpu::TextureViewHandle layer;
  // Directional passes come first and local ones after them: with 3 directional passes, local pass
  // 2 has view index 5.
  uint64_t view_index;  // among the shadow views
  const plan::Mat4* clip_from_world;
  const std::vector<plan::ShadowCaster>* casters;
  const char* label;  // "reactive-directional-shadow-pass" or "reactive-local-shadow-pass"
};

// The mesh pointer leads into the runtime's allocation map, so it should not be kept across
// changes to that map.
struct CasterDraw {
  const MeshAllocation* mesh;
  uint32_t slot;
  uint8_t topology;
  bool masked;
};

// How a caster is drawn; nothing for a caster without an uploaded mesh or an
// instance slot.
std::optional<CasterDraw> caster_draw(const GpuRuntime& rt, const plan::GpuWritePlan& writes,
                                      const plan::ShadowCaster& caster) {
  const auto mesh = rt.meshes.allocations.find(caster.mesh.untyped());
  if (mesh == rt.meshes.allocations.end() || mesh->second.index_count == 0) return std::nullopt;
  const auto slot = writes.instance_slots.find(caster.entity);
  if (slot == writes.instance_slots.end()) return std::nullopt;
  // The clamp comes before the narrowing: a value of 256 becomes 4, where a bare cast would turn
  // it into 0.
  const auto topology = static_cast<uint8_t>(std::min<uint32_t>(mesh->second.topology, 4));
  // An entry in the clip table makes the caster masked whatever its alpha mode is.
  return CasterDraw{&mesh->second, slot->second.slot, topology,
                    shadow_caster_masked(caster.alpha_mode, rt.clip_table.find(caster.entity.bits()) != nullptr)};
}

// The empty result is a key of its own, used for casters without a base colour texture.
// Preparation and drawing both go through here, so they look up the same bind group.
std::optional<plan::AssetKey> caster_image(const plan::ShadowCaster& caster) {
  if (caster.base_color_texture) return caster.base_color_texture->untyped();
  return std::nullopt;
}

// Makes the pipelines and texture bind groups of every caster the passes
// draw, so that none is made while a pass is open. A pipeline that cannot
// be made leaves its casters out of their passes.
void prepare_passes(GpuRuntime& rt, const plan::GpuWritePlan& writes, const std::vector<PassTarget>& targets) {
  for (const PassTarget& t : targets) {
    for (const plan::ShadowCaster& caster : *t.casters) {
      const auto draw = caster_draw(rt, writes, caster);
      if (!draw) continue;
      // The error is dropped here. encode_pass later finds no pipeline for this key and skips the
      // caster, while the rest of the pass is drawn.
      if (!get_shadow_pipeline(*rt.gpu.device, rt.shadow_pipelines, caster.cull_mode, draw->topology, draw->masked)) {
        continue;
      }
      (void)unlit_texture_bind_group(rt, caster_image(caster));
    }
  }
}

uint64_t encode_pass(GpuRuntime& rt, ::gpu::CommandEncoder& encoder, const plan::GpuWritePlan& writes,
                     const PassTarget& t) {
  const auto offsets = shadow_view_offsets(writes.next_view_slot, t.view_index);
  // Without offsets the pass is not begun, so its layer is not cleared either.
  if (!offsets) return 0;
  ::gpu::RenderPassDesc desc;
  desc.label = t.label;
  ::gpu::DepthAttachment depth;
  depth.view = t.layer;
  // Depth is reversed: the pipelines compare with GreaterEqual, so 0 is the farthest value and
  // larger depths win. The clear takes place even when no caster is drawn, which removes the
  // shadows of casters that have gone.
  depth.depth_clear_value = 0;
  desc.depth_stencil_attachment = depth;
  ::gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
  // Views share one uniform bind group, and the dynamic offsets pick the part that belongs to this
  // pass.
  pass.set_bind_group(0, rt.materials.uniform_bind_group, std::span(*offsets));
  // Meshes share one vertex and one index buffer, so both are bound once, and each draw finds its
  // mesh through its first index and base vertex.
  pass.set_vertex_buffer(0, rt.meshes.vertex.buffer);
  pass.set_index_buffer(rt.meshes.index.buffer, ::gpu::IndexFormat::Uint32);
  uint64_t draws = 0;
  for (const plan::ShadowCaster& caster : *t.casters) {
    // This repeats the choice made in prepare_passes, so both arrive at the same pipeline key.
    // Meshes, instance slots and clip entries must not change in between.
    const auto draw = caster_draw(rt, writes, caster);
    if (!draw) continue;
    const auto pipeline = find_shadow_pipeline(rt.shadow_pipelines, caster.cull_mode, draw->topology, draw->masked);
    if (!pipeline) continue;
    // Made by `prepare_passes`: a lookup here creates nothing.
    const auto group = rt.materials.unlit_texture_bind_groups.find(caster_image(caster));
    if (group == rt.materials.unlit_texture_bind_groups.end()) continue;
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(1, group->second);
    // One instance is drawn per caster, and the instance slot is passed as the first instance,
    // which tells the shader whose data to read.
    pass.draw_indexed(draw->mesh->index_count, 1, draw->mesh->first_index, draw->mesh->base_vertex, draw->slot);
    ++draws;
  }
  pass.end();
  return draws;
}

// Null stands for both a missing lighting resource and a missing list. The pointer is borrowed
// from the resource and lasts only as long as the list does.
const std::vector<plan::ExtractedLighting::Local>* local_list(ecs::World& render) {
  const auto* lighting = render.get_resource<plan::ExtractedLighting>();
  return lighting && lighting->local_lights ? lighting->local_lights.get() : nullptr;
}

// Which shadow maps were made again this frame.
struct MapsReplaced {
  bool directional = false;
  bool point = false;
  bool spot = false;
};

// 1. Maps: sized for the frame's cascades and local shadow lights.
base::Result<MapsReplaced, std::string> size_maps(GpuRuntime& rt, const plan::RetainedFramePlan& frame) {
  ::gpu::Device& device = *rt.gpu.device;
  ShadowMapCounts counts;
  counts.cascades = frame.directional_shadow_passes.size();
  // The conditional yields a reference to one of the two counters, which is then raised. Two spot
  // lights and one point light give spot_lights 2 and point_lights 1.
  for (const plan::LocalShadowLight& l : frame.local_shadow_lights) ++(l.is_spot ? counts.spot_lights : counts.point_lights);
  counts.directional_size = frame.directional_shadow_map_size;
  counts.point_size = frame.point_shadow_map_size;
  counts.spot_size = frame.spot_shadow_map_size;
  // The device's array layer limit is an input to the sizing, so fewer layers may exist than the
  // frame has passes; the target lists check for that.
  counts.layer_limit = device.limits().max_texture_array_layers;
  const ShadowMapSizes wanted = wanted_shadow_maps(counts);
  // The three maps are compared one by one, so a change in one kind leaves the others and their
  // drawn layers alone. The point map is viewed as a cube array, the other two as plain 2D arrays.
  auto directional = size_map(device, rt.shadows.directional, wanted.directional, "reactive-directional-shadow-map",
                              ::gpu::TextureViewDimension::D2Array);
  if (!directional) return base::Err{directional.error()};
  auto point = size_map(device, rt.shadows.point, wanted.point, "reactive-point-shadow-map",
                        ::gpu::TextureViewDimension::CubeArray);
  if (!point) return base::Err{point.error()};
  auto spot = size_map(device, rt.shadows.spot, wanted.spot, "reactive-spot-shadow-map",
                       ::gpu::TextureViewDimension::D2Array);
  if (!spot) return base::Err{spot.error()};
  return MapsReplaced{*directional, *point, *spot};
}

// Which record buffers were made again this frame.
struct RecordsGrew {
  bool cascades = false;
  bool local = false;
};

// 2. Records: the cascade records and the local shadow light records (one
// per local light index), written when the plan changed or their buffer
// was made again.
base::Result<RecordsGrew, std::string> write_records(GpuRuntime& rt, ecs::World& render, ::gpu::StagingBelt& belt,
                                                     ::gpu::CommandEncoder& encoder,
                                                     const plan::RetainedFramePlan& frame, bool frame_plan_changed,
                                                     ShadowWork& work) {
  ::gpu::Device& device = *rt.gpu.device;
  const auto& directional = frame.directional_shadow_passes;
  uint64_t local_lights = 0;
  if (const auto* lighting = render.get_resource<plan::ExtractedLighting>()) {
    if (lighting->local_lights) local_lights = lighting->local_lights->size();
  }
  for (const plan::LocalShadowLight& l : frame.local_shadow_lights) {
    // Makes room for the highest index as well as for the listed lights: 2 listed lights and a
    // shadow light with index 4 give 5 records. The indexed writes below rely on this to stay in
    // range.
    local_lights = std::max<uint64_t>(local_lights, uint64_t{l.light_index} + 1);
  }
  auto cascades_grew = size_records(device, rt.directional_shadow_cascades, directional.size(),
                                    sizeof(ShadowCascadeRecord), "reactive-directional-shadow-cascades");
  if (!cascades_grew) return base::Err{cascades_grew.error()};
  auto local_grew = size_records(device, rt.local_shadow_lights, local_lights, sizeof(LocalShadowLightRecord),
                                 "reactive-local-shadow-lights");
  if (!local_grew) return base::Err{local_grew.error()};
  // A replaced buffer is filled even when the plan is the same as before, because its contents are
  // new. With no cascades there is nothing to write.
  if ((frame_plan_changed || *cascades_grew) && !directional.empty()) {
    std::vector<ShadowCascadeRecord> records;
    records.reserve(directional.size());
    for (const plan::DirectionalShadowPass& p : directional) {
      records.push_back(pack_shadow_cascade(
          {p.clip_from_world, p.far_bound, p.texel_size, p.depth_bias, p.normal_bias, p.cascade_overlap}));
    }
    auto r = write_staged(belt, encoder, rt.directional_shadow_cascades.buffer, 0, std::as_bytes(std::span(records)));
    if (!r) return base::Err{r.error()};
    ++work.writes;
  }
  if ((frame_plan_changed || *local_grew) && local_lights > 0) {
    // Records start out value-initialized and are filled by light index, not in list order. Lights
    // that cast no shadow keep the blank record, so a light's index finds its own record directly.
    std::vector<LocalShadowLightRecord> records(local_lights);
    for (const plan::LocalShadowLight& l : frame.local_shadow_lights) {
      records[l.light_index] = pack_local_shadow_light(
          {l.clip_from_world, l.is_spot, l.layer, l.parameters[0], l.parameters[1], l.parameters[2]});
    }
    auto r = write_staged(belt, encoder, rt.local_shadow_lights.buffer, 0, std::as_bytes(std::span(records)));
    if (!r) return base::Err{r.error()};
    ++work.writes;
  }
  return RecordsGrew{*cascades_grew, *local_grew};
}

// 3. The bind group over the maps and records, made again after any of
// them was.
base::Result<void, std::string> rebind_shadows(GpuRuntime& rt, ShadowWork& work) {
  ::gpu::Device& device = *rt.gpu.device;
  // The new group is made before the old one is destroyed, so on failure the old handle is still
  // there.
  auto group = create_directional_shadow_bind_group(device, rt.materials, rt.shadows,
                                                    rt.directional_shadow_cascades.buffer,
                                                    rt.local_shadow_lights.buffer);
  if (!group) return base::Err{group.error()};
  device.destroy_bind_group(rt.materials.directional_shadow_bind_group);
  rt.materials.directional_shadow_bind_group = *group;
  // The views' copies with their own environment cubes bind the same
  // maps and records; their users make them again on the next miss.
  for (const auto& entry : rt.materials.environment_shadow_bind_groups) device.destroy_bind_group(entry.second);
  rt.materials.environment_shadow_bind_groups.clear();
  work.rebound = true;
  return base::ok;
}

// Whether shadow view `index` has a slot in the view uniforms.
bool view_fits(const GpuRuntime& rt, const plan::GpuWritePlan& writes, uint64_t index) {
  // Dividing the byte offset by the stride gives the slot number, which must lie below the
  // capacity. draw_pass reads its offsets without testing them, so each target has to pass this
  // check first.
  const auto offsets = shadow_view_offsets(writes.next_view_slot, index);
  return offsets && (*offsets)[0] / VIEW_UNIFORM_STRIDE < rt.views.capacity;
}

// The directional passes to draw: the changed ones, or all after the map
// was made again.
std::vector<PassTarget> directional_targets(const GpuRuntime& rt, const plan::RetainedFramePlan& frame,
                                            const plan::GpuWritePlan& writes, const plan::GpuWritePlan& changes,
                                            bool replaced) {
  const auto& directional = frame.directional_shadow_passes;
  std::vector<uint32_t> dirty = changes.dirty_directional_passes;
  // New layers hold no depth yet, so the list of changes is dropped in favour of every directional
  // pass.
  if (replaced) {
    dirty.clear();
    for (uint32_t i = 0; i < directional.size(); ++i) dirty.push_back(i);
  }
  std::vector<PassTarget> targets;
  for (uint32_t i : dirty) {
    // A pass is left out when its index is beyond the plan, when the map has no layer for it, or
    // when its view has no uniform slot. The cascade index serves as both layer and view index.
    if (i >= directional.size() || i >= rt.shadows.directional.layer_views.size() || !view_fits(rt, writes, i)) continue;
    targets.push_back({rt.shadows.directional.layer_views[i], i, &directional[i].clip_from_world,
                       &directional[i].casters, "reactive-directional-shadow-pass"});
  }
  return targets;
}

// The local passes to draw: the changed ones, and all of a kind whose map
// was made again, each on its light's layer (a point light's cube face).
std::vector<PassTarget> local_targets(const GpuRuntime& rt, const plan::RetainedFramePlan& frame,
                                      const plan::GpuWritePlan& writes, const plan::GpuWritePlan& changes,
                                      const MapsReplaced& replaced) {
  const auto& local = frame.local_shadow_passes;
  // A point light's faces follow one another: the face is the pass's
  // position among the passes of its light.
  std::map<uint32_t, uint32_t> layer_of;
  for (const plan::LocalShadowLight& l : frame.local_shadow_lights) layer_of[l.light_index] = l.layer;
  std::vector<uint32_t> faces(local.size(), 0);
  for (size_t j = 1; j < local.size(); ++j) {
    // Kind 0 is a point light. Six passes in a row for light 7 get faces 0 to 5, and if light 9
    // follows, it starts again at 0. The passes of one light must therefore be adjacent and in
    // face order. Spot passes stay at 0, which goes unused.
    if (local[j].kind == 0 && local[j - 1].kind == 0 && local[j].light_index == local[j - 1].light_index) {
      faces[j] = faces[j - 1] + 1;
    }
  }
  std::vector<uint32_t> dirty = changes.dirty_local_passes;
  if (replaced.point || replaced.spot) {
    std::vector<uint32_t> all;
    for (uint32_t j = 0; j < local.size(); ++j) {
      // The binary search needs the changed indices in ascending order. Walking the passes in
      // order gives a sorted list without duplicates: if passes 0 to 5 are point faces, pass 6 is
      // a spot, 6 is changed and the point map was replaced, the result is 0 to 6.
      if (std::binary_search(dirty.begin(), dirty.end(), j) || (local[j].kind == 0 ? replaced.point : replaced.spot)) {
        all.push_back(j);
      }
    }
    dirty = std::move(all);
  }
  std::vector<PassTarget> targets;
  for (uint32_t j : dirty) {
    if (j >= local.size()) continue;
    const plan::LocalShadowPass& p = local[j];
    const auto slot = layer_of.find(p.light_index);
    // A pass whose light is not among the frame's shadow lights has no layer to draw to.
    if (slot == layer_of.end()) continue;
    ::gpu::TextureViewHandle layer;
    if (p.kind == 0) {
      // The light's layer and the face together choose one 2D layer of the cube array. No result,
      // or one beyond the existing views, drops the pass.
      const auto cube_layer = point_face_layer(slot->second, faces[j], rt.shadows.point.layers);
      if (!cube_layer || *cube_layer >= rt.shadows.point.layer_views.size()) continue;
      layer = rt.shadows.point.layer_views[*cube_layer];
    } else {
      if (slot->second >= rt.shadows.spot.layer_views.size()) continue;
      layer = rt.shadows.spot.layer_views[slot->second];
    }
    // The offset by the directional count uses the whole plan, not just the passes drawn this
    // frame, so a pass keeps the same view slot whether or not the others are redrawn.
    const uint64_t index = frame.directional_shadow_passes.size() + j;
    if (!view_fits(rt, writes, index)) continue;
    targets.push_back({layer, index, &p.clip_from_world, &p.casters, "reactive-local-shadow-pass"});
  }
  return targets;
}

// Writes the pass's view uniform, then encodes the pass; returns its draws.
base::Result<uint64_t, std::string> draw_pass(GpuRuntime& rt, ::gpu::StagingBelt& belt,
                                              ::gpu::CommandEncoder& encoder, const plan::GpuWritePlan& writes,
                                              const PassTarget& t, ShadowWork& work) {
  const auto offsets = shadow_view_offsets(writes.next_view_slot, t.view_index);
  // The matrix goes to the same offset that encode_pass binds. Each target has its own view index,
  // so one pass does not overwrite the matrix of another.
  auto r = write_staged(belt, encoder, rt.views.uniforms, (*offsets)[0],
                        std::as_bytes(std::span(t.clip_from_world->cols)));
  if (!r) return base::Err{r.error()};
  ++work.writes;
  return encode_pass(rt, encoder, writes, t);
}

}  // namespace

// A true result has to reach write_local_lights as `replaced`; otherwise an unchanged revision
// would leave the new buffer unfilled.
base::Result<bool, std::string> size_local_lights(GpuRuntime& rt, ecs::World& render) {
  const auto* list = local_list(render);
  return size_records(*rt.gpu.device, rt.local_lights, list ? list->size() : 0, sizeof(LocalLightRecord),
                      "reactive-local-lights");
}

// Returns the number of writes made, 0 or 1. The whole list is written at once when its revision
// differs from the last one written, or when the buffer was replaced.
base::Result<uint64_t, std::string> write_local_lights(GpuRuntime& rt, ecs::World& render, ::gpu::StagingBelt& belt,
                                                       ::gpu::CommandEncoder& encoder, bool replaced) {
  const auto* lighting = render.get_resource<plan::ExtractedLighting>();
  if (!lighting || !lighting->local_lights || lighting->local_lights->empty()) return uint64_t{0};
  if (!replaced && rt.local_light_revision == lighting->local_light_revision) return uint64_t{0};
  std::vector<LocalLightRecord> records;
  records.reserve(lighting->local_lights->size());
  for (const auto& light : *lighting->local_lights) records.push_back(pack_local_light(light));
  auto r = write_staged(belt, encoder, rt.local_lights.buffer, 0, std::as_bytes(std::span(records)));
  if (!r) return base::Err{r.error()};
  // The revision is stored only after the write succeeded, so a failed write is tried again on the
  // next call.
  rt.local_light_revision = lighting->local_light_revision;
  return uint64_t{1};
}

// `writes` supplies the instance and view slots, while `changes` supplies only the lists of passes
// to redraw. The slots must cover unchanged casters too, since redrawing a pass draws all of its
// casters.
base::Result<ShadowWork, std::string> encode_shadow_work(GpuRuntime& rt, ecs::World& render,
                                                         ::gpu::StagingBelt& belt, ::gpu::CommandEncoder& encoder,
                                                         const plan::RetainedFramePlan& frame,
                                                         const plan::GpuWritePlan& writes,
                                                         const plan::GpuWritePlan& changes, bool frame_plan_changed) {
  ShadowWork work;
  const auto maps = size_maps(rt, frame);
  if (!maps) return base::Err{maps.error()};
  const auto records = write_records(rt, render, belt, encoder, frame, frame_plan_changed, work);
  if (!records) return base::Err{records.error()};
  // A bind group refers to particular views and buffers, so replacing a single one of them is
  // enough to make it stale.
  if (maps->directional || maps->point || maps->spot || records->cascades || records->local) {
    if (auto r = rebind_shadows(rt, work); !r) return base::Err{r.error()};
  }

  // 4. Passes, each with its view uniform written first. Every pass is
  // listed before any is begun, and the pipelines and texture bind groups
  // of all their casters are made then, so no pass is open while one is.
  const std::vector<PassTarget> directional = directional_targets(rt, frame, writes, changes, maps->directional);
  const std::vector<PassTarget> local = local_targets(rt, frame, writes, changes, *maps);
  prepare_passes(rt, writes, directional);
  prepare_passes(rt, writes, local);
  for (const PassTarget& t : directional) {
    auto draws = draw_pass(rt, belt, encoder, writes, t, work);
    if (!draws) return base::Err{draws.error()};
    work.directional_draws += *draws;
    // Passes are counted even when they made no draws.
    ++work.directional_passes;
  }
  for (const PassTarget& t : local) {
    auto draws = draw_pass(rt, belt, encoder, writes, t, work);
    if (!draws) return base::Err{draws.error()};
    work.local_draws += *draws;
    ++work.local_passes;
  }
  return work;
}

}  // namespace reactive_render::gpu
