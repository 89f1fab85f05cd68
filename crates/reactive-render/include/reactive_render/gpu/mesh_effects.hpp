#pragma once
// Mesh effects: a mesh whose fragment stage an application shader program
// replaces. The program's mesh code is appended at run time to the material
// shader text compiled for the draw's material variant (its entry point
// defines and sampler aliases, with MESH_EFFECT defined, so the built-in
// fragment stage becomes the function `material_fragment`); the program's
// mesh fragment entry point becomes `main`. The pipeline is the material
// pipeline of the draw's key with that fragment stage. Modules are cached
// per program and material variant, pipelines per material key and program.
// Render thread, under the GPU state's lock.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/material_pipeline.hpp"
#include "reactive_render/plan/components.hpp"

namespace reactive_render::gpu {

struct MeshEffectPipelineKey {
  MaterialKey material;
  plan::ReactiveShaderProgramId program = 0;
  friend bool operator==(const MeshEffectPipelineKey&, const MeshEffectPipelineKey&) = default;
};

struct MeshEffectPipelineKeyHash {
  size_t operator()(const MeshEffectPipelineKey& key) const noexcept;
};

struct MeshEffectCache {
  // "reactive-render-mesh-effect" per program, material fragment entry
  // point and sampler-sharing map.
  std::map<std::tuple<plan::ReactiveShaderProgramId, std::string, SamplerMap>, ::gpu::ShaderModuleHandle> modules;
  std::unordered_map<MeshEffectPipelineKey, ::gpu::RenderPipelineHandle, MeshEffectPipelineKeyHash> pipelines;
};

// Whether a program carries mesh code and its fragment entry point; a
// mesh draw whose program lacks either is drawn with its material alone.
bool has_mesh_effect(const plan::ReactiveShaderProgram* program);

// The fragment text of a mesh effect for a material fragment entry point
// and sampler-sharing map.
std::string mesh_effect_source(const plan::ReactiveShaderProgram& program, std::string_view material_fragment,
                               const SamplerMap& map);

// Gets or creates the module and pipeline of `program` for `key`. A
// program whose code does not compile is an error naming the program.
base::Result<::gpu::RenderPipelineHandle, std::string> prepare_mesh_effect(MeshEffectCache& cache,
                                                                           ::gpu::Device& device,
                                                                           MaterialObjects& objects,
                                                                           const plan::ReactiveShaderProgram& program,
                                                                           const MaterialKey& key);

// The prepared pipeline of `program` for `key`, or null.
::gpu::RenderPipelineHandle mesh_effect_pipeline(const MeshEffectCache& cache, plan::ReactiveShaderProgramId program,
                                                 const MaterialKey& key);

}  // namespace reactive_render::gpu
