// Rendering on lavapipe with read-back: what a frame of the renderer does,
// one feature at a time.

#include "gpu/device.hpp"
#include "gpu_fixture.hpp"
#include "quon_gpu_tests_shaders.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

namespace gpu::test {
namespace {

namespace sh = gpu::test_shaders;
// COPY_SRC is included because the tests read their targets back; a target that is only drawn to
// or sampled lists its own usage instead.
constexpr std::uint32_t RT = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;

// One vertex takes 32 bytes, with the position at offset 0 and the colour at offset 16. The
// attribute lists in vertex_color_pipeline and in two later tests write these offsets as literals,
// so a change of member order or size must be carried over to all of them.
struct Vertex {
  float position[4];
  float color[4];
};

class RenderTest : public VulkanTest {
 protected:
  // Returns an empty handle after a failed creation. The check is an EXPECT because an ASSERT
  // needs a function returning void, so the test goes on and also fails where the handle is used.
  PipelineLayoutHandle layout(std::vector<BindGroupLayoutHandle> groups = {}) {
    auto l = device().create_pipeline_layout({"test-layout", std::move(groups)});
    EXPECT_TRUE(l);
    return l ? *l : PipelineLayoutHandle{};
  }

  // The vertex-colour pipeline: a vec4 position and a vec4 colour per vertex.
  RenderPipelineHandle vertex_color_pipeline(TextureFormat format, std::uint32_t samples = 1,
                                             std::optional<DepthStencilState> depth = std::nullopt,
                                             std::vector<ConstantEntry> constants = {}) {
    // Depth state, sample count and specialisation constants come from the caller and must agree
    // with the pass: a pipeline made with samples = 4 belongs in a pass whose attachment has 4
    // samples.
    RenderPipelineDesc d;
    d.label = "vertex-color";
    d.layout = layout();
    d.vertex = {shader(sh::vertex_color_vert), "main", {}};
    VertexBufferLayout vb;
    vb.array_stride = sizeof(Vertex);
    // Each entry gives format, byte offset and shader location, so location 1 reads the colour 16
    // bytes into the vertex.
    vb.attributes = {{VertexFormat::Float32x4, 0, 0}, {VertexFormat::Float32x4, 16, 1}};
    d.vertex_buffers = {vb};
    d.depth_stencil = depth;
    d.multisample.count = samples;
    d.fragment = FragmentState{{shader(sh::vertex_color_frag), "main", std::move(constants)}, {{format}}};
    auto p = device().create_render_pipeline(d);
    // The streamed operand is evaluated only if the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(p) << p.error().message;
    return p ? *p : RenderPipelineHandle{};
  }

  // COPY_DST is needed for the write that fills the buffer. The size is taken from the vertex
  // count, so three vertices give 96 bytes.
  BufferHandle vertices(const std::vector<Vertex>& v) {
    BufferHandle b = buffer(v.size() * sizeof(Vertex), buffer_usage::VERTEX | buffer_usage::COPY_DST);
    EXPECT_TRUE(device().write_buffer(b, 0, bytes_of(v)));
    return b;
  }

