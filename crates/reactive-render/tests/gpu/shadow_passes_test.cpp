// Shadows drawn by the frame into the offscreen target on lavapipe: a
// square caster above a lit plane under a directional light shining
// straight down the view, and a point light and a spot light above the
// plane. The shadow is the caster's footprint; under each light both
// shadow filters widen its edge past the single tap's, each by its reach;
// a frame without dirty passes draws no shadow pass, and a dirty pass
// redraws only itself.

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "reactive_render/extract/lighting.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"

namespace reactive_render::gpu {
namespace {

constexpr uint32_t W = 32, H = 32;
const plan::AssetKey MESH = plan::AssetKey(ecs::std_plugins::AssetIndex{1, 0});

plan::Mat4 scale_translate(float sx, float sy, float tx, float ty, float tz) {
  plan::Mat4 m;
  m.cols = {plan::Vec4{sx, 0, 0, 0}, plan::Vec4{0, sy, 0, 0}, plan::Vec4{0, 0, 1, 0}, plan::Vec4{tx, ty, tz, 1}};
  return m;
}

class ShadowPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReactiveGpuSettings settings;
    settings.width = W;
    settings.height = H;
    settings.backend_mask = ::gpu::backend::VULKAN;
    settings.state_flag = windows_ ? 1 : 0;
    auto rt = initialize_gpu(settings, metrics_, testing::validated_lavapipe(validation_));
    ASSERT_TRUE(rt) << rt.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*rt));
    world_.init_resource<plan::GpuWritePlan>();
    world_.init_resource<plan::RetainedFramePlan>();
    world_.init_resource<external::ReactiveExternalImages>();

    // One pixel per world unit, looking down -z.
    plan::PreparedView view;
    view.clear_color = plan::Vec4{0, 0, 0, 1};
    view.msaa_samples = 1;
    plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {plan::Vec4{2.0f / W, 0, 0, 0}, plan::Vec4{0, 2.0f / H, 0, 0},
                                    plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5f, 1}};
    plan::PreparedViewLighting lighting;
    lighting.directional_lights = {{{0, 0, 1}, {1, 1, 1, 0}, 0}};
    lighting.camera_world_position = {0, 0, 1e5f};
    lighting.exposure = 1;
    lighting.shadow_filtering = 0;
    view_ = world_.spawn(std::move(view), std::move(uniform), std::move(lighting));
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->view_slots[view_] = {0, 1};
    writes->next_view_slot = 1;
    writes->view_uniform_writes.push_back({view_, 0, 256});
    writes->view_lighting_writes.push_back({view_, 0, 256});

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
    writes->mesh_normal_uploads.push_back({MESH, 0});

    // The plane fills the view at z = 0 and receives shadows; the caster,
    // 8 units square at z = 5, only casts (it has no draw in the view).
    plane_ = instance(scale_translate(W, H, 0, 0, 0), 0);
    caster_ = instance(scale_translate(8, 8, 0, 0, 5), 1);
    writes->next_instance_slot = 2;
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = plane_;
    draw.mesh = plan::MeshId(MESH);
    draw.lit = 1;
    auto frame = world_.resource_mut<plan::RetainedFramePlan>();
    frame->views = {view_};
    frame->draws = {draw};
  }

  void TearDown() override {
    rt_.reset();
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

  ecs::Entity instance(const plan::Mat4& world_from_local, uint32_t slot) {
    plan::PreparedInstanceProperties p;
    p.color = {1, 1, 1, 1};
    p.world_from_local = world_from_local;
    plan::PreparedLitInstanceProperties lit;
    lit.perceptual_roughness = 1;
    lit.specular_tint = {1, 1, 1, 1};
    plan::PreparedSurfaceInstanceProperties s;
    s.flags = plan::PreparedSurfaceInstanceProperties::SURFACE_FLAG_RECEIVES_SHADOWS;
    ecs::Entity e = world_.spawn(std::move(p), std::move(lit), std::move(s));
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->instance_slots[e] = {slot, 1};
    writes->instance_writes.push_back({e, slot * 176, 176});
    writes->lit_instance_writes.push_back({e, slot * 96, 96});
    writes->surface_instance_writes.push_back({e, slot * 64, 64});
    return e;
  }

  // One cascade looking straight down over x, y in [-16, 16] and z in
  // [-10, 10], nearest the light at depth 1. The texel size only steers
  // the width of the temporal filter's disc here.
  void directional_pass(float texel_size = 1) {
    plan::DirectionalShadowPass pass;
    pass.clip_from_world.cols = {plan::Vec4{1.0f / 16, 0, 0, 0}, plan::Vec4{0, 1.0f / 16, 0, 0},
                                 plan::Vec4{0, 0, 1.0f / 20, 0}, plan::Vec4{0, 0, 0.5f, 1}};
    pass.view = view_;
    pass.casters = {{caster_, plan::MeshId(MESH), std::nullopt, 0, 0}};
    pass.texel_size = texel_size;
    pass.far_bound = std::numeric_limits<float>::max();
    auto frame = world_.resource_mut<plan::RetainedFramePlan>();
    frame->directional_shadow_passes = {pass};
    frame->directional_shadow_map_size = 32;
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->dirty_directional_passes = {0};
    // The view's lighting names its cascades.
    writes->view_lighting_writes.push_back({view_, 0, 256});
  }

  // One local light 10 units above the plane, shining down, with its shadow
  // views: a point light's six faces (the caster only in face 4, looking
  // down -z) or a spot light's cone.
  void local_light(bool spot, uint32_t map_size = 64) {
    auto view_lighting = world_.get_mut<plan::PreparedViewLighting>(view_);
    view_lighting->directional_lights.clear();
    view_lighting->local_light_count = 1;
    const ecs::std_plugins::GlobalTransform at{ecs::std_plugins::Affine3{{}, {0, 0, 10}}};
    constexpr float OUTER = 1.2f, NEAR = 0.1f;
    plan::ExtractedLighting::Local light;
    if (spot) {
      ecs::std_plugins::SpotLight s;
      s.outer_angle = OUTER;
      light = extract::spot_light_record(1, s, at);
    }
    light.entity = 1;
    light.position = {0, 0, 10};
    light.color = {400, 400, 400, 400};
    light.inverse_range_squared = 1.0f / (100 * 100);
    plan::ExtractedLighting lighting;
    lighting.local_lights = std::make_shared<const std::vector<plan::ExtractedLighting::Local>>(1, light);
    lighting.local_light_revision = 1;
    world_.insert_resource(std::move(lighting));

    auto frame = world_.resource_mut<plan::RetainedFramePlan>();
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    const std::vector<plan::ShadowCaster> casters = {{caster_, plan::MeshId(MESH), std::nullopt, 0, 0}};
    const std::array<float, 3> parameters{0, 0, NEAR};
    if (spot) {
      const plan::Mat4 m = extract::spot_shadow_matrix(at, OUTER, NEAR);
      frame->local_shadow_passes = {{m, 1, casters, 0, parameters}};
      frame->local_shadow_lights = {{m, 0, parameters, true, 0}};
    } else {
      const auto faces = extract::point_shadow_face_matrices({0, 0, 10}, NEAR);
      frame->local_shadow_passes.clear();
      for (size_t f = 0; f < 6; ++f) {
        frame->local_shadow_passes.push_back({faces[f], 0, f == 4 ? casters : std::vector<plan::ShadowCaster>{}, 0,
                                              parameters});
      }
      frame->local_shadow_lights = {{faces[0], 0, parameters, false, 0}};
    }
    frame->point_shadow_map_size = frame->spot_shadow_map_size = map_size;
    writes->dirty_local_passes.clear();
    for (uint32_t j = 0; j < frame->local_shadow_passes.size(); ++j) writes->dirty_local_passes.push_back(j);
    writes->view_lighting_writes.push_back({view_, 0, 256});
  }

  // Draws a frame and returns one row of red values through the middle.
  std::vector<uint8_t> row() {
    encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    auto writes = world_.resource_mut<plan::GpuWritePlan>();
    writes->instance_writes.clear();
    writes->lit_instance_writes.clear();
    writes->surface_instance_writes.clear();
    writes->mesh_geometry_uploads.clear();
    writes->mesh_normal_uploads.clear();
    writes->view_uniform_writes.clear();
    writes->view_lighting_writes.clear();
    writes->dirty_directional_passes.clear();
    writes->dirty_local_passes.clear();
    auto f = capture_offscreen_frame(*rt_);
    EXPECT_TRUE(f) << f.error();
    std::vector<uint8_t> out;
    if (!f) return out;
    for (uint32_t x = 0; x < W; ++x) out.push_back(f->pixels[(size_t{H / 2} * f->width + x) * 4]);
    return out;
  }

  // Centres the view on x = `x` of the plane at `pixels_per_unit`.
  void look_at(float x, float pixels_per_unit) {
    auto uniform = world_.get_mut<plan::PreparedViewUniform>(view_);
    const float sx = 2.0f * pixels_per_unit / W, sy = 2.0f * pixels_per_unit / H;
    uniform->clip_from_world.cols = {plan::Vec4{sx, 0, 0, 0}, plan::Vec4{0, sy, 0, 0}, plan::Vec4{0, 0, 0, 0},
                                     plan::Vec4{-x * sx, 0, 0.5f, 1}};
    world_.resource_mut<plan::GpuWritePlan>()->view_uniform_writes.push_back({view_, 0, 256});
  }

  void set_filter(uint8_t method) {
    world_.get_mut<plan::PreparedViewLighting>(view_)->shadow_filtering = method;
    world_.resource_mut<plan::GpuWritePlan>()->view_lighting_writes.push_back({view_, 0, 256});
  }

  std::shared_ptr<testing::ValidationMessages> validation_ = std::make_shared<testing::ValidationMessages>();
  ReactiveGpuMetrics metrics_;
  std::unique_ptr<GpuRuntime> rt_;
  ecs::World world_;
  ecs::Entity view_, plane_, caster_;
  bool windows_ = false;  // the window path: submits only with work to do
};

