/*
 * Checks which shader bytes the loader accepts, by file extension and content, and that WGSL loads
 * as text but is refused once SPIR-V is asked for.
 */
#include "reactive_render/shader_loader.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ecs::std_plugins::Shader;

// Packs words into bytes in the machine's own byte order, so three words give 12 bytes.
std::vector<std::byte> bytes_of(std::initializer_list<uint32_t> words) {
  std::vector<std::byte> out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}

TEST(ShaderLoader, SpirvLoadsAndWgslIsRefusedWhenUsed) {
  // The first word is the SPIR-V magic number. Three words are enough to load here, and all 12
  // bytes must come back from shader_spirv.
  const auto spirv = bytes_of({0x07230203, 0x00010000, 7});
  auto spv = reactive_render::load_shader(spirv, "shaders/ui.spv");
  ASSERT_TRUE(spv.ok());
  EXPECT_EQ(spv.value().language, Shader::Language::SpirV);
  auto words = reactive_render::shader_spirv(spv.value());
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(words.value().size(), 12u);

  const std::string text = "@fragment fn main() {}";
  std::vector<std::byte> wgsl_bytes(text.size());
  std::memcpy(wgsl_bytes.data(), text.data(), text.size());
  // The second path shows that the extension is matched regardless of case and that WESL is
  // treated as WGSL.
  for (const char* path : {"fx/glass.wgsl", "fx/glass.WESL"}) {
    SCOPED_TRACE(path);
    auto wgsl = reactive_render::load_shader(wgsl_bytes, path);
    ASSERT_TRUE(wgsl.ok()) << "WGSL loads as text";
    EXPECT_EQ(wgsl.value().language, Shader::Language::Wgsl);
    auto use = reactive_render::shader_spirv(wgsl.value());
    ASSERT_FALSE(use.ok());
    EXPECT_NE(use.error().find("WGSL"), std::string::npos);
  }
}

// The wrong magic is the right one with its bytes reversed, and six bytes are one and a half
// words. The last case has a valid magic, so only its extension can cause the refusal.
TEST(ShaderLoader, RefusesWhatIsNotSpirv) {
  const struct {
    const char* name;
    std::vector<std::byte> bytes;
    const char* path;
  } cases[] = {
      {"empty", {}, "a.spv"},
      {"wrong magic", bytes_of({0x03022307, 0}), "a.spv"},
      {"not whole words", std::vector<std::byte>(6, std::byte{3}), "a.spv"},
      {"unknown extension", bytes_of({0x07230203}), "a.frag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(reactive_render::load_shader(c.bytes, c.path).ok());
  }
}

}  // namespace
