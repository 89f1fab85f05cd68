/*
 * Starts the GPU and builds everything the renderer shares between frames. initialize_gpu obtains
 * device handles, from the caller's request function or request_gpu, then passes them to
 * create_gpu_resources and finally warms up material pipelines. The resulting GpuRuntime is
 * wrapped in a RuntimeContext, which the rest of the program sees as a plain GpuContext. Progress
 * goes into shared atomic metric words, which snapshot reads back. Errors carry a kind as far as
 * the startup closure, which passes on just the message.
 */
#include "reactive_render/gpu/startup.hpp"

#include <chrono>
#include <fmt/format.h>

#include "base/log.hpp"
#include "reactive_render/gpu/frame.hpp"

namespace reactive_render::gpu {

namespace {

QUON_LOG_TARGET("reactive_render::startup")

namespace usage = ::gpu::buffer_usage;

using Kind = GpuStartupErrorKind;

// A shared object's helper failed (its error is text).
GpuStartupError resource_error(std::string message) { return {Kind::ResourceCreation, std::move(message)}; }

// A GPU-layer call failed: OutOfMemory when the GPU layer ran out of memory,
// `otherwise` for every other failure; `prefix` goes before its message.
GpuStartupError gpu_call_error(const ::gpu::Error& e, Kind otherwise, std::string prefix = {}) {
  return {e.kind == ::gpu::ErrorKind::OutOfMemory ? Kind::OutOfMemory : otherwise, std::move(prefix) + e.message};
}

// Owns the runtime behind the GpuContext interface. The type is local to this file, so other code
// reaches the runtime through gpu_runtime.
class RuntimeContext final : public GpuContext {
 public:
  explicit RuntimeContext(GpuRuntime runtime) : runtime_(std::move(runtime)) {}
  // Device and queue resources are both built from the device pointer, since the GPU layer has no
  // separate queue handle here. The adapter is published just when there is one, as a custom
  // request may supply handles without it.
  void publish(ecs::World& render) const override {
    render.insert_resource(RenderDevice{runtime_.gpu.device});
    render.insert_resource(RenderQueue{runtime_.gpu.device});
    if (runtime_.gpu.adapter) render.insert_resource(RenderAdapter{runtime_.gpu.adapter});
  }
  uint32_t compressed_formats() const override { return compressed_format_bits(runtime_.gpu.device->features()); }
  bool draws_nothing() const override { return runtime_.gpu.device->backend() == ::gpu::BackendKind::Noop; }
  void encode_frame(ecs::World& render) override {
    // A render world without the metrics resource gets no frame at all, because the frame encoder
    // needs the metrics to report into.
    if (const auto* metrics = render.get_resource<ReactiveGpuMetrics>()) {
      // The qualified name is needed: inside this class a plain `encode_frame` would find the
      // member and hide the free function.
      reactive_render::gpu::encode_frame(runtime_, render, *metrics);
    }
  }
  void release_window_surfaces() override { release_window_targets(runtime_); }
  GpuRuntime& runtime() { return runtime_; }

