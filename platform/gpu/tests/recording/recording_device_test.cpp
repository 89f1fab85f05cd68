/*
 * Runs the same frame on the Vulkan device and on the recording device and compares the call
 * traces, so that tests written against the recorder can stand for what Vulkan executes. The other
 * tests cover the recorder by itself: the text log of its resource and queue calls, the checks it
 * makes on descriptors and bundles, and the conditions under which an adapter for it is offered. A
 * trace is a list of strings that a device appends to while one is attached, and handles show up
 * in it as plain numbers, so the order in which resources are created is part of what is compared.
 */
#include "gpu/recording.hpp"

#include "gpu/staging_belt.hpp"
#include "gpu_fixture.hpp"

#include "base/testing/expect_panic.hpp"
#include "quon_gpu_tests_shaders.hpp"

#include <gmock/gmock.h>

namespace gpu::test {
namespace {

namespace sh = gpu::test_shaders;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One frame in the renderer's shape: staged writes, a pass that replays a
// bundle and draws directly, then a read-back copy. Resources are created in
// the same order on any device, so their handles agree across backends.
void record_frame(Device& device) {
  auto module_v = device.create_shader_module({"rect", {std::begin(sh::rect_vert), std::end(sh::rect_vert)}});
  auto module_f = device.create_shader_module({"rect", {std::begin(sh::rect_frag), std::end(sh::rect_frag)}});
  auto bgl = device.create_bind_group_layout({"slots", {{0, shader_stage::VERTEX, BindingType::UniformBuffer, true, 32}}});
  auto layout = device.create_pipeline_layout({"rect", {*bgl}});
  RenderPipelineDesc d;
  d.label = "rect";
  d.layout = *layout;
  d.vertex = {*module_v, "main", {}};
  d.primitive.topology = PrimitiveTopology::TriangleStrip;
  // The pass clears depth to 0.0 and the test is GreaterEqual, so larger depth values win and a
  // fragment at depth 0 still passes on the cleared target.
  d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::GreaterEqual, {}};
  d.fragment = FragmentState{{*module_f, "main", {}}, {{TextureFormat::Rgba8Unorm}}};
  auto pipeline = device.create_render_pipeline(d);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  d.depth_stencil->bias.constant = 4;  // shares the driver pipeline on Vulkan
  auto biased = device.create_render_pipeline(d);
  ASSERT_TRUE(biased);
  auto slots = device.create_buffer({"slots", 1024, buffer_usage::UNIFORM | buffer_usage::COPY_DST});
  // The binding is a 32-byte window whose start is moved by the dynamic offset of each draw:
  // offset 0 reads bytes 0 to 31 and offset 256 reads bytes 256 to 287 of the 1024-byte buffer.
  auto group = device.create_bind_group({"slots", *bgl, {{0, {*slots, 0, 32}, {}, {}}}});
  auto color = device.create_texture({"color", {8, 8, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                      texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC, {}});
  auto depth = device.create_texture({"depth", {8, 8, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
                                      texture_usage::RENDER_ATTACHMENT, {}});
  auto color_view = device.create_texture_view(*color, {});
  auto depth_view = device.create_texture_view(*depth, {});
  // A row of 8 pixels is 32 bytes, but rows in a texture-to-buffer copy start at multiples of 256,
  // hence 256 * 8 bytes for 8 rows.
  auto readback = device.create_buffer({"readback", 256 * 8, buffer_usage::MAP_READ | buffer_usage::COPY_DST});
  ASSERT_TRUE(group && color && depth && readback) << "resource creation failed";

  // The colour format, depth format and sample count repeat those of the pass that executes the
  // bundle; change them together with the attachments and the pipeline.
  RenderBundleEncoder be = device.create_render_bundle_encoder(
      {"reactive-retained-draws", {TextureFormat::Rgba8Unorm}, TextureFormat::Depth32Float, 1});
  be.set_pipeline(*pipeline);
  be.set_bind_group(0, *group, std::array{0u});
  be.draw(4, 1, 0, 0);
  be.set_pipeline(*biased);
  be.set_bind_group(0, *group, std::array{256u});
  be.draw(4, 2, 0, 5);
  auto bundle = be.finish();
  ASSERT_TRUE(bundle) << bundle.error().message;

  StagingBelt belt(device);
  CommandEncoder encoder = device.create_command_encoder("reactive-frame-encoder");
  // Eight floats are 32 bytes, exactly one window of the bind group.
  float slot0[8] = {-1, -1, 0, 1, 1, 0, 0, 1};
  float slot1[8] = {0, -1, 1, 1, 0, 1, 0, 1};
  // The belt records its copies into the encoder, so both writes come before begin_render_pass: a
  // buffer copy cannot be recorded inside a render pass.
  ASSERT_TRUE(belt.write(encoder, *slots, 0, bytes_of(slot0)));
  ASSERT_TRUE(belt.write(encoder, *slots, 256, bytes_of(slot1)));
  RenderPassEncoder pass = encoder.begin_render_pass(
      {"scene", {{*color_view, {}, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 1}}},
       DepthAttachment{*depth_view, LoadOp::Clear, StoreOp::Discard, 0.0f}});
  // The bundle is passed twice to show that each execution is traced in full; its second draw is
  // the "draw 4 2 0 5" counted by the test below.
  pass.execute_bundles(std::array{*bundle, *bundle});
  pass.set_pipeline(*pipeline);
  pass.set_bind_group(0, *group, std::array{256u});
  pass.draw(4);
  pass.end();
  encoder.copy_texture_to_buffer({*color}, {*readback, {0, 256, 8}}, {8, 8, 1});
  // The belt is finished before the submit, and recall takes the submission index, which exists
  // only afterwards, so these steps cannot be swapped.
  belt.finish();
  auto submitted = device.submit(encoder.finish());
  ASSERT_TRUE(submitted) << submitted.error().message;
  belt.recall(*submitted);
  ASSERT_TRUE(device.poll(true));
}

TEST_F(VulkanTest, RecordingBackendTracesTheCallsVulkanExecutes) {
  CallTrace vulkan_trace;
  device().set_trace(&vulkan_trace);
  // An ASSERT inside record_frame only returns from that function; this wrapper makes a failure
  // there end the test as well, before half-filled traces are compared.
  ASSERT_NO_FATAL_FAILURE(record_frame(device()));
  // The trace is a local of this test while the device belongs to the fixture and outlives it, so
  // the pointer is taken back here.
  device().set_trace(nullptr);

  auto recorder = recording::create_device();
  CallTrace recorded_trace;
  recorder->set_trace(&recorded_trace);
  ASSERT_NO_FATAL_FAILURE(record_frame(*recorder));

  // Two empty traces would compare equal, so the Vulkan one must hold something first.
  ASSERT_FALSE(vulkan_trace.empty());
  EXPECT_EQ(recorded_trace, vulkan_trace);
  // Bundles are expanded in place, once per execution.
  EXPECT_EQ(std::count(vulkan_trace.begin(), vulkan_trace.end(), "draw 4 2 0 5"), 2);
  // Buffers are numbered by creation: slots is 1, readback is 2 and the belt's chunk is 3. The
  // first call is thus the belt copying 32 bytes from the start of its chunk to the start of
  // slots.
  EXPECT_EQ(vulkan_trace.front(), "copy_buffer_to_buffer 3+0 -> 1+0 32");
}

TEST(RecordingDeviceTest, LogsResourceAndQueueCallsInOrder) {
  auto device = recording::create_device();
  auto b = device->create_buffer({"reactive-instance-properties", 1024, buffer_usage::STORAGE | buffer_usage::COPY_DST});
  ASSERT_TRUE(b);
  // 44 words are 176 bytes and go to offset 176, so the log line shows handle, offset and size as
  // "1 176 176".
  std::uint32_t words[44] = {};
  ASSERT_TRUE(device->write_buffer(*b, 176, bytes_of(words)));
  ASSERT_TRUE(device->submit(device->create_command_encoder().finish()));
  device->destroy_buffer(*b);
  EXPECT_THAT(device->calls(), ElementsAre("create_buffer 'reactive-instance-properties' 1024 usage=0x88 -> 1",
                                           "write_buffer 1 176 176", "submit 1", "destroy_buffer 1"));
  device->clear_calls();
  EXPECT_TRUE(device->calls().empty());

  // A watched encoder marks what is made while it has a pass open.
  CommandEncoder encoder = device->create_command_encoder();
  // The device is given the encoder's address, so the encoder must stay in place until
  // watch_encoder(nullptr) below.
  device->watch_encoder(&encoder);
  (void)device->create_buffer({"before", 16, buffer_usage::UNIFORM});
  {
    RenderPassEncoder pass = encoder.begin_render_pass({});
    (void)device->create_buffer({"during", 16, buffer_usage::UNIFORM});
    pass.end();
  }
  (void)device->create_buffer({"after", 16, buffer_usage::UNIFORM});
  device->watch_encoder(nullptr);
  using ::testing::AllOf;
  using ::testing::EndsWith;
  using ::testing::Not;
  EXPECT_THAT(device->calls(), ElementsAre(AllOf(HasSubstr("'before'"), Not(HasSubstr("while"))),
                                           AllOf(HasSubstr("'during'"), EndsWith(" while a pass is open")),
                                           AllOf(HasSubstr("'after'"), Not(HasSubstr("while")))));
}

TEST(RecordingDeviceTest, ChecksWhatPlanTestsRelyOn) {
  // Driver threads may exist from earlier tests; fork safely.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  recording::Options options;
  // Each supported count is its own bit value, so this mask allows 1 and 4; the texture below is
  // refused with 8 samples and accepted with 4.
  options.sample_counts = 1u | 4u;
  auto device = recording::create_device(options);
  auto bgl = device->create_bind_group_layout({"dyn", {{0, shader_stage::VERTEX, BindingType::UniformBuffer, true}}});
  auto ub = device->create_buffer({"u", 512, buffer_usage::UNIFORM});
  auto group = device->create_bind_group({"dyn", *bgl, {{0, {*ub}, {}, {}}}});
  ASSERT_TRUE(group);
  RenderBundleEncoder be = device->create_render_bundle_encoder({"b", {TextureFormat::Rgba8Unorm}, {}, 1});
  // The call returns nothing to check; the mistake is kept in the bundle encoder and comes out as
  // the error of finish().
  be.set_bind_group(0, *group);  // missing its dynamic offset
  auto bundle = be.finish();
  ASSERT_FALSE(bundle);
  EXPECT_THAT(bundle.error().message, HasSubstr("dynamic offsets"));
  TextureDesc td{"msaa", {4, 4, 1}, 1, 8, TextureDimension::D2, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT, {}};
  EXPECT_FALSE(device->create_texture(td));
  td.sample_count = 4;
  EXPECT_TRUE(device->create_texture(td));
  device->destroy_buffer(*ub);
  QUON_EXPECT_PANIC((void)device->buffer_size(*ub), "gpu handle used after destroy");
}

TEST(InstanceTest, NoopBackendIsOfferedOnlyWhenEnabled) {
  InstanceDesc desc;
  desc.backends = backend::NOOP;
  auto disabled = Instance::create(desc);
  // Creating the instance works without the flag; it is the adapter request that fails.
  EXPECT_FALSE(disabled->request_adapter({}));
  desc.noop_enabled = true;
  auto instance = Instance::create(desc);
  auto adapter = instance->request_adapter({});
  ASSERT_TRUE(adapter);
  EXPECT_EQ((*adapter)->info().backend, BackendKind::Noop);
  // The same minimum of 22 is asked of the Vulkan adapter in its own test, so a pipeline layout
  // within it is accepted by both backends.
  EXPECT_GE((*adapter)->limits().max_sampled_textures_per_shader_stage, 22u);
  auto device = (*adapter)->request_device({});
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)->backend(), BackendKind::Noop);
  EXPECT_FALSE(instance->create_surface({}));
}

}  // namespace
}  // namespace gpu::test
