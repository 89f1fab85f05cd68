#include "reactive_render/gpu/frame.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/check.hpp"
#include "reactive_render/backdrop.hpp"
#include "reactive_render/extract/mirror.hpp"
#include "reactive_render/gpu/shadow_passes.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {

namespace {

const plan::GpuWritePlan& empty_plan() {
  static const plan::GpuWritePlan empty;
  return empty;
}

template <class T>
std::optional<ecs::Tick> resource_tick(ecs::World& world) {
  const ecs::Entity e = world.resource_entity(ecs::TypeId::of<T>());
  if (e == ecs::Entity::PLACEHOLDER) return std::nullopt;
  return world.get_ref<T>(e).last_changed();
}

// Whether a window-path frame would repeat the last one, which did nothing:
// the plans, the lighting, the external images, the redraw requests, the
// windows and the pixel-validation switch are all as that frame read them.
bool repeats_quiet_frame(GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& frame_plan) {
  if (!rt.quiet_frame || !rt.present_to_windows) return false;
  if (resource_tick<plan::GpuWritePlan>(render) != rt.write_plan_tick ||
      resource_tick<plan::RetainedFramePlan>(render) != rt.frame_plan_tick ||
      resource_tick<plan::ExtractedLighting>(render) != rt.lighting_tick ||
      resource_tick<backdrop::ExtractedBackdropBlurs>(render) != rt.backdrop_blurs_tick) {
    return false;
  }
  if (const auto* externals = render.get_resource<external::ReactiveExternalImages>()) {
    if (!externals->changed.empty() || !externals->removed.empty()) return false;
  }
  if (const auto* requests = render.get_resource<ReactiveWindowRedraws>()) {
    if (!requests->windows.empty()) return false;
  }
  if (rt.counters.presented_frames == 0 && !frame_plan.draws.empty() &&
      std::getenv("REACTIVE_RENDER_VALIDATE_PIXELS") != nullptr) {
    return false;
  }
  return windows_settled(rt, render);
}

void check(const base::Result<void, std::string>& r) { QUON_CHECK(r.ok(), "reactive frame failed: {}", r.error()); }

template <class T>
T checked(base::Result<T, std::string> r) {
  QUON_CHECK(r.ok(), "reactive frame failed: {}", r.ok() ? std::string() : r.error());
  return std::move(*r);
}

template <class T>
T checked(base::Result<T, GpuStartupError> r) {
  QUON_CHECK(r.ok(), "reactive frame failed: {}", r.ok() ? std::string() : r.error().message);
  return std::move(*r);
}

}  // namespace

void invalidate_image_caches(GpuRuntime& rt, const ImageInvalidation& inv) {
  ::gpu::Device& device = *rt.gpu.device;
  invalidate_retained_image(device, rt.retained, inv.id, inv.whole_entry);
  auto& unlit = rt.materials.unlit_texture_bind_groups;
  if (auto it = unlit.find(inv.id); it != unlit.end()) {
    device.destroy_bind_group(it->second);
    unlit.erase(it);
  }
  forget_skybox_image(device, rt.skybox, inv.id);
  auto& specialized = rt.materials.specialized_texture_bind_groups;
  for (auto it = specialized.begin(); it != specialized.end();) {
    if (std::find(it->first.begin(), it->first.end(), inv.id) == it->first.end()) {
      ++it;
      continue;
    }
    device.destroy_bind_group(it->second);
    it = specialized.erase(it);
  }
  auto& environments = rt.materials.environment_shadow_bind_groups;
  for (auto it = environments.begin(); it != environments.end();) {
    if (it->first.first != inv.id && it->first.second != inv.id) {
      ++it;
      continue;
    }
    device.destroy_bind_group(it->second);
    it = environments.erase(it);
  }
}

