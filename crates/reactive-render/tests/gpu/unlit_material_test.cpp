// Unlit textured quads drawn by the frame into the offscreen target on
// lavapipe: every alpha mode, opacity and a clip region against CPU
// values; a clip region left out where another holds it; an external
// image drawn in place of its asset until removed; a depth-mapped quad,
// unlit and lit, whose parallax shifts its texture against a plain one.

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"
#include "support/instance_slot.hpp"

namespace reactive_render::gpu {
namespace {

constexpr uint32_t W = 96, H = 32;
using Rgb = std::array<float, 3>;

const plan::AssetKey MESH = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});
const plan::AssetKey IMAGE = plan::AssetKey(ecs::std_plugins::AssetIndex{2, 0});
constexpr Rgb CLEAR = {0, 0, 0.25f};

class UnlitMaterialTest : public testing::OffscreenGpuTest {
 protected:
  void SetUp() override {
    start(W, H);
    if (HasFatalFailure()) return;

    plan::PreparedView view;
    view.clear_color = plan::Vec4{CLEAR[0], CLEAR[1], CLEAR[2], 1};
    view.msaa_samples = 1;
    plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {plan::Vec4{2.0f / W, 0, 0, 0}, plan::Vec4{0, 2.0f / H, 0, 0},
                                    plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5f, 1}};
    view_ = world_.spawn(std::move(view), std::move(uniform));
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->view_slots[view_] = {0, 1};
    writes->next_view_slot = 1;
    writes->view_uniform_writes.push_back({view_, 0, 112});
    world_.resource_mut<plan::RetainedFramePlan>()->views = {view_};

    // A unit quad, uv (0, 0) at its top-left corner.
    plan::ExtractedMeshAssets meshes;
    plan::ExtractedMesh quad;
    quad.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    quad.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    quad.colors.assign(4, {1, 1, 1, 1});
    quad.normals.assign(4, {0, 0, 1});
    quad.indices = {0, 2, 1, 0, 3, 2};
    meshes.meshes[MESH] = quad;
    world_.insert_resource(std::move(meshes));
    writes->mesh_geometry_uploads.push_back({MESH, 0});

    // 2 × 2 texels: red, green / blue, white, sampled without filtering.
    plan::ExtractedImageAssets images;
    plan::ExtractedImage image;
    image.format = ecs::std_plugins::TextureFormat::Rgba8UnormSrgb;
    image.width = image.height = 2;
    image.data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    image.sampler.descriptor = ecs::std_plugins::SamplerDescriptor{};
    images.images[IMAGE] = image;
    world_.insert_resource(std::move(images));
    writes->image_uploads.push_back({IMAGE, 0});
  }

  // A 16 × 16 textured quad centred at pixel (x, 16).
  ecs::Entity quad(uint32_t slot, float x, uint8_t alpha_mode, float opacity, float cutoff = 0,
                   std::vector<clip::ReactiveClipRegion> clips = {}) {
    plan::PreparedInstanceProperties p;
    p.color = {1, 1, 1, opacity};
    p.world_from_local.cols = {plan::Vec4{16, 0, 0, 0}, plan::Vec4{0, 16, 0, 0}, plan::Vec4{0, 0, 1, 0},
                               plan::Vec4{x - W / 2.0f, 0, 0, 1}};
    p.clip_regions = clip::ComputedReactiveClips(std::move(clips));
    plan::PreparedSurfaceInstanceProperties s;
    s.alpha_mode = alpha_mode;
    s.alpha_cutoff = cutoff;
    ecs::Entity e = world_.spawn(std::move(p), std::move(s));
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    testing::place_instance(*writes, e, slot);
    writes->surface_instance_writes.push_back({e, slot * 64ull, 64});
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = e;
    draw.mesh = plan::MeshId(MESH);
    draw.textures[0] = plan::ImageId(IMAGE);
    draw.alpha_mode = alpha_mode;
    world_.resource_mut<plan::RetainedFramePlan>()->draws.push_back(draw);
    return e;
  }

  CapturedFrame frame() {
    encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    auto captured = capture_offscreen_frame(*rt_);
    EXPECT_TRUE(captured) << captured.error();
    return captured ? *captured : CapturedFrame{};
  }

  void expect_pixel(const CapturedFrame& f, uint32_t x, uint32_t y, Rgb linear, const char* what) {
    const uint8_t* p = &f.pixels[(size_t{y} * f.width + x) * 4];
    for (size_t ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(p[ch], srgb_byte(linear[ch]), 2) << what << " at " << x << "," << y << " channel " << ch;
    }
  }

  ecs::Entity view_;
};

