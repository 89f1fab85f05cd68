// Run-time GLSL compilation through glslang, the front end that glslc and
// shaderc wrap. (Debian 12's libshaderc.so.1 leaves glslang's symbols
// unresolved, so the library is used directly.)

#include "gpu/shader_compiler.hpp"

#include <fmt/format.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>
#include <string>

namespace gpu {

namespace {

// 4u << 20 is 4,194,304 bytes. The bound also guarantees that the source length fits the int that
// glslang takes.
constexpr std::size_t MAX_SOURCE_BYTES = 4u << 20;

void initialize_once() {
  // Process-wide tables; kept for the life of the process.
  static std::once_flag once;
  // Concurrent first callers wait here until initialisation has finished, so none of them reaches
  // the parser too early.
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

}  // namespace

base::Result<std::vector<std::uint32_t>, Error> compile_glsl(std::string_view source, ShaderStage stage,
                                                              std::string_view name, std::string_view entry_point) {
  if (source.size() > MAX_SOURCE_BYTES)
    return base::Err{Error{ErrorKind::Validation, fmt::format("shader '{}' source exceeds 4 MiB", name)}};
  initialize_once();
  EShLanguage language = stage == ShaderStage::Vertex     ? EShLangVertex
                         : stage == ShaderStage::Fragment ? EShLangFragment
                                                          : EShLangCompute;
  // glslang takes C strings, and a string_view need not end in a null byte. The shader keeps the
  // pointers, so these copies must live until parsing is done.
  std::string text(source);
  std::string file(name);
  std::string entry(entry_point);
  const char* strings[] = {text.c_str()};
  const int lengths[] = {static_cast<int>(text.size())};
  const char* names[] = {file.c_str()};
  // Declared before the program on purpose: glslang requires a linked program to be destroyed
  // before its shaders, and locals are destroyed in reverse order.
  glslang::TShader shader(language);
  shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
  // The GLSL function is always main; the name given here is the one the SPIR-V entry point
  // carries.
  shader.setEntryPoint(entry.c_str());
  shader.setSourceEntryPoint("main");
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
  // The SPIR-V reflection in the vulkan directory validates for Vulkan 1.3, so the targets here
  // and the environment there have to change together.
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
  auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  // 450 is the version assumed for source that has no #version line.
  if (!shader.parse(GetDefaultResources(), 450, false, messages))
    return base::Err{Error{ErrorKind::Validation, fmt::format("shader '{}' failed to compile: {}", name, shader.getInfoLog())}};
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages))
    return base::Err{Error{ErrorKind::Validation, fmt::format("shader '{}' failed to link: {}", name, program.getInfoLog())}};
  std::vector<unsigned int> spirv;
  glslang::SpvOptions options;
  options.generateDebugInfo = false;
  glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &options);
  return std::vector<std::uint32_t>(spirv.begin(), spirv.end());
}

}  // namespace gpu