// Pixels that are neither black nor as bright as without shadows.
int penumbra(const std::vector<uint8_t>& r, const std::vector<uint8_t>& unshadowed) {
  int n = 0;
  for (size_t x = 0; x < r.size() && x < unshadowed.size(); ++x) n += r[x] > 2 && r[x] + 2 < unshadowed[x];
  return n;
}

TEST_F(ShadowPassesTest, TheCasterDarkensItsFootprintOnThePlane) {
  const std::vector<uint8_t> unshadowed = row();
  directional_pass();
  const std::vector<uint8_t> shadowed = row();
  ASSERT_EQ(shadowed.size(), W);
  const uint8_t lit = unshadowed[W / 2];
  EXPECT_GT(lit, 100);
  // The caster covers x in [-4, 4]: pixels 12 to 19.
  for (uint32_t x = 0; x < W; ++x) {
    SCOPED_TRACE(x);
    if (x >= 13 && x <= 18) {
      EXPECT_LE(shadowed[x], 2);
    } else if (x <= 10 || x >= 21) {
      EXPECT_NEAR(shadowed[x], lit, 2);
    }
  }
  EXPECT_EQ(rt_->counters.directional_shadow_passes, 1u);
  EXPECT_EQ(rt_->counters.directional_shadow_draws, 1u);
}