  // Finishes the encoder as well as submitting it, so recording must be complete before the call.
  // Tests that expect a refusal call device().submit themselves, since this helper treats any
  // error as a failure.
  void submit(CommandEncoder& encoder) {
    auto s = device().submit(encoder.finish());
    // A failed ASSERT leaves only this helper; the calling test carries on to its read-back.
    ASSERT_TRUE(s) << s.error().message;
  }
};

// One triangle that covers the whole target. Its long edge runs along x + y = 2 and so just
// touches the corner (1, 1) of the clip square. The vertices run counter-clockwise with y up,
// which matters to pipelines that cull.
std::vector<Vertex> triangle(float z, std::array<float, 4> color) {
  auto v = [&](float x, float y) {
    // With w = 1 the division changes nothing, so z is the depth that each covered pixel gets.
    Vertex out{{x, y, z, 1}, {}};
    std::copy(color.begin(), color.end(), out.color);
    return out;
  };
  return {v(-1, -1), v(3, -1), v(-1, 3)};
}

TEST_F(RenderTest, ClearWritesTheColourInEachFormat) {
  struct Case {
    TextureFormat format;
    bool srgb_view;
    Color clear;
    // Bytes in memory order. A clear of 0.5 gives 0.5 * 255 = 127.5, stored as 128; through an
    // sRGB view 0.5 is first encoded to about 0.735, which gives 188, while alpha stays at 128.
    std::array<std::uint8_t, 4> expected;
  } cases[] = {
      {TextureFormat::Rgba8Unorm, false, {1, 0, 0, 1}, {255, 0, 0, 255}},
      {TextureFormat::Bgra8Unorm, false, {1, 0.5, 0, 1}, {0, 128, 255, 255}},  // stored as b, g, r, a
      {TextureFormat::Rgba8Unorm, true, {0.5, 0.5, 0.5, 0.5}, {188, 188, 188, 128}},  // sRGB encodes colour only
      {TextureFormat::Bgra8Unorm, true, {0.5, 0, 0, 1}, {0, 0, 188, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format_name(c.format)) + (c.srgb_view ? " srgb view" : ""));
    TextureHandle t = texture(8, 4, c.format, RT);
    TextureViewDesc vd;
    // The texture keeps its plain format and only the view is sRGB, so the encoding happens on
    // writing and the read-back sees the encoded bytes.
    if (c.srgb_view) vd.format = srgb_partner(c.format);
    TextureViewHandle v = view(t, vd);
    CommandEncoder encoder = device().create_command_encoder("clear");
    // The pass has no draws: the clear on load and the store at the end are what write the
    // texture.
    encoder.begin_render_pass({"clear-pass", {{v, {}, LoadOp::Clear, StoreOp::Store, c.clear}}, {}}).end();
    submit(encoder);
    auto pixels = read_texture(t);
    EXPECT_EQ(pixel(pixels, 8, 0, 0), c.expected);
    // Opposite corners of the 8x4 texture are checked, so a clear that reached only part of it
    // would show.
    EXPECT_EQ(pixel(pixels, 8, 7, 3), c.expected);
  }
}

TEST_F(RenderTest, Rgba16FloatClearKeepsValuesAboveOne) {
  TextureHandle t = texture(4, 4, TextureFormat::Rgba16Float, RT);
  CommandEncoder encoder = device().create_command_encoder();
  // A normalised format would clamp the 2.0 to 1.0; the half-float target has to keep it.
  encoder.begin_render_pass({"hdr", {{view(t), {}, LoadOp::Clear, StoreOp::Store, {2.0, 0.5, 0, 1}}}, {}}).end();
  submit(encoder);
  auto pixels = read_texture(t);
  // Half floats: 2.0 = 0x4000, 0.5 = 0x3800, 1.0 = 0x3c00.
  std::uint16_t halves[4];
  // Eight bytes are the four 16-bit channels of the first pixel, copied out so that the byte data
  // is not read through a pointer of another type.
  std::memcpy(halves, pixels.data(), 8);
  EXPECT_THAT(halves, ::testing::ElementsAre(0x4000, 0x3800, 0, 0x3c00));
}

TEST_F(RenderTest, TriangleWithFourSamplesIsResolved) {
  ASSERT_TRUE(sample_count_allowed(device().sample_counts(TextureFormat::Rgba8Unorm), 4));
  // The multisampled texture needs no COPY_SRC, as only the resolved one is read back. The last
  // two arguments are one layer and four samples.
  TextureHandle msaa = texture(16, 16, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT, 1, 4);
  TextureHandle resolved = texture(16, 16, TextureFormat::Rgba8Unorm, RT);
  RenderPipelineHandle pipeline = vertex_color_pipeline(TextureFormat::Rgba8Unorm, 4);
  // Lower-left half of the target: x + y <= 0 in clip space, so a diagonal edge.
  BufferHandle vb = vertices({{{-1, -1, 0, 1}, {0, 1, 0, 1}}, {{1, -1, 0, 1}, {0, 1, 0, 1}}, {{-1, 1, 0, 1}, {0, 1, 0, 1}}});

  CommandEncoder encoder = device().create_command_encoder();
  // The second view is the resolve target. Discard applies to the four-sample texture alone: its
  // samples are averaged into the resolve target at the end of the pass and are not needed
  // afterwards.
  RenderPassEncoder pass = encoder.begin_render_pass(
      {"msaa", {{view(msaa), view(resolved), LoadOp::Clear, StoreOp::Discard, {0, 0, 0, 1}}}, {}});
  pass.set_pipeline(pipeline);
  pass.set_vertex_buffer(0, vb);
  pass.draw(3);
  pass.end();
  submit(encoder);

  auto pixels = read_texture(resolved);
  // Row 0 is the top of the image while clip space has y up, so row 15 is the bottom. The centre
  // of pixel (0, 15) is at clip (-0.9375, -0.9375), well inside x + y <= 0.
  EXPECT_EQ(pixel(pixels, 16, 0, 15), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));  // bottom-left: inside
  EXPECT_EQ(pixel(pixels, 16, 15, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));    // top-right: outside
  // Pixels on the diagonal are partly covered: averaged samples give values in between.
  int partial = 0;
  // The centre of pixel (x, x) has clip coordinates (2x + 1) / 16 - 1 and 1 - (2x + 1) / 16, whose
  // sum is 0, so the walk follows the triangle's edge exactly. Two covered samples out of four
  // would give a green of about 128.
  for (std::uint32_t x = 0; x < 16; ++x) {
    std::uint8_t g = pixel(pixels, 16, x, x)[1];
    if (g > 0 && g < 255) ++partial;
  }
  // Asks for more than half of the 16 diagonal pixels rather than for exact values, since those
  // depend on where the samples lie within a pixel.
  EXPECT_GT(partial, 8);
}

TEST_F(RenderTest, UnsupportedSampleCountIsRejected) {
  SampleCountMask mask = device().sample_counts(TextureFormat::Rgba8Unorm);
  for (std::uint32_t count : {2u, 8u}) {
    // A count that the device offers is skipped, because only a missing one can be refused.
    if (sample_count_allowed(mask, count)) continue;
    RenderPipelineDesc d;
    d.layout = layout();
    d.vertex = {shader(sh::vertex_color_vert), "main", {}};
    d.multisample.count = count;
    d.fragment = FragmentState{{shader(sh::vertex_color_frag), "main", {}}, {{TextureFormat::Rgba8Unorm}}};
    auto p = device().create_render_pipeline(d);
    ASSERT_FALSE(p);
    // The kind matters as well as the refusal: a count the device lacks is Unsupported, while the
    // bad offsets and render areas of later tests are Validation errors.
    EXPECT_EQ(p.error().kind, ErrorKind::Unsupported);
    // The same count must be refused for a texture too, not only for a pipeline.
    TextureDesc td{"msaa", {4, 4, 1}, 1, count, TextureDimension::D2, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT, {}};
    EXPECT_FALSE(device().create_texture(td));
  }
}

// A 2x1 texture sampled through a linear and an sRGB view of the same bytes.
TEST_F(RenderTest, TexturedQuadSamplesLinearAndSrgbViews) {
  TextureHandle image = texture(2, 1, TextureFormat::Rgba8Unorm, texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST);
  // Two RGBA texels: the left one has middle values that sRGB decoding changes, the right one is
  // pure green, which it leaves alone.
  std::uint8_t texels[] = {128, 64, 255, 255, 0, 255, 0, 255};
  // The source layout is offset 0, 8 bytes per row (2 texels of 4 bytes) and 1 row.
  ASSERT_TRUE(device().write_texture({image}, std::as_bytes(std::span(texels)), {0, 8, 1}, {2, 1, 1}));

  auto bgl = device().create_bind_group_layout(
      {"tex", {{0, shader_stage::FRAGMENT, BindingType::SampledTexture}, {1, shader_stage::FRAGMENT, BindingType::FilteringSampler}}});
  ASSERT_TRUE(bgl);
  auto sampler = device().create_sampler({});
  ASSERT_TRUE(sampler);
  RenderPipelineDesc d;
  d.label = "textured";
  // The bind group layout used here must be the one the groups are created from, as a draw checks
  // its groups against the pipeline's layout.
  d.layout = layout({*bgl});
  d.vertex = {shader(sh::quad_vert), "main", {}};
  d.primitive.topology = PrimitiveTopology::TriangleStrip;
  d.fragment = FragmentState{{shader(sh::textured_frag), "main", {}}, {{TextureFormat::Rgba8Unorm}}};
  auto pipeline = device().create_render_pipeline(d);
  ASSERT_TRUE(pipeline) << pipeline.error().message;

  // Image, sampler and pipeline stay the same in both rounds; just the format of the sampled view
  // differs, so any change in the result comes from the view.
  for (bool srgb : {false, true}) {
    SCOPED_TRACE(srgb ? "srgb view" : "linear view");
    TextureViewDesc vd;
    if (srgb) vd.format = TextureFormat::Rgba8UnormSrgb;
    // A bind group holds a particular view, so each round builds its own.
    auto group = device().create_bind_group({"tex", *bgl, {{0, {}, {}, view(image, vd)}, {1, {}, *sampler, {}}}});
    ASSERT_TRUE(group) << group.error().message;
    TextureHandle target = texture(4, 2, TextureFormat::Rgba8Unorm, RT);
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassEncoder pass = encoder.begin_render_pass({"quad", {{view(target)}}, {}});
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    // The pipeline declares no vertex buffers, so none is set; four vertices of a strip make the
    // quad.
    pass.draw(4);
    pass.end();
    submit(encoder);
    auto pixels = read_texture(target);
    // sRGB decode: 128 -> 0.2158 (55), 64 -> 0.0513 (13); alpha stays linear.
    auto left = srgb ? std::array<std::uint8_t, 4>{55, 13, 255, 255} : std::array<std::uint8_t, 4>{128, 64, 255, 255};
    // Columns 0 and 3 of the 4-wide target lie in the left and right half of the quad, so each
    // check sees one of the two texels.
    auto got = pixel(pixels, 4, 0, 0);
    // One step of tolerance per channel covers rounding in the decode and in the write to the
    // target.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], left[i], 1) << "channel " << i;
    // 0 and 1 map to themselves in sRGB, so this value is exact and the same for both views.
    EXPECT_EQ(pixel(pixels, 4, 3, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  }
}

TEST_F(RenderTest, DepthTestKeepsTheNearerSurfaceWithReversedDepth) {
  TextureHandle color = texture(8, 8, TextureFormat::Rgba8Unorm, RT);
  TextureHandle depth = texture(8, 8, TextureFormat::Depth32Float, RT);
  // Depth writes are on, so the first triangle leaves its depth for the second one to be tested
  // against.
  DepthStencilState ds{TextureFormat::Depth32Float, true, CompareFunction::GreaterEqual, {}};
  RenderPipelineHandle pipeline = vertex_color_pipeline(TextureFormat::Rgba8Unorm, 1, ds);
  // Reversed depth: 1 is near. The near red triangle is drawn first.
  BufferHandle near = vertices(triangle(0.8f, {1, 0, 0, 1}));
  BufferHandle far = vertices(triangle(0.2f, {0, 1, 0, 1}));

  CommandEncoder encoder = device().create_command_encoder();
  // The clear value 0 is the far end under reversed depth, so the first triangle passes anywhere.
  // Clearing to 1 would reject both.
  RenderPassEncoder pass = encoder.begin_render_pass(
      {"depth", {{view(color)}}, DepthAttachment{view(depth), LoadOp::Clear, StoreOp::Store, 0.0f}});
  pass.set_pipeline(pipeline);
  pass.set_vertex_buffer(0, near);
  pass.draw(3);
  // The far triangle comes second, so without a working test it would overwrite the near one. Here
  // 0.8 >= 0 passes and stores 0.8, then 0.2 >= 0.8 fails, leaving red and 0.8.
  pass.set_vertex_buffer(0, far);
  pass.draw(3);
  pass.end();
  submit(encoder);

  EXPECT_EQ(pixel(read_texture(color), 8, 4, 4), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  auto depth_bytes = read_texture(depth);
  float stored = 0;
  // Reads the first pixel's depth. Any pixel would do, because the triangle covers the target at
  // one constant z.
  std::memcpy(&stored, depth_bytes.data(), 4);
  EXPECT_FLOAT_EQ(stored, 0.8f);
}

TEST_F(RenderTest, ComparisonSamplerComparesAgainstStoredDepth) {
  // TEXTURE_BINDING lets the later passes sample this texture; it is not read back, so COPY_SRC is
  // left out.
  TextureHandle depth = texture(4, 4, TextureFormat::Depth32Float, texture_usage::RENDER_ATTACHMENT | texture_usage::TEXTURE_BINDING);
  {
    CommandEncoder encoder = device().create_command_encoder();
    // With no colour attachment and no draw, the clear alone fills the depth texture with 0.6. It
    // is submitted before the passes that sample it.
    encoder.begin_render_pass({"shadow-clear", {}, DepthAttachment{view(depth), LoadOp::Clear, StoreOp::Store, 0.6f}}).end();
    submit(encoder);
  }
  // The texture binding must be declared as Depth and the sampler as ComparisonSampler, in
  // contrast to the filtered colour binding of the textured quad.
  auto bgl = device().create_bind_group_layout(
      {"shadow", {{0, shader_stage::FRAGMENT, BindingType::SampledTexture, false, 0, TextureSampleType::Depth},
                  {1, shader_stage::FRAGMENT, BindingType::ComparisonSampler}}});
  ASSERT_TRUE(bgl);
  SamplerDesc sd;
  sd.mag_filter = sd.min_filter = FilterMode::Linear;
  // The comparison is reference >= stored depth, with the reference on the left, and yields 1 when
  // it holds.
  sd.compare = CompareFunction::GreaterEqual;
  auto sampler = device().create_sampler(sd);
  ASSERT_TRUE(sampler);
  // One group serves all the cases, since what changes between them is in the pipeline.
  auto group = device().create_bind_group({"shadow", *bgl, {{0, {}, {}, view(depth)}, {1, {}, *sampler, {}}}});
  ASSERT_TRUE(group) << group.error().message;

  // The reference depth is a pipeline constant, overridden by name and by id.
  struct Case {
    ConstantEntry constant;
    // Expected red against the stored 0.6: 0.7 >= 0.6 gives 255, 0.5 >= 0.6 gives 0, and 0.6 >=
    // 0.6 gives 255, which tells GreaterEqual from Greater. All texels are equal, so linear
    // filtering cannot blend in a value between.
    std::uint8_t lit;
  } cases[] = {{{"REFERENCE", 0.7}, 255}, {{"0", 0.5}, 0}, {{"REFERENCE", 0.6}, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constant.key + "=" + std::to_string(c.constant.value));
    // Constants are fixed when a pipeline is created, so each reference value needs a pipeline of
    // its own.
    RenderPipelineDesc d;
    d.layout = layout({*bgl});
    d.vertex = {shader(sh::quad_vert), "main", {}};
    d.primitive.topology = PrimitiveTopology::TriangleStrip;
    d.fragment = FragmentState{{shader(sh::shadow_frag), "main", {c.constant}}, {{TextureFormat::Rgba8Unorm}}};
    auto pipeline = device().create_render_pipeline(d);
    ASSERT_TRUE(pipeline) << pipeline.error().message;
    TextureHandle target = texture(4, 4, TextureFormat::Rgba8Unorm, RT);
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassEncoder pass = encoder.begin_render_pass({"shadow-sample", {{view(target)}}, {}});
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    pass.draw(4);
    pass.end();
    submit(encoder);
    EXPECT_EQ(pixel(read_texture(target), 4, 2, 2)[0], c.lit);
  }
}

TEST_F(RenderTest, UnknownPipelineConstantIsAnError) {
  RenderPipelineDesc d;
  d.layout = layout();
  d.vertex = {shader(sh::quad_vert), "main", {}};
  d.fragment = FragmentState{{shader(sh::shadow_frag), "main", {{"MISSING", 1.0}}}, {{TextureFormat::Rgba8Unorm}}};
  auto p = device().create_render_pipeline(d);
  ASSERT_FALSE(p);
  // The message has to name the key, so that whoever reads it can tell which constant was wrong.
  EXPECT_THAT(p.error().message, ::testing::HasSubstr("MISSING"));
  // The unknown constant is removed first; otherwise the second refusal could still be due to it
  // and not to the entry point.
  d.fragment->stage.constants.clear();
  d.fragment->stage.entry_point = "other";
  EXPECT_FALSE(device().create_render_pipeline(d));
}

TEST_F(RenderTest, CubeArrayLayersAreRenderedThroughLayerViews) {
  // Two cubes (12 layers); layer i is cleared to i * 20 in red.
  TextureHandle cubes = texture(4, 4, TextureFormat::Rgba8Unorm,
                                texture_usage::RENDER_ATTACHMENT | texture_usage::TEXTURE_BINDING | texture_usage::COPY_SRC, 12);
  // All twelve clears go into one encoder and one submission, each as a separate pass on its own
  // layer.
  CommandEncoder clears = device().create_command_encoder();
  for (std::uint32_t layer = 0; layer < 12; ++layer) {
    TextureViewDesc vd;
    vd.dimension = TextureViewDimension::D2;
    vd.base_array_layer = layer;
    // An attachment view covers one layer, so the count is set along with the base layer and the
    // D2 dimension.
    vd.array_layer_count = 1;
    // Dividing by 255.0 makes the stored byte equal layer * 20: layer 7 gives 140 / 255 and reads
    // back as 140. The highest, 11 * 20 = 220, still fits in a byte.
    clears.begin_render_pass({"layer", {{view(cubes, vd), {}, LoadOp::Clear, StoreOp::Store, {layer * 20 / 255.0, 0, 0, 1}}}, {}}).end();
  }
  submit(clears);
  EXPECT_EQ(pixel(read_texture(cubes, 7), 4, 1, 1)[0], 140);

  auto bgl = device().create_bind_group_layout(
      {"cubes", {{0, shader_stage::FRAGMENT, BindingType::SampledTexture, false, 0, TextureSampleType::Float, TextureViewDimension::CubeArray},
                 {1, shader_stage::FRAGMENT, BindingType::FilteringSampler}}});
  ASSERT_TRUE(bgl);
  TextureViewDesc cube_array;
  // This view spans the 12 layers as two cubes of six faces, so face f of cube c is layer 6 * c +
  // f.
  cube_array.dimension = TextureViewDimension::CubeArray;
  auto sampler = device().create_sampler({});
  auto group = device().create_bind_group({"cubes", *bgl, {{0, {}, {}, view(cubes, cube_array)}, {1, {}, *sampler, {}}}});
  ASSERT_TRUE(group) << group.error().message;
  RenderPipelineDesc d;
  d.layout = layout({*bgl});
  d.vertex = {shader(sh::quad_vert), "main", {}};
  d.primitive.topology = PrimitiveTopology::TriangleStrip;
  d.fragment = FragmentState{{shader(sh::cube_array_frag), "main", {}}, {{TextureFormat::Rgba8Unorm}}};
  auto pipeline = device().create_render_pipeline(d);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  TextureHandle target = texture(2, 2, TextureFormat::Rgba8Unorm, RT);
  CommandEncoder encoder = device().create_command_encoder();
  RenderPassEncoder pass = encoder.begin_render_pass({"sample-cube", {{view(target)}}, {}});
  pass.set_pipeline(*pipeline);
  pass.set_bind_group(0, *group);
  pass.draw(4);
  pass.end();
  submit(encoder);
  EXPECT_EQ(pixel(read_texture(target), 2, 0, 0)[0], 120);  // +X of cube 1 is layer 6

  // A cube view must cover six layers.
  TextureViewDesc bad;
  bad.dimension = TextureViewDimension::Cube;
  bad.array_layer_count = 5;
  // A cube has six faces, so a Cube view of five layers must be refused when it is created, before
  // any use.
  EXPECT_FALSE(device().create_texture_view(cubes, bad));
}

// Rect slots of the uniform buffer: each 256 bytes, rect then colour.
struct RectSlot {
  // Two opposite corners in clip space, x0, y0, x1, y1: {-1, -1, 0, 1} is the left half of the
  // target and {0, -1, 1, 1} the right half.
  float rect[4];
  float color[4];
  // The shader binding covers the first 32 bytes; the padding brings a slot to 256, the step that
  // the dynamic offsets use.
  std::uint8_t pad[224];
};
// The tests write the offset of slot 1 as a literal 256 and the buffer is sized as 4 * 256, so a
// slot of another size would put the offsets out of step with the data.
static_assert(sizeof(RectSlot) == 256);

// Draws rectangles whose place and colour come from a uniform slot picked by dynamic offset. SetUp
// builds one buffer, group and pipeline for the test; the test must fill the slots with
// write_slots before it expects a picture.
class RectTest : public RenderTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, because everything below uses its device.
    RenderTest::SetUp();
    // The last two values make the binding take a dynamic offset and ask for at least 32 bytes,
    // the rect and colour of one slot.
    auto bgl = device().create_bind_group_layout(
        {"slots", {{0, shader_stage::VERTEX, BindingType::UniformBuffer, true, 32}}});
    // GoogleTest skips the test body after a fatal failure in SetUp, so tests can use the members
    // without checking them.
    ASSERT_TRUE(bgl);
    slots = buffer(4 * 256, buffer_usage::UNIFORM | buffer_usage::COPY_DST);
    // The group binds a 32-byte window at offset 0. The offset given with set_bind_group is added
    // to it, so one group reaches all four slots.
    auto g = device().create_bind_group({"slots", *bgl, {{0, {slots, 0, 32}, {}, {}}}});
    ASSERT_TRUE(g) << g.error().message;
    group = *g;
    RenderPipelineDesc d;
    d.label = "rect";
    d.layout = layout({*bgl});
    d.vertex = {shader(sh::rect_vert), "main", {}};
    d.primitive.topology = PrimitiveTopology::TriangleStrip;
    // Additive blending makes a rectangle drawn twice visibly brighter.
    BlendState add{{BlendOperation::Add, BlendFactor::One, BlendFactor::One}, {BlendOperation::Add, BlendFactor::One, BlendFactor::One}};
    d.fragment = FragmentState{{shader(sh::rect_frag), "main", {}}, {{TextureFormat::Rgba8Unorm, add}}};
    auto p = device().create_render_pipeline(d);
    ASSERT_TRUE(p) << p.error().message;
    pipeline = *p;
  }

  // Writes from the start of the buffer, so the first element is slot 0 and slots past the end of
  // the vector keep their contents. The buffer holds at most four.
  void write_slots(const std::vector<RectSlot>& v) { ASSERT_TRUE(device().write_buffer(slots, 0, bytes_of(v))); }

  // A bundle drawing the rectangle of the slot at `offset`.
  base::Result<RenderBundleHandle, Error> rect_bundle(std::uint32_t offset) {
    // The bundle names its colour format, no depth and one sample, and must match the pass that
    // runs it. The offset is fixed at recording, whereas the slot's contents can still change
    // later.
    RenderBundleEncoder be = device().create_render_bundle_encoder({"rects", {TextureFormat::Rgba8Unorm}, {}, 1});
    be.set_pipeline(pipeline);
    be.set_bind_group(0, group, std::array{offset});
    be.draw(4);
    return be.finish();
  }

  BufferHandle slots;
  BindGroupHandle group;
  RenderPipelineHandle pipeline;
};

TEST_F(RectTest, DynamicOffsetsSelectUniformSlots) {
  write_slots({{{-1, -1, 0, 1}, {1, 0, 0, 1}, {}}, {{0, -1, 1, 1}, {0, 1, 0, 1}, {}}});
  TextureHandle target = texture(8, 8, TextureFormat::Rgba8Unorm, RT);
  CommandEncoder encoder = device().create_command_encoder();
  // The clear to zero is needed because the pipeline blends additively: a colour left in the
  // target would be added to the result.
  RenderPassEncoder pass = encoder.begin_render_pass({"slots", {{view(target), {}, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}}}, {}});
  pass.set_pipeline(pipeline);
  // Offset 0 selects the red left half and 256 the green right half. The pipeline stays bound, so
  // only the group is set again between the draws.
  for (std::uint32_t offset : {0u, 256u}) {
    pass.set_bind_group(0, group, std::array{offset});
    pass.draw(4);
  }
  pass.end();
  submit(encoder);
  auto pixels = read_texture(target);
  // Columns 1 and 6 lie well inside the left half (0 to 3) and the right half (4 to 7), away from
  // the shared edge.
  EXPECT_EQ(pixel(pixels, 8, 1, 4), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(pixels, 8, 6, 4), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST_F(RectTest, DynamicOffsetErrorsAreReported) {
  TextureHandle target = texture(8, 8, TextureFormat::Rgba8Unorm, RT);
  // The layout wants exactly one offset, so none is an error; 128 falls between slots; 1024 equals
  // the buffer's size, so the window would start past its end.
  for (auto offsets : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{128}, std::vector<std::uint32_t>{1024}}) {
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassEncoder pass = encoder.begin_render_pass({"bad", {{view(target)}}, {}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group, offsets);
    pass.draw(4);
    pass.end();
    // set_bind_group and draw return nothing to check here: the error is held back and comes out
    // of the submission.
    auto s = device().submit(encoder.finish());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Validation);
  }
}

TEST_F(RectTest, BundleReplaysTwiceInOnePassAndAcrossFrames) {
  write_slots({{{-1, -1, 1, 1}, {0.25f, 0, 0, 0.25f}, {}}});
  // Recorded once, outside the loop, so both frames run the same bundle.
  const auto bundle = rect_bundle(0);
  ASSERT_TRUE(bundle) << bundle.error().message;

  TextureHandle target = texture(4, 4, TextureFormat::Rgba8Unorm, RT);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    CommandEncoder encoder = device().create_command_encoder();
    // Clearing in each frame keeps the frames apart; without it the second would add to the first
    // and reach 255 instead of 128.
    RenderPassEncoder pass = encoder.begin_render_pass({"bundles", {{view(target), {}, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}}}, {}});
    std::array<RenderBundleHandle, 2> twice{*bundle, *bundle};
    pass.execute_bundles(twice);
    pass.end();
    submit(encoder);
    auto p = pixel(read_texture(target), 4, 2, 2);
    // Two additive draws of 0.25 make 0.5, or 128. A bundle run once would give 64. The tolerance
    // allows for rounding at each blend.
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[3], 128, 1);
  }
}

