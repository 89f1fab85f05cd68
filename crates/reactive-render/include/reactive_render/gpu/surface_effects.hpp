#pragma once
// Surface effects: a decorated surface whose fill an application shader
// program computes. The program's GLSL is appended at run time to the
// decorated-surface shader text and an appendix that offers it the surface
// shading with its own paint (`shade_surface_with_paint_override`) and the
// instance's clip test (`outside_shader_clip`), then compiled; its textures
// are bound in group 2. Modules, resources and pipelines are cached per
// program.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/gpu/surface_pipeline.hpp"
#include "reactive_render/plan/components.hpp"

namespace reactive_render::gpu {

struct SurfaceEffectResources {
  ::gpu::BindGroupLayoutHandle layout;
  ::gpu::BindGroupHandle group;
  ::gpu::PipelineLayoutHandle pipeline_layout;
  std::vector<::gpu::TextureHandle> textures;
  std::vector<::gpu::TextureViewHandle> views;
  std::vector<::gpu::SamplerHandle> samplers;
};

struct SurfaceEffectPipelineKey {
  SurfacePipelineKey surface;
  plan::ReactiveShaderProgramId program = 0;
  uint32_t pass = 0;
  friend bool operator==(const SurfaceEffectPipelineKey&, const SurfaceEffectPipelineKey&) = default;
};

struct SurfaceEffectPipelineKeyHash {
  size_t operator()(const SurfaceEffectPipelineKey& key) const noexcept;
};

struct SurfaceEffectCache {
  std::unordered_map<plan::ReactiveShaderProgramId, ::gpu::ShaderModuleHandle> modules;
  std::unordered_map<plan::ReactiveShaderProgramId, SurfaceEffectResources> resources;
  std::unordered_map<SurfaceEffectPipelineKey, ::gpu::RenderPipelineHandle, SurfaceEffectPipelineKeyHash> pipelines;
  // Programs whose code did not compile: their surfaces are not drawn, and
  // the error is logged once.
  std::unordered_set<plan::ReactiveShaderProgramId> failed;
};

// The fragment text of a program: the decorated-surface shader, the
// appendix, and the program's code with its fragment entry point as `main`.
std::string surface_effect_source(const plan::ReactiveShaderProgram& program);

// Gets or creates the module, resources and main pass pipeline
// "reactive-render-surface-effect-pass" of the program for `key`. Bindings
// that two resources share, and images that do not decode, are defects of
// the program and stop the renderer ("reactive shader program {} has
// overlapping resource bindings", "reactive shader program {} carries an
// invalid texture: {}"); a program whose code does not compile is an error.
base::Result<::gpu::RenderPipelineHandle, std::string> prepare_surface_effect(
    SurfaceEffectCache& cache, ::gpu::Device& device, const DecoratedSurfaceLayouts& layouts,
    const ShaderModuleSet& surface_shader, const plan::ReactiveShaderProgram& program, const SurfacePipelineKey& key);

}  // namespace reactive_render::gpu