// A view with its own environment cubes binds its own copy of the shadow
// group. The map grows from its one-texel start-up size when the cascade
// arrives: that copy must be made again over the new map, or the bundles
// recorded for the new plan sample the released one.
TEST_F(ShadowPassesTest, AViewsEnvironmentGroupFollowsAGrownShadowMap) {
  const plan::AssetKey diffuse = plan::AssetKey(ecs::std_plugins::AssetIndex{3, 0});
  const plan::AssetKey specular = plan::AssetKey(ecs::std_plugins::AssetIndex{4, 0});
  plan::ExtractedImageAssets images;
  for (plan::AssetKey key : {diffuse, specular}) {
    // Black, so the cubes add no light.
    plan::ExtractedImage cube;
    cube.format = ecs::std_plugins::TextureFormat::Rgba8Unorm;
    cube.width = cube.height = 1;
    cube.layer_count = 6;
    cube.view_dimension = 3;
    for (int face = 0; face < 6; ++face) cube.data.insert(cube.data.end(), {0, 0, 0, 255});
    images.images[key] = cube;
    world_.resource_mut<plan::GpuWritePlan>()->image_uploads.push_back({key, 0});
  }
  world_.insert_resource(std::move(images));
  world_.resource_mut<plan::RetainedFramePlan>()->environment_maps = {
      {view_, plan::ImageId(diffuse), plan::ImageId(specular)}};

  const std::vector<uint8_t> unshadowed = row();
  world_.resource_mut<plan::GpuWritePlan>()->image_uploads.clear();
  const auto& groups = rt_->materials.environment_shadow_bind_groups;
  ASSERT_EQ(groups.size(), 1u);
  const ::gpu::BindGroupHandle before = groups.begin()->second;
  directional_pass();
  const std::vector<uint8_t> shadowed = row();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NE(groups.begin()->second, before);
  ASSERT_EQ(shadowed.size(), W);
  const uint8_t lit = unshadowed[W / 2];
  EXPECT_GT(lit, 100);
  EXPECT_LE(shadowed[W / 2], 2);
  EXPECT_NEAR(shadowed[2], lit, 2);
}