// A bundle is recorded for the GPU once and executed again in later frames:
// it draws what its buffers hold at each execution, a bundle recorded anew
// draws its new contents, and each execution takes the viewport the pass has
// at that point, mixed with draws recorded in the pass itself.
TEST_F(RectTest, RetainedBundleFollowsBuffersRerecordingAndPassState) {
  using Pixel = std::array<std::uint8_t, 4>;
  // Black has alpha 0 here, because the frames clear all four channels to zero.
  const Pixel black{0, 0, 0, 0}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  const auto bundle_of = [&](std::uint32_t offset) {
    auto bundle = rect_bundle(offset);
    EXPECT_TRUE(bundle) << bundle.error().message;
    return *bundle;
  };
  TextureHandle target = texture(8, 8, TextureFormat::Rgba8Unorm, RT);
  // One frame: an optional viewport over the left half, an optional inline
  // draw of slot 0 before the bundle; returns row 4.
  const auto frame = [&](RenderBundleHandle bundle, bool left_viewport, bool inline_draw) {
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassEncoder pass = encoder.begin_render_pass({"retained", {{view(target), {}, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}}}, {}});
    // The viewport squeezes clip space into columns 0 to 3, so a left-half rectangle lands in
    // columns 0 and 1 and a right-half one in 2 and 3. Columns 4 to 7 keep the clear colour.
    if (left_viewport) pass.set_viewport(0, 0, 4, 8, 0, 1);
    if (inline_draw) {
      pass.set_pipeline(pipeline);
      // The inline draw uses slot 0 whatever slot the bundle was recorded with, so the two can be
      // told apart by colour.
      pass.set_bind_group(0, group, std::array{0u});
      pass.draw(4);
    }
    pass.execute_bundles(std::array{bundle});
    pass.end();
    submit(encoder);
    const auto pixels = read_texture(target);
    std::array<Pixel, 8> row{};
    for (std::uint32_t x = 0; x < 8; ++x) row[x] = pixel(pixels, 8, x, 4);
    return row;
  };
  const auto halves = [](Pixel left, Pixel right) {
    return std::array<Pixel, 8>{left, left, left, left, right, right, right, right};
  };

  // Slot 0 is the left half in red, slot 1 the right half in blue.
  write_slots({{{-1, -1, 0, 1}, {1, 0, 0, 1}, {}}, {{0, -1, 1, 1}, {0, 0, 1, 1}, {}}});
  RenderBundleHandle left = bundle_of(0);
  EXPECT_EQ(frame(left, false, false), halves(red, black));
  EXPECT_EQ(frame(left, false, false), halves(red, black));
  // The same recording reads the slot written since.
  write_slots({{{-1, -1, 0, 1}, {0, 1, 0, 1}, {}}, {{0, -1, 1, 1}, {0, 0, 1, 1}, {}}});
  // The offset was recorded, not the colour: the bundle still points at slot 0, which now holds
  // green.
  EXPECT_EQ(frame(left, false, false), halves(green, black));

  // Recorded anew: the new draw replaces the old one.
  device().destroy_render_bundle(left);
  // Offset 256 is slot 1, so the picture moves from the green left half to the blue right half.
  RenderBundleHandle right = bundle_of(256);
  EXPECT_EQ(frame(right, false, false), halves(black, blue));

  // Under a left-half viewport after an inline draw, then the full target
  // again.
  EXPECT_EQ(frame(right, true, true), (std::array<Pixel, 8>{green, green, blue, blue, black, black, black, black}));
  // The viewport belonged to the previous pass. This pass sets none, so the bundle must fill the
  // right half of the full target again.
  EXPECT_EQ(frame(right, false, false), halves(black, blue));

  // More viewports in one submission than a bundle keeps recordings for:
  // the ones given up stay alive until the GPU has run them.
  CommandEncoder encoder = device().create_command_encoder();
  for (std::uint32_t x = 0; x < 6; ++x) {
    // The first pass clears and the later ones load, so each keeps the columns drawn before it.
    RenderPassEncoder pass = encoder.begin_render_pass(
        {"columns", {{view(target), {}, x == 0 ? LoadOp::Clear : LoadOp::Load, StoreOp::Store, {0, 0, 0, 0}}}, {}});
    // The viewport covers columns x and x + 1, and slot 1 fills its right half, so pass x paints
    // column x + 1. Six passes paint columns 1 to 6.
    pass.set_viewport(static_cast<float>(x), 0, 2, 8, 0, 1);
    pass.execute_bundles(std::array{right});
    pass.end();
  }
  submit(encoder);
  const auto pixels = read_texture(target);
  // Columns 0 and 7 are reached by no pass and must still hold the clear colour.
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pixel(pixels, 8, x, 4), x == 0 || x == 7 ? black : blue) << x;
  device().destroy_render_bundle(right);
}