TEST_F(UnlitMaterialTest, AlphaModesAndOpacity) {
  struct Case {
    uint8_t alpha_mode;
    float opacity, cutoff;
    const char* what;
    // The red texel's result over the clear colour.
    Rgb red;
  };
  const float a = 0.5f;
  const Case cases[] = {
      {0, a, 0, "opaque ignores alpha", {1, 0, 0}},
      {1, a, 0.6f, "mask below its cutoff", CLEAR},
      {2, a, 0, "blend", {a, 0, CLEAR[2] * (1 - a)}},
      {3, a, 0, "premultiplied", {1, 0, CLEAR[2] * (1 - a)}},
      {4, a, 0, "add", {a, 0, CLEAR[2]}},
      {5, a, 0, "multiply", {0, 0, CLEAR[2] * (1 - a)}},
  };
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    quad(i, 8 + 16.0f * i, cases[i].alpha_mode, cases[i].opacity, cases[i].cutoff);
  }
  const CapturedFrame f = frame();
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    // Texel centres: red top-left, white bottom-right.
    expect_pixel(f, 16 * i + 4, 12, cases[i].red, cases[i].what);
  }
  expect_pixel(f, 4, 20, {0, 0, 1}, "opaque blue texel");
  expect_pixel(f, 12, 20, {1, 1, 1}, "opaque white texel");
  expect_pixel(f, 4, 2, CLEAR, "background");
}

TEST_F(UnlitMaterialTest, ClipRegionsCutTheQuad) {
  clip::ReactiveClipRegion region;
  region.half_size = {4, 4};
  region.world_to_local.cols[3] = {-(24 - W / 2.0f), 0, 0, 1};  // centred on the quad
  quad(0, 24, 0, 1, 0, {region});
  const CapturedFrame f = frame();
  expect_pixel(f, 21, 14, {1, 0, 0}, "inside the clip");
  expect_pixel(f, 17, 10, CLEAR, "outside the clip");
  expect_pixel(f, 30, 22, CLEAR, "outside the clip");
}

// A sharp rectangle around a rounded clip (a tile's slot around its rounded
// outline) cuts nothing more: it is left out of what the shader evaluates,
// and the quad's pixels are those of the rounded clip alone. A rectangle
// that does cut stays.
TEST_F(UnlitMaterialTest, ARectangleAroundARoundedClipIsLeftOutAndChangesNoPixel) {
  const auto around = [](float x, float half, float radius) {
    clip::ReactiveClipRegion r;
    r.half_size = {half, half};
    r.corners = {radius, radius, radius, radius};
    r.world_to_local.cols[3] = {-(x - W / 2.0f), 0, 0, 1};
    return r;
  };
  const ecs::Entity rounded = quad(0, 12, 2, 1, 0, {around(12, 6, 4)});
  const ecs::Entity slotted = quad(1, 36, 2, 1, 0, {around(36, 7, 0), around(36, 6, 4)});
  const ecs::Entity cut = quad(2, 60, 2, 1, 0, {around(60, 6, 4), around(60, 3, 0)});
  const CapturedFrame f = frame();
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  EXPECT_EQ(rt_->clip_table.find(rounded.bits())->range.size(), 1u);
  EXPECT_EQ(rt_->clip_table.find(slotted.bits())->range.size(), 1u);
  EXPECT_EQ(rt_->clip_table.find(cut.bits())->range.size(), 2u);
  // Every pixel of the quad's square, soft corners included.
  size_t differing = 0;
  for (uint32_t y = 8; y < 24; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint8_t* a = &f.pixels[(size_t{y} * W + 4 + x) * 4];
      const uint8_t* b = &f.pixels[(size_t{y} * W + 28 + x) * 4];
      differing += std::memcmp(a, b, 4) != 0;
    }
  }
  EXPECT_EQ(differing, 0u);
  expect_pixel(f, 12 - 5, 14, {1, 0, 0}, "inside the rounded clip");
  expect_pixel(f, 60 - 5, 14, CLEAR, "cut by the smaller rectangle");
  expect_pixel(f, 60 - 2, 14, {1, 0, 0}, "inside both");
}

