#pragma once
// The renderer's shader modules. Each module is one GLSL text holding
// several entry points behind #ifdef; the build compiles one SPIR-V per
// (module label, entry point), and this table finds it again, so that module
// labels and entry-point names stay the keys pipelines are cached by.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "gpu/device.hpp"

namespace reactive_render::gpu {

inline constexpr std::string_view DECORATED_SURFACE_SHADER = "reactive-render-decorated-surface-shader";
inline constexpr std::string_view VERTEX_SURFACE = "vertex_surface";
inline constexpr std::string_view FRAGMENT_SURFACE = "fragment_surface";
inline constexpr std::string_view BLOOM_SHADER = "reactive-render-bloom-shader";
inline constexpr std::string_view PRESENT_SHADER = "reactive-render-present-shader";
inline constexpr std::string_view SKYBOX_SHADER = "reactive-render-skybox-shader";
inline constexpr std::string_view SHADOW_SHADER = "reactive-render-directional-shadow-shader";

// The SPIR-V of one entry point of a module; empty when the module or the
// entry point is unknown.
std::span<const uint32_t> shader_spirv(std::string_view module_label, std::string_view entry_point);

// A shader module as the GPU layer holds it: one driver module per entry
// point, each with the SPIR-V entry point "main".
struct ShaderModuleSet {
  std::string label;
  std::unordered_map<std::string, ::gpu::ShaderModuleHandle> entries;

  // The stage that runs `entry_point`; a null module when the set lacks it.
  ::gpu::ProgrammableStage stage(std::string_view entry_point) const;
};

// Creates the driver modules of every entry point of `module_label`.
base::Result<ShaderModuleSet, std::string> create_shader_module_set(::gpu::Device& device,
                                                                    std::string_view module_label);
void destroy_shader_module_set(::gpu::Device& device, ShaderModuleSet& set);

}  // namespace reactive_render::gpu
