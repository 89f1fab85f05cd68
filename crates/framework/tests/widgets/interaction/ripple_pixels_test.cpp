// The ripple fragment shader in a pipeline on lavapipe against its CPU
// mirror: every pixel's alpha within 2/255.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "gpu/device.hpp"
#include "gpu_fixture.hpp"
#include "ripple_reference.hpp"
#include "vorla_framework/widgets/interaction/ripple.hpp"
#include "vorla_framework_ripple_pixel_tests_shaders.hpp"

namespace vorla_framework::widgets::interaction {
namespace {

using namespace gpu;
namespace ref = reference;

constexpr uint32_t W = 100, H = 40;

// Draws with the real shader and compares the pixels with the reference functions. The same Node
// and Uniform values feed both sides, so a difference comes from the shading or from how the
// uniform blocks are packed.
class RipplePixels : public gpu::test::VulkanTest {
 protected:
  // Draws one node of W × H with the ripple shader; returns RGBA8 pixels.
  std::vector<uint8_t> draw(const ref::Node& node, const ref::Uniform& u) {
    auto node_layout = device().create_bind_group_layout({"node", {{0, shader_stage::VERTEX, BindingType::UniformBuffer}}});
    auto ripple_layout =
        device().create_bind_group_layout({"ripple", {{0, shader_stage::FRAGMENT, BindingType::UniformBuffer}}});
    // EXPECT is used throughout draw because the ASSERT macros return without a value, which a
    // function returning a vector cannot do.
    EXPECT_TRUE(node_layout && ripple_layout);
    auto layout = device().create_pipeline_layout({"ripple", {*node_layout, *ripple_layout}});
    EXPECT_TRUE(layout);
    RenderPipelineDesc d;
    d.label = "ripple";
    d.layout = *layout;
    d.vertex = {shader(ripple_test_shaders::ripple_node_vert), "main", {}};
    // A strip of 4 vertices makes the two triangles of the node's rectangle, which matches draw(4)
    // below. No vertex buffer is bound.
    d.primitive.topology = PrimitiveTopology::TriangleStrip;
    d.fragment = FragmentState{{shader(ripple_shader_spirv()), "main", {}}, {{TextureFormat::Rgba8Unorm}}};
    auto pipeline = device().create_render_pipeline(d);
    EXPECT_TRUE(pipeline) << pipeline.error().message;

    // The 0 after the opacity is padding: it fills bytes 12 to 15, so that the four radii start at
    // byte 16, the alignment a vec4 needs.
    const std::array<float, 8> node_block{float(node.width), float(node.height), float(node.opacity), 0,
                                          float(node.radii[0]),  float(node.radii[1]),  float(node.radii[2]),
                                          float(node.radii[3])};
    // colour, centre, radius, smoothing (std140: vec4, vec2, float, float).
    const std::array<float, 8> ripple_block{1, 1, 1, float(u.alpha), float(u.centre.x), float(u.centre.y),
                                            float(u.radius), float(u.smoothing)};
    BufferHandle node_buffer = buffer(sizeof(node_block), buffer_usage::UNIFORM | buffer_usage::COPY_DST);
    BufferHandle ripple_buffer = buffer(sizeof(ripple_block), buffer_usage::UNIFORM | buffer_usage::COPY_DST);
    EXPECT_TRUE(device().write_buffer(node_buffer, 0, gpu::test::bytes_of(node_block)));
    EXPECT_TRUE(device().write_buffer(ripple_buffer, 0, gpu::test::bytes_of(ripple_block)));
    auto node_group = device().create_bind_group({"node", *node_layout, {{0, {node_buffer}, {}, {}}}});
    auto ripple_group = device().create_bind_group({"ripple", *ripple_layout, {{0, {ripple_buffer}, {}, {}}}});
    EXPECT_TRUE(node_group && ripple_group);

    // COPY_SRC is there for read_texture, which copies the finished target back after the submit.
    TextureHandle target = texture(W, H, TextureFormat::Rgba8Unorm,
                                   texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassEncoder pass = encoder.begin_render_pass({"ripple", {{view(target)}}, {}});
    pass.set_pipeline(*pipeline);
    // Group numbers follow the order in the pipeline layout: 0 for the node block read by the
    // vertex stage, 1 for the ripple block read by the fragment stage.
    pass.set_bind_group(0, *node_group);
    pass.set_bind_group(1, *ripple_group);
    pass.draw(4);
    pass.end();
    auto s = device().submit(encoder.finish());
    EXPECT_TRUE(s) << s.error().message;
    return read_texture(target);
  }

  // Every pixel's alpha within 2/255 of the mirror; colour stays white.
  void expect_matches(const ref::Node& node, const ref::Uniform& u, const std::string& name) {
    const std::vector<uint8_t> pixels = draw(node, u);
    ASSERT_EQ(pixels.size(), size_t{W} * H * 4);
    int worst = 0, covered = 0;
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const auto px = pixel(pixels, W, x, y);
        // Scales to 0 to 255 and rounds, as storing in an 8-bit unorm target does; the remaining
        // allowance of 2 covers differences between float and double arithmetic.
        const int want = int(std::lround(ref::alpha(node, u, int(x), int(y)) * 255.0));
        worst = std::max(worst, std::abs(int(px[3]) - want));
        if (px[3] > 0) ++covered;
        EXPECT_LE(std::abs(int(px[3]) - want), 2) << name << " at (" << x << ", " << y << ")";
        // Leaves at the first bad pixel, so one wrong draw reports one failure and not up to 4000.
        if (std::abs(int(px[3]) - want) > 2) return;
      }
    }
    // Two blank images would agree everywhere, so at least one pixel must have been drawn.
    EXPECT_GT(covered, 0) << name << ": nothing drawn";
    RecordProperty(name, worst);
  }
};

TEST_F(RipplePixels, CornerPressMatchesTheMirrorForEachSmoothing) {
  // Half the diagonal of the node, about 53.85, which makes the first-frame radius 0.3 * 53.85 =
  // 16.2.
  const double reach = 0.5 * std::hypot(100.0, 40.0);
  const ref::Node node{W, H, {12, 12, 12, 12}, 1.0};
  // The sign selects the corner formula in the mirror: 0.5 takes continuous_corner, while 0 and
  // -0.5 take superellipse_corner.
  for (double s : {-0.5, 0.0, 0.5}) {
    // The first frame of a press on the top-left corner, and a grown disc
    // that reaches every corner, where the mask decides.
    expect_matches(node, ref::Uniform{1.0, {0, 0}, 0.3 * reach, s}, "first frame s=" + std::to_string(s));
    expect_matches(node, ref::Uniform{0.8, {30, 15}, reach + 5, s}, "grown s=" + std::to_string(s));
  }
}

TEST_F(RipplePixels, CapsuleIgnoresTheSmoothing) {
  // The radius of 20 equals half the height, so the ends are full half circles and the smoothing
  // is treated as 0. The disc below has radius 80 around the centre, well past the corners at
  // 53.85, so the mask alone shapes the result.
  const ref::Node capsule{W, H, {20, 20, 20, 20}, 0.5};
  const std::vector<uint8_t> round = draw(capsule, ref::Uniform{1.0, {50, 20}, 80, 0.0});
  for (double s : {-0.5, 0.5}) {
    expect_matches(capsule, ref::Uniform{1.0, {50, 20}, 80, s}, "capsule s=" + std::to_string(s));
    EXPECT_EQ(draw(capsule, ref::Uniform{1.0, {50, 20}, 80, s}), round) << "smoothing " << s;
  }
  // Outside the rounded end nothing is drawn.
  EXPECT_EQ(pixel(round, W, 0, 0)[3], 0);
  // 0.5 * 255 is 127.5, which may be stored as 127 or 128; hence the tolerance of 1.
  EXPECT_NEAR(pixel(round, W, 50, 20)[3], 128, 1) << "node opacity 0.5";
}

}  // namespace
}  // namespace vorla_framework::widgets::interaction
