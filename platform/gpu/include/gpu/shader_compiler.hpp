#pragma once
// Run-time GLSL compilation, for shaders whose text is assembled while the
// program runs (effect programs appended to a base shader). Shaders known at
// build time are compiled by glslc instead (cmake/QuonShaders.cmake).
//
// Threads: any; each call uses its own compiler.

#include "gpu/types.hpp"

#include <base/result.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace gpu {

enum class ShaderStage : std::uint8_t { Vertex, Fragment, Compute };

// Compiles GLSL 4.50 for Vulkan 1.3. `name` appears in error messages.
// Source longer than 4 MiB is refused: shader text is never that large, and
// the compiler's memory grows with it.
base::Result<std::vector<std::uint32_t>, Error> compile_glsl(std::string_view source, ShaderStage stage,
                                                              std::string_view name,
                                                              std::string_view entry_point = "main");

}  // namespace gpu
