#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "base/log.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/gpu/target_order.hpp"
#include "reactive_render/gpu/view_passes.hpp"
#include "reactive_render/gpu/window_targets.hpp"

namespace reactive_render::gpu {

namespace {

QUON_LOG_TARGET("reactive_render::gpu")

using Kind = plan::ViewTarget::Kind;

::gpu::PresentMode present_mode_of(uint32_t code) {
  return code <= 3 ? static_cast<::gpu::PresentMode>(code) : ::gpu::PresentMode::Fifo;
}
::gpu::CompositeAlphaMode alpha_mode_of(uint32_t code) {
  return code <= 4 ? static_cast<::gpu::CompositeAlphaMode>(code) : ::gpu::CompositeAlphaMode::Auto;
}
uint32_t latency_of(uint32_t requested) { return requested == 0 ? 2 : requested; }

template <class T>
bool contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

::gpu::CompositeAlphaMode chosen_alpha(const std::vector<::gpu::CompositeAlphaMode>& offered,
                                       ::gpu::CompositeAlphaMode wanted) {
  if (contains(offered, wanted)) return wanted;
  return offered.empty() ? ::gpu::CompositeAlphaMode::Auto : offered.front();
}

std::string target_text(const plan::ViewTarget& t) {
  return t.kind == Kind::Window ? fmt::format("{}v{}", t.window.index, t.window.generation) : std::string("offscreen");
}

void release_attachment(::gpu::Device& device, const RenderAttachment& a) {
  device.destroy_texture_view(a.view);
  device.destroy_texture(a.texture);
}

void release_attachments(::gpu::Device& device, WindowTarget& w) {
  for (auto& [key, a] : w.depth_targets) release_attachment(device, a);
  for (auto& [key, a] : w.multisample_targets) release_attachment(device, a);
  if (w.kept) release_attachment(device, *w.kept);
  w.depth_targets.clear();
  w.multisample_targets.clear();
  w.kept.reset();
  w.kept_current = false;
}

// A swapchain's semaphores may still be waited on by submitted work:
// surfaces are configured again or released only once the GPU is idle.
void wait_idle(::gpu::Device& device) { (void)device.poll(true); }

void release_window(::gpu::Device& device, WindowTarget& w) {
  wait_idle(device);
  release_attachments(device, w);
  destroy_bloom_resources(device, w.bloom);
  w.surface.reset();
}

base::Result<const PresentPipeline*, std::string> present_pipeline(GpuRuntime& rt, ::gpu::TextureFormat format) {
  auto& cache = rt.windows.present_pipelines;
  if (auto it = cache.find(format); it != cache.end()) return &it->second;
  auto made = create_present_pipeline(*rt.gpu.device, rt.bloom.present_texture_layout, format);
  if (!made) return base::Err{made.error()};
  return &cache.emplace(format, std::move(*made)).first->second;
}

// A new surface and its resources, or the reason there is none.
base::Result<WindowTarget, std::string> create_window_target(GpuRuntime& rt, const plan::ReactiveWindow& window) {
  ::gpu::Device& device = *rt.gpu.device;
  ::gpu::NativeWindow native;
  native.xlib_display = reinterpret_cast<void*>(window.handle.display_handle);
  native.xlib_window = static_cast<unsigned long>(window.handle.window_handle);
  auto surface = rt.gpu.instance->create_surface(native);
  if (!surface) return base::Err{"surface creation failed: " + surface.error().message};
  auto caps = (*surface)->capabilities(device);
  ++rt.counters.surface_capability_queries;
  if (!caps) return base::Err{"surface capabilities failed: " + caps.error().message};
  if (caps->formats.empty()) return base::Err{std::string("the surface offers no format")};

  WindowTarget target;
  const SurfaceFormats formats = choose_surface_formats(caps->formats);
  target.render_format = formats.render;
  target.requested_present_mode = present_mode_of(window.present_mode);
  target.requested_alpha_mode = alpha_mode_of(window.alpha_mode);
  target.revision = window.surface_generation;
  ::gpu::SurfaceConfiguration& config = target.config;
  config.usage = ::gpu::texture_usage::RENDER_ATTACHMENT;
  // Frames that redraw part of the window are copied in from its kept frame,
  // unless the surface texture keeps its pixels itself.
  target.keeps_contents = caps->keeps_contents;
  if ((caps->usages & ::gpu::texture_usage::COPY_DST) != 0 && !target.keeps_contents)
    config.usage |= ::gpu::texture_usage::COPY_DST;
  config.format = formats.surface;
  config.width = window.width;
  config.height = window.height;
  config.present_mode = contains(caps->present_modes, target.requested_present_mode) ? target.requested_present_mode
                                                                                      : ::gpu::PresentMode::Fifo;
  config.desired_maximum_frame_latency = latency_of(window.frame_latency);
  config.alpha_mode = chosen_alpha(caps->alpha_modes, target.requested_alpha_mode);
  config.view_formats = formats.view_formats;
  auto configured = (*surface)->configure(device, config);
  ++rt.counters.surface_configurations;
  if (!configured) return base::Err{"surface configuration failed: " + configured.error().message};
  auto present = present_pipeline(rt, formats.render);
  if (!present) return base::Err{present.error()};
  auto bloom = create_bloom_resources(device, rt.bloom, **present, window.width, window.height, formats.render);
  if (!bloom) return base::Err{bloom.error()};
  target.bloom = *bloom;
  target.surface = std::move(*surface);
  return target;
}

// Keeps an existing record in step with its window.
void reconfigure_window_target(GpuRuntime& rt, WindowTarget& target, const plan::ReactiveWindow& window) {
  ::gpu::Device& device = *rt.gpu.device;
  ::gpu::SurfaceConfiguration& config = target.config;
  const bool resized = window.width != config.width || window.height != config.height;
  const ::gpu::PresentMode present = present_mode_of(window.present_mode);
  const ::gpu::CompositeAlphaMode alpha = alpha_mode_of(window.alpha_mode);
  const uint32_t latency = latency_of(window.frame_latency);
  const bool modes_same = present == target.requested_present_mode && alpha == target.requested_alpha_mode;
  if (!resized && latency == config.desired_maximum_frame_latency && modes_same) return;
  config.width = window.width;
  config.height = window.height;
  config.desired_maximum_frame_latency = latency;
  if (!modes_same) {
    auto caps = target.surface->capabilities(device);
    ++rt.counters.surface_capability_queries;
    const ::gpu::SurfaceCapabilities offered = caps ? *caps : ::gpu::SurfaceCapabilities{};
    if (present != target.requested_present_mode) {
      config.present_mode = contains(offered.present_modes, present) ? present : ::gpu::PresentMode::Fifo;
      target.requested_present_mode = present;
    }
    if (alpha != target.requested_alpha_mode) {
      config.alpha_mode = chosen_alpha(offered.alpha_modes, alpha);
      target.requested_alpha_mode = alpha;
    }
  }
  wait_idle(device);
  (void)target.surface->configure(device, config);
  ++rt.counters.surface_configurations;
  // A surface texture that kept the frame is made anew.
  if (target.keeps_contents) target.kept_current = false;
  if (!resized) return;
  release_attachments(device, target);
  auto present_pipe = present_pipeline(rt, target.render_format);
  if (!present_pipe) return;
  auto bloom = create_bloom_resources(device, rt.bloom, **present_pipe, config.width, config.height,
                                      target.render_format);
  if (!bloom) return;
  destroy_bloom_resources(device, target.bloom);
  target.bloom = *bloom;
}

bool same_window(const plan::ReactiveWindow& a, const plan::ReactiveWindow& b) {
  return a.handle.window_handle == b.handle.window_handle && a.handle.display_handle == b.handle.display_handle &&
         a.target == b.target && a.surface_generation == b.surface_generation && a.width == b.width &&
         a.height == b.height && a.frame_latency == b.frame_latency && a.present_mode == b.present_mode &&
         a.alpha_mode == b.alpha_mode;
}

// Acquires the target's next texture: success or suboptimal, reconfiguring
// once when outdated. Lost needs a new surface: the record is dropped so
// the next frame makes one.
std::optional<::gpu::TextureHandle> acquire(GpuRuntime& rt, const plan::ViewTarget& key, WindowTarget& target,
                                            bool& drop_record) {
  ::gpu::SurfaceTexture texture = target.surface->acquire_texture();
  if (texture.status == ::gpu::SurfaceStatus::Outdated) {
    wait_idle(*rt.gpu.device);
    (void)target.surface->configure(*rt.gpu.device, target.config);
    ++rt.counters.surface_configurations;
    if (target.keeps_contents) target.kept_current = false;
    texture = target.surface->acquire_texture();
  }
  switch (texture.status) {
    case ::gpu::SurfaceStatus::Success:
    case ::gpu::SurfaceStatus::Suboptimal: return texture.texture;
    case ::gpu::SurfaceStatus::Lost:
      log().debug("Surface lost; it is made anew next frame target={}", target_text(key));
      drop_record = true;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

PixelSummary summarize_pixels(std::span<const uint8_t> pixels) {
  PixelSummary out;
  out.total_pixels = pixels.size() / 4;
  if (out.total_pixels == 0) return out;
  std::copy_n(pixels.begin(), 4, out.background.begin());
  for (uint64_t i = 1; i < out.total_pixels; ++i) {
    if (!std::equal(out.background.begin(), out.background.end(), pixels.begin() + i * 4)) ++out.changed_pixels;
  }
  return out;
}

void validate_retained_pixels(GpuRuntime& rt) {
  auto captured = capture_offscreen_frame(rt);
  if (!captured) {
    log().warn("Could not validate retained frame pixels error={}", captured.error());
    return;
  }
  const PixelSummary s = summarize_pixels(captured->pixels);
  log().info("Validated retained frame pixels through GPU readback changed_pixels={} total_pixels={} background=[{}, "
             "{}, {}, {}]",
             s.changed_pixels, s.total_pixels, s.background[0], s.background[1], s.background[2], s.background[3]);
}

bool TargetLess::operator()(const plan::ViewTarget& a, const plan::ViewTarget& b) const {
  return compare_render_targets(a, b) < 0;
}

SurfaceFormats choose_surface_formats(const std::vector<::gpu::TextureFormat>& offered) {
  SurfaceFormats out;
  if (offered.empty()) return out;
  out.surface = offered.front();
  for (::gpu::TextureFormat f : offered) {
    if (::gpu::format_info(f).srgb) {
      out.surface = f;
      break;
    }
  }
  out.render = out.surface;
  if (out.surface == ::gpu::TextureFormat::Rgba8Unorm || out.surface == ::gpu::TextureFormat::Bgra8Unorm) {
    out.render = ::gpu::srgb_partner(out.surface);
  }
  if (out.render != out.surface) out.view_formats = {out.render};
  return out;
}

base::Result<const RenderAttachment*, std::string> get_depth_target(DepthTargets& targets, ::gpu::Device& device,
                                                                    uint32_t width, uint32_t height, uint32_t samples,
                                                                    bool transient) {
  if (auto it = targets.find({samples, transient}); it != targets.end()) return &it->second;
  ::gpu::TextureDesc desc;
  desc.label = "reactive-render-depth-target";
  desc.size = {width, height, 1};
  desc.sample_count = samples;
  desc.format = ::gpu::TextureFormat::Depth32Float;
  desc.usage = ::gpu::texture_usage::RENDER_ATTACHMENT | (transient ? ::gpu::texture_usage::TRANSIENT_ATTACHMENT : 0);
  auto texture = device.create_texture(desc);
  if (!texture) return base::Err{"reactive-render-depth-target: " + texture.error().message};
  auto view = device.create_texture_view(*texture, {});
  if (!view) {
    device.destroy_texture(*texture);
    return base::Err{"reactive-render-depth-target: " + view.error().message};
  }
  return &targets.emplace(std::pair{samples, transient}, RenderAttachment{*texture, *view}).first->second;
}

bool full_redraw(bool frame_plan_changed, const plan::GpuWritePlan& p) {
  if (frame_plan_changed) return true;
  const bool writes = !p.mesh_geometry_uploads.empty() || !p.mesh_normal_uploads.empty() ||
                      !p.mesh_tangent_uploads.empty() || !p.mesh_lightmap_uv_uploads.empty() ||
                      !p.image_uploads.empty() || !p.removed_images.empty() || !p.instance_writes.empty() ||
                      !p.lit_instance_writes.empty() || !p.transmission_instance_writes.empty() ||
                      !p.surface_instance_writes.empty() || !p.decorated_surfaces.empty();
  return writes || p.redraw_all;
}

std::map<plan::AssetKey, std::set<ecs::Entity>> build_image_users(
    const plan::RetainedFramePlan& plan, const plan::PreparedMaterialTextureSets* texture_sets) {
  std::map<plan::AssetKey, std::set<ecs::Entity>> users;
  auto add_set = [&](const auto& map, const plan::RetainedDraw& d) {
    auto it = map.find(d.instance);
    if (it == map.end()) return;
    for (const auto& texture : it->second) {
      if (texture) users[texture->untyped()].insert(d.view);
    }
  };
  for (const plan::RetainedDraw& d : plan.draws) {
    for (const auto& texture : d.textures) {
      if (texture) users[texture->untyped()].insert(d.view);
    }
    if (texture_sets != nullptr) {
      add_set(texture_sets->transmission, d);
      add_set(texture_sets->specular, d);
    }
  }
  for (const plan::SkyboxView& s : plan.skyboxes) users[s.skybox_image.untyped()].insert(s.view);
  for (const plan::EnvironmentMapView& e : plan.environment_maps) {
    if (e.diffuse_map) users[e.diffuse_map->untyped()].insert(e.view);
    if (e.specular_map) users[e.specular_map->untyped()].insert(e.view);
  }
  return users;
}

std::vector<plan::ViewTarget> select_redraw_targets(WindowState& state, const RedrawInputs& in,
                                                    uint64_t& image_redraw_targets,
                                                    std::set<plan::ViewTarget, TargetLess>* image_only) {
  std::vector<plan::ViewTarget> redraw = in.requested;
  auto target_of = [&](ecs::Entity camera) -> std::optional<plan::ViewTarget> {
    if (in.tables == nullptr) return std::nullopt;
    auto it = in.tables->targets.find(camera);
    if (it == in.tables->targets.end()) return std::nullopt;
    return it->second;
  };
  std::set<plan::ViewTarget, TargetLess> by_image;
  if (!state.image_users.empty()) {
    for (const plan::AssetKey& id : in.changed_external) {
      auto users = state.image_users.find(id);
      if (users == state.image_users.end()) continue;
      for (ecs::Entity e : users->second) {
        if (auto t = target_of(e)) by_image.insert(*t);
      }
    }
    image_redraw_targets += by_image.size();
  }
  if (in.full_redraw && in.tables != nullptr) {
    for (const auto& [camera, target] : in.tables->targets) redraw.push_back(target);
  } else if (in.chosen != nullptr) {
    for (const auto* list : {&in.chosen->view_uniform_writes, &in.chosen->view_lighting_writes}) {
      for (const plan::GpuBufferWrite& w : *list) {
        if (auto t = target_of(w.entity)) redraw.push_back(*t);
      }
    }
    for (ecs::Entity e : in.chosen->render_changed_views) {
      if (auto t = target_of(e)) redraw.push_back(*t);
    }
    for (ecs::Entity e : in.every_frame_views) {
      if (auto t = target_of(e)) redraw.push_back(*t);
    }
  }
  if (image_only != nullptr) {
    image_only->clear();
    for (const plan::ViewTarget& t : by_image) {
      if (!state.pending_redraw_targets.contains(t) && !contains(redraw, t)) image_only->insert(t);
    }
  }
  redraw.insert(redraw.end(), by_image.begin(), by_image.end());
  state.pending_redraw_targets.insert(redraw.begin(), redraw.end());
  return {state.pending_redraw_targets.begin(), state.pending_redraw_targets.end()};
}

namespace {

bool shows_any(const std::optional<plan::ImageId>& image, const std::vector<plan::AssetKey>& changed) {
  return image && std::binary_search(changed.begin(), changed.end(), image->untyped());
}

// The part of a `width` x `height` window target that the draws showing the
// `changed` external images (sorted) cover, in pixels, or none when it is
// not known (a draw whose box is not known, a skybox or environment map
// showing one, no such draw) or it is most of the target: then the whole
// target is drawn.
std::optional<::gpu::PixelRect> changed_image_area(const GpuRuntime& rt, ecs::World& render,
                                                   const plan::RetainedFramePlan& plan, const CameraTables& tables,
                                                   const plan::ViewTarget& target,
                                                   const std::vector<plan::AssetKey>& changed, uint32_t width,
                                                   uint32_t height) {
  for (const plan::SkyboxView& v : plan.skyboxes) {
    if (belongs_to_target(&tables, v.view, target) && shows_any(v.skybox_image, changed)) return std::nullopt;
  }
  for (const plan::EnvironmentMapView& v : plan.environment_maps) {
    if (belongs_to_target(&tables, v.view, target) &&
        (shows_any(v.diffuse_map, changed) || shows_any(v.specular_map, changed))) {
      return std::nullopt;
    }
  }
  const auto* sets = render.get_resource<plan::PreparedMaterialTextureSets>();
  std::optional<std::array<float, 4>> area;
  for (const plan::RetainedDraw& d : plan.draws) {
    if (!belongs_to_target(&tables, d.view, target)) continue;
    bool shows = std::any_of(d.textures.begin(), d.textures.end(), [&](const auto& t) { return shows_any(t, changed); });
    if (sets != nullptr) {
      if (auto it = sets->transmission.find(d.instance); it != sets->transmission.end()) {
        for (const auto& t : it->second) shows = shows || shows_any(t, changed);
      }
      if (auto it = sets->specular.find(d.instance); it != sets->specular.end()) {
        for (const auto& t : it->second) shows = shows || shows_any(t, changed);
      }
    }
    if (!shows) continue;
    const std::optional<std::array<float, 4>> box = draw_box(rt, render, d, width, height);
    if (!box) return std::nullopt;
    area = !area ? *box
                 : std::array<float, 4>{std::min((*area)[0], (*box)[0]), std::min((*area)[1], (*box)[1]),
                                        std::max((*area)[2], (*box)[2]), std::max((*area)[3], (*box)[3])};
  }
  if (!area) return std::nullopt;
  const auto clamp = [](float v, uint32_t limit) {
    return static_cast<uint32_t>(std::clamp(v, 0.0F, static_cast<float>(limit)));
  };
  const uint32_t x0 = clamp(std::floor((*area)[0]), width), y0 = clamp(std::floor((*area)[1]), height);
  const uint32_t x1 = clamp(std::ceil((*area)[2]), width), y1 = clamp(std::ceil((*area)[3]), height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  // Over most of the target the area saves little: the whole target is drawn.
  if (uint64_t{x1 - x0} * (y1 - y0) * 4 > uint64_t{width} * height * 3) return std::nullopt;
  return ::gpu::PixelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

bool windows_settled(const GpuRuntime& rt, ecs::World& render) {
  const WindowState& state = rt.windows;
  size_t count = 0;
  for (auto [e, window] : render.query<ecs::Entity, const plan::ReactiveWindow&>()) {
    (void)e;
    ++count;
    auto seen = state.seen_windows.find(window.target);
    if (seen == state.seen_windows.end() || !same_window(seen->second, window)) return false;
    auto held = state.window_targets.find(window.target);
    if (held == state.window_targets.end() || held->second.revision != window.surface_generation) return false;
  }
  return count == state.seen_windows.size() && count == state.window_targets.size();
}

namespace {

// The windows whose redraw the main world asked for since the last frame.
void take_redraw_requests(ecs::World& render, RedrawInputs& inputs) {
  auto* requests = render.get_resource<ReactiveWindowRedraws>();
  if (requests == nullptr) return;
  for (ecs::Entity window : requests->windows) {
    plan::ViewTarget t;
    t.kind = Kind::Window;
    t.window = window;
    inputs.requested.push_back(t);
  }
  requests->windows.clear();
}

// Surfaces made or kept in step with their windows; a window seen for the
// first time or changed asks for its redraw. Returns the live windows.
std::vector<plan::ViewTarget> keep_surfaces_in_step(GpuRuntime& rt, ecs::World& render, RedrawInputs& inputs) {
  ::gpu::Device& device = *rt.gpu.device;
  WindowState& state = rt.windows;
  std::vector<plan::ViewTarget> live;
  for (auto [e, window] : render.query<ecs::Entity, const plan::ReactiveWindow&>()) {
    const plan::ViewTarget key = window.target;
    live.push_back(key);
    auto seen = state.seen_windows.find(key);
    if (seen == state.seen_windows.end() || !same_window(seen->second, window)) {
      inputs.requested.push_back(key);
      state.seen_windows.insert_or_assign(key, window);
    }
    auto held = state.window_targets.find(key);
    if (held != state.window_targets.end() && held->second.revision == window.surface_generation) {
      reconfigure_window_target(rt, held->second, window);
      continue;
    }
    if (held != state.window_targets.end()) {
      release_window(device, held->second);
      state.window_targets.erase(held);
    }
    if (!rt.gpu.instance || !rt.gpu.adapter) continue;
    auto made = create_window_target(rt, window);
    if (!made) {
      // Retried every frame; told once per window revision.
      auto reported = state.reported_failures.find(key);
      if (reported == state.reported_failures.end() || reported->second != window.surface_generation) {
        log().warn("Window surface unavailable; retrying every frame window={} error={}", target_text(key),
                   made.error());
        state.reported_failures.insert_or_assign(key, window.surface_generation);
      }
      continue;
    }
    state.window_targets.emplace(key, std::move(*made));
    // The scene format's common pipelines, before the window's first draw
    // (a no-op once start-up warmed them).
    if (auto warmed = prewarm_material_pipelines(device, rt.materials, ::gpu::TextureFormat::Rgba16Float); !warmed) {
      log().warn("Material pipeline warm-up failed window={} error={}", target_text(key), warmed.error());
    }
  }

  return live;
}

// What belongs to windows that are gone.
void prune_gone_windows(GpuRuntime& rt, const std::vector<plan::ViewTarget>& live) {
  ::gpu::Device& device = *rt.gpu.device;
  WindowState& state = rt.windows;
  for (auto it = state.window_targets.begin(); it != state.window_targets.end();) {
    if (contains(live, it->first)) {
      ++it;
      continue;
    }
    release_window(device, it->second);
    it = state.window_targets.erase(it);
  }
  std::erase_if(state.seen_windows, [&](const auto& entry) { return !contains(live, entry.first); });
  prune_retained_draws(device, rt.retained, live);
  prune_transmission_targets(device, rt.transmission_targets, live);

}

// Encodes the passes of one window target and its presentation; false when
// the target is gone, refused or has no surface texture this frame (it
// stays pending).
// The kept frame of `target` (made on first use), or none when its surface
// takes no copies or it cannot be made.
const RenderAttachment* kept_frame(::gpu::Device& device, WindowTarget& target) {
  if ((target.config.usage & ::gpu::texture_usage::COPY_DST) == 0) return nullptr;
  if (target.kept) return &*target.kept;
  ::gpu::TextureDesc desc;
  desc.label = "reactive-render-kept-window-frame";
  desc.size = {target.config.width, target.config.height, 1};
  desc.format = target.render_format;
  desc.usage = ::gpu::texture_usage::RENDER_ATTACHMENT | ::gpu::texture_usage::COPY_SRC;
  auto texture = device.create_texture(desc);
  if (!texture) return nullptr;
  auto view = device.create_texture_view(*texture, {});
  if (!view) {
    device.destroy_texture(*texture);
    return nullptr;
  }
  target.kept = RenderAttachment{*texture, *view};
  target.kept_current = false;
  return &*target.kept;
}

// `area`: the part of the target this frame must draw (none: all of it).
bool draw_window_target(GpuRuntime& rt, ecs::World& render, ::gpu::CommandEncoder& encoder,
                        const plan::RetainedFramePlan* frame_plan, const plan::GpuWritePlan* write_plan,
                        const CameraTables& tables, const plan::ViewTarget& key, bool transient_saves,
                        std::optional<::gpu::PixelRect> area) {
  ::gpu::Device& device = *rt.gpu.device;
  WindowState& state = rt.windows;
  auto found = state.window_targets.find(key);
  if (found == state.window_targets.end()) {
    state.pending_redraw_targets.erase(key);
    return false;
  }
  WindowTarget& target = found->second;
  // Settled before acquiring, so a refused target strands no surface
  // texture; it stays pending and the error repeats every frame.
  auto samples = target_sample_count(frame_plan->views, tables, key,
                                     device.sample_counts(::gpu::TextureFormat::Rgba16Float));
  if (!samples) {
    log().error("Skipped target with incompatible camera sample counts error={}", samples.error());
    return false;
  }
  bool drop_record = false;
  const std::optional<::gpu::TextureHandle> texture = acquire(rt, key, target, drop_record);
  if (!texture) {
    if (drop_record) {
      release_window(device, target);
      state.window_targets.erase(found);
    }
    return false;
  }
  ::gpu::TextureViewDesc view_desc;
  view_desc.format = target.render_format;
  auto final_view = device.create_texture_view(*texture, view_desc);
  if (!final_view) return false;
  const ViewClear clear = target_clear(frame_plan->views, tables, key);
  const bool single = uses_single_scene_pass(*frame_plan, clear.clear, &tables, key);
  const bool transient = *samples >= 2 && transient_saves && single;
  const uint32_t w = target.config.width, h = target.config.height;
  auto depth = get_depth_target(target.depth_targets, device, w, h, *samples, transient);
  if (!depth) {
    device.destroy_texture_view(*final_view);
    return false;
  }
  SceneAttachments attachments{target.bloom.resolved.view, {}, (*depth)->view};
  if (*samples > 1) {
    auto ms = target.multisample_targets.find(*samples);
    if (ms == target.multisample_targets.end()) {
      ::gpu::TextureDesc desc;
      desc.label = "reactive-render-multisample-color-target";
      desc.size = {w, h, 1};
      desc.sample_count = *samples;
      desc.format = ::gpu::TextureFormat::Rgba16Float;
      desc.usage = ::gpu::texture_usage::RENDER_ATTACHMENT;
      auto made = device.create_texture(desc);
      if (!made) {
        device.destroy_texture_view(*final_view);
        return false;
      }
      ms = target.multisample_targets.emplace(*samples, RenderAttachment{*made, *device.create_texture_view(*made, {})})
               .first;
    }
    attachments.resolve = attachments.color;
    attachments.color = ms->second.view;
  }
  ViewPassTarget pass;
  pass.tables = &tables;
  pass.target = key;
  pass.clear = clear;
  pass.samples = *samples;
  pass.attachments = attachments;
  pass.resolved = target.bloom.resolved.texture;
  pass.width = w;
  pass.height = h;
  pass.texture_sets = render.get_resource<plan::PreparedMaterialTextureSets>();
  const float level = brightest_shown(rt, render, *frame_plan, &tables, key, clear);
  // Nothing to bloom and nothing the presentation would change: the scene
  // is drawn without the wide intermediate target and the pass that copies
  // it (on a software rasteriser the copy and blending into half floats are
  // a fifth of a call window's frame), into the kept frame (then copied into
  // the surface texture) or straight into the surface texture.
  const bool direct = level <= PRESENT_UNCHANGED_LEVEL && *samples == 1 && single;
  const RenderAttachment* kept = direct && !target.keeps_contents ? kept_frame(device, target) : nullptr;
  const bool keeps = direct && (kept != nullptr || target.keeps_contents);
  if (direct) {
    // Through the kept frame (or straight into a surface texture that keeps
    // its pixels), where only the changed part needs drawing when it holds
    // the last frame.
    pass.attachments.color = kept != nullptr ? kept->view : *final_view;
    pass.format = target.render_format;
    if (keeps && target.kept_current) pass.area = area;
    // What opaque pictures hide is drawn from them onward, whatever the
    // frame held before.
    pass.parts = hidden_area_parts(rt, render, *frame_plan, tables, key, pass.area.value_or(::gpu::PixelRect{0, 0, w, h}),
                                   w, h);
  }
  encode_view_passes(rt, encoder, *frame_plan, *write_plan, pass);
  if (!direct) encode_bloom_and_present_passes(encoder, target.bloom, *final_view, !(level <= BLOOM_QUIET_LEVEL));
  if (kept != nullptr) encoder.copy_texture_to_texture({kept->texture}, {*texture}, {w, h, 1});
  if (pass.area) ++rt.counters.partial_redraws;
  target.kept_current = keeps;
  target.drawn_area = pass.area;
  // Released after the submission that writes through it.
  state.frame_views.push_back(*final_view);
  return true;
}

}  // namespace

void release_window_targets(GpuRuntime& rt) {
  WindowState& state = rt.windows;
  for (auto& [key, target] : state.window_targets) release_window(*rt.gpu.device, target);
  state.window_targets.clear();
  state.seen_windows.clear();
}

std::vector<plan::ViewTarget> encode_window_targets(GpuRuntime& rt, ecs::World& render, ::gpu::CommandEncoder& encoder,
                                                    const plan::GpuWritePlan& chosen, bool frame_plan_changed,
                                                    const std::vector<plan::AssetKey>& changed_external,
                                                    const std::vector<ecs::Entity>& every_frame_views,
                                                    bool& validate) {
  validate = false;
  WindowState& state = rt.windows;
  const auto* frame_plan = render.get_resource<plan::RetainedFramePlan>();
  const auto* write_plan = render.get_resource<plan::GpuWritePlan>();
  ++rt.retained.frame;
  prune_part_lists(*rt.gpu.device, rt.retained);
  if (frame_plan_changed) {
    state.image_users = build_image_users(*frame_plan, render.get_resource<plan::PreparedMaterialTextureSets>());
  }

  RedrawInputs inputs;
  inputs.full_redraw = full_redraw(frame_plan_changed, chosen);
  take_redraw_requests(render, inputs);

  const std::vector<plan::ViewTarget> live = keep_surfaces_in_step(rt, render, inputs);
  prune_gone_windows(rt, live);
  const CameraTables tables = build_camera_tables(render);
  inputs.changed_external = changed_external;
  inputs.chosen = &chosen;
  inputs.every_frame_views = every_frame_views;
  inputs.tables = &tables;
  std::set<plan::ViewTarget, TargetLess> image_only;
  const std::vector<plan::ViewTarget> order =
      select_redraw_targets(state, inputs, rt.counters.image_redraw_targets, &image_only);

  // Pixel validation of the first window frame: presence of the variable
  // is all that counts, looked up anew on every frame until then.
  if (rt.counters.presented_frames == 0 && !frame_plan->draws.empty() &&
      std::getenv("REACTIVE_RENDER_VALIDATE_PIXELS") != nullptr) {
    auto recorded = encode_offscreen_frame(rt, encoder, *frame_plan, *write_plan, tables,
                                           render.get_resource<plan::PreparedMaterialTextureSets>(), &render);
    if (!recorded) log().warn("Could not validate retained frame pixels error={}", recorded.error());
    validate = recorded.ok();
  }

  // Sorted for the area's look-ups, only when some window may be drawn in part.
  std::vector<plan::AssetKey> changed;
  if (!image_only.empty()) {
    changed = changed_external;
    std::sort(changed.begin(), changed.end());
  }
  std::vector<plan::ViewTarget> drawn;
  const bool transient_saves =
      rt.gpu.adapter != nullptr && rt.gpu.adapter->transient_attachments_save_memory();
  for (const plan::ViewTarget& key : order) {
    std::optional<::gpu::PixelRect> area;
    if (image_only.contains(key)) {
      if (auto held = state.window_targets.find(key); held != state.window_targets.end()) {
        area = changed_image_area(rt, render, *frame_plan, tables, key, changed, held->second.config.width,
                                  held->second.config.height);
      }
    }
    if (draw_window_target(rt, render, encoder, frame_plan, write_plan, tables, key, transient_saves, area)) {
      drawn.push_back(key);
    }
  }
  return drawn;
}

void present_window_targets(GpuRuntime& rt, ecs::World& render, const std::vector<plan::ViewTarget>& drawn) {
  WindowState& state = rt.windows;
  for (::gpu::TextureViewHandle view : state.frame_views) rt.gpu.device->destroy_texture_view(view);
  state.frame_views.clear();
  for (const plan::ViewTarget& key : drawn) {
    auto found = state.window_targets.find(key);
    if (found == state.window_targets.end()) continue;
    WindowTarget& target = found->second;
    if (target.keeps_contents && target.drawn_area) {
      target.surface->present_area(*target.drawn_area);
    } else {
      target.surface->present();
    }
    state.pending_redraw_targets.erase(key);
    if (rt.counters.presented_frames++ != 0 || state.first_frame_logged) continue;
    state.first_frame_logged = true;
    const auto* frame_plan = render.get_resource<plan::RetainedFramePlan>();
    const std::vector<plan::RetainedDraw> no_draws;
    const auto& draws = frame_plan != nullptr ? frame_plan->draws : no_draws;
    uint64_t nonempty = 0, indices = 0, textured = 0, resolved = 0;
    for (const auto& [id, mesh] : rt.meshes.allocations) {
      nonempty += mesh.index_count >= 1 ? 1 : 0;
      indices += mesh.index_count;
    }
    for (const plan::RetainedDraw& d : draws) {
      if (!d.textures[0]) continue;
      ++textured;
      resolved += rt.images.image_textures.contains(d.textures[0]->untyped()) ? 1 : 0;
    }
    log().info(
        "Presented first retained window frame draws={} retained_meshes={} nonempty_meshes={} retained_indices={} "
        "retained_images={} textured_draws={} resolved_textured_draws={} encoded_draws={} encoded_instances={} "
        "render_bundle_rebuilds={}",
        draws.size(), rt.meshes.allocations.size(), nonempty, indices, rt.images.image_textures.size(), textured,
        resolved, rt.retained.encoded_draws, rt.retained.encoded_instances, rt.retained.render_bundle_rebuilds);
  }
}

}  // namespace reactive_render::gpu
