// The shadow pipeline on lavapipe: a quad drawn depth-only into a cleared
// reversed-depth map, read back texel by texel. Cut-outs below the alpha
// cutoff and fragments outside the instance's clip region leave the map at
// its clear value; a caster in front of the near plane is clamped to depth
// 1 where the device keeps depth unclipped. On the recording backend, the
// shadow passes give only masked or clipped casters the mask fragment stage.

#include <gmock/gmock.h>

#include <algorithm>

#include <cstring>
#include <functional>

#include "ecs/world.hpp"
#include "gpu/recording.hpp"
#include "gpu_fixture.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/gpu/records.hpp"
#include "reactive_render/gpu/shadow_passes.hpp"
#include "reactive_render/gpu/shadow_pipeline.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {
namespace {

using ::gpu::TextureFormat;
namespace buffer_usage = ::gpu::buffer_usage;
namespace texture_usage = ::gpu::texture_usage;

// Checks shadow drawing at two levels: the fixture's tests render on a real driver and compare
// depth values, while the plain tests hand frame plans and ranges to a recording device and
// inspect the descriptors and call lines it kept. draw() builds new buffers, bind groups and a map
// per caster, but takes its pipeline from the shadows_ cache that all draws of one test share. The
// map is 16 texels wide so that the edges of a quad from -0.5 to 0.5 fall on the texel borders 4
// and 12, never on a texel centre.
constexpr uint32_t N = 16;

// Position, uv, colour.
struct Vertex {
  float position[3];
  float uv[2];
  float color[4];
};
// The quad is uploaded as raw bytes, so padding would shift the vertices after the first: 3 + 2 +
// 4 floats of 4 bytes make 36.
static_assert(sizeof(Vertex) == 36);

// Owns the material layouts and the shadow pipeline cache of one test; both start out empty and
// are filled by SetUp.
class ShadowPipelineTest : public ::gpu::test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this stops before
    // device() is used on a machine where the start failed.
    if (HasFatalFailure()) return;
    ::gpu::TextureHandle fallback = texture(1, 1, TextureFormat::Rgba8Unorm, texture_usage::TEXTURE_BINDING);
    auto materials = create_material_objects(device(), view(fallback));
    ASSERT_TRUE(materials) << materials.error();
    materials_ = std::move(*materials);
    // Needs the finished materials_, so the two creations cannot be swapped.
    auto shadows = create_shadow_pipelines(device(), materials_);
    ASSERT_TRUE(shadows) << shadows.error();
    shadows_ = std::move(*shadows);
  }

  // Uploads the records into a buffer of at least 256 bytes; a single 64-byte matrix still gets
  // 256, with the rest left unwritten. T has to be plain data, since its bytes are copied as they
  // lie in memory.
  template <class T>
  ::gpu::BufferHandle filled(const std::vector<T>& records, uint32_t usage) {
    ::gpu::BufferHandle b = buffer(std::max<size_t>(records.size() * sizeof(T), 256), usage | buffer_usage::COPY_DST);
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that yields a
    // value.
    EXPECT_TRUE(device().write_buffer(b, 0, std::as_bytes(std::span(records))));
    return b;
  }

  // The case table fills this by position, as in {1.5f, 0, std::nullopt, 0, false}, so reordering
  // the fields would change the cases without a compile error in some of them.
  struct Caster {
    float depth = 0.25f;
    float alpha_cutoff = 0;
    // Half the width of the clip region in world units; without a value the instance is drawn
    // unclipped.
    std::optional<float> clip_half_width;
    // As the cases use it: 0 keeps both faces, 1 culls front faces, 2 culls back faces.
    uint8_t cull_mode = 0;
    bool masked = true;  // drawn with the mask fragment stage
  };

  // The depth map after drawing a quad over the middle half of the map at
  // `depth`, its right half textured with alpha 0.
  std::vector<float> draw(const Caster& c) {
    // The view maps world (x, y, z) to clip (x, y, z, 1).
    std::array<F32x4, 4> identity{F32x4{1, 0, 0, 0}, F32x4{0, 1, 0, 0}, F32x4{0, 0, 1, 0}, F32x4{0, 0, 0, 1}};
    InstanceProperties instance;
    instance.world_from_local = identity;
    // Instance and vertex colours all have alpha 1, which leaves the texture's alpha to decide
    // against the cutoff.
    instance.color = {1, 1, 1, 1};
    // One default region is uploaded for unclipped casters too, so the clip binding has a buffer
    // in each case.
    std::vector<ClipRegion> clips(1);
    if (c.clip_half_width) {
      clips[0].world_to_local = identity;
      // The half height of 1 reaches past the quad's 0.5, so only the sides cut. A half width of
      // 0.25 keeps x from -0.25 to 0.25, which is texels 6 to 9.
      clips[0].half_size = {*c.clip_half_width, 1};
      // Set just for a clipped caster; otherwise the default metadata stays and the uploaded
      // region has no effect on the draw.
      instance.metadata = {0, 0, 1, 0};
    }
    SurfaceInstanceProperties surface;
    surface.alpha_cutoff = c.alpha_cutoff;
    MaterialBuffers buffers;
    buffers.view_uniforms = filled(std::vector<std::array<F32x4, 4>>{identity}, buffer_usage::UNIFORM);
    buffers.instances = filled(std::vector{instance}, buffer_usage::STORAGE);
    // The uniform bind group is built from the whole MaterialBuffers set, so the lit, lighting and
    // transmission members get default or zeroed records even though a depth-only draw shows
    // nothing of them.
    buffers.lit_instances = filled(std::vector<LitInstanceProperties>(1), buffer_usage::STORAGE);
    buffers.view_lighting = filled(std::vector<uint8_t>(256), buffer_usage::UNIFORM);
    buffers.local_lights = filled(std::vector<uint8_t>(64), buffer_usage::STORAGE);
    buffers.surface_instances = filled(std::vector{surface}, buffer_usage::STORAGE);
    buffers.transmission_instances = filled(std::vector<TransmissionInstanceProperties>(1), buffer_usage::STORAGE);
    buffers.clip_regions = filled(clips, buffer_usage::STORAGE);
    auto uniforms = create_uniform_bind_group(device(), materials_, buffers);
    EXPECT_TRUE(uniforms) << uniforms.error();

    // 2 × 1 texels: opaque on the left, transparent on the right.
    ::gpu::TextureHandle image =
        texture(2, 1, TextureFormat::Rgba8Unorm, texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST);
    // Colour is white in both texels; the last byte of each, 255 then 0, is what the cutoff sees.
    const uint8_t texels[8] = {255, 255, 255, 255, 255, 255, 255, 0};
    EXPECT_TRUE(device().write_texture({image}, std::as_bytes(std::span(texels)), {0, 8, 1}, {2, 1, 1}));
    ::gpu::SamplerDesc nearest;
    // The filter stays at the descriptor's default. The cut would land on the same column even
    // with linear filtering: texel 7 has u = 3.5/8 = 0.4375 and alpha 0.625, texel 8 has u =
    // 0.5625 and alpha 0.375, on either side of the 0.5 cutoff.
    nearest.label = "shadow-test-sampler";
    auto sampler = device().create_sampler(nearest);
    EXPECT_TRUE(sampler);
    auto textures = device().create_bind_group(
        {"shadow-test-texture", materials_.unlit_texture_layout, {{0, {}, {}, view(image)}, {1, {}, *sampler, {}}}});
    EXPECT_TRUE(textures);

    // With the identity view and w = 1, this z is the depth that reaches the map unchanged.
    const float z = c.depth;
    auto v = [&](float x, float y, float u) { return Vertex{{x, y, z}, {u, 0.5f}, {1, 1, 1, 1}}; };
    // Counter-clockwise seen from the light (+z towards the viewer).
    const std::vector<Vertex> quad = {v(-0.5f, -0.5f, 0), v(0.5f, -0.5f, 1), v(0.5f, 0.5f, 1),
                                      v(-0.5f, -0.5f, 0), v(0.5f, 0.5f, 1),  v(-0.5f, 0.5f, 0)};
    ::gpu::BufferHandle vertices = filled(quad, buffer_usage::VERTEX);

    // Looked up in the shared cache, so a later case with the same cull mode and mask flag reuses
    // the pipeline of an earlier one.
    auto pipeline = get_shadow_pipeline(device(), shadows_, c.cull_mode, 3, c.masked);
    EXPECT_TRUE(pipeline) << pipeline.error();
    ::gpu::TextureHandle map =
        texture(N, N, TextureFormat::Depth32Float, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
    ::gpu::CommandEncoder encoder = device().create_command_encoder("shadow-test");
    {
      ::gpu::RenderPassDesc pass;
      pass.label = "shadow-test-pass";
      ::gpu::DepthAttachment depth;
      depth.view = view(map);
      // In reversed depth 0 is the far end and nearer surfaces have larger values, so a caster at
      // 0.25 wins over the clear. The expectations also read 0 as "nothing drawn".
      depth.depth_clear_value = 0;
      pass.depth_stencil_attachment = depth;
      ::gpu::RenderPassEncoder rp = encoder.begin_render_pass(pass);
      rp.set_pipeline(*pipeline);
      // Group 0 takes two dynamic offsets; both are zero because the buffers hold their single
      // record at the start.
      const uint32_t offsets[2] = {0, 0};
      rp.set_bind_group(0, *uniforms, std::span(offsets));
      rp.set_bind_group(1, *textures);
      rp.set_vertex_buffer(0, vertices);
      rp.draw(6, 1, 0, 0);
      // The pass has to end before the encoder is finished and submitted.
      rp.end();
    }
    auto submitted = device().submit(encoder.finish());
    EXPECT_TRUE(submitted) << submitted.error().message;
    const std::vector<uint8_t> bytes = read_texture(map);
    // -1 matches no expected depth. If the readback is not 16 * 16 * 4 = 1024 bytes, the copy is
    // skipped and all texels fail, instead of passing as cleared ones.
    std::vector<float> out(N * N, -1);
    if (bytes.size() == out.size() * 4) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  MaterialObjects materials_;
  ShadowPipelines shadows_;
};

// Compares all 256 texels for each caster, so stray writes outside the quad fail as surely as
// missing ones inside it.
TEST_F(ShadowPipelineTest, WritesDepthWhereTheCasterCoversTheMap) {
  struct Case {
    const char* name;
    Caster caster;
    // Texel column → written depth (0: the clear value).
    std::function<float(uint32_t column)> expect;
  };
  // Taken from the device's own answer, so the near-plane case holds either way: at z = 1.5 the
  // quad is clamped to 1 with unclipped depth, and clipped away to leave 0 without it.
  const bool unclipped = shadows_.unclipped_depth;
  // Clip x of -0.5 and 0.5 map to (x + 1) / 2 * 16, that is 4 and 12, with the right end
  // exclusive.
  const auto quad = [](uint32_t x) { return x >= 4 && x < 12; };
  // The lambdas hold quad and unclipped by reference, which works because the table is used up
  // within this function.
  const Case cases[] = {
      {"opaque, depth only", {.masked = false}, [&](uint32_t x) { return quad(x) ? 0.25f : 0.0f; }},
      {"opaque, masked", {}, [&](uint32_t x) { return quad(x) ? 0.25f : 0.0f; }},
      {"cut-out half", {0.25f, 0.5f}, [&](uint32_t x) { return quad(x) && x < 8 ? 0.25f : 0.0f; }},
      {"a cutoff of zero keeps transparent texels", {0.25f, 0.0f}, [&](uint32_t x) { return quad(x) ? 0.25f : 0.0f; }},
      {"clipped to the middle quarter", {0.25f, 0, 0.25f}, [&](uint32_t x) { return x >= 6 && x < 10 ? 0.25f : 0.0f; }},
      {"in front of the near plane", {1.5f, 0, std::nullopt, 0, false},
       [&](uint32_t x) { return quad(x) && unclipped ? 1.0f : 0.0f; }},
      {"back faces culled", {0.25f, 0, std::nullopt, 2, false}, [&](uint32_t x) { return quad(x) ? 0.25f : 0.0f; }},
      {"front faces culled", {0.25f, 0, std::nullopt, 1}, [](uint32_t) { return 0.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> depth = draw(c.caster);
    int bad = 0;
    for (uint32_t y = 0; y < N; ++y) {
      for (uint32_t x = 0; x < N; ++x) {
        // The expectations vary by column alone; rows 4 to 11 hold the quad and the others must
        // stay clear.
        const float want = y >= 4 && y < 12 ? c.expect(x) : 0.0f;
        // The count grows only on a mismatch, since && stops first otherwise, and just the first
        // three mismatches of a case are printed.
        if (std::abs(depth[y * N + x] - want) > 1e-6f && ++bad <= 3) {
          ADD_FAILURE() << "texel (" << x << ", " << y << "): " << depth[y * N + x] << ", want " << want;
        }
      }
    }
  }
}

// Four requests end in three pipelines: cull codes 2 and 9 share one, code 0 adds a second, and
// the mask flag splits off a third.
TEST_F(ShadowPipelineTest, PipelinesAreKeptPerCullModeTopologyAndMask) {
  auto a = get_shadow_pipeline(device(), shadows_, 2, 3, false);
  auto b = get_shadow_pipeline(device(), shadows_, 9, 3, false);  // past the last code: taken as back
  auto c = get_shadow_pipeline(device(), shadows_, 0, 3, false);
  auto d = get_shadow_pipeline(device(), shadows_, 0, 3, true);
  // Stops here if a request failed, as the results are dereferenced below.
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_NE(*c, *d);
  EXPECT_EQ(shadows_.pipelines.size(), 3u);
}

// Each case starts from a new device and new resources, so the cache ends up with exactly the
// pipeline this caster asked for, whose descriptor can then be examined.
TEST(ShadowPipelineKey, OnlyMaskedOrClippedCastersRunTheMaskStage) {
  const plan::AssetKey mesh = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
  struct Case {
    const char* name;
    // Of the codes tried here, 1 and 6 depend on texture alpha. A blended caster, code 2, is
    // treated like an opaque one and casts a solid shadow.
    uint8_t alpha_mode;
    bool clipped;
    bool fragment;
  };
  const Case cases[] = {
      {"opaque", 0, false, false},
      {"blended", 2, false, false},
      {"mask", 1, false, true},
      {"alpha to coverage", 6, false, true},
      {"opaque, clipped", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
    auto rt = create_gpu_resources(4, 4, GpuHandles{nullptr, nullptr, device}, false);
    ASSERT_TRUE(rt) << rt.error().message;
    ecs::World render;
    const ecs::Entity caster = render.spawn();
    // Entered by hand in place of a mesh upload, under the same key that the caster names.
    rt->meshes.allocations[mesh] = {3, 0, 3, 0, 3};
    if (c.clipped) {
      // A default region is enough: its presence for this entity selects the mask stage, whatever
      // its size.
      rt->clip_table.update(caster.bits(), clip::ComputedReactiveClips({clip::ReactiveClipRegion{}}));
    }
    plan::RetainedFramePlan frame;
    plan::DirectionalShadowPass pass;
    pass.casters = {{caster, plan::MeshId(mesh), std::nullopt, 0, c.alpha_mode}};
    frame.directional_shadow_passes = {pass};
    frame.directional_shadow_map_size = 16;
    plan::GpuWritePlan writes;
    writes.instance_slots[caster] = {0, 1};
    ::gpu::CommandEncoder encoder = device->create_command_encoder("shadow-key-test");
    // No pass is listed as dirty in writes, yet the draw is expected; the final true is what gets
    // the pass encoded.
    auto work = encode_shadow_work(*rt, render, *rt->staging, encoder, frame, writes, writes, true);
    ASSERT_TRUE(work) << work.error();
    EXPECT_EQ(work->directional_draws, 1u);
    // Exactly one entry, which also makes begin() below valid.
    ASSERT_EQ(rt->shadow_pipelines.pipelines.size(), 1u);
    const ::gpu::RenderPipelineDesc& d = device->render_pipeline_desc(rt->shadow_pipelines.pipelines.begin()->second);
    ASSERT_TRUE(d.depth_stencil);
    EXPECT_TRUE(d.depth_stencil->depth_write_enabled);
    ASSERT_EQ(d.fragment.has_value(), c.fragment);
    if (d.fragment) {
      EXPECT_EQ(d.fragment->stage.module, rt->shadow_pipelines.shader.stage("fragment_shadow_mask").module);
      // The mask stage writes no colour; its effect is to discard fragments, so it has no targets.
      EXPECT_TRUE(d.fragment->targets.empty());
    }
  }
}

// Casters of three pipeline keys and two texture keys across a cascade and a
// spot light's view: all of them are made before the first pass is begun,
// and a second frame with the same casters makes nothing.
TEST(ShadowPassPreparation, PipelinesAndTextureGroupsAreMadeWithNoPassOpen) {
  const plan::AssetKey mesh = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
  const plan::ImageId image = plan::ImageId(plan::AssetKey(ecs::std_plugins::AssetIndex{2, 0}));
  std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
  auto rt = create_gpu_resources(4, 4, GpuHandles{nullptr, nullptr, device}, false);
  ASSERT_TRUE(rt) << rt.error().message;
  ecs::World render;
  const ecs::Entity opaque = render.spawn(), masked = render.spawn(), culled = render.spawn();
  rt->meshes.allocations[mesh] = {3, 0, 3, 0, 3};
  plan::RetainedFramePlan frame;
  plan::DirectionalShadowPass cascade;
  // The keys differ by cull mode and mask: opaque is (0, no), masked is (0, yes), and culled in
  // the spot pass is (2, no). The masked caster appears in both passes, so four draws need three
  // pipelines.
  cascade.casters = {{opaque, plan::MeshId(mesh), std::nullopt, 0, 0}, {masked, plan::MeshId(mesh), image, 0, 1}};
  frame.directional_shadow_passes = {cascade};
  frame.directional_shadow_map_size = 16;
  plan::LocalShadowPass spot;
  spot.kind = 1;
  spot.casters = {{culled, plan::MeshId(mesh), std::nullopt, 2, 0}, {masked, plan::MeshId(mesh), image, 0, 1}};
  frame.local_shadow_passes = {spot};
  frame.local_shadow_lights = {{{}, 0, {}, true, 0}};
  frame.spot_shadow_map_size = 16;
  plan::GpuWritePlan writes;
  writes.instance_slots[opaque] = {0, 1};
  writes.instance_slots[masked] = {1, 1};
  writes.instance_slots[culled] = {2, 1};
  // Listing both passes as dirty gets them encoded again in the second run, where the last
  // argument is false. Without draws there, "makes nothing" would prove little.
  writes.dirty_directional_passes = {0};
  writes.dirty_local_passes = {0};
  // The untextured casters share the absent key's group, which start-up
  // may have made already.
  const bool absent_made = rt->materials.unlit_texture_bind_groups.contains(std::nullopt);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Cleared per run, so the counts below belong to this run alone.
    device->clear_calls();
    ::gpu::CommandEncoder encoder = device->create_command_encoder("shadow-preparation-test");
    // While an encoder is watched, the device can mark calls made during an open pass, which the
    // loop below looks for.
    device->watch_encoder(&encoder);
    auto work = encode_shadow_work(*rt, render, *rt->staging, encoder, frame, writes, writes, run == 0);
    // Unwatched before the ASSERT can return, because the encoder is local to this iteration and
    // the device holds a pointer to it.
    device->watch_encoder(nullptr);
    ASSERT_TRUE(work) << work.error();
    EXPECT_EQ(work->directional_draws, 2u);
    EXPECT_EQ(work->local_draws, 2u);
    std::vector<std::string> passes;
    for (const ::gpu::RenderPassDesc& pass : encoder.list().passes) passes.push_back(pass.label);
    EXPECT_THAT(passes, ::testing::ElementsAre("reactive-directional-shadow-pass", "reactive-local-shadow-pass"));
    for (const std::string& line : device->calls()) {
      EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("while a pass is open")));
    }
    // Counts calls by the start of their line, operation and label together, so other pipelines
    // and bind groups are left out.
    const auto made = [&](const char* what) {
      return std::count_if(device->calls().begin(), device->calls().end(),
                           [&](const std::string& l) { return l.starts_with(what); });
    };
    EXPECT_EQ(made("create_render_pipeline 'reactive-directional-shadow-pipeline'"), run == 0 ? 3 : 0);
    // Two texture keys are in use, the image and the absent one, so the first run makes two
    // groups, or one if start-up had already made the absent key's.
    EXPECT_EQ(made("create_bind_group 'reactive-render-unlit-material-texture'"),
              run == 0 ? (absent_made ? 1 : 2) : 0);
  }
  EXPECT_EQ(rt->shadow_pipelines.pipelines.size(), 3u);
  EXPECT_TRUE(rt->materials.unlit_texture_bind_groups.contains(image.untyped()));
}

// Layer ranges are half-open: 2 to 4 gives layers 2 and 3. An empty or reversed range succeeds
// with no views and no device calls.
TEST(ShadowLayerViews, OneTwoDimensionalViewPerLayerOfTheRange) {
  auto device = ::gpu::recording::create_device();
  ::gpu::TextureDesc desc;
  desc.label = "map";
  // Six layers fit the one-light point map and fall short of the 4 to 8 range tried at the end.
  desc.size = {4, 4, 6};
  desc.format = TextureFormat::Depth32Float;
  desc.usage = texture_usage::RENDER_ATTACHMENT;
  const ::gpu::TextureHandle texture = *device->create_texture(desc);
  const std::string t = std::to_string(texture.bits());
  struct Case {
    const char* name;
    bool directional;
    uint32_t first, end;
    std::vector<std::string> views;  // label and layer of each view
  };
  const std::string dir = "'reactive-directional-shadow-layer-view' of " + t + " depth32float layers ";
  const std::string point = "'reactive-point-shadow-map' of " + t + " depth32float layers ";
  const Case cases[] = {
      {"directional 0 to 4", true, 0, 4, {dir + "0+1", dir + "1+1", dir + "2+1", dir + "3+1"}},
      {"directional 2 to 4", true, 2, 4, {dir + "2+1", dir + "3+1"}},
      {"empty", true, 3, 3, {}},
      {"reversed", false, 4, 2, {}},
      {"a point map for one light", false, 0, 6,
       {point + "0+1", point + "1+1", point + "2+1", point + "3+1", point + "4+1", point + "5+1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->clear_calls();
    auto views = c.directional ? create_directional_shadow_layer_views(*device, texture, c.first, c.end)
                               : create_shadow_layer_views(*device, texture, "reactive-point-shadow-map", c.first,
                                                           c.end);
    ASSERT_TRUE(views) << views.error();
    ASSERT_EQ(views->size(), c.views.size());
    // One call per view means nothing else was created, and it keeps the index in the loop below
    // within bounds.
    ASSERT_EQ(device->calls().size(), c.views.size());
    for (size_t i = 0; i < c.views.size(); ++i) {
      // The arrow after the layer text ends the match, so "1+1" cannot be mistaken for the start
      // of "1+10".
      EXPECT_THAT(device->calls()[i], ::testing::StartsWith("create_texture_view " + c.views[i] + " -> "));
    }
  }
  // The directional map: its array view and one layer view per layer.
  device->clear_calls();
  auto map = create_local_shadow_map(*device, "reactive-directional-shadow-map", 2048, 3,
                                     ::gpu::TextureViewDimension::D2Array);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->layer_views.size(), 3u);
  // One texture, one array view and three layer views, which puts the view of the last layer at
  // index 4.
  ASSERT_EQ(device->calls().size(), 5u);
  EXPECT_THAT(device->calls()[0], ::testing::HasSubstr("'reactive-directional-shadow-map' 2048x2048x3"));
  EXPECT_THAT(device->calls()[1], ::testing::HasSubstr("'reactive-directional-shadow-array-view'"));
  EXPECT_THAT(device->calls()[4], ::testing::HasSubstr("'reactive-directional-shadow-layer-view'"));
  EXPECT_THAT(device->calls()[4], ::testing::HasSubstr("layers 2+1"));

  // A range past the texture: the views made so far are released.
  device->clear_calls();
  // Layers 4 and 5 exist and get views, then layer 6 is refused; those two views are the ones that
  // must be destroyed.
  auto past = create_shadow_layer_views(*device, texture, "reactive-spot-shadow-map", 4, 8);
  EXPECT_FALSE(past);
  EXPECT_EQ(std::count_if(device->calls().begin(), device->calls().end(),
                          [](const std::string& l) { return l.starts_with("destroy_texture_view"); }),
            2);
}

}  // namespace
}  // namespace reactive_render::gpu
