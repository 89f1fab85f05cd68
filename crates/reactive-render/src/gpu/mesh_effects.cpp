/*
 * Builds and caches render pipelines whose fragment stage is a material shader joined with a
 * program's own mesh code. Preparing a pipeline goes through two caches: compiled shader modules,
 * shared by the material keys that yield the same source, and finished pipelines, one per program
 * and material key. Looking a pipeline up never builds one, so it has to be prepared before a draw
 * can find it.
 */
#include "reactive_render/gpu/mesh_effects.hpp"

#include <fmt/format.h>

#include "gpu/shader_compiler.hpp"

namespace reactive_render::gpu {

// Covers the material and the program id, the two parts a lookup supplies, so equal keys hash
// equally.
size_t MeshEffectPipelineKeyHash::operator()(const MeshEffectPipelineKey& key) const noexcept {
  return MaterialKeyHash{}(key.material) ^ (std::hash<uint64_t>{}(key.program) * 31);
}

// Accepts null. The entry name must be non-empty because it becomes a macro name in the source.
bool has_mesh_effect(const plan::ReactiveShaderProgram* program) {
  return program != nullptr && program->mesh_code && program->mesh_fragment_entry &&
         !program->mesh_fragment_entry->empty();
}

std::string mesh_effect_source(const plan::ReactiveShaderProgram& program, std::string_view material_fragment,
                               const SamplerMap& map) {
  std::string text = specialized_material_source(material_fragment, map);
  // MESH_EFFECT goes with the other defines, after the version and
  // extension lines.
  size_t at = 0;
  // Moves to the start of the third line, because GLSL wants #version ahead of other code. It
  // counts on the material source opening with those two lines.
  for (int line = 0; line < 2; ++line) at = text.find('\n', at) + 1;
  text.insert(at, "#define MESH_EFFECT\n");
  text += "\n";
  // Renames the program's entry point: for an entry called glow, "void glow()" compiles as "void
  // main()". The define comes after the material text and so leaves that text alone.
  text += fmt::format("#define {} main\n", program.mesh_fragment_entry.value_or(std::string_view{}));
  text += program.mesh_code.value_or(std::string_view{});
  text += "\n";
  return text;
}

::gpu::RenderPipelineHandle mesh_effect_pipeline(const MeshEffectCache& cache, plan::ReactiveShaderProgramId program,
                                                 const MaterialKey& key) {
  // A null handle means the pipeline hasn't been prepared.
  auto it = cache.pipelines.find({key, program});
  return it == cache.pipelines.end() ? ::gpu::RenderPipelineHandle{} : it->second;
}

base::Result<::gpu::RenderPipelineHandle, std::string> prepare_mesh_effect(MeshEffectCache& cache,
                                                                           ::gpu::Device& device,
                                                                           MaterialObjects& objects,
                                                                           const plan::ReactiveShaderProgram& program,
                                                                           const MaterialKey& key) {
  if (auto found = mesh_effect_pipeline(cache, program.id, key)) return found;
  if (!has_mesh_effect(&program)) {
    return base::Err{fmt::format("reactive shader program {} has no mesh code", program.id)};
  }
  const std::string_view entry = material_fragment_entry(key);
  // Unlit draws without a depth map use the base layout, whose shader has
  // no sampler aliases.
  const SamplerMap map = key.specialized() ? key.sampler_map : IDENTITY_SAMPLER_MAP;
  // The program's text isn't part of the key, so an id must keep standing for the same code while
  // the cache lives.
  auto module_key = std::make_tuple(program.id, std::string(entry), map);
  auto module = cache.modules.find(module_key);
  if (module == cache.modules.end()) {
    const std::string name = fmt::format("reactive shader program {}", program.id);
    auto spirv = ::gpu::compile_glsl(mesh_effect_source(program, entry, map), ::gpu::ShaderStage::Fragment, name);
    // Failures return before anything is cached, so the next call compiles again.
    if (!spirv) return base::Err{spirv.error().message};
    auto created = device.create_shader_module({"reactive-render-mesh-effect", std::move(*spirv)});
    if (!created) return base::Err{"reactive-render-mesh-effect: " + created.error().message};
    module = cache.modules.emplace(std::move(module_key), *created).first;
  }
  auto pipeline = create_material_pipeline(device, objects, key, module->second);
  if (!pipeline) return pipeline;
  cache.pipelines.emplace(MeshEffectPipelineKey{key, program.id}, *pipeline);
  return *pipeline;
}

}  // namespace reactive_render::gpu
