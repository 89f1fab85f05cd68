/*
 * Totals the bytes a write plan would upload and records each run in SubmissionState, where
 * submissions add up while the draw, view and byte figures describe the latest run.
 */
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

uint64_t planned_upload_bytes(const GpuWritePlan& plan) {
  uint64_t total = 0;
  for (const auto* list : {&plan.mesh_geometry_uploads, &plan.mesh_normal_uploads, &plan.mesh_tangent_uploads,
                           &plan.mesh_lightmap_uv_uploads, &plan.image_uploads}) {
    for (const GpuAssetUpload& u : *list) total += u.bytes;
  }
  for (const auto* list : {&plan.instance_writes, &plan.lit_instance_writes, &plan.transmission_instance_writes,
                           &plan.surface_instance_writes, &plan.view_uniform_writes, &plan.view_lighting_writes}) {
    for (const GpuBufferWrite& w : *list) total += w.size;
  }
  total += plan.decorated_surface_bytes;
  total += plan.local_lights.value_or(0);
  // These lists are charged a fixed size per element: two rebuilt directional passes and one
  // changed shadow light add 2 * 208 + 96 = 512 bytes.
  total += 208 * uint64_t{plan.rebuilt_directional_passes.size()};
  total += 96 * uint64_t{plan.changed_local_shadow_lights.size()};
  total += 112 * uint64_t{plan.dirty_local_passes.size()};
  return total;
}

// A run with an unchanged write plan still counts as a stage run and a submission, and still
// refreshes the draw and view counts.
void submit_retained_frame(ecs::Res<RetainedFramePlan> frame, ecs::Res<GpuWritePlan> writes,
                           ecs::ResMut<SubmissionState> out, ecs::Res<ReactiveStageCounters> stages) {
  stages->add(ReactiveStageCounters::submit_retained_frame_runs, 1);
  // An unchanged write plan was already submitted: it adds nothing.
  const uint64_t bytes = writes.is_changed() ? planned_upload_bytes(*writes) : 0;
  SubmissionState& s = *out;
  s.submissions += 1;
  s.draw_count = frame->draws.size();
  s.view_count = frame->views.size();
  s.planned_upload_bytes = bytes;
}

}  // namespace reactive_render::plan
