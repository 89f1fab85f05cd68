#include "reactive_render/gpu/view_passes.hpp"

#include <algorithm>

#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {

namespace {

bool has_transparent(const plan::RetainedFramePlan& plan, const CameraTables* tables,
                     const std::optional<plan::ViewTarget>& target) {
  return std::any_of(plan.draws.begin(), plan.draws.end(), [&](const plan::RetainedDraw& d) {
    return selected_for_pass(d, DrawPassKind::Transparent) && belongs_to_target(tables, d.view, target);
  });
}

void run_pass(::gpu::CommandEncoder& encoder, const char* label, const SceneAttachments& a, const ViewClear& clear,
              bool first, ::gpu::StoreOp depth_store, const std::vector<::gpu::RenderBundleHandle>& bundles) {
  ::gpu::RenderPassDesc desc;
  desc.label = label;
  ::gpu::ColorAttachment color;
  color.view = a.color;
  color.resolve_target = a.resolve;
  color.load = first && clear.clear ? ::gpu::LoadOp::Clear : ::gpu::LoadOp::Load;
  color.clear_value = {clear.color.x, clear.color.y, clear.color.z, clear.color.w};
  desc.color_attachments.push_back(color);
  desc.depth_stencil_attachment =
      ::gpu::DepthAttachment{a.depth, first ? ::gpu::LoadOp::Clear : ::gpu::LoadOp::Load, depth_store, 0.0f, false};
  ::gpu::RenderPassEncoder pass = encoder.begin_render_pass(std::move(desc));
  if (!bundles.empty()) pass.execute_bundles(bundles);
  pass.end();
}

}  // namespace

bool uses_single_scene_pass(const plan::RetainedFramePlan& plan, bool clear, const CameraTables* tables,
                            const std::optional<plan::ViewTarget>& target) {
  if (!clear || !plan.skyboxes.empty()) return false;
  return std::none_of(plan.draws.begin(), plan.draws.end(), [&](const plan::RetainedDraw& d) {
    return d.transmissive != 0 && belongs_to_target(tables, d.view, target);
  });
}

void encode_view_passes(GpuRuntime& rt, ::gpu::CommandEncoder& encoder, const plan::RetainedFramePlan& plan,
                        const plan::GpuWritePlan& writes, const ViewPassTarget& t) {
  RetainedDrawRequest request;
  request.tables = t.tables;
  request.target = t.target;
  request.format = t.format;
  request.samples = t.samples;
  request.pass_kind = DrawPassKind::Opaque;
  const RetainedDrawKey opaque = prepare_retained_draws(rt, plan, writes, request);
  std::vector<::gpu::RenderBundleHandle> bundles = list_bundles(rt.retained, opaque);

  std::optional<RetainedDrawKey> transparent;
  if (has_transparent(plan, t.tables, t.target)) {
    request.pass_kind = DrawPassKind::Transparent;
    transparent = prepare_retained_draws(rt, plan, writes, request);
  }

  if (uses_single_scene_pass(plan, t.clear.clear, t.tables, t.target)) {
    if (transparent) {
      for (::gpu::RenderBundleHandle b : list_bundles(rt.retained, *transparent)) bundles.push_back(b);
    }
    // Nothing reads this depth afterwards.
    run_pass(encoder, "reactive-render-scene-pass", t.attachments, t.clear, true, ::gpu::StoreOp::Discard, bundles);
    return;
  }
  run_pass(encoder, "reactive-render-opaque-pass", t.attachments, t.clear, true, ::gpu::StoreOp::Store, bundles);
  if (transparent) {
    run_pass(encoder, "reactive-render-transparent-pass", t.attachments, t.clear, false, ::gpu::StoreOp::Store,
             list_bundles(rt.retained, *transparent));
  }
}

}  // namespace reactive_render::gpu
