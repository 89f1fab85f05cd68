// GPU start-up: the adapter and device checks with chosen limits on the
// recording backend, the progress words, and a real start on lavapipe.

#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gpu/recording.hpp"
#include "gpu_fixture.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/ktx2_file.hpp"
#include "support/render_app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "support/validated_gpu.hpp"

namespace reactive_render::gpu {
namespace {

using ::testing::HasSubstr;

// An adapter with chosen limits and features whose devices are recording
// devices (or that refuses with `refusal`); remembers what was asked of it.
class ChosenAdapter : public ::gpu::Adapter {
 public:
  // Keeps the limits for two uses: it reports them as the adapter's own and gives them to the
  // devices it makes.
  ChosenAdapter(::gpu::Limits limits, ::gpu::Features features) : limits_(limits), features_(features) {
    info_.name = "chosen";
  }
  const ::gpu::AdapterInfo& info() const override { return info_; }
  const ::gpu::Limits& limits() const override { return limits_; }
  const ::gpu::Features& features() const override { return features_; }
  bool transient_attachments_save_memory() const override { return false; }
  base::Result<std::unique_ptr<::gpu::Device>, ::gpu::Error> request_device(const ::gpu::DeviceDesc& desc) override {
    // Recorded before the refusal is looked at, so a test can read the request even when it was
    // turned down.
    requested = desc;
    if (refusal) return base::Err{*refusal};
    ::gpu::recording::Options options;
    // The device gets the adapter's limits, not the ones asked for, which lets a low storage
    // buffer count show up after the device has been made.
    options.limits = limits_;
    // Features are those of the request, so a feature that start-up did not ask for is absent from
    // the device.
    options.features = desc.required_features;
    return std::unique_ptr<::gpu::Device>(::gpu::recording::create_device(options));
  }
  ::gpu::DeviceDesc requested;
  // When set, each device request fails with a copy of this error; when empty, requests succeed.
  std::optional<::gpu::Error> refusal;

