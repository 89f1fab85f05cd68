#pragma once
// The decorated-surface pipeline: its bind group layouts, pipeline layout
// and the pipelines keyed by colour format, sample count and depth bias.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/records.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/plan/surface_pack.hpp"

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

// What the surfaces a pipeline draws may use. A pipeline without a feature
// has its code compiled out of the fragment shader, so it costs nothing
// where fragment shading runs every branch; drawing a surface that uses a
// feature its pipeline lacks draws it wrongly.
namespace surface_feature {
constexpr uint32_t CLIPS = 1u << 0;           // instance clip regions
constexpr uint32_t CUTOUTS = 1u << 1;
constexpr uint32_t EDGES = 1u << 2;           // borders and pointers
constexpr uint32_t PATTERN_PAINTS = 1u << 3;  // gradient and image paints
constexpr uint32_t DROP_SHADOWS = 1u << 4;
constexpr uint32_t INSET_SHADOWS = 1u << 5;
constexpr uint32_t SMOOTHED_CORNERS = 1u << 6;  // a corner profile other than circular
constexpr uint32_t MULTIPLE_FILLS = 1u << 7;    // more than one fill paint
constexpr uint32_t ALL = (1u << 8) - 1;
}  // namespace surface_feature

// The features one surface's records use, as its fragment shader decides
// them: `paints` are its fills then its border paint, `clip_count` its
// instance's clip regions.
uint32_t surface_features(const SurfaceHeader& header, std::span<const SurfacePaint> paints,
                          std::span<const SurfaceShadow> shadows, uint64_t clip_count);
uint32_t surface_features(const plan::PackedReactiveSurface& packed, uint64_t clip_count);

struct SurfacePipelineKey {
  ::gpu::TextureFormat format = ::gpu::TextureFormat::Rgba16Float;
  uint32_t sample_count = 1;
  int32_t depth_bias = 0;
  uint32_t features = surface_feature::ALL;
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
