/*
 * Records the scene passes for one view target. When the target is cleared and has neither sky nor
 * transmission, one pass draws everything, optionally split into scissored parts. Otherwise an
 * opaque pass is followed by the skybox, by transmissive passes that sample copies of the picture
 * so far, and by a transparent pass. Draw lists are prepared as bundles before the pass that runs
 * them is opened. A separate estimate of the brightest channel a target can show tells whether
 * bloom could have an effect.
 */
#include "reactive_render/gpu/view_passes.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"

#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {

namespace {

// Lets the caller leave out the transparent pass and its list when the target has no such draws.
bool has_transparent(const plan::RetainedFramePlan& plan, const CameraTables* tables,
                     const std::optional<plan::ViewTarget>& target) {
  return std::any_of(plan.draws.begin(), plan.draws.end(), [&](const plan::RetainedDraw& d) {
    return selected_for_pass(d, DrawPassKind::Transparent) && belongs_to_target(tables, d.view, target);
  });
}

// A scene pass over the target's attachments, opened on `encoder`.
::gpu::RenderPassEncoder begin_scene_pass(::gpu::CommandEncoder& encoder, const char* label, const ViewPassTarget& t,
                                          bool first, ::gpu::StoreOp depth_store,
                                          std::optional<::gpu::PixelRect> area) {
  const SceneAttachments& a = t.attachments;
  const ViewClear& clear = t.clear;
  ::gpu::RenderPassDesc desc;
  desc.label = label;
  desc.render_area = area;
  ::gpu::ColorAttachment color;
  color.view = a.color;
  color.resolve_target = a.resolve;
  // Colour is cleared in the first pass if the view asks for it, while depth is cleared in every
  // first pass, to 0, the far end under a GreaterEqual test. Later passes load both, so they add
  // to what is already drawn.
  color.load = first && clear.clear ? ::gpu::LoadOp::Clear : ::gpu::LoadOp::Load;
  color.clear_value = {clear.color.x, clear.color.y, clear.color.z, clear.color.w};
  desc.color_attachments.push_back(color);
  desc.depth_stencil_attachment =
      ::gpu::DepthAttachment{a.depth, first ? ::gpu::LoadOp::Clear : ::gpu::LoadOp::Load, depth_store, 0.0f, false};
  return encoder.begin_render_pass(std::move(desc));
}

// One scene pass executing `bundles` (one per draw batch), counted in
// `executed_draw_batches`.
void run_pass(GpuRuntime& rt, ::gpu::CommandEncoder& encoder, const char* label, const ViewPassTarget& t, bool first,
              ::gpu::StoreOp depth_store, const std::vector<::gpu::RenderBundleHandle>& bundles,
              std::optional<::gpu::PixelRect> area) {
  rt.counters.executed_draw_batches += bundles.size();
  ::gpu::RenderPassEncoder pass = begin_scene_pass(encoder, label, t, first, depth_store, area);
  // The pass is opened even without bundles, because its clear and resolve must still take place.
  if (!bundles.empty()) pass.execute_bundles(bundles);
  pass.end();
}

// A single scene pass drawn as the target's parts, each under a scissor of
// its rectangle (one pass: a software rasteriser pays per pass). Each part
// has lists of its own members: a part an opaque picture hides draws the
// blended list from the picture onward, the others both lists.
void encode_area_parts(GpuRuntime& rt, ::gpu::CommandEncoder& encoder, const plan::RetainedFramePlan& plan,
                       const plan::GpuWritePlan& writes, const ViewPassTarget& t, RetainedDrawRequest request) {
  // The lists first: recording a bundle is no call on an open pass.
  std::vector<std::vector<::gpu::RenderBundleHandle>> lists(t.parts.size());
  for (size_t i = 0; i < t.parts.size(); ++i) {
    const AreaPart& part = t.parts[i];
    // The request is this function's own copy, so narrowing it to one part after another does not
    // affect the caller. Every field that differs between parts is set again in each round.
    request.within = part.rect;
    request.members = &part.members;
    request.hider = part.from;
    if (part.from) {
      ++rt.counters.hidden_parts_drawn;
    } else {
      request.pass_kind = DrawPassKind::Opaque;
      lists[i] = list_bundles(rt.retained, prepare_retained_draws(rt, plan, writes, request));
    }
    request.pass_kind = DrawPassKind::Transparent;
    // Blended bundles are appended after the opaque ones, so they blend over finished opaque
    // content. In a part with a hider the list holds blended bundles alone.
    for (::gpu::RenderBundleHandle b : list_bundles(rt.retained, prepare_retained_draws(rt, plan, writes, request))) {
      lists[i].push_back(b);
    }
  }
  ::gpu::RenderPassEncoder pass =
      begin_scene_pass(encoder, "reactive-render-scene-pass", t, true, ::gpu::StoreOp::Discard, t.area);
  for (size_t i = 0; i < t.parts.size(); ++i) {
    const ::gpu::PixelRect& r = t.parts[i].rect;
    const std::vector<::gpu::RenderBundleHandle>& bundles = lists[i];
    rt.counters.executed_draw_batches += bundles.size();
    // The scissor stays in force until it is set again, so each part must set its own before its
    // bundles run.
    pass.set_scissor_rect(r.x, r.y, r.width, r.height);
    if (!bundles.empty()) pass.execute_bundles(bundles);
  }
  pass.end();
}

}  // namespace