// A pass with a render area clears and draws inside it only, bundles and
// inline draws alike, and leaves the rest of the target as it was; an area
// outside the attachments is refused.
TEST_F(RectTest, RenderAreaKeepsWhatLiesOutsideIt) {
  using Pixel = std::array<std::uint8_t, 4>;
  // Red with the quarter-red draw added outside; blue with it inside.
  const Pixel outside{255, 0, 0, 255}, inside{64, 0, 255, 255};
  write_slots({{{-1, -1, 1, 1}, {0.25f, 0, 0, 0.25f}, {}}});
  const auto bundle = rect_bundle(0);
  ASSERT_TRUE(bundle) << bundle.error().message;
  TextureHandle target = texture(8, 8, TextureFormat::Rgba8Unorm, RT);
  // Returns the result of the submission instead of asserting on it, because the same lambda is
  // used for areas that must be refused.
  const auto pass_of = [&](std::optional<PixelRect> area, Color clear, bool bundled) {
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassDesc desc{"area", {{view(target), {}, LoadOp::Clear, StoreOp::Store, clear}}, {}};
    // An empty optional leaves the pass to cover the whole attachment.
    desc.render_area = area;
    RenderPassEncoder pass = encoder.begin_render_pass(std::move(desc));
    if (bundled) {
      pass.execute_bundles(std::array{*bundle});
    } else {
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group, std::array{0u});
      pass.draw(4);
    }
    pass.end();
    return device().submit(encoder.finish());
  };
  for (const bool bundled : {true, false}) {
    SCOPED_TRACE(bundled ? "bundle" : "inline");
    // This pass covers the whole target, so each round starts from the same picture. The added
    // quarter red saturates: 1 + 0.25 is stored as 255.
    ASSERT_TRUE(pass_of(std::nullopt, {1, 0, 0, 1}, bundled));  // red everywhere, then a dim draw added
    // The area is x, y, width and height: columns 2 to 4 and rows 1 to 4. Inside, the clear to
    // blue replaces the red and the draw adds 0.25 red, giving {64, 0, 255, 255}.
    ASSERT_TRUE(pass_of(PixelRect{2, 1, 3, 4}, {0, 0, 1, 1}, bundled));
    const auto pixels = read_texture(target);
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) {
        const bool in = x >= 2 && x < 5 && y >= 1 && y < 5;
        // Each pixel is compared, so an area that is off by one on any side shows up.
        EXPECT_EQ(pixel(pixels, 8, x, y), in ? inside : outside) << x << "," << y;
      }
    }
  }
  // Three ways to be wrong on an 8x8 target: 6 + 3 = 9 runs past the right edge, a width of 0 is
  // empty, and y = 8 starts below the last row, 7.
  for (const PixelRect bad : {PixelRect{6, 0, 3, 1}, PixelRect{0, 0, 0, 8}, PixelRect{0, 8, 8, 1}}) {
    const auto refused = pass_of(bad, {0, 0, 0, 0}, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
  }
  device().destroy_render_bundle(*bundle);
}

