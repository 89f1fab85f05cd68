#pragma once
// GPU start-up: instance, adapter, device (with its queue) and the shared GPU
// objects the frame works with, and the progress words it leaves in
// `ReactiveGpuMetrics`.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "gpu/staging_belt.hpp"
#include "reactive_render/gpu/backdrop_blurs.hpp"
#include "reactive_render/gpu/clip_regions.hpp"
#include "reactive_render/gpu/frame_metrics.hpp"
#include "reactive_render/gpu/bloom.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/instance_buffers.hpp"
#include "reactive_render/gpu/material_pipeline.hpp"
#include "reactive_render/gpu/mesh_arenas.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/retained_draws.hpp"
#include "reactive_render/gpu/shadow_pipeline.hpp"
#include "reactive_render/gpu/skybox.hpp"
#include "reactive_render/gpu/view_passes.hpp"
#include "reactive_render/gpu/window_targets.hpp"
#include "reactive_render/gpu/surface_buffers.hpp"
#include "reactive_render/gpu/view_buffers.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/gpu/surface_pipeline.hpp"
#include "reactive_render/gpu/surface_effects.hpp"
#include "reactive_render/gpu/mesh_effects.hpp"

namespace reactive_render::gpu {

// Sampled textures per shader stage the material shader needs (lightmap,
// local shadows and environment maps beside its fifteen texture slots).
inline constexpr uint32_t REQUIRED_SAMPLED_TEXTURES = 22;
// Storage buffers per shader stage the decorated-surface fragment stage
// binds: five surface buffers, the instance records and the clip regions.
inline constexpr uint32_t REQUIRED_STORAGE_BUFFERS = 7;

// Word indices of the shared metrics block.
enum ReactiveGpuMetricWord : size_t {
  METRIC_ENCODED_VIEWS = 0,
  METRIC_PRESENTED_FRAMES = 1,
  METRIC_COLOR_TARGET_WIDTH = 20,
  METRIC_COLOR_TARGET_HEIGHT = 21,
  METRIC_STARTUP_FAILED = 22,
  METRIC_STARTUP_STAGE = 23,
  METRIC_PENDING_REDRAW_TARGETS = 24,
  METRIC_RENDER_TARGET_BYTES = 25,
  METRIC_PARTIAL_REDRAWS = 26,
  METRIC_HIDDEN_PARTS_DRAWN = 27,
};

// A plain copy of the metrics block.
struct ReactiveGpuMetricsSnapshot {
  uint64_t startup_stage = 0;
  uint64_t encoded_views = 0;
  uint64_t presented_frames = 0;
  uint64_t pending_redraw_target_count = 0;
  std::array<uint64_t, 18> frame_counters{};  // words 2 to 19
  uint64_t render_target_bytes = 0;
  // Window frames drawn only where changed pictures lie.
  uint64_t partial_redraws = 0;
  // Parts of window frames an opaque picture hides, drawn only from the
  // picture onward.
  uint64_t hidden_parts_drawn = 0;
  uint32_t color_target_width = 0;
  uint32_t color_target_height = 0;
  bool startup_failed = false;
  friend bool operator==(const ReactiveGpuMetricsSnapshot&, const ReactiveGpuMetricsSnapshot&) = default;
};

// Loads every word once.
ReactiveGpuMetricsSnapshot snapshot(const ReactiveGpuMetrics& metrics);

// The GPU objects start-up obtains. The device owns its queue.
struct GpuHandles {
  std::shared_ptr<::gpu::Instance> instance;
  std::shared_ptr<::gpu::Adapter> adapter;
  std::shared_ptr<::gpu::Device> device;
};

// The engine's device resources of the render world: they share the one
// device (which owns its queue) and the adapter with the GPU state.
struct RenderDevice {
  std::shared_ptr<::gpu::Device> device;
};
struct RenderQueue {
  std::shared_ptr<::gpu::Device> device;
};
struct RenderAdapter {
  std::shared_ptr<::gpu::Adapter> adapter;
};

// The compressed-format set of a device: 1 ASTC, 2 ASTC HDR, 4 BC, 8 ETC2.
uint32_t compressed_format_bits(const ::gpu::Features& features);

// Where start-up failed.
enum class GpuStartupErrorKind : uint8_t {
  NoAdapter,            // the instance offered no adapter for the backends asked for
  UnsuitableAdapter,    // the adapter or its device is short of a limit the renderer needs
  DeviceRequestFailed,  // the adapter refused to open the device
  InvalidSize,          // zero offscreen dimensions
  OutOfMemory,          // the GPU layer ran out of memory for the device or a shared object
  ResourceCreation,     // a shared object (buffer, texture, pipeline, bind group) failed otherwise
};

// A start-up failure: its kind and the text logged and shown for it.
struct GpuStartupError {
  GpuStartupErrorKind kind = GpuStartupErrorKind::ResourceCreation;
  std::string message;
  friend bool operator==(const GpuStartupError&, const GpuStartupError&) = default;
};

// Checks the adapter's limits and opens its device with 22 sampled
// textures per stage, and depth-clip-control and the texture compression
// families when offered.
// Errors: UnsuitableAdapter (too few sampled textures), DeviceRequestFailed
// or OutOfMemory (the device request).
base::Result<GpuHandles, GpuStartupError> open_gpu(std::shared_ptr<::gpu::Instance> instance,
                                                   std::shared_ptr<::gpu::Adapter> adapter);

// Creates an instance for the backend bit set (the no-op backend enabled
// when its bit is set), takes its adapter and opens the device. Errors:
// NoAdapter, then those of `open_gpu`.
base::Result<GpuHandles, GpuStartupError> request_gpu(uint32_t backends);

// Default texture drawn for a surface or base colour image that is absent
// or not resident: opaque white.
inline constexpr size_t DEFAULT_SURFACE_TEXTURE = 2;

// The ten default textures: transparent black, the black environment cube,
// white (sRGB), the flat normal, white, white (sRGB), white, (1, 0.5, 1),
// white, and half floats (1, 1, 1, 2).
// Errors: ResourceCreation ("default texture: ...").
base::Result<std::vector<GpuImage>, GpuStartupError> create_default_textures(::gpu::Device& device);

// The shared GPU objects of the frame, built once at start-up.
struct GpuRuntime {
  GpuHandles gpu;
  uint32_t offscreen_width = 0;
  uint32_t offscreen_height = 0;
  bool present_to_windows = true;

