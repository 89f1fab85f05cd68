#pragma once
// The decorated-surface pipeline: its bind group layouts, pipeline layout
// and the pipelines keyed by colour format, sample count and depth bias.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/shaders.hpp"

namespace reactive_render::gpu {

// Group 0 ("reactive-render-decorated-surface-globals-layout"): the view
// uniform (dynamic offset), the instance records and the clip regions, at
// the binding numbers the material shader uses. Group 1
// ("reactive-render-decorated-surface-layout"): headers, paints, stops,
// shadows, cutouts, the image-paint texture and its sampler.
struct DecoratedSurfaceLayouts {
  ::gpu::BindGroupLayoutHandle globals;
  ::gpu::BindGroupLayoutHandle surface;
  ::gpu::PipelineLayoutHandle pipeline;
};

base::Result<DecoratedSurfaceLayouts, std::string> create_decorated_surface_layouts(::gpu::Device& device);

// A draw's floating-point depth bias as the pipeline's constant bias: NaN is
// 0, values beyond the i32 range saturate, fractions are dropped.
int32_t depth_bias_from_float(float bias);

struct SurfacePipelineKey {
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  uint32_t sample_count = 1;
  int32_t depth_bias = 0;
  friend bool operator==(const SurfacePipelineKey&, const SurfacePipelineKey&) = default;
};

struct SurfacePipelineKeyHash {
  size_t operator()(const SurfacePipelineKey& key) const noexcept;
};

using SurfacePipelineCache = std::unordered_map<SurfacePipelineKey, ::gpu::RenderPipelineHandle, SurfacePipelineKeyHash>;

// The pipeline "reactive-render-decorated-surface" for `key`: six vertices
// per instance and no vertex buffers, depth32float tested greater-or-equal
// without writes, straight-alpha blending into one colour target.
base::Result<::gpu::RenderPipelineHandle, std::string> create_surface_pipeline(::gpu::Device& device,
                                                                               const DecoratedSurfaceLayouts& layouts,
                                                                               const ShaderModuleSet& shader,
                                                                               const SurfacePipelineKey& key);

// Looks the key up and creates the pipeline when it is missing.
base::Result<::gpu::RenderPipelineHandle, std::string> get_surface_pipeline(SurfacePipelineCache& cache,
                                                                            ::gpu::Device& device,
                                                                            const DecoratedSurfaceLayouts& layouts,
                                                                            const ShaderModuleSet& shader,
                                                                            const SurfacePipelineKey& key);

}  // namespace reactive_render::gpu