TEST_F(RectTest, BundleStateDoesNotLeakIntoThePass) {
  RenderBundleEncoder be = device().create_render_bundle_encoder({"rects", {TextureFormat::Rgba8Unorm}, {}, 1});
  be.set_pipeline(pipeline);
  be.set_bind_group(0, group, std::array{0u});
  be.draw(4);
  auto bundle = be.finish();
  ASSERT_TRUE(bundle);
  TextureHandle target = texture(4, 4, TextureFormat::Rgba8Unorm, RT);
  CommandEncoder encoder = device().create_command_encoder();
  RenderPassEncoder pass = encoder.begin_render_pass({"leak", {{view(target)}}, {}});
  pass.execute_bundles(std::array{*bundle});
  pass.draw(4);  // no pipeline after the bundle
  pass.end();
  auto s = device().submit(encoder.finish());
  ASSERT_FALSE(s);
  // The text is checked so that the refusal is known to come from the missing pipeline: the one
  // set inside the bundle must not serve the pass's own draw.
  EXPECT_THAT(s.error().message, ::testing::HasSubstr("without a pipeline"));

  // A bundle recorded for another format does not fit the pass.
  RenderBundleEncoder other = device().create_render_bundle_encoder({"other", {TextureFormat::Bgra8Unorm}, {}, 1});
  // An empty bundle still finishes without error, so the format mismatch is what is left to be
  // refused on submission.
  auto other_bundle = other.finish();
  ASSERT_TRUE(other_bundle);
  CommandEncoder encoder2 = device().create_command_encoder();
  encoder2.begin_render_pass({"mismatch", {{view(target)}}, {}}).execute_bundles(std::array{*other_bundle});
  EXPECT_FALSE(device().submit(encoder2.finish()));
}

}  // namespace
}  // namespace gpu::test

