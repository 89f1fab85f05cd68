// Retained draw lists on the recording backend: instanced runs, batches
// split by external images, steady replays and image invalidation, the
// instances' texture sets, and surface effects' extra passes.

#include <gmock/gmock.h>

#include <limits>

#include "gpu/recording.hpp"
#include "reactive_render/gpu/camera_tables.hpp"
#include "reactive_render/gpu/retained_draws.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::gpu {
namespace {

// Each test fills a frame plan and a write plan by hand, has the code under test turn them into
// retained lists or view passes, and checks the result through the recording device's call log and
// the runtime's own counters and maps. Because draw calls are logged as text, most expectations
// are exact strings whose numbers come from the mesh allocation and the instance slots set up by
// the fixture. Tests that loop over cases keep one runtime, so they clear the retained lists
// before preparing the next case. The last test needs no device and checks only how render targets
// compare and act as keys.
const plan::AssetKey MESH = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
// X and ASSET differ only in index. X counts as external only in tests that give it an entry in
// external_image_descriptors; ASSET never gets one.
const plan::AssetKey X = plan::AssetKey(ecs::std_plugins::AssetIndex{7, 0});
const plan::AssetKey ASSET = plan::AssetKey(ecs::std_plugins::AssetIndex{8, 0});

// GoogleTest builds a new fixture for each test, so counters start afresh there, but cases looped
// over inside one test share the runtime, the plans and the counters.
class RetainedDrawsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_gpu_resources(8, 8, GpuHandles{nullptr, nullptr, device_}, false);
    // A fatal failure here leaves SetUp before the result is dereferenced, and GoogleTest then
    // skips the test body.
    ASSERT_TRUE(made) << made.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*made));
    // These numbers reappear in the expected draws: 10 as base vertex, 20 as first index and 6 as
    // index count, so slot 4 alone gives "draw_indexed 6 1 20 10 4".
    rt_->meshes.allocations[MESH] = {3, 10, 4, 20, 6};
    writes_.view_slots[view_] = {2, 1};
  }

  // A mesh draw of instance slot `slot` binding `image` as base colour.
  void draw(uint32_t slot, std::optional<plan::AssetKey> image = {}, uint8_t transmissive = 0) {
    // The entity index is the slot plus 100, so slot 4 belongs to entity {104, 0}. Tests that key
    // data by instance rely on this offset.
    const ecs::Entity instance{100 + slot, 0};
    writes_.instance_slots[instance] = {slot, 1};
    plan::RetainedDraw d;
    d.view = view_;
    d.instance = instance;
    d.mesh = plan::MeshId(MESH);
    if (image) d.textures[0] = plan::ImageId(*image);
    d.transmissive = transmissive;
    plan_.draws.push_back(d);
  }

  // `end` matters to the transmissive case, which passes 100 to cover all its draws; opaque lists
  // are recorded in full even with the default of 0.
  RetainedDrawKey prepare(DrawPassKind kind = DrawPassKind::Opaque, uint64_t end = 0) {
    RetainedDrawRequest request;
    request.pass_kind = kind;
    request.end = end;
    return prepare_retained_draws(*rt_, plan_, writes_, request);
  }

  // The draw calls the list's bundles replay, in order.
  std::vector<std::string> replayed_draws(const RetainedDrawKey& key) {
    ::gpu::TextureDesc color{"c", {8, 8, 1}, 1, 1, ::gpu::TextureDimension::D2, ::gpu::TextureFormat::Rgba16Float,
                             ::gpu::texture_usage::RENDER_ATTACHMENT};
    ::gpu::TextureDesc depth = color;
    depth.format = ::gpu::TextureFormat::Depth32Float;
    auto c = *device_->create_texture_view(*device_->create_texture(color), {});
    auto d = *device_->create_texture_view(*device_->create_texture(depth), {});
    ::gpu::CommandEncoder encoder = device_->create_command_encoder("replay");
    {
      ::gpu::RenderPassDesc pass{"replay", {{c}}, ::gpu::DepthAttachment{d}};
      ::gpu::RenderPassEncoder rp = encoder.begin_render_pass(pass);
      rp.execute_bundles(list_bundles(rt_->retained, key));
      rp.end();
    }
    // Bundled draws reach the log when the command buffer is submitted, so clearing just before
    // that leaves only this replay's calls.
    device_->clear_calls();
    EXPECT_TRUE(device_->submit(encoder.finish()));
    std::vector<std::string> out;
    for (const std::string& call : device_->calls()) {
      // The prefix test accepts both "draw" and "draw_indexed" calls, so it serves quads and
      // meshes alike.
      if (call.rfind("draw", 0) == 0) out.push_back(call);
    }
    return out;
  }

  // `at` throws for a key without a list, so a missing list fails the test instead of counting as
  // zero batches.
  size_t batches(const RetainedDrawKey& key) { return rt_->retained.lists.at(key).batches.size(); }

  // Declared before the runtime, so it is ready when SetUp passes it on and is destroyed after the
  // runtime.
  std::shared_ptr<::gpu::recording::RecordingDevice> device_ = ::gpu::recording::create_device();
  std::unique_ptr<GpuRuntime> rt_;
  plan::RetainedFramePlan plan_;
  plan::GpuWritePlan writes_;
  const ecs::Entity view_{1, 0};
};

