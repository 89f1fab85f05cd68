/*
 * Turns the bytes of a shader file into a Shader asset and later hands out its SPIR-V code.
 * load_shader chooses the language by file extension and keeps the bytes unchanged, while
 * shader_spirv returns them only for SPIR-V and an error text otherwise. A WGSL file therefore
 * loads without error and is refused only when its code is asked for.
 */
#include "reactive_render/shader_loader.hpp"

#include <cstring>
#include <filesystem>

#include "base/bytes.hpp"

namespace reactive_render {

using ecs::std_plugins::Shader;

namespace {
constexpr uint32_t SPIRV_MAGIC = 0x07230203;

// For "shaders/Blur.SPV" this gives "spv". A path without an extension gives an empty string,
// which load_shader reports as unknown. The cast to unsigned char is needed because tolower is
// undefined for negative values.
std::string extension_of(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}
}  // namespace

base::Result<Shader, std::string> load_shader(std::span<const std::byte> bytes, const std::string& path) {
  const std::string ext = extension_of(path);
  Shader s;
  s.path = path;
  s.source.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(s.source.data(), bytes.data(), bytes.size());
  if (ext == "spv") {
    uint32_t magic = 0;
    // Copied rather than read through a cast pointer, as the bytes need not be aligned for a
    // 32-bit read. Shorter input leaves magic at 0 and fails the check below.
    if (bytes.size() >= 4) std::memcpy(&magic, bytes.data(), 4);
    if (bytes.size() < 4 || bytes.size() % 4 != 0 || magic != SPIRV_MAGIC) {
      return base::Err(std::string("shader ") + path + " is not SPIR-V; it was not loaded");
    }
    s.language = Shader::Language::SpirV;
    return s;
  }
  if (ext == "wgsl" || ext == "wesl") {
    s.language = Shader::Language::Wgsl;
    return s;
  }
  return base::Err(std::string("shader ") + path + " has an unknown extension; it was not loaded");
}

base::Result<std::span<const uint8_t>, std::string> shader_spirv(const Shader& shader) {
  switch (shader.language) {
    case Shader::Language::SpirV:
      // A view into shader.source, not a copy: it is valid only while the shader lives and its
      // source is not resized.
      return std::span<const uint8_t>(shader.source);
    case Shader::Language::Wgsl:
      return base::Err("shader " + shader.path +
                       " is WGSL, which this renderer does not compile (shaders are GLSL built to SPIR-V); "
                       "it cannot be used");
    case Shader::Language::Glsl:
      break;
  }
  return base::Err("shader " + shader.path + " is GLSL source, which is compiled only at build time; it cannot be used");
}

}  // namespace reactive_render