 private:
  ::gpu::AdapterInfo info_;
  ::gpu::Limits limits_;
  ::gpu::Features features_;
};

// What a start left behind: its result, the progress words read afterwards and the device request
// the adapter saw.
struct Start {
  base::Result<GpuRuntime, GpuStartupError> result;
  ReactiveGpuMetricsSnapshot metrics;
  ::gpu::DeviceDesc requested;
};

// Runs the whole start-up against a ChosenAdapter. The adapter is shared so that it can still be
// read here after open_gpu has used it, and the callback ignores the backend mask because the
// adapter is already chosen.
Start start(uint32_t sampled, uint32_t storage, ::gpu::Features features = {}, ReactiveGpuSettings settings = {},
            StartupTimes* times = nullptr) {
  ::gpu::Limits limits;
  // Just these two limits vary between the cases; the rest keep their defaults.
  limits.max_sampled_textures_per_shader_stage = sampled;
  limits.max_storage_buffers_per_shader_stage = storage;
  auto adapter = std::make_shared<ChosenAdapter>(limits, features);
  ReactiveGpuMetrics metrics;
  auto result = initialize_gpu(settings, metrics, [&](uint32_t) { return open_gpu(nullptr, adapter); }, times);
  // Braced initialisers are evaluated in order, and the metrics are read once initialize_gpu has
  // returned, so they show its final stage.
  return {std::move(result), snapshot(metrics), adapter->requested};
}

// Tries both sides of each limit: 22 sampled textures pass and 21 fail, 7 storage buffers pass and
// 6 fail.
TEST(GpuStartupTest, LimitsAndSettingsDecideTheOutcome) {
  struct Case {
    const char* name;
    uint32_t sampled, storage, width, height;
    const char* error;  // nullptr: success
    // Compared only when an error is expected; the successful cases leave it at its default.
    GpuStartupErrorKind kind;
    // How far start-up got: 0 when the adapter itself is turned down, 1 when a later check fails
    // with a device in hand, 2 when it completes. The size and storage checks therefore stop at 1.
    uint64_t stage;
  } cases[] = {
      {"22 sampled textures", 22, 8, 1280, 720, nullptr, {}, 2},
      {"21 sampled textures", 21, 8, 1280, 720,
       "reactive renderer requires 22 sampled textures per shader stage for StandardMaterial lightmap, "
       "local-shadow, and environment-map parity; adapter supports 21",
       GpuStartupErrorKind::UnsuitableAdapter, 0},
      {"7 storage buffers", 22, 7, 1280, 720, nullptr, {}, 2},
      {"6 storage buffers", 22, 6, 1280, 720,
       "reactive decorated surfaces require 7 storage buffers per shader stage; device provides 6",
       GpuStartupErrorKind::UnsuitableAdapter, 1},
      {"zero width", 22, 8, 0, 720, "offscreen dimensions must be non-zero", GpuStartupErrorKind::InvalidSize, 1},
      {"zero height", 22, 8, 1280, 0, "offscreen dimensions must be non-zero", GpuStartupErrorKind::InvalidSize, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReactiveGpuSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    Start s = start(c.sampled, c.storage, {}, settings);
    if (c.error == nullptr) {
      ASSERT_TRUE(s.result) << s.result.error().message;
      EXPECT_EQ(s.result->offscreen_width, c.width);
      EXPECT_TRUE(s.result->gpu.device);
    } else {
      ASSERT_FALSE(s.result);
      EXPECT_EQ(s.result.error().kind, c.kind);
      // The full text is compared, so the numbers that the message builds from the limits are
      // covered as well.
      EXPECT_EQ(s.result.error().message, c.error);
    }
    // Read after success and failure alike, since a failed start must still leave its last stage
    // behind.
    EXPECT_EQ(s.metrics.startup_stage, c.stage);
  }
}

// Start-up asks for what it needs and for what is on offer, not for all the adapter could give.
TEST(GpuStartupTest, DeviceAsksFor22SampledTexturesAndOfferedFeatures) {
  for (bool offered : {false, true}) {
    ::gpu::Features features;
    // Runs once without the feature and once with it; asking for a feature that is not offered
    // could make a real device request fail.
    features.depth_clip_control = offered;
    features.texture_compression_bc = true;
    // The adapter offers 32 sampled textures while the request must stay at 22.
    Start s = start(32, 8, features);
    ASSERT_TRUE(s.result) << s.result.error().message;
    EXPECT_EQ(s.requested.required_limits.max_sampled_textures_per_shader_stage, 22u);
    EXPECT_EQ(s.requested.required_features.depth_clip_control, offered);
    EXPECT_TRUE(s.requested.required_features.texture_compression_bc);
    // Never offered by this adapter, so it must not be asked for.
    EXPECT_FALSE(s.requested.required_features.texture_compression_astc);
  }
}

// Looks at what a start with the default settings leaves in the runtime: timings, warmed pipelines
// and the first sizes of the shared buffers.
TEST(GpuStartupTest, SharedObjectsAndTimes) {
  StartupTimes times;
  Start s = start(22, 8, {}, {}, &times);
  ASSERT_TRUE(s.result) << s.result.error().message;
  // The total spans the device and warm-up times and whatever runs between them, so it can be
  // larger than their sum but not smaller.
  EXPECT_GE(times.total_ms, times.device_ms + times.warmup_ms);
  EXPECT_GE(times.device_ms, 0.0);
  EXPECT_EQ(s.result->materials.pipelines.size(), 21u);
  const GpuRuntime& rt = *s.result;
  ::gpu::Device& device = *rt.gpu.device;
  // These are starting sizes in bytes. A change to a record's size or to a buffer's first capacity
  // shows up here and needs the number updated.
  EXPECT_EQ(device.buffer_size(rt.views.uniforms), 16384u);
  EXPECT_EQ(device.buffer_size(rt.views.lighting), 16384u);
  EXPECT_EQ(device.buffer_size(rt.instances.instance.buffer), 11264u);
  EXPECT_EQ(device.buffer_size(rt.instances.lit.buffer), 6144u);
  EXPECT_EQ(device.buffer_size(rt.surface_elements.paints.buffer), 64u);
  EXPECT_EQ(device.buffer_size(rt.clips.buffer), 96u);
  EXPECT_EQ(device.buffer_size(rt.instances.surface_headers.buffer), 8192u);
  EXPECT_EQ(device.buffer_size(rt.meshes.vertex.buffer), 36864u);
  EXPECT_EQ(device.buffer_size(rt.meshes.index.buffer), 8192u);
  // Created during start-up, so the first frame finds both in place.
  EXPECT_TRUE(rt.surface_globals);
  EXPECT_TRUE(rt.staging);
}

// A refused device request is OutOfMemory when the GPU layer ran out of
// memory and DeviceRequestFailed otherwise; the GPU layer's text is kept.
TEST(GpuStartupTest, RefusedDeviceRequestKinds) {
  struct Case {
    ::gpu::ErrorKind refused;
    GpuStartupErrorKind expected;
  } cases[] = {
      {::gpu::ErrorKind::OutOfMemory, GpuStartupErrorKind::OutOfMemory},
      {::gpu::ErrorKind::Unsupported, GpuStartupErrorKind::DeviceRequestFailed},
      {::gpu::ErrorKind::Validation, GpuStartupErrorKind::DeviceRequestFailed},
      {::gpu::ErrorKind::DeviceLost, GpuStartupErrorKind::DeviceRequestFailed},
      {::gpu::ErrorKind::Internal, GpuStartupErrorKind::DeviceRequestFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.refused));
    ::gpu::Limits limits;
    // Just enough to pass the adapter check, so that start-up gets as far as the device request
    // being refused.
    limits.max_sampled_textures_per_shader_stage = 22;
    auto adapter = std::make_shared<ChosenAdapter>(limits, ::gpu::Features{});
    adapter->refusal = ::gpu::Error{c.refused, "vkCreateDevice failed"};
    ReactiveGpuMetrics metrics;
    auto result = initialize_gpu({}, metrics, [&](uint32_t) { return open_gpu(nullptr, adapter); });
    ASSERT_FALSE(result);
    // Compares kind and text together; the message must come through without any prefix.
    EXPECT_EQ(result.error(), (GpuStartupError{c.expected, "vkCreateDevice failed"}));
    // No device was made, so the stage stays at 0 whatever the kind of refusal.
    EXPECT_EQ(snapshot(metrics).startup_stage, 0u);
  }
  // Backends this build never chooses leave no adapter.
  auto none = request_gpu(::gpu::backend::METAL);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, GpuStartupErrorKind::NoAdapter);
  EXPECT_EQ(none.error().message, "no backend in the requested set is available");
}

// Covers how the shared words turn into a snapshot: untouched words read as zero, flags as bool
// and sizes as 32-bit values.
TEST(GpuStartupTest, UnwrittenMetricsSnapshotIsZero) {
  ReactiveGpuMetrics metrics;
  EXPECT_EQ(snapshot(metrics), ReactiveGpuMetricsSnapshot{});
  (*metrics.words)[METRIC_STARTUP_FAILED].store(1);
  (*metrics.words)[METRIC_COLOR_TARGET_WIDTH].store((uint64_t{7} << 32) | 1280);
  (*metrics.words)[5].store(9);
  ReactiveGpuMetricsSnapshot s = snapshot(metrics);
  EXPECT_TRUE(s.startup_failed);
  // The stored word has 7 in its upper half and 1280 in its lower half; the snapshot keeps the
  // lower 32 bits.
  EXPECT_EQ(s.color_target_width, 1280u);
  // Word 5 comes back as frame counter 3, which pins where the counters lie among the words.
  EXPECT_EQ(s.frame_counters[3], 9u);
}

// The no-op backend is chosen when asked for alone; as soon as Vulkan is allowed too and can
// start, Vulkan wins.
TEST(GpuStartupTest, NoopBackendAnswersOnlyWithoutVulkan) {
  auto noop = request_gpu(::gpu::backend::NOOP);
  ASSERT_TRUE(noop) << noop.error().message;
  EXPECT_EQ(noop->device->backend(), ::gpu::BackendKind::Noop);
  ::gpu::test::use_lavapipe();
  auto both = request_gpu(::gpu::backend::NOOP | ::gpu::backend::VULKAN);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(both->device->backend(), ::gpu::BackendKind::Vulkan);
}

TEST(GpuStartupTest, StartsOnLavapipe) {
  ::gpu::test::use_lavapipe();
  ReactiveGpuMetrics metrics;
  ReactiveGpuSettings settings;
  settings.backend_mask = ::gpu::backend::VULKAN;
  // Shared with the request, which collects the validation layer's messages into it while the test
  // keeps its own hold to read them.
  auto validation = std::make_shared<testing::ValidationMessages>();
  auto rt = initialize_gpu(settings, metrics, testing::validated_lavapipe(validation));
  ASSERT_TRUE(rt) << rt.error().message;
  // Stage 2 marks a completed start, the same value the recording backend reaches.
  EXPECT_EQ(snapshot(metrics).startup_stage, 2u);
  auto pipeline = get_surface_pipeline(rt->surface_pipelines, *rt->gpu.device, rt->surface_layouts,
                                       rt->surface_shader, {::gpu::TextureFormat::Rgba16Float, 1, 0});
  EXPECT_TRUE(pipeline) << pipeline.error();

  // Start-up warmed the 21 unlit scene pipelines of unclipped draws in
  // views without fog; warming again creates none.
  MaterialObjects& materials = rt->materials;
  // With the loop below this fixes the set exactly: 7 alpha modes times 3 cull modes are 21
  // distinct keys, all present, so there is no room for another.
  EXPECT_EQ(materials.pipelines.size(), 21u);
  for (uint8_t alpha = 0; alpha <= 6; ++alpha) {
    for (uint8_t cull = 0; cull <= 2; ++cull) {
      MaterialKey key;
      key.alpha_mode = alpha;
      key.cull_mode = cull;
      // Clip regions and fog are part of the key. Warmed pipelines have neither, so a clipped or
      // fogged draw has a key outside this set.
      key.clip_regions = 0;
      key.view_fog = false;
      EXPECT_TRUE(materials.pipelines.contains(key)) << "alpha " << int(alpha) << " cull " << int(cull);
    }
  }
  auto again = prewarm_material_pipelines(*rt->gpu.device, materials, ::gpu::TextureFormat::Rgba16Float);
  ASSERT_TRUE(again) << again.error();
  // The call returns how many pipelines it created; zero means that each key was found in the
  // cache.
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(materials.pipelines.size(), 21u);
  // A validation message fails the test even when the calls themselves succeeded.
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

// The window tests' request runs on the app's GPU start-up thread, beside
// the main thread reading the environment: it chose its driver when it was
// made, and running it sets nothing.
TEST(GpuStartupTest, TheValidatedRequestSetsNothingWhereItRuns) {
  auto validation = std::make_shared<testing::ValidationMessages>();
  // Built on this thread, before the environment is noted, so that anything making the request
  // does to the environment is already in place.
  const GpuRequest request = testing::validated_lavapipe(validation);
  // Holds the addresses of the entries and not their text, so an entry that was replaced shows up
  // as well as one that was added.
  const std::vector<const void*> before = ::gpu::test::environment_entries();
  // Joined at once, so the request has finished before the environment is read again.
  std::thread([&] { EXPECT_TRUE(request(::gpu::backend::VULKAN)); }).join();
  EXPECT_EQ(::gpu::test::environment_entries(), before);
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

// The expected values add up one bit per family: BC is 4, ETC2 is 8 and ASTC is 1, so BC with ETC2
// gives 12.
TEST(GpuStartupTest, CompressedFormatSets) {
  struct Case {
    bool bc, etc2, astc;
    uint32_t expected;
  } cases[] = {{true, true, false, 12}, {false, false, true, 1}, {true, false, false, 4}, {false, false, false, 0}};
  for (const Case& c : cases) {
    ::gpu::Features f;
    f.texture_compression_bc = c.bc;
    f.texture_compression_etc2 = c.etc2;
    f.texture_compression_astc = c.astc;
    EXPECT_EQ(compressed_format_bits(f), c.expected);
  }
}

// The plugin with the real start-up on lavapipe, in finish (a minimal app)
// and on the "reactive-gpu-init" thread (the marker present).
TEST(GpuPluginStartupTest, StartsInFinishOrInTheBackground) {
  ::gpu::test::use_lavapipe();
  // Both ways of starting must end in the same state; they differ just in whether Pending exists
  // before start().
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "finish");
    auto r = testing::make_render_app();
    ReactiveGpuSettings settings;
    settings.backend_mask = ::gpu::backend::VULKAN;
    auto validation = std::make_shared<testing::ValidationMessages>();
    r.app->add_plugins(ReactiveGpuPlugin{settings, vulkan_gpu_startup(testing::validated_lavapipe(validation)), background});
    // In the background case the start is under way once the plugin is added, and Pending marks
    // it. The finish case has nothing outstanding at this point.
    EXPECT_EQ(r.main().contains_resource<Pending>(), background);
    r.start();
    // Gone in both cases: start() does not return with the background result still waiting.
    EXPECT_FALSE(r.main().contains_resource<Pending>());
    const auto& state = r.render().resource<ReactiveGpuState>();
    ASSERT_TRUE(state.has_device()) << state.startup_error.value_or("");
    EXPECT_FALSE(state.startup_error);
    EXPECT_TRUE(r.render().contains_resource<RenderDevice>());
    EXPECT_TRUE(r.render().contains_resource<RenderQueue>());
    EXPECT_TRUE(r.render().contains_resource<RenderAdapter>());
    // Both resources point at one device, so work submitted through the queue belongs to the
    // device that made its buffers.
    EXPECT_EQ(r.render().resource<RenderDevice>().device, r.render().resource<RenderQueue>().device);
    ReactiveGpuMetricsSnapshot s = snapshot(r.main().resource<ReactiveGpuMetrics>());
    EXPECT_EQ(s.startup_stage, 2u);
    EXPECT_FALSE(s.startup_failed);
    // lavapipe samples BC formats only.
    EXPECT_EQ(r.main().resource<ReactiveCompressedImageFormats>().bits, 4u);
    {
      // The runtime is read under the state's lock, and the enclosing block releases it before
      // update() runs a frame.
      std::lock_guard guard(*state.lock);
      ASSERT_NE(gpu_runtime(state), nullptr);
      EXPECT_EQ(gpu_runtime(state)->offscreen_width, 1280u);
    }
    // One frame after start-up, so that validation covers drawing as well.
    r.update();
    // The app is destroyed before the messages are taken, so that those raised while its GPU
    // objects are released count too.
    r.app.reset();
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }
}

// The image loader and the compressed-format set follow the main world's
// image store at finish: without one, neither is registered, with or
// without a device.
TEST(GpuPluginStartupTest, TheImageLoaderNeedsAnImageStore) {
  namespace sp = ecs::std_plugins;
  // The expected error tells the two situations apart: Loader means that a registered loader read
  // the file and refused it, NoLoader that none was registered for it.
  struct Case {
    const char* name;
    bool image_store;
    uint32_t width;  // 0: start-up fails
    sp::AssetLoadError::Kind error;
  } cases[] = {
      {"store, device", true, 64, sp::AssetLoadError::Kind::Loader},
      {"no store, device", false, 64, sp::AssetLoadError::Kind::NoLoader},
      {"no store, failed start", false, 0, sp::AssetLoadError::Kind::NoLoader},
  };
  // The process id in the name keeps test processes running side by side out of each other's
  // files.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quon_gpu_startup_no_store_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  // The extension leads to the image loader while the content cannot be decoded.
  std::ofstream(root / "junk.png", std::ios::binary) << "not an image";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testing::make_render_app();
    sp::AssetPlugin assets;
    assets.file_path = root.string();
    r.app->add_plugins(std::move(assets));
    ReactiveGpuSettings settings;
    // Just the width changes; 0 makes start-up fail on its size check after the device was made.
    settings.width = c.width;
    r.app->add_plugins(ReactiveGpuPlugin{settings, vulkan_gpu_startup([](uint32_t) {
                                           ::gpu::Limits limits;
                                           limits.max_sampled_textures_per_shader_stage = 22;
                                           return open_gpu(nullptr,
                                                           std::make_shared<ChosenAdapter>(limits, ::gpu::Features{}));
                                         })});
    // The renderer's plugin makes the store; an application may take it out
    // before start-up finishes.
    if (!c.image_store) (void)r.main().remove_resource<sp::Assets<sp::Image>>();
    // Start-up finishes in here, and this is when the store is looked for, so taking it out has to
    // happen earlier.
    r.start();
    // A device depends on the width alone; a missing store does not stop the GPU from starting.
    EXPECT_EQ(r.render().resource<ReactiveGpuState>().has_device(), c.width != 0);
    EXPECT_EQ(r.main().contains_resource<sp::Assets<sp::Image>>(), c.image_store);
    // Follows the store and not the device, which is why the second case has a device but no
    // format set.
    EXPECT_EQ(r.main().contains_resource<ReactiveCompressedImageFormats>(), c.image_store);

    // A file that is no image: a registered loader refuses it, an absent
    // one fails before it is read.
    const auto& server = r.main().resource<sp::AssetServer>();
    // A store of the test's own, because the main world has none in two of the cases and load()
    // needs one to hand out a handle.
    sp::Assets<sp::Image> store;
    const sp::Handle<sp::Image> handle = server.load(store, "junk.png");
    // A load that never settles runs into this limit and fails the ASSERT below, instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.load_state(handle.id().untyped()) == sp::LoadState::Loading &&
           std::chrono::steady_clock::now() < deadline) {
      // Finished loads are applied by hand here, so no frames need to run; the short sleep keeps
      // the wait from spinning.
      server.apply_completed(r.main());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Must hold before the error is read, since load_error is dereferenced on the next line.
    ASSERT_EQ(server.load_state(handle.id().untyped()), sp::LoadState::Failed);
    EXPECT_EQ(server.load_error(handle.id().untyped())->kind, c.error);
  }
  // With an error code the clean-up does not throw, so a leftover directory cannot fail the test.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// After a failed start the app goes on without a device, and images still load as long as they
// need no compressed format.
TEST(GpuPluginStartupTest, FailedStartKeepsRunningWithoutDevice) {
  // The image loader is registered with the empty compressed-format set.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("quon_gpu_startup_images_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  // Writes a built KTX2 file into the asset root, in binary mode so that no byte is translated.
  auto write = [&](const char* name, const testing::Ktx2& file) {
    const std::vector<uint8_t> bytes = file.bytes();
    std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  };
  testing::Ktx2 plain;
  // A single level of four bytes, in no compressed format, so that it can load with the empty set.
  plain.levels = {{1, 2, 3, 4}};
  write("plain.ktx2", plain);
  testing::Ktx2 bc;
  bc.vk = testing::VK_BC1_RGBA;
  bc.width = bc.height = 4;
  // BC1 stores each 4 × 4 block in 8 bytes. The levels of 4, 2 and 1 texels each round up to one
  // block, hence three levels of 8 bytes.
  bc.levels = {std::vector<uint8_t>(8), std::vector<uint8_t>(8), std::vector<uint8_t>(8)};
  write("bc.ktx2", bc);

  auto r = testing::make_render_app();
  ecs::std_plugins::AssetPlugin assets;
  assets.file_path = root.string();
  r.app->add_plugins(std::move(assets));
  ReactiveGpuSettings settings;
  // The adapter passes its checks and hands out a device, so the start fails late, on the size.
  settings.width = 0;
  r.app->add_plugins(ReactiveGpuPlugin{settings, vulkan_gpu_startup([](uint32_t) {
                                         ::gpu::Limits limits;
                                         limits.max_sampled_textures_per_shader_stage = 22;
                                         return open_gpu(nullptr, std::make_shared<ChosenAdapter>(limits, ::gpu::Features{}));
                                       })});
  r.start();
  const auto& state = r.render().resource<ReactiveGpuState>();
  // The device made on the way is not kept: neither the state nor the three render resources offer
  // one.
  EXPECT_FALSE(state.has_device());
  EXPECT_EQ(state.startup_error, "offscreen dimensions must be non-zero");
  EXPECT_FALSE(r.render().contains_resource<RenderDevice>());
  EXPECT_FALSE(r.render().contains_resource<RenderQueue>());
  EXPECT_FALSE(r.render().contains_resource<RenderAdapter>());
  ReactiveGpuMetricsSnapshot s = snapshot(r.main().resource<ReactiveGpuMetrics>());
  EXPECT_TRUE(s.startup_failed);
  // Stage 1 shows that the failure came after the device request; the failed flag is kept apart
  // from the stage.
  EXPECT_EQ(s.startup_stage, 1u);
  // The resource exists but holds no formats, and this is what the BC file is refused against.
  EXPECT_EQ(r.main().resource<ReactiveCompressedImageFormats>().bits, 0u);
  r.update();  // frames run and draw nothing

  namespace sp = ecs::std_plugins;
  const auto& server = r.main().resource<sp::AssetServer>();
  auto& images = r.main().resource<sp::Assets<sp::Image>>();
  const sp::Handle<sp::Image> loaded = server.load(images, "plain.ktx2");
  // Both loads start before the wait, so one deadline covers the two of them.
  const sp::Handle<sp::Image> refused = server.load(images, "bc.ktx2");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((server.load_state(loaded.id().untyped()) == sp::LoadState::Loading ||
          server.load_state(refused.id().untyped()) == sp::LoadState::Loading) &&
         std::chrono::steady_clock::now() < deadline) {
    // Frames are run here, unlike in the test above, so finished loads arrive through the app's
    // own schedule even without a device.
    r.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.update();
  EXPECT_EQ(server.load_state(loaded.id().untyped()), sp::LoadState::Loaded);
  // ASSERT, because the error read next exists only for a failed load.
  ASSERT_EQ(server.load_state(refused.id().untyped()), sp::LoadState::Failed);
  // Matching this part of the message makes sure that the format was the reason and not a
  // malformed file.
  EXPECT_THAT(server.load_error(refused.id().untyped())->message, HasSubstr("cannot be sampled by this device"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace reactive_render::gpu