namespace gpu::test {
namespace {

// Depth bias is dynamic state: two pipelines that differ only in bias share
// one driver pipeline and still draw with their own bias.
TEST_F(RenderTest, DepthBiasLetsACoplanarSurfaceWin) {
  TextureHandle color = texture(8, 8, TextureFormat::Rgba8Unorm, RT);
  TextureHandle depth = texture(8, 8, TextureFormat::Depth32Float, texture_usage::RENDER_ATTACHMENT);
  // Greater is strict, so a second surface at the same depth fails unless bias moves it nearer.
  DepthStencilState ds{TextureFormat::Depth32Float, true, CompareFunction::Greater, {}};
  RenderPipelineHandle flat = vertex_color_pipeline(TextureFormat::Rgba8Unorm, 1, ds);
  // The state is passed by value, so the flat pipeline made above keeps its zero bias. For 32-bit
  // float depth at 0.5 one bias unit is 2^-24, so 1000 units add about 0.00006: small, but enough
  // to win, and towards the viewer under reversed depth.
  ds.bias.constant = 1000;
  RenderPipelineHandle biased = vertex_color_pipeline(TextureFormat::Rgba8Unorm, 1, ds);
  BufferHandle first = vertices(triangle(0.5f, {1, 0, 0, 1}));
  BufferHandle second = vertices(triangle(0.5f, {0, 0, 1, 1}));
  for (bool with_bias : {false, true}) {
    SCOPED_TRACE(with_bias ? "biased" : "flat");
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassEncoder pass = encoder.begin_render_pass(
        {"bias", {{view(color)}}, DepthAttachment{view(depth), LoadOp::Clear, StoreOp::Discard, 0.0f}});
    pass.set_pipeline(flat);
    pass.set_vertex_buffer(0, first);
    pass.draw(3);
    // Only the second draw switches pipeline. Flat, 0.5 > 0.5 fails and red stays; biased, the
    // slightly greater depth passes and blue covers it.
    pass.set_pipeline(with_bias ? biased : flat);
    pass.set_vertex_buffer(0, second);
    pass.draw(3);
    pass.end();
    submit(encoder);
    auto expected = with_bias ? std::array<std::uint8_t, 4>{0, 0, 255, 255} : std::array<std::uint8_t, 4>{255, 0, 0, 255};
    EXPECT_EQ(pixel(read_texture(color), 8, 3, 3), expected);
  }
}

TEST_F(RenderTest, DrawNeedsTheBindGroupsOfItsLayout) {
  auto bgl = device().create_bind_group_layout({"u", {{0, shader_stage::VERTEX, BindingType::UniformBuffer}}});
  // The two layouts have the same entries and differ only in their label, so the test shows that
  // matching contents do not make a group fit.
  auto other = device().create_bind_group_layout({"u2", {{0, shader_stage::VERTEX, BindingType::UniformBuffer}}});
  BufferHandle ub = buffer(256, buffer_usage::UNIFORM);
  auto group = device().create_bind_group({"u2", *other, {{0, {ub}, {}, {}}}});
  ASSERT_TRUE(group);
  RenderPipelineDesc d;
  d.layout = layout({*bgl});
  d.vertex = {shader(test_shaders::rect_vert), "main", {}};
  d.fragment = FragmentState{{shader(test_shaders::rect_frag), "main", {}}, {{TextureFormat::Rgba8Unorm}}};
  auto pipeline = device().create_render_pipeline(d);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  TextureHandle t = texture(2, 2, TextureFormat::Rgba8Unorm, RT);
  // The first round binds nothing, the second a group of the other layout. Both must fail on
  // submission with a message naming the group's index.
  for (bool bind : {false, true}) {
    CommandEncoder encoder = device().create_command_encoder();
    RenderPassEncoder pass = encoder.begin_render_pass({"groups", {{view(t)}}, {}});
    pass.set_pipeline(*pipeline);
    if (bind) pass.set_bind_group(0, *group);  // a group of another layout
    pass.draw(3);
    pass.end();
    auto s = device().submit(encoder.finish());
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message, ::testing::HasSubstr("bind group 0"));
  }
}

}  // namespace
}  // namespace gpu::test