// Slots 4 and 5 merge, while 7 leaves a gap and starts a second call. Transmissive draws stay
// single even when their slots are consecutive.
TEST_F(RetainedDrawsTest, ConsecutiveSlotsBecomeOneInstancedDraw) {
  struct Case {
    std::vector<uint32_t> slots;
    DrawPassKind kind;
    std::vector<std::string> expected;
  };
  // draw_indexed: index count, instances, first index, base vertex, first instance.
  const Case cases[] = {
      {{4, 5, 6}, DrawPassKind::Opaque, {"draw_indexed 6 3 20 10 4"}},
      {{4, 5, 7}, DrawPassKind::Opaque, {"draw_indexed 6 2 20 10 4", "draw_indexed 6 1 20 10 7"}},
      {{4, 5, 6},
       DrawPassKind::Transmissive,
       {"draw_indexed 6 1 20 10 4", "draw_indexed 6 1 20 10 5", "draw_indexed 6 1 20 10 6"}},
  };
  for (const Case& c : cases) {
    plan_.draws.clear();
    for (uint32_t slot : c.slots) draw(slot, std::nullopt, c.kind == DrawPassKind::Transmissive);
    // The previous case's list must go first, since a list that is still held can be replayed
    // without recording the new draws.
    clear_retained_draws(*device_, rt_->retained);
    EXPECT_THAT(replayed_draws(prepare(c.kind, 100)), ::testing::ElementsAreArray(c.expected));
  }
}

TEST_F(RetainedDrawsTest, BatchesSplitWhereExternalImagesChange) {
  // The presence of an entry is what marks X as external here; the descriptor itself can stay
  // empty.
  rt_->images.external_image_descriptors[X] = {};
  struct Case {
    std::vector<std::optional<plan::AssetKey>> images;
    size_t batches;
  };
  // A batch ends when the external image changes, including to or from none: X, none, X gives
  // three batches, whereas X, X, none gives two because neighbours with the same image share one.
  const Case cases[] = {
      {{X, std::nullopt, X}, 3},
      {{X, X, std::nullopt}, 2},
      {{ASSET, std::nullopt, ASSET}, 1},  // asset images never split
  };
  for (const Case& c : cases) {
    plan_.draws.clear();
    clear_retained_draws(*device_, rt_->retained);
    for (uint32_t i = 0; i < c.images.size(); ++i) draw(i, c.images[i]);
    EXPECT_EQ(batches(prepare()), c.batches);
  }
}

