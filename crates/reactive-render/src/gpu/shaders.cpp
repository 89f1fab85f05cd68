/*
 * Looks up SPIR-V code by module label and entry point name, and builds GPU shader modules from
 * it. One constant table feeds both the plain lookup and the building of a ShaderModuleSet, which
 * holds a separate module for each entry point under a label, keyed by the entry point's name.
 * Pipeline code then asks the set for a stage by that name. The modules go back through
 * destroy_shader_module_set, which needs the device they were made on.
 */
#include "reactive_render/gpu/shaders.hpp"

#include <array>

#include "quon_reactive_render_gpu_shaders.hpp"

namespace reactive_render::gpu {

namespace {

// Holds views only, so the strings and the SPIR-V words must live as long as the table does.
struct EntryPoint {
  std::string_view module_label;
  std::string_view entry_point;
  std::span<const uint32_t> spirv;
};

// Several rows share a label, and together they make up one module set. Entry point names must
// differ within a label, because the set is keyed by name alone; across labels they may repeat.
constexpr std::array ENTRY_POINTS = {
    EntryPoint{DECORATED_SURFACE_SHADER, VERTEX_SURFACE, shaders::decorated_surface_vertex_surface},
    EntryPoint{DECORATED_SURFACE_SHADER, FRAGMENT_SURFACE, shaders::decorated_surface_fragment_surface},
    EntryPoint{BLOOM_SHADER, "vertex_fullscreen", shaders::bloom_vertex_fullscreen},
    EntryPoint{BLOOM_SHADER, "fragment_bloom_extract", shaders::bloom_fragment_bloom_extract},
    EntryPoint{BLOOM_SHADER, "fragment_bloom_horizontal", shaders::bloom_fragment_bloom_horizontal},
    EntryPoint{BLOOM_SHADER, "fragment_bloom_vertical", shaders::bloom_fragment_bloom_vertical},
    EntryPoint{"reactive-render-unlit-shader", "vertex_unlit", shaders::material_vertex_unlit},
    EntryPoint{"reactive-render-unlit-shader", "fragment_unlit", shaders::material_fragment_unlit},
    EntryPoint{"reactive-render-unlit-shader", "fragment_unlit_planar", shaders::material_fragment_unlit_planar},
    EntryPoint{"reactive-render-unlit-shader", "vertex_lit", shaders::material_vertex_lit},
    EntryPoint{"reactive-render-unlit-shader", "vertex_lit_lightmapped", shaders::material_vertex_lit_lightmapped},
    EntryPoint{"reactive-render-unlit-shader", "vertex_normal_mapped", shaders::material_vertex_normal_mapped},
    EntryPoint{"reactive-render-unlit-shader", "vertex_normal_mapped_lightmapped", shaders::material_vertex_normal_mapped_lightmapped},
    EntryPoint{"reactive-render-unlit-shader", "fragment_unlit_parallax", shaders::material_fragment_unlit_parallax},
    EntryPoint{"reactive-render-unlit-shader", "fragment_lit", shaders::material_fragment_lit},
    EntryPoint{"reactive-render-unlit-shader", "fragment_normal_mapped", shaders::material_fragment_normal_mapped},
    EntryPoint{"reactive-render-unlit-shader", "fragment_clearcoat_normal_mapped", shaders::material_fragment_clearcoat_normal_mapped},
    EntryPoint{"reactive-render-unlit-shader", "fragment_normal_and_clearcoat_mapped", shaders::material_fragment_normal_and_clearcoat_mapped},
    EntryPoint{"reactive-render-unlit-shader", "fragment_metallic_roughness", shaders::material_fragment_metallic_roughness},
    EntryPoint{"reactive-render-unlit-shader", "fragment_normal_mapped_metallic_roughness", shaders::material_fragment_normal_mapped_metallic_roughness},
    EntryPoint{"reactive-render-unlit-shader", "fragment_clearcoat_normal_mapped_metallic_roughness", shaders::material_fragment_clearcoat_normal_mapped_metallic_roughness},
    EntryPoint{"reactive-render-unlit-shader", "fragment_normal_and_clearcoat_mapped_metallic_roughness", shaders::material_fragment_normal_and_clearcoat_mapped_metallic_roughness},
    EntryPoint{PRESENT_SHADER, "vertex_present", shaders::present_vertex_present},
    EntryPoint{PRESENT_SHADER, "fragment_present", shaders::present_fragment_present},
    EntryPoint{SKYBOX_SHADER, "vertex_skybox", shaders::skybox_vertex_skybox},
    EntryPoint{SKYBOX_SHADER, "fragment_skybox", shaders::skybox_fragment_skybox},
    EntryPoint{SHADOW_SHADER, "vertex_shadow", shaders::shadow_vertex_shadow},
    EntryPoint{SHADOW_SHADER, "fragment_shadow_mask", shaders::shadow_fragment_shadow_mask},
    EntryPoint{"shared-glass-blur", "vertex", shaders::glass_blur_vertex},
    EntryPoint{"shared-glass-blur", "horizontal", shaders::glass_blur_horizontal},
    EntryPoint{"shared-glass-blur", "vertical", shaders::glass_blur_vertical},
};

}  // namespace

// Both strings must match exactly. An unknown pair gives an empty span rather than an error, so
// callers have to test for emptiness.
std::span<const uint32_t> shader_spirv(std::string_view module_label, std::string_view entry_point) {
  for (const EntryPoint& e : ENTRY_POINTS) {
    if (e.module_label == module_label && e.entry_point == entry_point) return e.spirv;
  }
  return {};
}

::gpu::ProgrammableStage ShaderModuleSet::stage(std::string_view entry_point) const {
  auto it = entries.find(std::string(entry_point));
  // An unknown name gives a default stage and reports nothing here.
  if (it == entries.end()) return {};
  // The stage's entry point is "main" whatever name was asked for: the name picks the module, and
  // the module holds the one function.
  return {it->second, "main", {}};
}

base::Result<ShaderModuleSet, std::string> create_shader_module_set(::gpu::Device& device,
                                                                    std::string_view module_label) {
  ShaderModuleSet set;
  set.label = std::string(module_label);
  for (const EntryPoint& e : ENTRY_POINTS) {
    if (e.module_label != module_label) continue;
    auto module = device.create_shader_module({set.label, {e.spirv.begin(), e.spirv.end()}});
    if (!module) {
      // The modules made so far are released before the error is returned, since the caller gets
      // no set to release them through. Only the entries are cleared, so the label can still be
      // used in the message.
      destroy_shader_module_set(device, set);
      return base::Err{set.label + " (" + std::string(e.entry_point) + "): " + module.error().message};
    }
    set.entries.emplace(std::string(e.entry_point), *module);
  }
  // A misspelt label matches no row and would otherwise yield an empty set that looks like a
  // success.
  if (set.entries.empty()) return base::Err{"no shader module is labelled " + set.label};
  return set;
}

// Clearing the entries makes a second call on the same set do nothing.
void destroy_shader_module_set(::gpu::Device& device, ShaderModuleSet& set) {
  for (auto& [name, module] : set.entries) device.destroy_shader_module(module);
  set.entries.clear();
}

}  // namespace reactive_render::gpu