namespace gpu::test {
namespace {

// Point shadows: a depth-only pipeline (no fragment stage) drawing into one
// layer of a depth cube array through a per-layer view.
TEST_F(RenderTest, DepthOnlyPipelineDrawsIntoOneCubeArrayLayer) {
  TextureHandle cubes = texture(4, 4, TextureFormat::Depth32Float,
                                texture_usage::RENDER_ATTACHMENT | texture_usage::TEXTURE_BINDING | texture_usage::COPY_SRC, 12);
  TextureViewDesc cube_array;
  cube_array.dimension = TextureViewDimension::CubeArray;
  // The depth texture must also be viewable as a cube array, the form in which a shader would
  // sample it.
  EXPECT_TRUE(device().create_texture_view(cubes, cube_array));

  RenderPipelineDesc d;
  d.label = "shadow";
  d.layout = layout();
  d.vertex = {shader(test_shaders::vertex_color_vert), "main", {}};
  VertexBufferLayout vb;
  vb.array_stride = sizeof(Vertex);
  vb.attributes = {{VertexFormat::Float32x4, 0, 0}, {VertexFormat::Float32x4, 16, 1}};
  d.vertex_buffers = {vb};
  // Back faces are culled, so the triangles have to count as front-facing for layer 7 to receive
  // anything.
  d.primitive.cull_mode = CullMode::Back;
  d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::GreaterEqual, {}};
  auto pipeline = device().create_render_pipeline(d);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  // The descriptor is reused with this one field changed, so the results of layers 8 and 9 differ
  // only through clipping.
  d.primitive.unclipped_depth = true;
  auto unclipped = device().create_render_pipeline(d);
  ASSERT_TRUE(unclipped) << unclipped.error().message;

