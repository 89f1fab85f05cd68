#pragma once
// The shader asset loader the renderer registers with the asset server.
//
// "spv" files load as SPIR-V (the length must be a whole number of 32-bit
// words starting with the SPIR-V magic number). "wgsl" and "wesl" files load
// as text, but this renderer compiles no WGSL (its shaders are GLSL compiled
// to SPIR-V at build time): `shader_spirv` refuses such a shader with a
// clear error instead of handing it to the GPU side.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ecs/std_plugins/render_assets.hpp"

namespace reactive_render {

inline const std::vector<std::string> SHADER_EXTENSIONS{"spv", "wgsl", "wesl"};

base::Result<ecs::std_plugins::Shader, std::string> load_shader(std::span<const std::byte> bytes,
                                                                const std::string& path);

// The SPIR-V words of a shader, or why it cannot be used.
base::Result<std::span<const uint8_t>, std::string> shader_spirv(const ecs::std_plugins::Shader& shader);

}  // namespace reactive_render