TEST_F(UnlitMaterialTest, ExternalImageReplacesTheAssetUntilRemoved) {
  quad(0, 8, 0, 1);
  expect_pixel(frame(), 4, 12, {1, 0, 0}, "asset");

  // A producer's 1 × 1 BGRA texture: green.
  ::gpu::Device& device = *rt_->gpu.device;
  external::ExternalImage video;
  video.texture_desc.label = "test-video-frame";
  video.texture_desc.format = ::gpu::TextureFormat::Bgra8Unorm;
  video.texture_desc.usage = ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::COPY_DST;
  video.texture = *device.create_texture(video.texture_desc);
  const std::array<uint8_t, 4> bgra = {0, 255, 0, 255};
  ASSERT_TRUE(device.write_texture({video.texture}, std::as_bytes(std::span(bgra)), {0, 4, 1}, {1, 1, 1}));
  video.view = *device.create_texture_view(video.texture, {});
  video.sampler = *device.create_sampler({});
  video.texture_id = 1;
  world_.resource_mut<external::ReactiveExternalImages>()->insert(IMAGE, video);
  expect_pixel(frame(), 4, 12, {0, 1, 0}, "external image");

  world_.resource_mut<external::ReactiveExternalImages>()->remove(IMAGE);
  expect_pixel(frame(), 4, 12, {1, 0, 0}, "asset again");
  device.destroy_sampler(video.sampler);
  device.destroy_texture_view(video.view);
  device.destroy_texture(video.texture);
}

// A plain quad at x = 24 and a depth-mapped one at x = 56, which reads the
// normal and tangent streams and the view's lighting record for the camera.
class ParallaxTest : public UnlitMaterialTest {
 protected:
  void SetUp() override {
    UnlitMaterialTest::SetUp();
    if (HasFatalFailure()) return;
    plan::ExtractedMesh& mesh = world_.resource_mut<plan::ExtractedMeshAssets>()->meshes[MESH];
    mesh.tangents.assign(4, {1, 0, 0, 1});
    mesh.has_tangents = true;
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->mesh_normal_uploads.push_back({MESH, 0});
    writes->mesh_tangent_uploads.push_back({MESH, 0});
    // Depth 1 in red only: a read of any other channel finds 0 and no depth.
    plan::ExtractedImage depth;
    depth.format = ecs::std_plugins::TextureFormat::Rgba8Unorm;
    depth.width = depth.height = 1;
    depth.data = {255, 0, 0, 0};
    world_.resource_mut<plan::ExtractedImageAssets>()->images[DEPTH] = depth;
    writes->image_uploads.push_back({DEPTH, 0});
    world_.insert(view_, plan::PreparedViewLighting{});
  }