// Releases the copies whose target is no longer listed. A copy with no target value is kept
// whatever the list holds.
void prune_transmission_targets(::gpu::Device& device, std::vector<TransmissionTarget>& copies,
                                const std::vector<plan::ViewTarget>& targets) {
  std::erase_if(copies, [&](const TransmissionTarget& t) {
    if (!t.target || std::find(targets.begin(), targets.end(), *t.target) != targets.end()) return false;
    // The bind group refers to the view and the view to the texture, so they are destroyed in that
    // order.
    device.destroy_bind_group(t.bind_group);
    device.destroy_texture_view(t.view);
    device.destroy_texture(t.texture);
    return true;
  });
}

namespace {

// The target's transmission copy, made or remade for its size and format.
// A new one drops the target's lists: their bundles bound the old copy.
const TransmissionTarget& transmission_target(GpuRuntime& rt, const ViewPassTarget& t) {
  ::gpu::Device& device = *rt.gpu.device;
  auto& targets = rt.transmission_targets;
  auto it = std::find_if(targets.begin(), targets.end(), [&](const TransmissionTarget& x) { return x.target == t.target; });
  // Size and format must both match, because the whole target is copied into this texture and a
  // texture copy needs compatible formats.
  if (it != targets.end() && it->width == t.width && it->height == t.height && it->format == t.format) return *it;
  if (it != targets.end()) {
    device.destroy_bind_group(it->bind_group);
    device.destroy_texture_view(it->view);
    device.destroy_texture(it->texture);
    targets.erase(it);
  }
  // This also runs when the target had no copy before, since its lists may have been recorded
  // without one. Lists of other targets are left alone. erase() returns the next position, so the
  // loop advances by hand in the other branch.
  for (auto list = rt.retained.lists.begin(); list != rt.retained.lists.end();) {
    if (list->first.target == t.target) {
      for (RetainedDrawBatch& b : list->second.batches) {
        if (b.bundle) device.destroy_render_bundle(b.bundle);
      }
      list = rt.retained.lists.erase(list);
    } else {
      ++list;
    }
  }
  TransmissionTarget made;
  made.target = t.target;
  made.width = t.width;
  made.height = t.height;
  made.format = t.format;
  ::gpu::TextureDesc desc;
  desc.label = "reactive-render-view-transmission-target";
  desc.size = {t.width, t.height, 1};
  desc.format = t.format;
  // Transmissive draws sample the texture, and the encoder copies the target into it.
  desc.usage = ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::COPY_DST;
  auto texture = device.create_texture(desc);
  QUON_CHECK(texture.ok(), "reactive-render-view-transmission-target: {}", texture.ok() ? "" : texture.error().message);
  made.texture = *texture;
  made.view = *device.create_texture_view(made.texture, {});
  auto group = device.create_bind_group(
      {"reactive-render-view-transmission", rt.materials.view_transmission_layout, {{0, {}, {}, made.view}}});
  QUON_CHECK(group.ok(), "reactive-render-view-transmission: {}", group.ok() ? "" : group.error().message);
  made.bind_group = *group;
  targets.push_back(made);
  // The reference points into the vector and holds until an element is next added or removed.
  return targets.back();
}

}  // namespace

