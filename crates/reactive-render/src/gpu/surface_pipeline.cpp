/*
 * Sets up the GPU state for drawing decorated surfaces: bind group layouts, the pipeline layout,
 * and one render pipeline per combination of format, sample count, depth bias and feature bits.
 * The layouts come first, since each pipeline is created against them. A surface's records are
 * then reduced to feature bits, which form part of the pipeline key. A lookup returns the cached
 * pipeline for that key or builds one, with the shader's unused features switched off through
 * constants.
 */
#include "reactive_render/gpu/surface_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "reactive_render/gpu/records.hpp"

namespace reactive_render::gpu {

namespace {

using ::gpu::BindingType;
namespace stage = ::gpu::shader_stage;

constexpr uint64_t VIEW_UNIFORM_MIN_SIZE = 112;

::gpu::BindGroupLayoutEntry storage(uint32_t binding, uint32_t visibility, uint64_t min_size) {
  ::gpu::BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = visibility;
  e.type = BindingType::ReadOnlyStorageBuffer;
  e.min_binding_size = min_size;
  return e;
}

}  // namespace

// On success the caller owns all three handles. On failure the handles made so far are destroyed
// before the error is returned, so nothing is left for the caller to release.
base::Result<DecoratedSurfaceLayouts, std::string> create_decorated_surface_layouts(::gpu::Device& device) {
  ::gpu::BindGroupLayoutDesc globals{"reactive-render-decorated-surface-globals-layout", {}};
  ::gpu::BindGroupLayoutEntry view;
  view.binding = 0;
  view.visibility = stage::VERTEX | stage::FRAGMENT;
  view.type = BindingType::UniformBuffer;
  // The view's place in the buffer is given when the group is bound, so one bind group can serve
  // many view slots.
  view.has_dynamic_offset = true;
  view.min_binding_size = VIEW_UNIFORM_MIN_SIZE;
  globals.entries = {view, storage(1, stage::VERTEX | stage::FRAGMENT, sizeof(InstanceProperties)),
                     storage(7, stage::FRAGMENT, sizeof(ClipRegion))};

  ::gpu::BindGroupLayoutDesc surface{"reactive-render-decorated-surface-layout", {}};
  ::gpu::BindGroupLayoutEntry texture;
  texture.binding = 5;
  texture.visibility = stage::FRAGMENT;
  texture.type = BindingType::SampledTexture;
  ::gpu::BindGroupLayoutEntry sampler;
  sampler.binding = 6;
  sampler.visibility = stage::FRAGMENT;
  sampler.type = BindingType::FilteringSampler;
  surface.entries = {storage(0, stage::VERTEX | stage::FRAGMENT, sizeof(SurfaceHeader)),
                     storage(1, stage::VERTEX | stage::FRAGMENT, sizeof(SurfacePaint)),
                     storage(2, stage::FRAGMENT, sizeof(GradientStop)),
                     storage(3, stage::FRAGMENT, sizeof(SurfaceShadow)),
                     storage(4, stage::FRAGMENT, sizeof(SurfaceCutout)),
                     texture,
                     sampler};

  DecoratedSurfaceLayouts out;
  auto g = device.create_bind_group_layout(globals);
  if (!g) return base::Err{globals.label + ": " + g.error().message};
  out.globals = *g;
  auto s = device.create_bind_group_layout(surface);
  if (!s) {
    device.destroy_bind_group_layout(out.globals);
    return base::Err{surface.label + ": " + s.error().message};
  }
  out.surface = *s;
  // The order fixes the group numbers: globals is group 0 and surface is group 1. Both groups have
  // a binding 1, so swapping them would bind the wrong records.
  auto p = device.create_pipeline_layout({"reactive-render-decorated-surface-pipeline-layout", {out.globals, out.surface}});
  if (!p) {
    device.destroy_bind_group_layout(out.globals);
    device.destroy_bind_group_layout(out.surface);
    return base::Err{"reactive-render-decorated-surface-pipeline-layout: " + p.error().message};
  }
  out.pipeline = *p;
  return out;
}

// Each bit is set from the data that needs it, so a plain surface with one solid fill, no border
// and no clips, shadows or cutouts can use a pipeline with those shader paths off. A bit left out
// by mistake would drop that part of the drawing.
uint32_t surface_features(const SurfaceHeader& header, std::span<const SurfacePaint> paints,
                          std::span<const SurfaceShadow> shadows, uint64_t clip_count) {
  namespace f = surface_feature;
  uint32_t features = 0;
  if (clip_count != 0) features |= f::CLIPS;
  if (header.counts[2] != 0) features |= f::CUTOUTS;
  // NaN widths or smoothing count as set, as the shader's comparisons take them.
  const bool bordered = std::any_of(header.border.begin(), header.border.end(), [](float w) { return w != 0; });
  // counts[3] also carries the SHADOWS_IGNORE_CLIP flag, which is masked off first: a header with
  // just that flag and zero border widths does not get EDGES.
  if (bordered || (header.counts[3] & ~SHADOWS_IGNORE_CLIP) != 0) features |= f::EDGES;
  if (std::any_of(paints.begin(), paints.end(), [](const SurfacePaint& p) { return p.metadata[0] != GPU_PAINT_SOLID; }))
    features |= f::PATTERN_PAINTS;
  // The header's count is clamped to the span's length, because first() with a larger count is
  // undefined. With a count of 3 and two shadows given, two are read.
  for (const SurfaceShadow& shadow : shadows.first(std::min<size_t>(shadows.size(), header.counts[0])))
    features |= shadow.metadata[0] == 0 ? f::DROP_SHADOWS : f::INSET_SHADOWS;
  if (header.reserved[0] != 0) features |= f::SMOOTHED_CORNERS;
  if (header.ranges[1] > 1) features |= f::MULTIPLE_FILLS;
  return features;
}

// Packs the surface into temporary GPU records and applies the same rules to them, so both
// overloads agree on what sets a bit.
uint32_t surface_features(const plan::PackedReactiveSurface& packed, uint64_t clip_count) {
  const std::vector<SurfacePaint> paints = plan::pack_surface_paints(packed, 0);
  const std::vector<SurfaceShadow> shadows = plan::pack_surface_shadows(packed);
  return surface_features(plan::pack_surface_header(packed, {}), paints, shadows, clip_count);
}

// Truncates toward zero, so 1.9 gives 1 and -1.9 gives -1. NaN gives 0 and values out of range are
// clamped, since casting either straight to an integer is undefined.
int32_t depth_bias_from_float(float bias) {
  if (std::isnan(bias)) return 0;
  // The largest int32_t rounds up to 2147483648 as a float, so the test needs >=: that very value
  // no longer fits and must not reach the cast.
  if (bias >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (bias <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(bias);
}

size_t SurfacePipelineKeyHash::operator()(const SurfacePipelineKey& key) const noexcept {
  // The bias is cast to 32 bits before it is widened; otherwise a negative bias would sign-extend
  // over the upper fields. As it is, -1 fills just the low 32 bits. Fields that overlap can cause
  // a collision, which costs time but not correctness, as the key itself is still compared.
  uint64_t packed = (uint64_t{static_cast<uint8_t>(key.format)} << 56) ^ (uint64_t{key.sample_count} << 32) ^
                    (uint64_t{key.features} << 40) ^ static_cast<uint32_t>(key.depth_bias);
  return std::hash<uint64_t>{}(packed);
}

base::Result<::gpu::RenderPipelineHandle, std::string> create_surface_pipeline(::gpu::Device& device,
                                                                               const DecoratedSurfaceLayouts& layouts,
                                                                               const ShaderModuleSet& shader,
                                                                               const SurfacePipelineKey& key) {
  ::gpu::RenderPipelineDesc d;
  d.label = "reactive-render-decorated-surface";
  d.layout = layouts.pipeline;
  d.vertex = shader.stage(VERTEX_SURFACE);
  d.primitive.topology = ::gpu::PrimitiveTopology::TriangleList;
  d.primitive.front_face = ::gpu::FrontFace::Ccw;
  d.primitive.cull_mode = ::gpu::CullMode::None;
  ::gpu::DepthStencilState depth;
  depth.format = ::gpu::TextureFormat::Depth32Float;
  // Surfaces are tested against the scene's depth but do not write it, so they do not hide what is
  // drawn after them. GreaterEqual fits a depth buffer cleared to 0, where larger values are
  // nearer.
  depth.depth_write_enabled = false;
  depth.depth_compare = ::gpu::CompareFunction::GreaterEqual;
  depth.bias = {key.depth_bias, 0.0f, 0.0f};
  d.depth_stencil = depth;
  d.multisample.count = key.sample_count;
  d.multisample.alpha_to_coverage_enabled = false;
  d.fragment = ::gpu::FragmentState{shader.stage(FRAGMENT_SURFACE),
                                    {{key.format, ::gpu::BlendState::alpha_blending(), ::gpu::color_write::ALL}}};
  // The shader's feature switches, constant ids 100 on in bit order; only
  // those turned off are given.
  for (uint32_t bit = 0; (surface_feature::ALL >> bit) != 0; ++bit) {
    // Both stages get the same constants, so they agree on which features exist. With bit 2 clear,
    // for example, constant 102 is set to 0 in each.
    if ((key.features & (1u << bit)) == 0) {
      d.vertex.constants.push_back({std::to_string(100 + bit), 0.0});
      d.fragment->stage.constants.push_back({std::to_string(100 + bit), 0.0});
    }
  }
  auto pipeline = device.create_render_pipeline(d);
  if (!pipeline) return base::Err{d.label + ": " + pipeline.error().message};
  return *pipeline;
}

base::Result<::gpu::RenderPipelineHandle, std::string> get_surface_pipeline(SurfacePipelineCache& cache,
                                                                            ::gpu::Device& device,
                                                                            const DecoratedSurfaceLayouts& layouts,
                                                                            const ShaderModuleSet& shader,
                                                                            const SurfacePipelineKey& key) {
  // A hit ignores the device, layouts and shader passed in, as the key holds none of them. A cache
  // must therefore be used with one set of these and emptied when they change.
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto pipeline = create_surface_pipeline(device, layouts, shader, key);
  // A failure is not cached, so the next call with this key tries again.
  if (!pipeline) return pipeline;
  cache.emplace(key, *pipeline);
  return *pipeline;
}

}  // namespace reactive_render::gpu