 private:
  GpuRuntime runtime_;
};

}  // namespace

// The result is a bit set: a device with BC alone gives 4, and one with ASTC and ETC2 gives 1 + 8
// = 9.
uint32_t compressed_format_bits(const ::gpu::Features& f) {
  // The GPU layer has no separate ASTC HDR feature: bit 2 stays clear.
  return (f.texture_compression_astc ? 1u : 0u) | (f.texture_compression_bc ? 4u : 0u) |
         (f.texture_compression_etc2 ? 8u : 0u);
}

// Reads buffers straight from `rt`, so the surface layouts must exist and the view, instance and
// clip buffers must be sized first. The group names those exact buffers; once one of them is
// replaced, this has to be called again.
base::Result<::gpu::BindGroupHandle, GpuStartupError> create_surface_globals(::gpu::Device& device,
                                                                             const GpuRuntime& rt) {
  auto globals = device.create_bind_group({"reactive-render-decorated-surface-globals-bind-group",
                                           rt.surface_layouts.globals,
                                           {{0, {rt.views.uniforms, 0, 112}, {}, {}},
                                            {1, {rt.instances.instance.buffer, 0, 0}, {}, {}},
                                            {7, {rt.clips.buffer, 0, 0}, {}, {}}}});
  if (!globals) {
    return base::Err{
        gpu_call_error(globals.error(), Kind::ResourceCreation, "reactive-render-decorated-surface-globals-bind-group: ")};
  }
  return *globals;
}

// The order of the list is a contract: create_gpu_resources takes the first entry for the material
// objects and the second, the six-layer one, for the shadow placeholders. New entries belong at
// the end.
base::Result<std::vector<GpuImage>, GpuStartupError> create_default_textures(::gpu::Device& device) {
  using F = ecs::std_plugins::TextureFormat;
  // Makes a 1x1 image whose texel bytes are repeated for each layer. With six layers a 4-byte
  // texel gives 24 bytes of data and selects view dimension 3; with one layer it stays at 4 bytes
  // and dimension 1.
  auto texel = [](F format, std::vector<uint8_t> bytes, uint32_t layers = 1) {
    plan::ExtractedImage image;
    image.format = format;
    image.width = image.height = 1;
    image.layer_count = layers;
    image.view_dimension = layers == 6 ? 3 : 1;
    for (uint32_t l = 0; l < layers; ++l) image.data.insert(image.data.end(), bytes.begin(), bytes.end());
    return image;
  };
  const plan::ExtractedImage images[] = {
      texel(F::Rgba8UnormSrgb, {0, 0, 0, 0}),
      texel(F::Rgba8Unorm, {0, 0, 0, 0}, 6),
      texel(F::Rgba8UnormSrgb, {255, 255, 255, 255}),
      texel(F::Rgba8Unorm, {128, 128, 255, 255}),
      texel(F::Rgba8Unorm, {255, 255, 255, 255}),
      texel(F::Rgba8UnormSrgb, {255, 255, 255, 255}),
      texel(F::Rgba8Unorm, {255, 255, 255, 255}),
      texel(F::Rgba8Unorm, {255, 128, 255, 255}),
      texel(F::Rgba8Unorm, {255, 255, 255, 255}),
      texel(F::Rgba16Float, {0x00, 0x3C, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x40}),
  };
  std::vector<GpuImage> out;
  for (const plan::ExtractedImage& image : images) {
    auto made = create_image_texture(device, image);
    if (!made) {
      // The caller gets no list on failure, so the textures made so far are released here.
      for (const GpuImage& done : out) release_image(device, done);
      return base::Err{resource_error("default texture: " + made.error())};
    }
    out.push_back(*made);
  }
  return out;
}

GpuRuntime::~GpuRuntime() {
  // The body runs before the members are destroyed, so the window targets still exist during the
  // poll. A runtime dropped on an error path of create_gpu_resources has no device yet, because
  // `gpu` is filled in last, and skips this.
  if (gpu.device && !windows.window_targets.empty()) (void)gpu.device->poll(true);
}

// Gathers the current buffer handles in the order MaterialBuffers declares them. The result is a
// copy, so it has to be taken again after a buffer is replaced.
MaterialBuffers material_buffers(const GpuRuntime& rt) {
  return {rt.views.uniforms,         rt.instances.instance.buffer,  rt.instances.lit.buffer,
          rt.views.lighting,         rt.local_lights.buffer,        rt.instances.surface_instance.buffer,
          rt.instances.transmission.buffer, rt.clips.buffer};
}

// Nothing is opened here: the work happens when the returned closure is called. The closure owns
// its copy of `request`, so it may outlive the caller's.
GpuStartup vulkan_gpu_startup(GpuRequest request) {
  return [request = std::move(request)](const ReactiveGpuSettings& settings,
                                        const ReactiveGpuMetrics& metrics) -> GpuStartupResult {
    auto runtime = initialize_gpu(settings, metrics, request);
    // GpuStartupResult carries plain text, so the error kind is dropped at this point.
    if (!runtime) return base::Err{std::move(runtime).error().message};
    return std::shared_ptr<GpuContext>(std::make_shared<RuntimeContext>(std::move(*runtime)));
  };
}

// Gives null both when the state has no context and when the context is some other GpuContext
// implementation. The pointer is borrowed from the state's context and must not outlive it.
GpuRuntime* gpu_runtime(const ReactiveGpuState& state) {
  auto* context = dynamic_cast<RuntimeContext*>(state.context.get());
  return context == nullptr ? nullptr : &context->runtime();
}

// Each word is loaded on its own, so the snapshot is not one atomic picture: a frame that finishes
// meanwhile may show in some fields and not in others.
ReactiveGpuMetricsSnapshot snapshot(const ReactiveGpuMetrics& metrics) {
  const auto& w = *metrics.words;
  ReactiveGpuMetricsSnapshot s;
  s.startup_stage = w[METRIC_STARTUP_STAGE].load();
  s.encoded_views = w[METRIC_ENCODED_VIEWS].load();
  s.presented_frames = w[METRIC_PRESENTED_FRAMES].load();
  s.pending_redraw_target_count = w[METRIC_PENDING_REDRAW_TARGETS].load();
  // The frame counters lie in consecutive words starting at word 2, so frame_counters[3] comes
  // from word 5. Moving those words means changing this base too.
  for (size_t i = 0; i < s.frame_counters.size(); ++i) s.frame_counters[i] = w[2 + i].load();
  s.render_target_bytes = w[METRIC_RENDER_TARGET_BYTES].load();
  s.partial_redraws = w[METRIC_PARTIAL_REDRAWS].load();
  s.hidden_parts_drawn = w[METRIC_HIDDEN_PARTS_DRAWN].load();
  s.color_target_width = static_cast<uint32_t>(w[METRIC_COLOR_TARGET_WIDTH].load());
  s.color_target_height = static_cast<uint32_t>(w[METRIC_COLOR_TARGET_HEIGHT].load());
  s.startup_failed = w[METRIC_STARTUP_FAILED].load() != 0;
  return s;
}

// Checks the adapter before asking for a device, so a shortfall is reported as UnsuitableAdapter
// with the adapter's figure instead of as a failed request. On success the handles share ownership
// of instance, adapter and device.
base::Result<GpuHandles, GpuStartupError> open_gpu(std::shared_ptr<::gpu::Instance> instance,
                                                   std::shared_ptr<::gpu::Adapter> adapter) {
  const uint32_t sampled = adapter->limits().max_sampled_textures_per_shader_stage;
  if (sampled < REQUIRED_SAMPLED_TEXTURES) {
    return base::Err{GpuStartupError{
        Kind::UnsuitableAdapter,
        fmt::format("reactive renderer requires 22 sampled textures per shader stage for StandardMaterial lightmap, "
                    "local-shadow, and environment-map parity; adapter supports {}",
                    sampled)}};
  }
  ::gpu::DeviceDesc desc;
  desc.label = "reactive-render-device";
  // A device grants the limits it was asked for, not all the adapter could do, so the checked
  // minimum must also be requested.
  desc.required_limits.max_sampled_textures_per_shader_stage = REQUIRED_SAMPLED_TEXTURES;
  // Depth-clip-control and the texture compression families, when offered:
  // without them the device could not sample compressed images, and the
  // compressed-format set the image loader gets would always be empty.
  const ::gpu::Features& offered = adapter->features();
  // Copying the offered flag matters: requesting a feature the adapter lacks would make the whole
  // device request fail.
  desc.required_features.depth_clip_control = offered.depth_clip_control;
  desc.required_features.texture_compression_bc = offered.texture_compression_bc;
  desc.required_features.texture_compression_etc2 = offered.texture_compression_etc2;
  desc.required_features.texture_compression_astc = offered.texture_compression_astc;
  auto device = adapter->request_device(desc);
  // Running out of memory keeps its own kind; every other cause becomes DeviceRequestFailed.
  if (!device) return base::Err{gpu_call_error(device.error(), Kind::DeviceRequestFailed)};
  return GpuHandles{std::move(instance), std::move(adapter), std::shared_ptr<::gpu::Device>(std::move(*device))};
}

base::Result<GpuHandles, GpuStartupError> request_gpu(uint32_t backends) {
  ::gpu::InstanceDesc desc;
  desc.backends = backends;
  // The no-op backend has to be enabled as well as named, so the switch follows its bit in the
  // mask.
  desc.noop_enabled = (backends & ::gpu::backend::NOOP) != 0;
  std::shared_ptr<::gpu::Instance> instance = ::gpu::Instance::create(desc);
  auto adapter = instance->request_adapter({});
  if (!adapter) return base::Err{GpuStartupError{Kind::NoAdapter, adapter.error().message}};
  return open_gpu(std::move(instance), std::shared_ptr<::gpu::Adapter>(std::move(*adapter)));
}

// Takes over the handles and builds the shared objects in dependency order: layouts and shaders,
// then buffers, then textures, then the bind groups that name them. Moving a step up can hand an
// unset handle to a later one. Each failure returns at once with the helper's message.
base::Result<GpuRuntime, GpuStartupError> create_gpu_resources(uint32_t width, uint32_t height, GpuHandles gpu,
                                                               bool present_to_windows) {
  // Both sides are checked before any GPU object is made; 1280x0 is refused just like 0x0.
  if (width == 0 || height == 0) {
    return base::Err{GpuStartupError{Kind::InvalidSize, "offscreen dimensions must be non-zero"}};
  }
  ::gpu::Device& device = *gpu.device;
  // This tests the limits the device was really granted, which can differ from the adapter's,
  // above all when a custom request opened it.
  const uint32_t storage = device.limits().max_storage_buffers_per_shader_stage;
  if (storage < REQUIRED_STORAGE_BUFFERS) {
    return base::Err{GpuStartupError{
        Kind::UnsuitableAdapter,
        fmt::format("reactive decorated surfaces require {} storage buffers per shader stage; device provides {}",
                    REQUIRED_STORAGE_BUFFERS, storage)}};
  }
  GpuRuntime rt;
  rt.offscreen_width = width;
  rt.offscreen_height = height;
  rt.present_to_windows = present_to_windows;

  auto layouts = create_decorated_surface_layouts(device);
  if (!layouts) return base::Err{resource_error(layouts.error())};
  rt.surface_layouts = *layouts;
  auto bloom = create_bloom_pipelines(device);
  if (!bloom) return base::Err{resource_error(bloom.error())};
  rt.bloom = std::move(*bloom);
  auto shader = create_shader_module_set(device, DECORATED_SURFACE_SHADER);
  if (!shader) return base::Err{resource_error(shader.error())};
  rt.surface_shader = std::move(*shader);

  // 64 instance and view slots, one element in each surface and clip buffer.
  auto instances = size_instance_buffers(device, rt.instances, 64);
  if (!instances) return base::Err{resource_error(instances.error())};
  auto elements = size_surface_buffers(device, rt.surface_elements, rt.surfaces);
  if (!elements) return base::Err{resource_error(elements.error())};
  auto views = size_view_buffers(device, rt.views, 64);
  if (!views) return base::Err{resource_error(views.error())};
  auto clips = size_clip_buffer(device, rt.clips, 0);
  if (!clips) return base::Err{resource_error(clips.error())};

  struct BufferSpec {
    SharedBuffer* target;
    const char* label;
    uint64_t record_bytes;
    uint64_t capacity;
    uint32_t usage;
  };
  const uint32_t storage_usage = usage::STORAGE | usage::COPY_DST;
  // Every buffer starts with room for one record, so that the bind groups have a non-empty buffer
  // to name even without lights: 64 bytes for local lights and 96 for each of the two shadow
  // buffers.
  const BufferSpec specs[] = {
      {&rt.local_lights, "reactive-local-lights", 64, 1, storage_usage},
      {&rt.directional_shadow_cascades, "reactive-directional-shadow-cascades", 96, 1, storage_usage},
      {&rt.local_shadow_lights, "reactive-local-shadow-lights", 96, 1, storage_usage},
  };
  for (const BufferSpec& spec : specs) {
    auto buffer = device.create_buffer({spec.label, spec.record_bytes * spec.capacity, spec.usage});
    if (!buffer) return base::Err{gpu_call_error(buffer.error(), Kind::ResourceCreation, std::string(spec.label) + ": ")};
    *spec.target = {*buffer, spec.capacity};
  }
  // Arenas and materials are movable owners, so the finished values are moved into `rt`, and the
  // local results must not be read afterwards.
  auto meshes = create_mesh_arenas(device);
  if (!meshes) return base::Err{resource_error(meshes.error())};
  rt.meshes = std::move(*meshes);
  auto defaults = create_default_textures(device);
  if (!defaults) return base::Err{std::move(defaults).error()};
  rt.default_textures = std::move(*defaults);
  auto materials = create_material_objects(device, rt.default_textures.front().view);
  if (!materials) return base::Err{resource_error(materials.error())};
  rt.materials = std::move(*materials);
  // `at(1)` is the six-layer default texture; see the ordering in create_default_textures.
  auto shadows = create_shadow_placeholders(device, rt.default_textures.at(1));
  if (!shadows) return base::Err{resource_error(shadows.error())};
  rt.shadows = std::move(*shadows);
  // Needs the material objects, the shadow placeholders and both shadow buffers, all finished
  // above. The group is then stored back into the materials it was built from.
  auto shadow_group = create_directional_shadow_bind_group(device, rt.materials, rt.shadows,
                                                           rt.directional_shadow_cascades.buffer,
                                                           rt.local_shadow_lights.buffer);
  if (!shadow_group) return base::Err{resource_error(shadow_group.error())};
  rt.materials.directional_shadow_bind_group = *shadow_group;
  auto shadow_pipelines = create_shadow_pipelines(device, rt.materials);
  if (!shadow_pipelines) return base::Err{resource_error(shadow_pipelines.error())};
  rt.shadow_pipelines = std::move(*shadow_pipelines);
  // material_buffers copies handles out of `rt`, so this must follow the sizing steps and the
  // local-light buffer.
  auto uniform = create_uniform_bind_group(device, rt.materials, material_buffers(rt));
  if (!uniform) return base::Err{resource_error(uniform.error())};
  rt.materials.uniform_bind_group = *uniform;
  auto globals = create_surface_globals(device, rt);
  if (!globals) return base::Err{std::move(globals).error()};
  rt.surface_globals = *globals;
  auto skybox = create_skybox_objects(device, rt.views.uniforms);
  if (!skybox) return base::Err{resource_error(skybox.error())};
  rt.skybox = std::move(*skybox);
  // The belt is built from the `device` reference, so it comes before the handles are moved. The
  // move on the next line transfers the shared pointer and leaves the device object at the same
  // address.
  rt.staging = std::make_unique<::gpu::StagingBelt>(device);
  rt.gpu = std::move(gpu);
  return rt;
}

// The stage word goes to 1 once a device is open and to 2 when all is ready, so after a failure it
// still shows the last stage reached. `times` is optional and is filled in on success alone.
base::Result<GpuRuntime, GpuStartupError> initialize_gpu(const ReactiveGpuSettings& settings,
                                                         const ReactiveGpuMetrics& metrics, const GpuRequest& request,
                                                         StartupTimes* times) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // An empty request function selects the built-in path; both get the same backend mask.
  auto handles = request ? request(settings.backend_mask) : request_gpu(settings.backend_mask);
  if (!handles) return base::Err{std::move(handles).error()};
  (*metrics.words)[METRIC_STARTUP_STAGE].store(1);
  const double device_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // A non-zero `state_flag` turns on presenting to windows. The size must be non-zero in either
  // mode.
  auto runtime = create_gpu_resources(settings.width, settings.height, std::move(*handles), settings.state_flag != 0);
  if (!runtime) return runtime;
  // Scene passes draw into rgba16float: their first frames find the common
  // unlit pipelines ready.
  const auto warmup_start = Clock::now();
  auto warmed = prewarm_material_pipelines(*runtime->gpu.device, runtime->materials, ::gpu::TextureFormat::Rgba16Float);
  // A failed warm-up fails the whole startup, although the runtime itself was already built.
  if (!warmed) return base::Err{resource_error(std::move(warmed).error())};
  const double warmup_ms = std::chrono::duration<double, std::milli>(Clock::now() - warmup_start).count();
  // The total runs from the very start and so includes resource creation: 30 ms for the device, 50
  // ms for resources and 20 ms of warm-up report 30, 20 and 100.
  const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  log().info("GPU backend initialized device_ms={} warmup_ms={} total_ms={}", device_ms, warmup_ms, total_ms);
  // The struct's order is device, total, warm-up, unlike the log line above.
  if (times != nullptr) *times = {device_ms, total_ms, warmup_ms};
  (*metrics.words)[METRIC_STARTUP_STAGE].store(2);
  return runtime;
}

}  // namespace reactive_render::gpu
