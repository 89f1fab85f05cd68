// Decorated surfaces drawn by the frame into the offscreen target on
// lavapipe: positions, opacity blending and the clear colour checked
// against CPU values, with and without multisampling; steady frames replay
// the recorded bundles and a moved surface moves without re-recording.

#include <gmock/gmock.h>

#include <cmath>

#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "support/validated_gpu.hpp"
#include "support/decorated_surface.hpp"

namespace reactive_render::gpu {
namespace {

constexpr uint32_t W = 64, H = 48;

uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::lround(s * 255.0f));
}

class OffscreenSceneTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ReactiveGpuSettings settings;
    settings.width = W;
    settings.height = H;
    settings.backend_mask = ::gpu::backend::VULKAN;
    settings.state_flag = 0;
    auto rt = initialize_gpu(settings, metrics_, testing::validated_lavapipe(validation_));
    ASSERT_TRUE(rt) << rt.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*rt));
    world_.init_resource<plan::GpuWritePlan>();
    world_.init_resource<plan::RetainedFramePlan>();

    // One orthographic camera over the target, y up, origin at the centre.
    plan::PreparedView view;
    view.clear_color = plan::Vec4{0, 0, 0.2f, 1};
    view.msaa_samples = GetParam();
    plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {plan::Vec4{2.0f / W, 0, 0, 0}, plan::Vec4{0, 2.0f / H, 0, 0},
                                    plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5f, 1}};
    view_ = world_.spawn(std::move(view), std::move(uniform));
    auto plan = world_.resource_mut<plan::GpuWritePlan>();
    plan->view_slots[view_] = {0, 1};
    plan->next_view_slot = 1;
    plan->view_uniform_writes.push_back({view_, 0, 112});
    world_.resource_mut<plan::RetainedFramePlan>()->views = {view_};
  }

  void TearDown() override {
    rt_.reset();
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

  // A 16 × 12 red surface centred at (x, y) pixels from the top-left.
  ecs::Entity surface(uint32_t slot, float x, float y, float opacity) {
    surface::ReactiveSurface s;
    s.size = {16, 12};
    s.fills = {surface::paint::Solid{{1, 0, 0, 1}}};
    plan::PreparedInstanceProperties p;
    p.kind = 1;
    p.color = {1, 1, 1, opacity};
    p.world_from_local.cols[3] = {x - W / 2.0f, H / 2.0f - y, 0, 1};
    ecs::Entity e = testing::spawn_decorated_surface(world_, s, std::move(p), slot);
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = e;
    draw.surface = 1;
    world_.resource_mut<plan::RetainedFramePlan>()->draws.push_back(draw);
    return e;
  }

  std::array<uint8_t, 4> pixel(const CapturedFrame& f, uint32_t x, uint32_t y) {
    const uint8_t* p = &f.pixels[(size_t{y} * f.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  void expect_pixel(const CapturedFrame& f, uint32_t x, uint32_t y, std::array<float, 3> linear) {
    const std::array<uint8_t, 4> got = pixel(f, x, y);
    for (size_t ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(got[ch], srgb_byte(linear[ch]), 2) << "at " << x << "," << y << " channel " << ch;
    }
    EXPECT_EQ(got[3], 255);
  }

  CapturedFrame frame() {
    encode_frame(*rt_, world_, metrics_);
    world_.increment_change_tick();
    auto captured = capture_offscreen_frame(*rt_);
    EXPECT_TRUE(captured) << captured.error();
    return captured ? *captured : CapturedFrame{};
  }

  std::shared_ptr<testing::ValidationMessages> validation_ = std::make_shared<testing::ValidationMessages>();
  ReactiveGpuMetrics metrics_;
  std::unique_ptr<GpuRuntime> rt_;
  ecs::World world_;
  ecs::Entity view_;
};

TEST_P(OffscreenSceneTest, SurfacesBlendOverTheClearColour) {
  surface(0, 16, 16, 1.0f);
  surface(1, 44, 30, 0.5f);
  const CapturedFrame f = frame();
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  expect_pixel(f, 16, 16, {1, 0, 0});        // opaque surface
  expect_pixel(f, 44, 30, {0.5f, 0, 0.1f});  // half over the clear colour
  expect_pixel(f, 2, 45, {0, 0, 0.2f});      // background
  expect_pixel(f, 16, 26, {0, 0, 0.2f});     // just below the first surface
}

TEST_P(OffscreenSceneTest, SteadyFramesReplayBundlesAndAMoveOnlyRewritesTheInstance) {
  ecs::Entity moving = surface(0, 16, 16, 1.0f);
  surface(1, 44, 30, 1.0f);
  frame();
  const uint64_t recorded = rt_->retained.render_bundle_rebuilds;
  EXPECT_EQ(rt_->retained.encoded_draws, 1u);  // slots 0 and 1 share one instanced draw
  const uint64_t batches = rt_->counters.executed_draw_batches;
  EXPECT_GE(batches, 1u);

  // A new write plan that only moves the first surface.
  {
    auto plan = world_.resource_mut<plan::GpuWritePlan>();
    plan->instance_writes = {{moving, 0, 176}};
    plan->decorated_surfaces.clear();
    plan->view_uniform_writes.clear();
    world_.get_mut<plan::PreparedInstanceProperties>(moving)->world_from_local.cols[3] = {40 - W / 2.0f,
                                                                                         H / 2.0f - 10, 0, 1};
  }
  const CapturedFrame moved = frame();
  EXPECT_EQ(rt_->retained.render_bundle_rebuilds, recorded);
  EXPECT_EQ(rt_->counters.executed_draw_batches, 2 * batches) << "every frame executes the same batches";
  expect_pixel(moved, 40, 10, {1, 0, 0});
  expect_pixel(moved, 16, 16, {0, 0, 0.2f});
  expect_pixel(moved, 44, 30, {1, 0, 0});
}

// The first frame draws the plain surface through a pipeline without
// borders; taking one on must record it again, or the border never shows.
TEST_P(OffscreenSceneTest, ASurfaceThatTakesOnABorderIsRecordedAgainWithIt) {
  ecs::Entity e = surface(0, 16, 16, 1.0f);
  frame();
  const uint64_t recorded = rt_->retained.render_bundle_rebuilds;
  {
    auto plan = world_.resource_mut<plan::GpuWritePlan>();
    plan->instance_writes.clear();
    plan->view_uniform_writes.clear();
    plan->decorated_surfaces = {e};
    auto prepared = world_.get_mut<plan::PreparedReactiveSurface>(e);
    prepared->packed->border_widths = {3, 3, 3, 3};
    prepared->packed->border.color = {0, 0, 1, 1};
  }
  const CapturedFrame f = frame();
  EXPECT_GT(rt_->retained.render_bundle_rebuilds, recorded);
  expect_pixel(f, 9, 16, {0, 0, 1});   // inside the left border
  expect_pixel(f, 16, 16, {1, 0, 0});  // the fill
  // Steady again: nothing more is recorded.
  {
    auto plan = world_.resource_mut<plan::GpuWritePlan>();
    plan->decorated_surfaces.clear();
  }
  const uint64_t again = rt_->retained.render_bundle_rebuilds;
  frame();
  EXPECT_EQ(rt_->retained.render_bundle_rebuilds, again);
}

INSTANTIATE_TEST_SUITE_P(SampleCounts, OffscreenSceneTest, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace reactive_render::gpu