  DecoratedSurfaceLayouts surface_layouts;
  ShaderModuleSet surface_shader;
  SurfacePipelineCache surface_pipelines;
  // Effect programs: surface effects (with their extra passes) and mesh
  // effects, and the programs that failed to build, whose draws are left
  // out (each logged once).
  SurfaceEffectCache surface_effects;
  MeshEffectCache mesh_effects;
  std::set<plan::ReactiveShaderProgramId> failed_effect_programs;
  BloomPipelines bloom;
  OffscreenTargets offscreen;
  RetainedDraws retained;
  MaterialObjects materials;
  ShadowResources shadows;
  ShadowPipelines shadow_pipelines;
  SkyboxObjects skybox;
  WindowState windows;
  std::vector<TransmissionTarget> transmission_targets;
  // The ten one-texel default textures, in their fixed order.
  std::vector<GpuImage> default_textures;

  // Buffers the frame sizes and writes, with their range tables.
  InstanceBuffers instances;
  SurfaceElementBuffers surface_elements;
  SurfaceRangeTable surfaces;
  ViewBuffers views;
  ClipRegionBuffer clips;
  ClipRegionTable clip_table;
  SharedBuffer local_lights, directional_shadow_cascades, local_shadow_lights;
  MeshArenas meshes;
  ImageTable images;
  BackdropBlurs backdrop_blurs;
  ::gpu::BindGroupHandle surface_globals;
  std::unique_ptr<::gpu::StagingBelt> staging;

  // Frame bookkeeping.
  FrameCounters counters;
  std::optional<ecs::Tick> write_plan_tick;  // the last write plan the frame used
  std::optional<ecs::Tick> frame_plan_tick;  // the frame plan the retained draws were built from
  std::optional<ecs::Tick> texture_sets_tick;  // the material texture sets they were built with
  std::optional<uint64_t> local_light_revision;  // the local light list last uploaded
  // The last window-path frame did nothing (submitted, drew and left pending
  // nothing); while none of its inputs change, the next frames are skipped.
  bool quiet_frame = false;
  std::optional<ecs::Tick> lighting_tick;  // the lighting that quiet frame read
  std::optional<ecs::Tick> backdrop_blurs_tick;  // and the backdrop blurs

  // Members are released in reverse order: the staging belt returns its
  // chunks before the last handle to the device goes.
  GpuRuntime() = default;
  GpuRuntime(GpuRuntime&&) = default;
  GpuRuntime& operator=(GpuRuntime&&) = default;
  // Waits for the GPU before window surfaces go: their semaphores may still
  // be in use by the last submission.
  ~GpuRuntime();
};

// The shared objects for an offscreen target of width × height. Fails with
// "offscreen dimensions must be non-zero" (InvalidSize), when the device
// offers fewer than seven storage buffers per stage (UnsuitableAdapter), or
// when a shared object cannot be made (OutOfMemory or ResourceCreation).
base::Result<GpuRuntime, GpuStartupError> create_gpu_resources(uint32_t width, uint32_t height, GpuHandles gpu,
                                                               bool present_to_windows);

// The buffers "reactive-render-uniform-bind-group" binds.
MaterialBuffers material_buffers(const GpuRuntime& rt);

// The bind group "reactive-render-decorated-surface-globals-bind-group" over
// the runtime's current view, instance and clip buffers. Errors:
// OutOfMemory or ResourceCreation.
base::Result<::gpu::BindGroupHandle, GpuStartupError> create_surface_globals(::gpu::Device& device,
                                                                             const GpuRuntime& rt);

struct StartupTimes {
  double device_ms = 0;
  double total_ms = 0;
  double warmup_ms = 0;  // the material pipeline warm-up, part of total_ms
};

// Start-up as the plugin's finish step runs it: the device, then the shared
// objects. Writes `startup_stage` (1 with a device, 2 when done) and logs
// "GPU backend initialized" with both times. `request` replaces
// `request_gpu` (tests choose the adapter); `startup_failed` is the
// caller's to write. Errors: those of the request and of
// `create_gpu_resources`; a failed pipeline warm-up is ResourceCreation.
using GpuRequest = std::function<base::Result<GpuHandles, GpuStartupError>(uint32_t backends)>;
base::Result<GpuRuntime, GpuStartupError> initialize_gpu(const ReactiveGpuSettings& settings,
                                                         const ReactiveGpuMetrics& metrics,
                                                         const GpuRequest& request = {},
                                                         StartupTimes* times = nullptr);

// The start-up `ReactiveGpuPlugin` runs: `initialize_gpu`, its runtime
// handed over as the plugin's `GpuContext`; a failure hands over its message.
GpuStartup vulkan_gpu_startup(GpuRequest request = {});

// The runtime of a render world's `ReactiveGpuState`, or null without a
// device. Hold the state's lock while using it.
GpuRuntime* gpu_runtime(const ReactiveGpuState& state);

}  // namespace reactive_render::gpu