class LocalShadowTest : public ShadowPassesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LocalShadowTest, TheCastersProjectionIsShadowed) {
  const bool spot = GetParam();
  local_light(spot);
  const std::vector<uint8_t> r = row();
  ASSERT_EQ(r.size(), W);
  // From 10 units up, the 8-unit caster halfway down shades x in [-8, 8]:
  // pixels 8 to 23.
  for (uint32_t x = 10; x <= 21; ++x) EXPECT_LE(r[x], 2) << x;
  for (uint32_t x : {2u, 5u, 26u, 29u}) EXPECT_GT(r[x], 30) << x;
  EXPECT_EQ(rt_->counters.local_shadow_passes, spot ? 1u : 6u);
  EXPECT_EQ(rt_->counters.local_shadow_draws, 1u);
}

INSTANTIATE_TEST_SUITE_P(PointAndSpot, LocalShadowTest, ::testing::Bool());

enum class FilteredLight { Directional, Point, Spot };
struct FilterCase {
  const char* name;
  FilteredLight light;
  uint32_t map_size;
  // The view's centre and scale on the plane: the edge of the shadow in
  // view, a shadow-map texel a few pixels wide.
  float x, pixels_per_unit;
  // The filter methods from the narrowest edge to the widest.
  std::array<uint8_t, 3> order;
};

class FilterWideningTest : public ShadowPassesTest, public ::testing::WithParamInterface<FilterCase> {};