  // The colour is left at zero: the vertex layout still carries it, but with no fragment stage it
  // goes nowhere.
  BufferHandle near = vertices(triangle(0.75f, {}));
  BufferHandle beyond = vertices(triangle(1.5f, {}));  // outside clip space in depth
  // Layer 8 gets the clipped triangle at 1.5 (nothing drawn), layer 9 the
  // same triangle unclipped (clamped to 1.0), layer 7 the triangle at 0.75.
  struct Case {
    std::uint32_t layer;
    RenderPipelineHandle pipeline;
    BufferHandle vertices;
    float expected;
  } cases[] = {{7, *pipeline, near, 0.75f}, {8, *pipeline, beyond, 0.0f}, {9, *unclipped, beyond, 1.0f}};
  CommandEncoder encoder = device().create_command_encoder("shadows");
  for (const Case& c : cases) {
    TextureViewDesc vd;
    vd.dimension = TextureViewDimension::D2;
    vd.base_array_layer = c.layer;
    vd.array_layer_count = 1;
    // No colour attachment, in keeping with a pipeline that has no fragment stage. The clear to 0
    // is what layer 8 still holds when its triangle is clipped away.
    RenderPassEncoder pass = encoder.begin_render_pass({"shadow-layer", {}, DepthAttachment{view(cubes, vd), LoadOp::Clear, StoreOp::Store, 0.0f}});
    pass.set_pipeline(c.pipeline);
    pass.set_vertex_buffer(0, c.vertices);
    pass.draw(3);
    pass.end();
  }
  submit(encoder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    auto bytes = read_texture(cubes, c.layer);
    // The start value lies outside what the layers can hold, so it cannot be mistaken for a stored
    // depth.
    float stored = -1;
    // Row 2, column 1 of a 4-wide layer with 4 bytes per pixel: (2 * 4 + 1) * 4 = byte 36.
    std::memcpy(&stored, bytes.data() + (2 * 4 + 1) * 4, 4);
    EXPECT_FLOAT_EQ(stored, c.expected);
  }
  // Other layers keep their zero initial depth.
  auto untouched = read_texture(cubes, 0);
  EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(RenderTest, EveryTopologyBuildsAndStripIndexFormatNeedsAStrip) {
  struct Case {
    PrimitiveTopology topology;
    std::optional<IndexFormat> strip;
    // A strip index format is accepted with the two strip topologies and refused with a list: the
    // last case is a TriangleList that names Uint32 and must fail, though the same list without it
    // builds.
    bool ok;
  } cases[] = {
      {PrimitiveTopology::PointList, std::nullopt, true},
      {PrimitiveTopology::LineList, std::nullopt, true},
      {PrimitiveTopology::LineStrip, IndexFormat::Uint32, true},
      {PrimitiveTopology::TriangleList, std::nullopt, true},
      {PrimitiveTopology::TriangleStrip, IndexFormat::Uint16, true},
      {PrimitiveTopology::TriangleList, IndexFormat::Uint32, false},
  };
  // The modules do not depend on the case, so one pair is shared by all the pipelines.
  ShaderModuleHandle vs = shader(test_shaders::vertex_color_vert);
  ShaderModuleHandle fs = shader(test_shaders::vertex_color_frag);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.topology));
    RenderPipelineDesc d;
    d.layout = layout();
    d.vertex = {vs, "main", {}};
    VertexBufferLayout vb;
    vb.array_stride = sizeof(Vertex);
    vb.attributes = {{VertexFormat::Float32x4, 0, 0}, {VertexFormat::Float32x4, 16, 1}};
    // Slots 1 to 3 stay empty, as when a pipeline reads only the vertex arena.
    d.vertex_buffers = {vb, {}, {}, {}};
    d.primitive = {c.topology, c.strip, FrontFace::Ccw, CullMode::Front, false};
    d.fragment = FragmentState{{fs, "main", {}}, {{TextureFormat::Rgba16Float, BlendState::premultiplied_alpha_blending()}}};
    // Only creation is tested, and its outcome is compared with the expected one, so a pipeline
    // that builds when it should not fails the test as well.
    EXPECT_EQ(device().create_render_pipeline(d).ok(), c.ok);
  }
}

}  // namespace
}  // namespace gpu::test