// Quality 1 and any value above 3 take the default of 8 taps.
uint32_t transmission_taps(uint8_t quality) {
  switch (quality) {
    case 0: return 4;
    case 2: return 16;
    case 3: return 32;
    default: return 8;
  }
}

// One pass is enough when nothing has to happen between opaque and transparent drawing. Skyboxes
// are tested for the whole plan, so a skybox on another target also selects the separate passes;
// transmissive draws count just for this target.
bool uses_single_scene_pass(const plan::RetainedFramePlan& plan, bool clear, const CameraTables* tables,
                            const std::optional<plan::ViewTarget>& target) {
  if (!clear || !plan.skyboxes.empty()) return false;
  return std::none_of(plan.draws.begin(), plan.draws.end(), [&](const plan::RetainedDraw& d) {
    return d.transmissive != 0 && belongs_to_target(tables, d.view, target);
  });
}

namespace {

// Alpha is ignored. The sum is NaN if any channel is, and such a colour counts as infinitely
// bright, because std::max with NaN depends on argument order.
float brightest(const plan::Vec4& c) { return std::isnan(c.x + c.y + c.z) ? INFINITY : std::max({c.x, c.y, c.z}); }
float brightest(const surface::ReactiveColor& c) { return brightest(plan::Vec4{c.r, c.g, c.b, c.a}); }

// The largest channel an image can give: 1 for normalised formats, and
// for an image not resident (its slot's default texture is white).
float brightest_texel(const GpuRuntime& rt, const std::optional<plan::AssetKey>& image) {
  if (!image) return 1.0F;
  auto it = rt.images.image_textures.find(*image);
  if (it == rt.images.image_textures.end()) return 1.0F;
  return ::gpu::format_info(it->second.desc.format).unit_range ? 1.0F : INFINITY;
}

float brightest_paint(const GpuRuntime& rt, const plan::PackedSurfacePaint& paint) {
  switch (paint.kind) {
    case plan::PackedSurfacePaint::SOLID: return brightest(paint.color);
    case plan::PackedSurfacePaint::IMAGE: {
      const std::optional<plan::AssetKey> image =
          paint.image ? std::optional<plan::AssetKey>(paint.image->untyped()) : std::nullopt;
      // The image is tinted by the paint's colour, so the two maxima multiply: a tint of 0.5 over
      // a unit-range image gives at most 0.5.
      return brightest(paint.color) * brightest_texel(rt, image);
    }
    default: {
      // Gradients take their brightest stop, starting from 0, so a paint without stops counts as
      // black.
      float out = 0;
      for (const surface::ReactiveGradientStop& s : paint.stops) out = std::max(out, brightest(s.color));
      return out;
    }
  }
}

// The brightest channel a draw can leave in the target, or infinity when
// that is not known.
float brightest_draw(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
                     const plan::RetainedDraw& d) {
  // Effects, lighting and transmission compute colours in the shader that cannot be bounded from
  // the draw's data.
  if (d.effect != nullptr || d.lit != 0 || d.transmissive != 0) return INFINITY;
  if (std::find(plan.lighting_views.begin(), plan.lighting_views.end(), d.view) != plan.lighting_views.end()) {
    return INFINITY;  // fog
  }
  if (d.surface != 0) {
    // Straight colour blended over what lies beneath.
    const PreparedSurfaceEntry* entry = rt.surfaces.find(d.instance.bits());
    if (entry == nullptr) return INFINITY;
    const plan::PackedReactiveSurface& s = entry->packed;
    // Straight alpha blending mixes two colours and cannot exceed the brighter one, so the bound
    // for the layers is their maximum and not their sum.
    float out = brightest_paint(rt, s.border);
    for (const plan::PackedSurfacePaint& p : s.fills) out = std::max(out, brightest_paint(rt, p));
    for (const plan::PackedSurfaceShadow& sh : s.shadows) out = std::max(out, brightest(sh.color));
    return out;
  }
  // Premultiplied and additive blending can add more than the colour.
  if (d.alpha_mode == 3 || d.alpha_mode == 4 || !d.mesh) return INFINITY;
  const auto* instance = render.get<plan::PreparedInstanceProperties>(d.instance);
  auto mesh = rt.meshes.allocations.find(d.mesh->untyped());
  if (instance == nullptr || mesh == rt.meshes.allocations.end()) return INFINITY;
  const std::optional<plan::AssetKey> texture =
      d.textures[0] ? std::optional<plan::AssetKey>(d.textures[0]->untyped()) : std::nullopt;
  // The factors multiply in the draw, so their maxima give an upper bound: 0.5 for the instance, 1
  // for the mesh and 1 for the texture give 0.5. A black instance with an unbounded texture gives
  // 0 times infinity, which is NaN, and the caller treats that as too bright.
  return brightest(instance->color) * mesh->second.brightest_color * brightest_texel(rt, texture);
}

}  // namespace

