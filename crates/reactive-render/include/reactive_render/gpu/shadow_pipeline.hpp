#pragma once
// The shadow pipelines: meshes drawn depth-only into one layer of a shadow
// map with "reactive-render-directional-shadow-shader". The layout
// "reactive-render-directional-shadow-pipeline-layout" is the material
// uniform layout (group 0, the shadow view's uniform slot bound at its
// dynamic offset) and the unlit texture layout (group 1, the caster's base
// colour texture for alpha cut-outs).
//
// The target is Depth32Float with reversed depth (cleared to 0, nearer
// fragments greater); depth is unclipped where the device can, so casters
// between the light and a cascade's near plane still land in the map at
// depth 1. The shadow bias is applied where the map is sampled, not here.
// Pipelines are kept per (cull mode, topology, mask). Only a masked caster
// (an alpha-tested one, or one with a clip region) runs
// `fragment_shadow_mask`; the others are drawn by a pipeline without a
// fragment stage.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/material_pipeline.hpp"
#include "reactive_render/gpu/shaders.hpp"

namespace reactive_render::gpu {

struct ShadowPipelines {
  ::gpu::PipelineLayoutHandle layout;  // "reactive-render-directional-shadow-pipeline-layout"
  ShaderModuleSet shader;
  bool unclipped_depth = false;
  // (cull mode code 0 none / 1 front / 2 back, topology code, mask) → pipeline.
  std::map<std::tuple<uint8_t, uint8_t, bool>, ::gpu::RenderPipelineHandle> pipelines;
};

base::Result<ShadowPipelines, std::string> create_shadow_pipelines(::gpu::Device& device,
                                                                   const MaterialObjects& materials);

// Whether a caster needs the mask fragment stage: it has a clip region, or
// its alpha mode tests alpha (Mask or AlphaToCoverage).
bool shadow_caster_masked(uint8_t alpha_mode, bool clipped);

// The pipeline for a caster's cull mode and topology (codes past the last
// known one are taken as the last) and mask flag, made on first use.
base::Result<::gpu::RenderPipelineHandle, std::string> get_shadow_pipeline(::gpu::Device& device,
                                                                           ShadowPipelines& objects,
                                                                           uint8_t cull_mode, uint8_t topology,
                                                                           bool masked);

// The pipeline `get_shadow_pipeline` made for the same codes, if it made
// one; never creates. Passes look their pipelines up this way, after every
// pipeline they need was made with no pass open.
std::optional<::gpu::RenderPipelineHandle> find_shadow_pipeline(const ShadowPipelines& objects, uint8_t cull_mode,
                                                                uint8_t topology, bool masked);

}  // namespace reactive_render::gpu
