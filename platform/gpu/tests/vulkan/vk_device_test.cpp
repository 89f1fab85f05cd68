// Buffers, copies, queue writes and mapping on the Vulkan backend.

#include "gpu_fixture.hpp"

#include "base/testing/expect_panic.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>

namespace gpu::test {
namespace {

using ::testing::HasSubstr;

TEST_F(VulkanTest, AdapterOffersWhatTheRendererNeeds) {
  EXPECT_EQ(adapter_->info().backend, BackendKind::Vulkan);
  EXPECT_GE(adapter_->limits().max_sampled_textures_per_shader_stage, 22u);
  EXPECT_GE(adapter_->limits().max_storage_buffers_per_shader_stage, 7u);
  EXPECT_GE(adapter_->limits().max_vertex_buffers, 4u);
  EXPECT_FALSE(adapter_->transient_attachments_save_memory());
  DeviceDesc too_much;
  // One more than the adapter itself reports, so the request has to fail whatever the real limit
  // is.
  too_much.required_limits.max_sampled_textures_per_shader_stage = adapter_->limits().max_sampled_textures_per_shader_stage + 1;
  EXPECT_FALSE(adapter_->request_device(too_much));
}

// An app creates its instance on the GPU start-up thread, beside threads
// that read the environment: the software rasteriser's thread cap is in
// place before that (on more than four cores), and creating the instance
// sets nothing.
TEST(VulkanInstance, CreatingOneOnAThreadLeavesTheEnvironmentAlone) {
  // This sets variables, so it runs before the snapshot and before the thread starts; its own
  // changes are then not counted against the instance.
  use_lavapipe();
  if (std::thread::hardware_concurrency() > 4) {
    EXPECT_NE(std::getenv("LP_NUM_THREADS"), nullptr);
  }
  // The snapshot holds addresses rather than text, which is enough to notice a variable being set
  // without reading any values.
  const std::vector<const void*> before = environment_entries();
  // The thread is joined in the same statement, so the second snapshot is taken when it no longer
  // runs. The adapter request is part of the check because it too must leave the environment
  // alone.
  std::thread([] {
    InstanceDesc desc;
    desc.backends = backend::VULKAN;
    std::unique_ptr<Instance> instance = Instance::create(desc);
    EXPECT_TRUE(instance->request_adapter({.force_fallback_adapter = true}));
  }).join();
  EXPECT_EQ(environment_entries(), before);
}

// The software rasteriser's threads, named llvmpipe-0, llvmpipe-1, ...,
// take their names when they first run, and every one of them takes part
// in each frame it rasterises: after a cleared pass has been read back the
// highest number tells how many it started.
TEST_F(VulkanTest, SoftwareRasteriserStartsAtMostFourThreads) {
  // The thread names looked for below belong to the CPU rasteriser, so on another adapter the
  // count would mean nothing.
  ASSERT_EQ(adapter_->info().device_type, DeviceType::Cpu);
  TextureHandle target = texture(64, 64, TextureFormat::Rgba8Unorm,
                                 texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
  CommandEncoder encoder = device().create_command_encoder("clear");
  // The pass has no draws; its clear is the work that gets the rasteriser going.
  encoder.begin_render_pass({"clear", {{view(target), {}, LoadOp::Clear, StoreOp::Store, {0, 1, 0, 1}}}, {}}).end();
  ASSERT_TRUE(device().submit(encoder.finish()));
  // Reading the texture back waits for the GPU work, so the threads have run and carry their names
  // before they are listed. The size is 64 * 64 * 4 = 16384 bytes.
  ASSERT_EQ(read_texture(target).size(), 64u * 64u * 4u);
  int highest = -1;
  // Linux lists each thread of the process as a directory here, with the thread's name in its comm
  // file.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    // The prefix is nine characters long, so substr(9) leaves the number: "llvmpipe-3" gives 3. If
    // no such thread exists, highest stays -1 and the first check below fails.
    if (name.rfind("llvmpipe-", 0) == 0) highest = std::max(highest, std::stoi(name.substr(9)));
  }
  // The standard lets hardware_concurrency return 0 when the number is unknown, and the bound is
  // then four. With 16 cores the highest number may be 3, with 2 cores it may be 1.
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_GE(highest, 0);
  EXPECT_LT(highest, static_cast<int>(cores == 0 ? 4u : std::min(cores, 4u)));
}

TEST_F(VulkanTest, NewBuffersReadAsZeroAndQueueWritesLand) {
  BufferHandle b = buffer(64, buffer_usage::COPY_SRC | buffer_usage::COPY_DST | buffer_usage::STORAGE);
  BufferHandle out = buffer(64, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  std::uint32_t words[] = {1, 2, 3, 4};
  // Sixteen bytes at offset 16 fill words 4 to 7. The other twelve words are never written and
  // must read as zero.
  ASSERT_TRUE(device().write_buffer(b, 16, bytes_of(words)));
  CommandEncoder encoder = device().create_command_encoder();
  // The buffer has no MAP_READ usage, so its contents are checked through a copy into one that
  // has.
  encoder.copy_buffer_to_buffer(b, 0, out, 0, 64);
  ASSERT_TRUE(device().submit(encoder.finish()));
  auto bytes = read_buffer(out);
  ASSERT_EQ(bytes.size(), 64u);
  std::vector<std::uint32_t> got(16);
  std::memcpy(got.data(), bytes.data(), 64);
  EXPECT_THAT(got, ::testing::ElementsAre(0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0));
}

// A grown buffer keeps its old contents through a GPU copy; the rest is zero.
TEST_F(VulkanTest, BufferGrowsByCopy) {
  constexpr std::uint32_t usage = buffer_usage::COPY_SRC | buffer_usage::COPY_DST | buffer_usage::VERTEX;
  BufferHandle small = buffer(256, usage);
  std::vector<std::uint8_t> pattern(256);
  // The bytes count from 0 to 255 without repeating, so a copy that lands at a wrong offset cannot
  // match.
  std::iota(pattern.begin(), pattern.end(), 0);
  ASSERT_TRUE(device().write_buffer(small, 0, bytes_of(pattern)));
  BufferHandle grown = buffer(512, usage);
  CommandEncoder encoder = device().create_command_encoder("grow");
  encoder.copy_buffer_to_buffer(small, 0, grown, 0, 256);
  ASSERT_TRUE(device().submit(encoder.finish()));
  // The handle is given up right after the submit, while the copy may still be running; the
  // comparison below fails if the memory went away too early.
  device().destroy_buffer(small);  // released once the copy has run

  BufferHandle out = buffer(512, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  CommandEncoder read = device().create_command_encoder();
  read.copy_buffer_to_buffer(grown, 0, out, 0, 512);
  ASSERT_TRUE(device().submit(read.finish()));
  auto bytes = read_buffer(out);
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), bytes.begin()));
  // The upper half was never written, so this depends on new buffers starting as zero.
  EXPECT_TRUE(std::all_of(bytes.begin() + 256, bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(VulkanTest, MapReadOfA257PixelWideTextureDropsRowPadding) {
  constexpr std::uint32_t width = 257, height = 3;
  TextureHandle t = texture(width, height, TextureFormat::Rgba8Unorm, texture_usage::COPY_SRC | texture_usage::COPY_DST);
  std::vector<std::uint8_t> pixels(width * height * 4);
  // A row is 1028 bytes, and i / 1028 adds the row number. Each row therefore starts 29 higher
  // than the one before, modulo 256 (0, 29, 58), so rows that are swapped or shifted do not
  // compare equal.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 1028);
  // The rows are handed over tightly packed at 1028 bytes, which is no multiple of 256; a queue
  // write accepts that, unlike the texture-to-buffer copy checked in the next test.
  ASSERT_TRUE(device().write_texture({t}, bytes_of(pixels), {0, width * 4, height}, {width, height, 1}));
  // 257 * 4 = 1028 bytes per row, padded to 1280 in the copy.
  EXPECT_EQ(read_texture(t), pixels);
}

TEST_F(VulkanTest, CopyRulesAreChecked) {
  // A row of 65 pixels is 260 bytes, the smallest width whose rows need a pitch of 512 instead of
  // 256.
  TextureHandle t = texture(65, 2, TextureFormat::Rgba8Unorm, texture_usage::COPY_SRC);
  BufferHandle b = buffer(1024, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  BufferHandle src = buffer(64, buffer_usage::COPY_SRC);
  // Each case breaks one rule. A pitch of 260 holds the row but is not a multiple of 256. With a
  // pitch of 768 the second row ends at 768 + 260 = 1028, four bytes past the buffer. Starting at
  // x = 1, 65 pixels end at 66 in a texture 65 wide. The buffer copy reads 32 + 64 = 96 bytes of
  // 64, and the last one copies 6 bytes, which is not a multiple of four.
  struct Case {
    const char* name;
    std::function<void(CommandEncoder&)> record;
    const char* message;
  } cases[] = {
      {"row pitch not 256-aligned", [&](CommandEncoder& e) { e.copy_texture_to_buffer({t}, {b, {0, 260, 2}}, {65, 2, 1}); }, "multiple of 256"},
      {"texture rows beyond the buffer", [&](CommandEncoder& e) { e.copy_texture_to_buffer({t}, {b, {0, 768, 2}}, {65, 2, 1}); }, "outside buffer"},
      {"copy beyond the texture", [&](CommandEncoder& e) { e.copy_texture_to_buffer({t, 0, {1, 0, 0}}, {b, {0, 512, 1}}, {65, 1, 1}); }, "outside texture"},
      {"buffer copy out of range", [&](CommandEncoder& e) { e.copy_buffer_to_buffer(src, 32, b, 0, 64); }, "out of range"},
      {"unaligned buffer copy", [&](CommandEncoder& e) { e.copy_buffer_to_buffer(src, 0, b, 0, 6); }, "aligned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recording calls report nothing themselves: the error stays with the encoder and comes out of
    // submit. Each case gets a new encoder so that it sees its own error, and the device has to go
    // on working after every refusal.
    CommandEncoder encoder = device().create_command_encoder();
    c.record(encoder);
    auto s = device().submit(encoder.finish());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Validation);
    EXPECT_THAT(s.error().message, HasSubstr(c.message));
  }
}

TEST_F(VulkanTest, ResourceDescriptorsAreChecked) {
  // Six bytes is not a multiple of four.
  EXPECT_FALSE(device().create_buffer({"odd", 6, buffer_usage::COPY_DST}));
  EXPECT_FALSE(device().create_buffer({"empty", 0, buffer_usage::COPY_DST}));
  // The other map-read buffers in these tests pair MAP_READ with COPY_DST; adding a vertex usage
  // is refused.
  EXPECT_FALSE(device().create_buffer({"map-read vertex", 16, buffer_usage::MAP_READ | buffer_usage::VERTEX}));
  TextureDesc td{"zero", {0, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm, texture_usage::COPY_DST, {}};
  EXPECT_FALSE(device().create_texture(td));
  td.size = {4, 4, 1};
  // A 4 by 4 texture has three levels, 4, 2 and 1 pixels wide, so a count of 4 is one too many and
  // 3 is the largest accepted.
  td.mip_level_count = 4;
  EXPECT_FALSE(device().create_texture(td));
  td.mip_level_count = 3;
  EXPECT_TRUE(device().create_texture(td));
  // A view in another format needs it among the texture's view formats.
  td.mip_level_count = 1;
  auto plain = device().create_texture(td);
  ASSERT_TRUE(plain);
  TextureViewDesc srgb;
  srgb.format = TextureFormat::Rgba8UnormSrgb;
  // The descriptor's list of view formats is empty, so even the sRGB variant of the texture's own
  // format is refused.
  EXPECT_FALSE(device().create_texture_view(*plain, srgb));
  SamplerDesc aniso;
  aniso.anisotropy_clamp = 16;
  EXPECT_FALSE(device().create_sampler(aniso));  // needs linear filters
  // All three filters have to be linear, the one between mip levels included.
  aniso.mag_filter = aniso.min_filter = aniso.mipmap_filter = FilterMode::Linear;
  EXPECT_TRUE(device().create_sampler(aniso));
}

TEST_F(VulkanTest, BindGroupsMustMatchTheirLayout) {
  auto bgl = device().create_bind_group_layout({"one-uniform", {{0, shader_stage::VERTEX, BindingType::UniformBuffer}}});
  ASSERT_TRUE(bgl);
  BufferHandle storage_only = buffer(256, buffer_usage::STORAGE);
  BufferHandle uniform = buffer(256, buffer_usage::UNIFORM);
  EXPECT_FALSE(device().create_bind_group({"wrong usage", *bgl, {{0, {storage_only}, {}, {}}}}));
  EXPECT_FALSE(device().create_bind_group({"missing", *bgl, {}}));
  // Offset 256 is already the end of the 256-byte buffer, so none of the 16 bytes lies inside it.
  EXPECT_FALSE(device().create_bind_group({"past end", *bgl, {{0, {uniform, 256, 16}, {}, {}}}}));
  EXPECT_TRUE(device().create_bind_group({"fine", *bgl, {{0, {uniform, 0, 64}, {}, {}}}}));

  // Textures and samplers must be of the kind the layout declares.
  auto tex_layout = device().create_bind_group_layout(
      {"depth", {{0, shader_stage::FRAGMENT, BindingType::SampledTexture, false, 0, TextureSampleType::Depth},
                 {1, shader_stage::FRAGMENT, BindingType::ComparisonSampler}}});
  ASSERT_TRUE(tex_layout);
  // Six layers let the same texture be viewed as a cube as well as through a single layer, so the
  // cube case below fails for its view dimension and not for its format.
  TextureHandle depth = texture(4, 4, TextureFormat::Depth32Float, texture_usage::TEXTURE_BINDING, 6);
  TextureHandle color = texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::TEXTURE_BINDING);
  SamplerDesc compare;
  compare.compare = CompareFunction::GreaterEqual;
  auto comparison = device().create_sampler(compare);
  auto plain = device().create_sampler({});
  TextureViewDesc layer0;
  layer0.array_layer_count = 1;
  TextureViewDesc cube;
  cube.dimension = TextureViewDimension::Cube;
  // This group is accepted, and each of the three after it changes one thing: the sampler kind,
  // the view's dimension, or the texture's format.
  EXPECT_TRUE(device().create_bind_group({"ok", *tex_layout, {{0, {}, {}, view(depth, layer0)}, {1, {}, *comparison, {}}}}));
  EXPECT_FALSE(device().create_bind_group({"plain sampler", *tex_layout, {{0, {}, {}, view(depth, layer0)}, {1, {}, *plain, {}}}}));
  EXPECT_FALSE(device().create_bind_group({"cube view", *tex_layout, {{0, {}, {}, view(depth, cube)}, {1, {}, *comparison, {}}}}));
  EXPECT_FALSE(device().create_bind_group({"colour", *tex_layout, {{0, {}, {}, view(color)}, {1, {}, *comparison, {}}}}));
}

TEST_F(VulkanTest, MapCallbacksReportSuccessAndMisuse) {
  BufferHandle b = buffer(16, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  int calls = 0;
  // A success adds 1 and a failure 100, so a total of 1 means one successful call and no failed
  // one.
  ASSERT_TRUE(device().map_read_async(b, [&](base::Result<void, Error> r) { calls += r.ok() ? 1 : 100; }));
  EXPECT_FALSE(device().map_read_async(b, [](base::Result<void, Error>) {}));  // already pending
  ASSERT_TRUE(device().poll(true));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(device().mapped_range(b).size(), 16u);
  // The buffer has to be unmapped before it can be mapped again further down.
  device().unmap(b);
  BufferHandle not_mappable = buffer(16, buffer_usage::COPY_DST);
  EXPECT_FALSE(device().map_read_async(not_mappable, [](base::Result<void, Error>) {}));
  // Destroying a buffer with a pending map fails the callback instead of losing it.
  bool failed = false;
  ASSERT_TRUE(device().map_read_async(b, [&](base::Result<void, Error> r) { failed = !r.ok(); }));
  // The callback runs inside destroy_buffer, as failed is checked with no poll in between. It
  // captures a local by reference, so it must not be left to run after the test has returned.
  device().destroy_buffer(b);
  EXPECT_TRUE(failed);
}

TEST_F(VulkanTest, MappingWaitsForQueueWritesMadeBeforeIt) {
  BufferHandle b = buffer(16, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  std::uint32_t words[4] = {9, 8, 7, 6};
  // The test never calls submit, so the device itself has to send this write to the GPU before the
  // mapping can complete.
  ASSERT_TRUE(device().write_buffer(b, 0, bytes_of(words)));
  bool mapped = false;
  ASSERT_TRUE(device().map_read_async(b, [&](base::Result<void, Error> r) { mapped = r.ok(); }));
  while (!mapped) ASSERT_TRUE(device().poll(false));
  // The range is read after the callback has reported success; the first and last words show that
  // the write had landed by then.
  std::uint32_t got[4];
  std::memcpy(got, device().mapped_range(b).data(), 16);
  EXPECT_EQ(got[0], 9u);
  EXPECT_EQ(got[3], 6u);
}

TEST_F(VulkanTest, SubmissionsCompleteInOrder) {
  EXPECT_EQ(device().last_submission(), 0u);
  // Even an empty command buffer counts as a submission, so the number goes from 0 to 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(device().submit(device().create_command_encoder().finish()));
  EXPECT_EQ(device().last_submission(), 3u);
  // A submit only queues work; after the blocking poll the completed number has caught up with the
  // last one.
  ASSERT_TRUE(device().poll(true));
  EXPECT_EQ(device().completed_submission(), 3u);
}

TEST_F(VulkanTest, StaleHandleIsABrokenContract) {
  BufferHandle b = buffer(16, buffer_usage::COPY_DST);
  device().destroy_buffer(b);
  // A destroyed handle is a caller's mistake and panics, whereas a bad descriptor comes back as an
  // error to handle.
  QUON_EXPECT_PANIC((void)device().buffer_size(b), "gpu handle used after destroy");
}

}  // namespace
}  // namespace gpu::test

namespace gpu::test {
namespace {

TEST_F(VulkanTest, CompressedAndTransientTextures) {
  // Block compression is optional in Vulkan, so both outcomes are covered: uploads work where the
  // feature exists, and elsewhere creating the texture is refused as Unsupported.
  if (device().features().texture_compression_bc) {
    TextureHandle bc = texture(8, 8, TextureFormat::Bc1RgbaUnorm, texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST);
    // BC1 stores 4 by 4 pixels in 8 bytes, so 8 by 8 pixels are four blocks. A row of two blocks
    // is 16 bytes, the pitch given below, while the row count of 8 is in pixels.
    std::uint8_t blocks[4][8] = {};
    EXPECT_TRUE(device().write_texture({bc}, std::as_bytes(std::span(blocks)), {0, 16, 8}, {8, 8, 1}));
    EXPECT_FALSE(device().write_texture({bc}, std::as_bytes(std::span(blocks)), {0, 16, 8}, {6, 8, 1}));  // not whole blocks
    EXPECT_TRUE(device().poll(true));
  } else {
    auto bc = device().create_texture({"bc", {8, 8, 1}, 1, 1, TextureDimension::D2, TextureFormat::Bc1RgbaUnorm,
                                       texture_usage::TEXTURE_BINDING, {}});
    ASSERT_FALSE(bc);
    EXPECT_EQ(bc.error().kind, ErrorKind::Unsupported);
  }
  // A transient multisampled attachment resolved at the end of its pass.
  TextureHandle msaa = texture(4, 4, TextureFormat::Rgba8Unorm,
                               texture_usage::RENDER_ATTACHMENT | texture_usage::TRANSIENT_ATTACHMENT, 1, 4);
  TextureHandle resolved = texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
  CommandEncoder encoder = device().create_command_encoder();
  // The multisampled contents are discarded when the pass ends, so the blue clear colour survives
  // only through the resolve into the second texture, which is the one read back.
  encoder.begin_render_pass({"transient", {{view(msaa), view(resolved), LoadOp::Clear, StoreOp::Discard, {0, 0, 1, 1}}}, {}}).end();
  ASSERT_TRUE(device().submit(encoder.finish()));
  EXPECT_EQ(pixel(read_texture(resolved), 4, 2, 2), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // The same texture without COPY_SRC is accepted above with four samples; a transient attachment
  // has no contents to copy from once its pass is over.
  EXPECT_FALSE(device().create_texture({"bad", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                        texture_usage::TRANSIENT_ATTACHMENT | texture_usage::COPY_SRC | texture_usage::RENDER_ATTACHMENT, {}}));
}

}  // namespace
}  // namespace gpu::test