namespace {

// What the frame's plans say changed since the last frame.
struct PlanChanges {
  bool frame_plan = false;
  bool texture_sets = false;
};

// Which of the frame's buffers had to grow (their bind groups are made anew).
struct Grown {
  bool elements = false, clips = false, instances = false, views = false, local_lights = false;
};

// 6-8. Meshes, images and backdrop blurs. A grown mesh arena and the blurs'
// encoder are submitted here, before the frame's own encoder; the targets
// the blurs register join this frame's invalidations.
void upload_assets(GpuRuntime& rt, ecs::World& render, const plan::GpuWritePlan& plan, FrameReport& report) {
  ::gpu::Device& device = *rt.gpu.device;
  const auto* meshes = render.get_resource<plan::ExtractedMeshAssets>();
  const MeshUploadReport mesh_report = checked(upload_meshes(device, rt.meshes, plan, meshes));
  report.mesh_grow_submissions = mesh_report.grow_submissions;
  rt.images.invalidations.clear();
  report.images = update_images(device, rt.images, plan, render.get_resource<plan::ExtractedImageAssets>(),
                                render.get_resource<external::ReactiveExternalImages>());
  if (const auto* blurs = render.get_resource<backdrop::ExtractedBackdropBlurs>()) {
    report.backdrop = checked(update_backdrop_blurs(device, rt.backdrop_blurs, rt.images, blurs->blurs, report.images));
  }
  for (const ImageInvalidation& inv : rt.images.invalidations) invalidate_image_caches(rt, inv);
}

// Recorded bundles hold planned draw indices and the arenas: a new plan or
// any mesh work makes them stale, and so do new texture sets, which choose
// the transmission and specular textures the bundles bind (an unchanged
// plan does not show them).
PlanChanges retire_stale_bundles(GpuRuntime& rt, ecs::World& render, const plan::GpuWritePlan& plan) {
  const std::optional<ecs::Tick> frame_tick = resource_tick<plan::RetainedFramePlan>(render);
  const bool mesh_work = !plan.mesh_geometry_uploads.empty() || !plan.removed_meshes.empty();
  const std::optional<ecs::Tick> sets_tick = resource_tick<plan::PreparedMaterialTextureSets>(render);
  const PlanChanges changes{frame_tick != rt.frame_plan_tick, sets_tick != rt.texture_sets_tick};
  if (changes.frame_plan || mesh_work || changes.texture_sets) clear_retained_draws(*rt.gpu.device, rt.retained);
  rt.frame_plan_tick = frame_tick;
  rt.texture_sets_tick = sets_tick;
  return changes;
}

// 4. Views whose lighting follows the frame count.
std::vector<ecs::Entity> views_lit_every_frame(ecs::World& render, const plan::RetainedFramePlan& frame_plan) {
  std::vector<ecs::Entity> every_frame;
  for (auto [e, l] : render.query<ecs::Entity, const plan::PreparedViewLighting&>()) {
    if (l.shadow_filtering == 2 && !frame_plan.directional_shadow_passes.empty()) every_frame.push_back(e);
  }
  return every_frame;
}

// 9-10. Decorated surfaces and their element buffers, then the clip regions.
void size_surfaces_and_clips(GpuRuntime& rt, ecs::World& render, const plan::GpuWritePlan& plan, Grown& grown) {
  ::gpu::Device& device = *rt.gpu.device;
  prepare_surfaces(rt.surfaces, render, plan);
  grown.elements = checked(size_surface_buffers(device, rt.surface_elements, rt.surfaces));
  std::vector<uint64_t> stale;
  for (const auto& [bits, allocation] : rt.clip_table.allocations()) {
    const ecs::Entity e = ecs::Entity::from_bits(bits);
    if (!render.contains(e) || render.get<plan::PreparedInstanceProperties>(e) == nullptr) stale.push_back(bits);
  }
  for (uint64_t bits : stale) rt.clip_table.release(bits);
  for (const plan::GpuBufferWrite& w : plan.instance_writes) {
    if (!render.contains(w.entity)) continue;
    if (const auto* p = render.get<plan::PreparedInstanceProperties>(w.entity)) {
      rt.clip_table.update(w.entity.bits(), drawn_clip_chain(p->clip_regions));
    }
  }
  grown.clips = checked(size_clip_buffer(device, rt.clips, rt.clip_table.ranges().high_water_mark()));
  // Bundles were recorded for each instance's clipping as it was: one that
  // gained or lost its clip chain has its lists recorded again, even when
  // no buffer grew.
  if (rt.clip_table.clipping_changed()) clear_retained_draws(device, rt.retained);
  // Recorded surface draws leave out the pipeline features their surfaces
  // did not use.
  if (surface_features_outgrown(rt, plan)) clear_retained_draws(device, rt.retained);
}

// 11. Instance and view buffers, and the bind groups that bind what grew.
void size_instances_and_views(GpuRuntime& rt, ecs::World& render, const plan::GpuWritePlan& write_plan,
                              const plan::RetainedFramePlan& frame_plan, Grown& grown) {
  ::gpu::Device& device = *rt.gpu.device;
  grown.instances = checked(size_instance_buffers(device, rt.instances, write_plan.next_instance_slot));
  const uint64_t views_needed = view_slots_needed(write_plan.next_view_slot, frame_plan.directional_shadow_passes.size(),
                                                  frame_plan.local_shadow_passes.size());
  grown.views = checked(size_view_buffers(device, rt.views, views_needed));
  if (grown.elements || grown.instances) {
    // The surface bind groups bind the element buffers and the headers.
    clear_surface_bind_groups_and_retained_draws(device, rt.retained);
  }
  grown.local_lights = checked(size_local_lights(rt, render));
  if (grown.clips || grown.instances || grown.views || grown.local_lights) {
    clear_retained_draws(device, rt.retained);
    device.destroy_bind_group(rt.surface_globals);
    rt.surface_globals = checked(create_surface_globals(device, rt));
    device.destroy_bind_group(rt.materials.uniform_bind_group);
    rt.materials.uniform_bind_group = checked(create_uniform_bind_group(device, rt.materials, material_buffers(rt)));
  }
  if (grown.views) check(rebind_skybox_uniforms(device, rt.skybox, rt.views.uniforms));
}

// 13-14. The frame's staged writes into `encoder`; returns their count.
uint64_t stage_writes(GpuRuntime& rt, ecs::World& render, ::gpu::CommandEncoder& encoder,
                      const plan::GpuWritePlan& plan, const plan::GpuWritePlan& write_plan,
                      const plan::RetainedFramePlan& frame_plan, const Grown& grown,
                      const std::vector<ecs::Entity>& every_frame, bool frame_plan_changed) {
  ::gpu::StagingBelt& belt = *rt.staging;
  const std::vector<uint64_t> clip_uploads = rt.clip_table.take_uploads(grown.clips);
  check(upload_clip_chains(belt, encoder, rt.clips, rt.clip_table, clip_uploads));
  uint64_t writes = clip_uploads.size();
  writes += checked(write_instance_records(belt, encoder, rt.instances, render, plan, rt.clip_table, grown.instances));
  writes += checked(write_view_uniforms(belt, encoder, rt.views, render, plan, grown.views));
  writes += checked(write_surfaces(belt, encoder, rt.instances.surface_headers.buffer, rt.surface_elements, rt.surfaces,
                                   plan, grown.instances || grown.elements));
  uint64_t frame_count = 0;
  if (const auto* count = render.get_resource<extract::ExtractedFrameCount>()) frame_count = count->get();
  writes += checked(write_view_lighting(belt, encoder, rt.views, render, plan, frame_plan.directional_shadow_passes,
                                        every_frame, frame_count, grown.views));
  writes += checked(write_local_lights(rt, render, belt, encoder, grown.local_lights));
  const ShadowWork shadows =
      checked(encode_shadow_work(rt, render, belt, encoder, frame_plan, write_plan, plan, frame_plan_changed));
  // Recorded bundles bind the shadow group.
  if (shadows.rebound) clear_retained_draws(*rt.gpu.device, rt.retained);
  writes += shadows.writes;
  rt.counters.directional_shadow_passes += shadows.directional_passes;
  rt.counters.directional_shadow_draws += shadows.directional_draws;
  rt.counters.local_shadow_passes += shadows.local_passes;
  rt.counters.local_shadow_draws += shadows.local_draws;
  rt.counters.staged_writes += writes;
  return writes;
}

// 16-18. The offscreen path draws every frame and always submits; the window
// path submits only with staged writes or a window to present.
void draw_submit_and_present(GpuRuntime& rt, ecs::World& render, ::gpu::CommandEncoder& encoder,
                             const plan::GpuWritePlan& plan, const plan::GpuWritePlan& write_plan,
                             const plan::RetainedFramePlan& frame_plan, PlanChanges changes,
                             const std::vector<ecs::Entity>& every_frame, FrameReport& report) {
  ::gpu::Device& device = *rt.gpu.device;
  ::gpu::StagingBelt& belt = *rt.staging;
  bool submit = report.staged_writes > 0;
  bool validate = false;
  std::vector<plan::ViewTarget> drawn;
  if (!rt.present_to_windows) {
    const CameraTables tables = build_camera_tables(render);
    report.offscreen_drawn = checked(encode_offscreen_frame(rt, encoder, frame_plan, write_plan, tables,
                                                            render.get_resource<plan::PreparedMaterialTextureSets>(),
                                                            &render));
    submit = true;
  } else {
    // New texture sets re-record the bundles: the windows are drawn anew,
    // and the image-user index rebuilt, as for a new plan.
    drawn = encode_window_targets(rt, render, encoder, plan, changes.frame_plan || changes.texture_sets,
                                  report.images.changed_external, every_frame, validate);
    submit = submit || !drawn.empty() || validate;
  }

  belt.finish();
  if (submit) {
    auto submitted = device.submit(encoder.finish());
    QUON_CHECK(submitted.ok(), "reactive frame failed: {}", submitted.ok() ? std::string() : submitted.error().message);
    belt.recall(*submitted);
    ++rt.counters.frame_submissions;
    report.submitted = true;
  } else {
    belt.recall(device.last_submission());
  }
  if (!drawn.empty()) present_window_targets(rt, render, drawn);
  report.presented = drawn;
  if (validate) validate_retained_pixels(rt);
  if (rt.present_to_windows && !report.submitted && drawn.empty() && rt.windows.pending_redraw_targets.empty()) {
    rt.quiet_frame = true;
    rt.lighting_tick = resource_tick<plan::ExtractedLighting>(render);
    rt.backdrop_blurs_tick = resource_tick<backdrop::ExtractedBackdropBlurs>(render);
  }
}

// 19. Metrics.
void publish_metrics(GpuRuntime& rt, const ReactiveGpuMetrics& metrics) {
  rt.counters.encoded_draws = rt.retained.encoded_draws;
  rt.counters.encoded_instances = rt.retained.encoded_instances;
  rt.counters.render_bundle_rebuilds = rt.retained.render_bundle_rebuilds;
  rt.counters.discarded_retained_bundles = rt.retained.discarded_bundles;
  rt.counters.external_image_updates = rt.images.external_image_updates;
  FrameSizes sizes;
  sizes.retained_meshes = rt.meshes.allocations.size();
  sizes.retained_images = rt.images.image_textures.size();
  sizes.window_target_count = rt.windows.window_targets.size();
  sizes.pending_redraw_target_count = rt.windows.pending_redraw_targets.size();
  sizes.color_target_width = rt.offscreen_width;
  sizes.color_target_height = rt.offscreen_height;
  publish_frame_metrics(metrics, rt.counters, sizes, 0);
}

}  // namespace