// Returns either a level no higher than BLOOM_QUIET_LEVEL or infinity. The search stops at the
// first thing that is too bright or unknown, so the result is not an exact maximum above that
// level.
float brightest_shown(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
                      const CameraTables* tables, const std::optional<plan::ViewTarget>& target,
                      const ViewClear& clear) {
  // Without a clear, the earlier contents stay in the target and their brightness is unknown.
  if (!clear.clear) return INFINITY;
  float out = brightest(clear.color);
  if (!(out <= BLOOM_QUIET_LEVEL)) return INFINITY;
  for (const plan::SkyboxView& s : plan.skyboxes) {
    if (belongs_to_target(tables, s.view, target)) return INFINITY;
  }
  for (const plan::RetainedDraw& d : plan.draws) {
    if (!belongs_to_target(tables, d.view, target)) continue;
    const float level = brightest_draw(rt, render, plan, d);
    // Written as a negated <= so that NaN also ends here; a plain > would let it through.
    if (!(level <= BLOOM_QUIET_LEVEL)) return INFINITY;
    out = std::max(out, level);
  }
  return out;
}

// Errs toward true: whatever could not be bounded comes back as infinity and counts as possible
// bloom.
bool may_bloom(const GpuRuntime& rt, ecs::World& render, const plan::RetainedFramePlan& plan,
               const CameraTables* tables, const std::optional<plan::ViewTarget>& target, const ViewClear& clear) {
  return !(brightest_shown(rt, render, plan, tables, target, clear) <= BLOOM_QUIET_LEVEL);
}