// The 3 × 3 weighted taps reach 2.5 texels out. The rotated disc reaches
// 0.875 × blur / texel texels: 3.3 for the cascade's texel size of 0.004,
// 1.6 for spot maps (texel 0.0134); on point maps it is half the tangent
// offsets of the weighted taps.
TEST_P(FilterWideningTest, FiltersWidenTheEdgeInOrder) {
  const FilterCase& c = GetParam();
  if (c.light == FilteredLight::Directional) {
    directional_pass(0.004f);
  } else {
    local_light(c.light == FilteredLight::Spot, c.map_size);
  }
  look_at(c.x, c.pixels_per_unit);
  auto flags = [&](uint32_t f) {
    world_.get_mut<plan::PreparedSurfaceInstanceProperties>(plane_)->flags = f;
    world_.resource_mut<plan::GpuWritePlan>()->surface_instance_writes.push_back({plane_, 0, 64});
  };
  flags(0);
  const std::vector<uint8_t> unshadowed = row();
  flags(plan::PreparedSurfaceInstanceProperties::SURFACE_FLAG_RECEIVES_SHADOWS);
  std::array<int, 3> widths{};
  for (uint8_t method : {0, 1, 2}) {
    set_filter(method);
    const std::vector<uint8_t> r = row();
    ASSERT_EQ(r.size(), W);
    widths[method] = penumbra(r, unshadowed);
  }
  const std::string all = std::to_string(widths[0]) + " " + std::to_string(widths[1]) + " " + std::to_string(widths[2]);
  EXPECT_LT(widths[c.order[0]], widths[c.order[1]]) << all;
  EXPECT_LT(widths[c.order[1]], widths[c.order[2]]) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Lights, FilterWideningTest,
    ::testing::Values(FilterCase{"directional", FilteredLight::Directional, 32, 0, 1, {0, 1, 2}},
                      FilterCase{"point", FilteredLight::Point, 512, 8, 50, {0, 2, 1}},
                      FilterCase{"spot", FilteredLight::Spot, 64, 8, 4, {0, 2, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ShadowPassesTest, OnlyDirtyPassesAreDrawn) {
  directional_pass();
  encode_frame(*rt_, world_, metrics_);
  ASSERT_EQ(rt_->counters.directional_shadow_passes, 1u);
  // The same write plan again (not written since): its dirty list is spent.
  encode_frame(*rt_, world_, metrics_);
  EXPECT_EQ(rt_->counters.directional_shadow_passes, 1u);
  world_.increment_change_tick();
  row();
  ASSERT_EQ(rt_->counters.directional_shadow_passes, 1u);
  // Nothing dirty: the map keeps the caster's shadow without a pass.
  const std::vector<uint8_t> still = row();
  EXPECT_EQ(rt_->counters.directional_shadow_passes, 1u);
  EXPECT_LE(still[W / 2], 2);
  // The caster moves out of the cascade and its pass is dirty: drawn again.
  *world_.get_mut<plan::PreparedInstanceProperties>(caster_) =
      plan::PreparedInstanceProperties{};
  world_.get_mut<plan::PreparedInstanceProperties>(caster_)->world_from_local = scale_translate(8, 8, 100, 0, 5);
  auto writes = world_.resource_mut<plan::GpuWritePlan>();
  writes->instance_writes.push_back({caster_, 176, 176});
  writes->dirty_directional_passes = {0};
  const std::vector<uint8_t> moved = row();
  EXPECT_EQ(rt_->counters.directional_shadow_passes, 2u);
  EXPECT_GT(moved[W / 2], 100);
}

class WindowShadowTest : public ShadowPassesTest {
 protected:
  void SetUp() override {
    windows_ = true;
    ShadowPassesTest::SetUp();
  }
};

TEST_F(WindowShadowTest, StandingStillSubmitsNothing) {
  directional_pass();
  encode_frame(*rt_, world_, metrics_);
  ASSERT_EQ(rt_->counters.directional_shadow_passes, 1u);
  const uint64_t submissions = rt_->counters.frame_submissions;
  ASSERT_GT(submissions, 0u);
  for (int i = 0; i < 3; ++i) {
    world_.increment_change_tick();
    encode_frame(*rt_, world_, metrics_);
  }
  EXPECT_EQ(rt_->counters.directional_shadow_passes, 1u);
  EXPECT_EQ(rt_->counters.frame_submissions, submissions);
  // One dirty pass: drawn and submitted.
  world_.increment_change_tick();
  world_.resource_mut<plan::GpuWritePlan>()->dirty_directional_passes = {0};
  encode_frame(*rt_, world_, metrics_);
  EXPECT_EQ(rt_->counters.directional_shadow_passes, 2u);
  EXPECT_EQ(rt_->counters.frame_submissions, submissions + 1);
}

}  // namespace
}  // namespace reactive_render::gpu
