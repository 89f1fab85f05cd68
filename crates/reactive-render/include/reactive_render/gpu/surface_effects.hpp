#pragma once
// Surface effects: a decorated surface whose fill an application shader
// program computes. The program's GLSL is appended at run time to the
// decorated-surface shader text and an appendix that offers it the surface
// shading with its own paint (`shade_surface_with_paint_override`) and the
// instance's clip test (`outside_shader_clip`), then compiled; its textures
// are bound in group 2. Modules, resources and pipelines are cached per
// program.
//
// A program may add extra passes, each drawn with its own vertex and
// fragment entry points after the surface. The program text is compiled
// once per stage and entry point: REACTIVE_SHADER_FRAGMENT is defined for
// the fragment stages, REACTIVE_SHADER_VERTEX for the vertex stages of
// extra passes, where the surface shader's vertex stage is the function
// `vertex_surface`; programs with pass vertex code guard each stage's code
// by these.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
  uint32_t pass = 0;  // 0: the main pass; i + 1: extra pass i
  friend bool operator==(const SurfaceEffectPipelineKey&, const SurfaceEffectPipelineKey&) = default;
};

struct SurfaceEffectPipelineKeyHash {
  size_t operator()(const SurfaceEffectPipelineKey& key) const noexcept;
};

// The modules of an extra pass: its vertex and fragment stages.
struct SurfaceEffectPassModules {
  ::gpu::ShaderModuleHandle vertex, fragment;
};

struct SurfaceEffectCache {
  std::unordered_map<plan::ReactiveShaderProgramId, ::gpu::ShaderModuleHandle> modules;
  // Per program, the modules of each extra pass in pass order.
  std::unordered_map<plan::ReactiveShaderProgramId, std::vector<SurfaceEffectPassModules>> pass_modules;
  std::unordered_map<plan::ReactiveShaderProgramId, SurfaceEffectResources> resources;
  std::unordered_map<SurfaceEffectPipelineKey, ::gpu::RenderPipelineHandle, SurfaceEffectPipelineKeyHash> pipelines;
};

// The fragment text of a program: the decorated-surface shader, the
// appendix, and the program's code with `fragment_entry` (by default its
// surface fragment entry point) as `main`.
std::string surface_effect_source(const plan::ReactiveShaderProgram& program,
                                  std::string_view fragment_entry = {});

// The vertex text of an extra pass: the decorated-surface shader's vertex
// stage as `vertex_surface`, and the program's code with `vertex_entry` as
// `main`.
std::string surface_effect_vertex_source(const plan::ReactiveShaderProgram& program, std::string_view vertex_entry);

// Gets or creates the module, resources and main pass pipeline
// "reactive-render-surface-effect-pass" of the program for `key`, and the
// pipeline of each extra pass (the pass's blending, additive or over, and
// its clip inheritance). Returns the main pass pipeline. Bindings
// that two resources share, and images that do not decode, are defects of
// the program and stop the renderer ("reactive shader program {} has
// overlapping resource bindings", "reactive shader program {} carries an
// invalid texture: {}"); a program whose code does not compile is an error.
base::Result<::gpu::RenderPipelineHandle, std::string> prepare_surface_effect(
    SurfaceEffectCache& cache, ::gpu::Device& device, const DecoratedSurfaceLayouts& layouts,
    const ShaderModuleSet& surface_shader, const plan::ReactiveShaderProgram& program, const SurfacePipelineKey& key);

// The prepared pipeline of a program's pass (0 the main pass, i + 1 extra
// pass i) for `key`, or null.
::gpu::RenderPipelineHandle surface_effect_pipeline(const SurfaceEffectCache& cache, plan::ReactiveShaderProgramId program,
                                                    const SurfacePipelineKey& key, uint32_t pass);

}  // namespace reactive_render::gpu