TEST_F(RetainedDrawsTest, SteadyListsRecordNothingAndInvalidationReRecordsOnlyCapturingBatches) {
  rt_->images.external_image_descriptors[X] = {};
  draw(0, X);
  draw(1);
  draw(2, X);
  const RetainedDrawKey key = prepare();
  // The counter accumulates over the whole test: three batches recorded first, none on the steady
  // call, then the two that captured X, giving 5.
  EXPECT_EQ(rt_->retained.render_bundle_rebuilds, 3u);
  prepare();
  EXPECT_EQ(rt_->retained.render_bundle_rebuilds, 3u);

  // The handle is copied before the invalidation so that the untouched middle batch can be shown
  // to keep the very same bundle.
  const ::gpu::RenderBundleHandle middle = rt_->retained.lists.at(key).batches[1].bundle;
  invalidate_retained_image(*device_, rt_->retained, X, false);
  EXPECT_EQ(rt_->retained.discarded_bundles, 2u);
  EXPECT_EQ(rt_->retained.lists.at(key).batches[1].bundle, middle);
  prepare();
  EXPECT_EQ(rt_->retained.render_bundle_rebuilds, 5u);

  // The whole-entry flag drops the list.
  invalidate_retained_image(*device_, rt_->retained, X, true);
  EXPECT_FALSE(rt_->retained.lists.contains(key));
}

TEST_F(RetainedDrawsTest, DrawsWithoutSlotsOrMeshesAreLeftOut) {
  draw(0);
  plan::RetainedDraw no_slot = plan_.draws.back();
  no_slot.instance = {999, 0};
  plan_.draws.push_back(no_slot);
  // Copied from the first draw, which has a valid slot, so the absent mesh is the only reason for
  // this one to be left out.
  plan::RetainedDraw no_mesh = plan_.draws.front();
  no_mesh.mesh.reset();
  plan_.draws.push_back(no_mesh);
  EXPECT_THAT(replayed_draws(prepare()), ::testing::ElementsAre("draw_indexed 6 1 20 10 0"));
}

TEST_F(RetainedDrawsTest, TransmissiveDrawsAreSharedOutOverTheSteps) {
  // Slots 10, 12, up to 22 are never consecutive, and each first instance identifies one draw in
  // the log.
  for (uint32_t i = 0; i < 7; ++i) draw(10 + 2 * i, std::nullopt, 1);
  auto texture = [&](::gpu::TextureFormat format, uint32_t usage) {
    return *device_->create_texture({"t", {8, 8, 1}, 1, 1, ::gpu::TextureDimension::D2, format, usage});
  };
  const auto attachment = ::gpu::texture_usage::RENDER_ATTACHMENT;
  // The colour texture needs COPY_SRC on top of its attachment usage because a texture copy can
  // only read from a texture created with it.
  const ::gpu::TextureHandle resolved =
      texture(::gpu::TextureFormat::Rgba16Float, attachment | ::gpu::texture_usage::COPY_SRC);
  ViewPassTarget target;
  target.clear = {true, {0, 0, 0, 1}};
  target.attachments = {*device_->create_texture_view(resolved, {}), {},
                        *device_->create_texture_view(texture(::gpu::TextureFormat::Depth32Float, attachment), {})};
  target.resolved = resolved;
  target.width = target.height = 8;

  struct Case {
    uint64_t steps;
    std::vector<std::string> passes;  // per transmissive pass, its first instances
    size_t copies;
  };
  // Passes hold consecutive ordinals: [0,3), [3,5), [5,7) for three steps.
  const Case cases[] = {
      {0, {"10 12 14 16 18 20 22"}, 0},
      {3, {"10 12 14", "16 18", "20 22"}, 3},
      {10, {"10", "12", "14", "16", "18", "20", "22"}, 7},
  };
  // The case without steps runs first, so no earlier case can have left transmission targets on
  // the shared runtime when the last check expects none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    // A new step count is a new frame plan, which drops the retained lists.
    plan_.transmission_views = {{view_, c.steps, 1}};
    clear_retained_draws(*device_, rt_->retained);
    ::gpu::CommandEncoder encoder = device_->create_command_encoder("view");
    encode_view_passes(*rt_, encoder, plan_, writes_, target);
    device_->clear_calls();
    ASSERT_TRUE(device_->submit(encoder.finish()));
    std::vector<std::string> passes;
    size_t copies = 0;
    bool in_transmissive = false;
    for (const std::string& call : device_->calls()) {
      if (call.rfind("begin_render_pass", 0) == 0) {
        // Every new pass resets the flag by its label, so draws in other passes are not collected.
        // Copies are counted wherever they occur in the submission.
        in_transmissive = call.find("reactive-render-transmissive-pass") != std::string::npos;
        if (in_transmissive) passes.emplace_back();
      }
      if (call.rfind("copy_texture_to_texture", 0) == 0) ++copies;
      if (in_transmissive && call.rfind("draw_indexed", 0) == 0) {
        // The first instance is the last field of the call: "draw_indexed 6 1 20 10 14" yields
        // "14".
        const std::string first_instance = call.substr(call.rfind(' ') + 1);
        passes.back() += passes.back().empty() ? first_instance : " " + first_instance;
      }
    }
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(copies, c.copies);
    // Without steps no transmission copy is made.
    EXPECT_EQ(rt_->transmission_targets.empty(), c.steps == 0);
  }
}

