/*
 * Compiles GLSL to SPIR-V at run time and follows the words through module, pipeline and draw to a
 * pixel read back from the target. Failures are covered at both ends: source that does not compile
 * gives an error from compile_glsl, and damaged words give a validation error from
 * create_shader_module.
 */
#include "gpu/shader_compiler.hpp"

#include "gpu_fixture.hpp"

#include <gmock/gmock.h>

namespace gpu::test {
namespace {

// A base shader with an appended function, the way effect programs are
// linked at run time; its constant is overridable by name.
constexpr std::string_view EFFECT = R"(#version 450
layout(constant_id = 3) const float STRENGTH = 0.0;
layout(location = 0) out vec4 out_color;
vec4 effect() { return vec4(STRENGTH, 0.0, 0.0, 1.0); }
void main() { out_color = effect(); }
)";

TEST_F(VulkanTest, RuntimeCompiledShaderRunsWithItsConstant) {
  auto spirv = compile_glsl(EFFECT, ShaderStage::Fragment, "effect");
  ASSERT_TRUE(spirv) << spirv.error().message;
  auto fs = device().create_shader_module({"effect", *spirv});
  ASSERT_TRUE(fs) << fs.error().message;
  // Vertices 0 to 3 come out as (-1, 1), (1, 1), (-1, -1) and (1, -1), a strip that covers the
  // whole target without a vertex buffer.
  auto vs_words = compile_glsl(R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) != 0 ? 1.0 : -1.0, (gl_VertexIndex & 2) != 0 ? -1.0 : 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
})", ShaderStage::Vertex, "quad");
  ASSERT_TRUE(vs_words);
  auto vs = device().create_shader_module({"quad", *vs_words});
  auto layout = device().create_pipeline_layout({"empty", {}});
  RenderPipelineDesc d;
  d.layout = *layout;
  d.vertex = {*vs, "main", {}};
  d.primitive.topology = PrimitiveTopology::TriangleStrip;
  // The override is matched by the constant's name in the source. Its default there is 0.0, so a
  // lost override would leave red at 0 instead of the 255 expected below.
  d.fragment = FragmentState{{*fs, "main", {{"STRENGTH", 1.0}}}, {{TextureFormat::Rgba8Unorm}}};
  auto pipeline = device().create_render_pipeline(d);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  TextureHandle t = texture(2, 2, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
  CommandEncoder encoder = device().create_command_encoder();
  RenderPassEncoder pass = encoder.begin_render_pass({"effect", {{view(t)}}, {}});
  pass.set_pipeline(*pipeline);
  pass.draw(4);
  pass.end();
  ASSERT_TRUE(device().submit(encoder.finish()));
  EXPECT_EQ(pixel(read_texture(t), 2, 1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(ShaderCompilerTest, ErrorsNameTheShader) {
  auto r = compile_glsl("#version 450\nvoid main() { undefined_call(); }\n", ShaderStage::Fragment, "broken-effect");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Validation);
  EXPECT_THAT(r.error().message, ::testing::HasSubstr("broken-effect"));
  // 5 << 20 is 5,242,880 characters of blanks; the test asks for a failure but not for a
  // particular message.
  std::string huge(5u << 20, ' ');
  EXPECT_FALSE(compile_glsl(huge, ShaderStage::Vertex, "huge"));
}

// Shader words can come from run-time compilation; a damaged module is an
// error, never an out-of-bounds read.
TEST_F(VulkanTest, MalformedSpirvIsRejected) {
  auto good = compile_glsl(EFFECT, ShaderStage::Fragment, "effect");
  ASSERT_TRUE(good);
  // In order: no words at all, a header that stops after two of its five words, a wrong first
  // word, and a real module cut short.
  std::vector<std::vector<std::uint32_t>> bad = {
      {},
      {0x07230203, 0x00010600},
      {0xdeadbeef, 0, 0, 0, 0, 0},
      std::vector<std::uint32_t>(good->begin(), good->begin() + 12),  // cut inside an instruction
  };
  std::vector<std::uint32_t> zero_length(*good);
  // The SPIR-V header takes words 0 to 4, so word 5 starts the first instruction and holds its
  // length in the upper half. With length 0 a reader that steps by it would never move on.
  zero_length[5] = 0;  // an instruction of word count 0
  bad.push_back(zero_length);
  for (const auto& words : bad) {
    auto m = device().create_shader_module({"bad", words});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, ErrorKind::Validation);
  }
}

}  // namespace
}  // namespace gpu::test