  // Draws both quads with the camera far along `toward` and the parallax
  // settings on the depth-mapped one; lit ones under grey ambient light.
  CapturedFrame draw_pair(std::array<float, 3> toward, float depth_scale, float layers, uint32_t relief_steps,
                          bool lit) {
    plan::PreparedViewLighting lighting;
    lighting.camera_world_position = {toward[0] * 1e5f, toward[1] * 1e5f, toward[2] * 1e5f};
    lighting.ambient = {0.5f, 0.5f, 0.5f, 0};
    *world_.get_mut<plan::PreparedViewLighting>(view_) = lighting;
    world_.resource_mut<plan::GpuWritePlan>()->view_lighting_writes.push_back({view_, 0, 256});
    world_.resource_mut<plan::RetainedFramePlan>()->draws.clear();
    const ecs::Entity plain = quad(0, 24, 0, 1);
    const ecs::Entity e = quad(1, 56, 0, 1);
    auto draws = world_.resource_mut<plan::RetainedFramePlan>();
    draws->draws.back().textures[SLOT_DEPTH_MAP] = plan::ImageId(DEPTH);
    if (lit) {
      plan::PreparedLitInstanceProperties properties;
      properties.perceptual_roughness = properties.reflectance = 0.5f;
      properties.specular_tint = {1, 1, 1, 1};
      for (uint32_t slot : {0u, 1u}) {
        const ecs::Entity instance = slot == 0 ? plain : e;
        world_.insert(instance, properties);
        world_.resource_mut<plan::GpuWritePlan>()->lit_instance_writes.push_back({instance, slot * 96ull, 96});
        draws->draws[slot].lit = 1;
      }
    }
    auto s = world_.get_mut<plan::PreparedSurfaceInstanceProperties>(e);
    s->flags = plan::PreparedSurfaceInstanceProperties::FLAG_DEPTH_MAP;
    s->parallax_depth_scale = depth_scale;
    s->max_parallax_layer_count = layers;
    s->max_parallax_steps = relief_steps;
    return frame();
  }

  const plan::AssetKey DEPTH = plan::AssetKey(ecs::std_plugins::AssetIndex{3, 0});
};

// Under a uniform depth d the surface seen at a point lies d × scale deeper,
// so the texture moves by d × scale × (-v.x / v.z, v.y / v.z) in uv for a
// view direction v (uv's v axis runs down the quad, against world y). At 45
// degrees and scale 1/8 that is 2 of the quad's 16 pixels: the parallaxed
// quad equals the plain one moved by (dx, dy) pixels. Two layers at most
// leave the linear search 1.5 layers deep, so only the occlusion
// interpolation (or the relief search) brings the shift back to 2.
TEST_F(ParallaxTest, UniformDepthShiftsTheTextureAgainstThePlainQuad) {
  const float d = std::sqrt(0.5f);
  struct Case {
    const char* what;
    std::array<float, 3> toward;
    float depth_scale, layers;
    uint32_t relief_steps;
    int dx, dy;  // the parallaxed pixel (x, y) shows the plain quad's (x - dx, y - dy)
    bool lit = false;
  };
  const Case cases[] = {
      {"camera towards +x, occlusion", {d, 0, d}, 0.125f, 2, 0, 2, 0},
      {"camera towards +y, occlusion", {0, d, d}, 0.125f, 2, 0, 0, -2},
      {"camera towards -x, relief", {-d, 0, d}, 0.125f, 2, 8, -2, 0},
      {"depth scale 0", {d, 0, d}, 0, 2, 0, 0, 0},
      {"layer count below 1 skips parallax", {d, 0, d}, 0.125f, 0.5f, 0, 0, 0},
      {"lit, camera towards +x", {d, 0, d}, 0.125f, 2, 0, 2, 0, true},
      {"lit, depth scale 0", {d, 0, d}, 0, 2, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    const CapturedFrame f = draw_pair(c.toward, c.depth_scale, c.layers, c.relief_steps, c.lit);
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4) << c.what;
    int compared = 0, mismatched = 0;
    for (int y = 8; y < 24; ++y) {
      for (int x = 48; x < 64; ++x) {
        const int px = x - 32 - c.dx, py = y - c.dy;
        if (px < 16 || px >= 32 || py < 8 || py >= 24) continue;
        ++compared;
        const uint8_t* a = &f.pixels[(size_t(y) * W + x) * 4];
        const uint8_t* b = &f.pixels[(size_t(py) * W + px) * 4];
        bool same = true;
        for (size_t ch = 0; ch < 3; ++ch) same = same && std::abs(int(a[ch]) - int(b[ch])) <= 2;
        if (!same && mismatched++ < 4) {
          ADD_FAILURE() << c.what << ": pixel " << x << "," << y << " is (" << int(a[0]) << "," << int(a[1]) << ","
                        << int(a[2]) << "), the plain quad's " << px << "," << py << " (" << int(b[0]) << ","
                        << int(b[1]) << "," << int(b[2]) << ")";
        }
      }
    }
    EXPECT_EQ(mismatched, 0) << c.what << " of " << compared;
  }
}

}  // namespace
}  // namespace reactive_render::gpu