// Lit draws bind their instance's transmission and specular textures: an
// instance with other sets ends the instanced run, and an external image
// in a set opens a batch of its own.
TEST_F(RetainedDrawsTest, TextureSetsSplitRunsAndTheirExternalImagesSplitBatches) {
  rt_->images.external_image_descriptors[X] = {};
  for (uint32_t slot : {4, 5, 6}) {
    draw(slot);
    plan_.draws.back().lit = 1;
  }
  plan::PreparedMaterialTextureSets sets;
  // Entities 104 and 105 have equal sets and stay in one run of two; 106 has a different set and
  // is drawn alone. All the images are assets, so one batch holds both calls.
  sets.specular[{104, 0}] = {plan::ImageId(ASSET), std::nullopt};
  sets.specular[{105, 0}] = {plan::ImageId(ASSET), std::nullopt};
  sets.transmission[{106, 0}] = {std::nullopt, std::nullopt, plan::ImageId(ASSET)};
  RetainedDrawRequest request;
  // The request keeps a pointer, so `sets` must outlive both prepare calls, and the edit below
  // reaches the second one without a new request.
  request.texture_sets = &sets;
  RetainedDrawKey key = prepare_retained_draws(*rt_, plan_, writes_, request);
  EXPECT_THAT(replayed_draws(key), ::testing::ElementsAre("draw_indexed 6 2 20 10 4", "draw_indexed 6 1 20 10 6"));
  EXPECT_EQ(batches(key), 1u);

  // Only slot 5 now uses X, in the middle of the list, which gives the batches 4, 5 and 6, with X
  // captured by the second.
  sets.specular[{105, 0}] = {std::nullopt, plan::ImageId(X)};
  clear_retained_draws(*device_, rt_->retained);
  key = prepare_retained_draws(*rt_, plan_, writes_, request);
  EXPECT_EQ(batches(key), 3u);
  EXPECT_THAT(rt_->retained.lists.at(key).batches[1].captured_images, ::testing::Contains(X));
}

// Extra passes: a 3-vertex and a 9-vertex pass, both drawing the quad's
// own vertex stage and a solid colour.
constexpr std::string_view TWO_PASS_EFFECT = R"glsl(
#ifdef REACTIVE_SHADER_FRAGMENT
layout(location = 0) out vec4 effect_color;
void solid_fragment() { effect_color = vec4(1.0); }
#else
void quad_vertex() { vertex_surface(); }
#endif
)glsl";