FrameReport encode_frame(GpuRuntime& rt, ecs::World& render, const ReactiveGpuMetrics& metrics) {
  FrameReport report;
  const auto* write_plan = render.get_resource<plan::GpuWritePlan>();
  const auto* frame_plan = render.get_resource<plan::RetainedFramePlan>();
  if (write_plan == nullptr || frame_plan == nullptr) return report;
  if (repeats_quiet_frame(rt, render, *frame_plan)) return report;
  rt.quiet_frame = false;

  // 3. The write plan, or an empty one when it did not change.
  const std::optional<ecs::Tick> tick = resource_tick<plan::GpuWritePlan>(render);
  report.used_write_plan = tick != rt.write_plan_tick;
  rt.write_plan_tick = tick;
  const plan::GpuWritePlan& plan = report.used_write_plan ? *write_plan : empty_plan();

  upload_assets(rt, render, plan, report);
  const PlanChanges changes = retire_stale_bundles(rt, render, plan);
  const std::vector<ecs::Entity> every_frame = views_lit_every_frame(render, *frame_plan);
  Grown grown;
  size_surfaces_and_clips(rt, render, plan, grown);
  size_instances_and_views(rt, render, *write_plan, *frame_plan, grown);
  ::gpu::CommandEncoder encoder = rt.gpu.device->create_command_encoder("reactive-frame-encoder");
  report.staged_writes =
      stage_writes(rt, render, encoder, plan, *write_plan, *frame_plan, grown, every_frame, changes.frame_plan);
  draw_submit_and_present(rt, render, encoder, plan, *write_plan, *frame_plan, changes, every_frame, report);
  publish_metrics(rt, metrics);
  return report;
}

}  // namespace reactive_render::gpu