void encode_view_passes(GpuRuntime& rt, ::gpu::CommandEncoder& encoder, const plan::RetainedFramePlan& plan,
                        const plan::GpuWritePlan& writes, const ViewPassTarget& t) {
  ++rt.counters.encoded_views;
  // Transmission: how many transmissive draws the target has, the view's
  // step count and quality, and the copy they sample.
  uint64_t transmissive = 0;
  for (const plan::RetainedDraw& d : plan.draws) {
    transmissive += d.transmissive != 0 && belongs_to_target(t.tables, d.view, t.target) ? 1 : 0;
  }
  // Used when no transmission view belongs to the target: one step at quality 1, which is 8 taps.
  // If several belong to it, the first one found applies.
  plan::TransmissionView setting{ecs::Entity::PLACEHOLDER, 1, 1};
  for (const plan::TransmissionView& v : plan.transmission_views) {
    if (belongs_to_target(t.tables, v.view, t.target)) {
      setting = v;
      break;
    }
  }
  const uint32_t taps = transmission_taps(setting.transmission_quality);
  // Capped by the number of draws so that no step is empty: 3 draws with 5 steps allowed make 3
  // steps.
  const uint64_t steps = std::min(transmissive, setting.transmission_steps);
  // This must come before any list is prepared, because making a new copy discards the target's
  // retained lists and destroys their bundles.
  const TransmissionTarget* copy = steps != 0 ? &transmission_target(rt, t) : nullptr;

  RetainedDrawRequest request;
  request.taps = taps;
  request.tables = t.tables;
  request.target = t.target;
  request.format = t.format;
  request.samples = t.samples;
  request.pass_kind = DrawPassKind::Opaque;
  request.texture_sets = t.texture_sets;
  const bool single = uses_single_scene_pass(plan, t.clear.clear, t.tables, t.target);
  // Parts are used in the single pass alone. The separate passes below draw the target's full
  // lists over t.area.
  if (single && !t.parts.empty()) {
    encode_area_parts(rt, encoder, plan, writes, t, request);
    return;
  }
  const RetainedDrawKey opaque = prepare_retained_draws(rt, plan, writes, request);
  std::vector<::gpu::RenderBundleHandle> bundles = list_bundles(rt.retained, opaque);

  std::optional<RetainedDrawKey> transparent;
  if (has_transparent(plan, t.tables, t.target)) {
    request.pass_kind = DrawPassKind::Transparent;
    transparent = prepare_retained_draws(rt, plan, writes, request);
  }

  if (single) {
    if (transparent) {
      // Joined after the opaque bundles, since blended draws need the opaque colour and depth in
      // place.
      for (::gpu::RenderBundleHandle b : list_bundles(rt.retained, *transparent)) bundles.push_back(b);
    }
    // Nothing reads this depth afterwards.
    run_pass(rt, encoder, "reactive-render-scene-pass", t, true, ::gpu::StoreOp::Discard, bundles, t.area);
    return;
  }
  // Depth is stored here because the later passes load it to test against the opaque geometry.
  run_pass(rt, encoder, "reactive-render-opaque-pass", t, true, ::gpu::StoreOp::Store, bundles, t.area);
  // Drawn before the transmissive loop so that the copies taken there include the sky.
  encode_skybox_pass(*rt.gpu.device, rt.skybox, rt.images, encoder, plan, writes,
                     {t.tables, t.target, t.format, t.samples, t.attachments});
  // Transmissive passes over even shares of the ordinals, each after a copy
  // of what is drawn so far.
  const uint64_t n = steps == 0 && transmissive != 0 ? 1 : steps;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t q = transmissive / n, r = transmissive % n;
    // The first r steps take one extra draw. With 7 draws in 3 steps, q is 2 and r is 1, so the
    // ranges are 0 to 3, 3 to 5 and 5 to 7, with the end excluded.
    const uint64_t start = i * q + std::min(i, r);
    if (copy != nullptr) {
      // Recorded between passes, as a texture copy cannot be made inside an open render pass. From
      // the second step on, the copy also contains the transmissive draws of the steps before.
      encoder.copy_texture_to_texture({t.resolved}, {copy->texture}, {t.width, t.height, 1});
    }
    RetainedDrawRequest step = request;
    step.pass_kind = DrawPassKind::Transmissive;
    step.step = i;
    step.first = start;
    step.end = start + q + (i < r ? 1 : 0);
    step.transmission = copy != nullptr ? copy->bind_group : ::gpu::BindGroupHandle{};
    const RetainedDrawKey key = prepare_retained_draws(rt, plan, writes, step);
    run_pass(rt, encoder, "reactive-render-transmissive-pass", t, false, ::gpu::StoreOp::Store,
             list_bundles(rt.retained, key), t.area);
  }
  // Transparent draws come last, so they blend over the transmissive ones and do not appear in the
  // copies those sample.
  if (transparent) {
    run_pass(rt, encoder, "reactive-render-transparent-pass", t, false, ::gpu::StoreOp::Store,
             list_bundles(rt.retained, *transparent), t.area);
  }
}

}  // namespace reactive_render::gpu