TEST_F(RetainedDrawsTest, SurfaceEffectRunsDrawTheirExtraPassesPerInstanceInPassOrder) {
  plan::ReactiveShaderProgram program;
  program.id = 5;
  program.surface_code = TWO_PASS_EFFECT;
  program.surface_fragment_entry = "solid_fragment";
  // 3 and 9 are the vertex counts seen in the log. All instances finish the first pass before any
  // starts the second.
  program.passes = {{"quad_vertex", "solid_fragment", 3, 1, 0}, {"quad_vertex", "solid_fragment", 9, 0, 1}};
  struct Case {
    uint8_t flag, variant;
    std::vector<std::string> expected;
  };
  // draw: vertex count, instances, first vertex, first instance.
  const Case cases[] = {
      {0, 1, {"draw 6 3 0 4", "draw 3 1 0 4", "draw 3 1 0 5", "draw 3 1 0 6", "draw 9 1 0 4", "draw 9 1 0 5",
              "draw 9 1 0 6"}},
      {1, 1, {"draw 3 1 0 4", "draw 3 1 0 5", "draw 3 1 0 6", "draw 9 1 0 4", "draw 9 1 0 5", "draw 9 1 0 6"}},
      {0, 0, {"draw 6 3 0 4"}},
      {1, 0, {}},
  };
  for (const Case& c : cases) {
    // The casts make the flags print as numbers, since a uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << "flag " << int(c.flag) << " variant " << int(c.variant));
    plan_.draws.clear();
    for (uint32_t slot : {4, 5, 6}) {
      draw(slot);
      plan::RetainedDraw& d = plan_.draws.back();
      d.surface = 1;
      // With `surface` set, a draw without a mesh is kept and becomes a non-indexed quad of 6
      // vertices, merged over slots 4 to 6 as "draw 6 3 0 4". Flag 1 drops this quad, and variant
      // 0 drops the extra passes.
      d.mesh.reset();
      // The draw holds only a pointer, so the program must stay alive while the lists are
      // prepared.
      d.effect = &program;
      d.effect_flag = c.flag;
      d.effect_variant = c.variant;
    }
    clear_retained_draws(*device_, rt_->retained);
    EXPECT_THAT(replayed_draws(prepare()), ::testing::ElementsAreArray(c.expected));
  }
}

// Image targets key the retained lists, the transmission copies and the
// camera membership test: the same image with NaN scales is one target,
// different scales are two.
TEST(RenderTargetKeys, ImageTargetsWithNanScalesAreOneKey) {
  // NaN never equals itself under the built-in float comparison, so a plain comparison of scales
  // would make a target differ from its own copy and every lookup miss.
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  plan::ViewTarget nan_a;
  nan_a.kind = plan::ViewTarget::Kind::Image;
  nan_a.image = plan::ImageId(X);
  nan_a.image_scale_factor = NaN;
  plan::ViewTarget nan_b = nan_a;
  plan::ViewTarget one = nan_a, two = nan_a;
  one.image_scale_factor = 1;
  two.image_scale_factor = 2;
  // Shares its scale with `one`, so only the image can tell the two apart.
  plan::ViewTarget other_image = one;
  other_image.image = plan::ImageId(ASSET);
  EXPECT_EQ(nan_a, nan_b);
  EXPECT_NE(nan_a, one);
  EXPECT_NE(one, two);
  EXPECT_NE(one, other_image);

  RetainedDraws draws;
  // The entry is stored under one NaN target and looked up through its copy, so the map's lookup
  // has to agree with target equality.
  draws.lists[RetainedDrawKey{nan_a}] = {};
  EXPECT_TRUE(draws.lists.contains(RetainedDrawKey{nan_b}));
  EXPECT_FALSE(draws.lists.contains(RetainedDrawKey{one}));

  const ecs::Entity camera{5, 0}, unlisted{6, 0};
  CameraTables tables;
  tables.targets[camera] = nan_a;
  EXPECT_TRUE(belongs_to_target(&tables, camera, nan_b));
  EXPECT_FALSE(belongs_to_target(&tables, camera, one));
  // A camera missing from the tables belongs to no target, but when there are no tables at all
  // even an unlisted camera is accepted.
  EXPECT_FALSE(belongs_to_target(&tables, unlisted, nan_b));
  EXPECT_TRUE(belongs_to_target(nullptr, unlisted, one));
}

}  // namespace
}  // namespace reactive_render::gpu
