// The frame's data phases on lavapipe: a changed write plan uploads and
// submits once; an unchanged one submits nothing; growth rebuilds the
// surface globals; metrics follow.

#include <gmock/gmock.h>

#include <cstring>

#include "gpu_fixture.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "support/validated_gpu.hpp"
#include "support/decorated_surface.hpp"

namespace reactive_render::gpu {
namespace {

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::gpu::test::use_lavapipe();
    ReactiveGpuSettings settings;
    settings.backend_mask = ::gpu::backend::VULKAN;
    auto rt = initialize_gpu(settings, metrics_, testing::validated_lavapipe(validation_));
    ASSERT_TRUE(rt) << rt.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*rt));
    world_.init_resource<plan::GpuWritePlan>();
    world_.init_resource<plan::RetainedFramePlan>();
    world_.init_resource<plan::PreparedTransmissionInstances>();
  }

  // A decorated surface instance in slot `slot`, listed by the plan.
  ecs::Entity surface(uint32_t slot) {
    surface::ReactiveSurface s;
    s.size = {40, 30};
    s.fills = {surface::paint::Solid{{1, 0, 0, 1}}};
    plan::PreparedInstanceProperties p;
    p.kind = 1;
    ecs::Entity e = testing::spawn_decorated_surface(world_, s, std::move(p), slot);
    return e;
  }

  void TearDown() override {
    rt_.reset();
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

  std::shared_ptr<testing::ValidationMessages> validation_ = std::make_shared<testing::ValidationMessages>();
  ReactiveGpuMetrics metrics_;
  std::unique_ptr<GpuRuntime> rt_;
  ecs::World world_;
};

TEST_F(FrameTest, ChangedPlanUploadsOnceAndSteadyFramesSubmitNothing) {
  surface(0);
  FrameReport first = encode_frame(*rt_, world_, metrics_);
  EXPECT_TRUE(first.used_write_plan);
  // Instance record, surface header and paints.
  EXPECT_EQ(first.staged_writes, 3u);
  EXPECT_TRUE(first.submitted);

  FrameReport steady = encode_frame(*rt_, world_, metrics_);
  EXPECT_FALSE(steady.used_write_plan);
  EXPECT_EQ(steady.staged_writes, 0u);
  EXPECT_FALSE(steady.submitted);

  ReactiveGpuMetricsSnapshot s = snapshot(metrics_);
  EXPECT_EQ(s.frame_counters[13 - 2], 1u);  // frame_submissions
  EXPECT_EQ(s.frame_counters[14 - 2], 3u);  // staged_writes
  EXPECT_EQ(s.color_target_width, 1280u);
}

TEST_F(FrameTest, GrowthRewritesEverythingAndRebuildsTheSurfaceGlobals) {
  for (uint32_t i = 0; i < 65; ++i) {
    surface(i);
  }
  const ::gpu::BindGroupHandle before = rt_->surface_globals;
  FrameReport report = encode_frame(*rt_, world_, metrics_);
  EXPECT_EQ(rt_->instances.capacity, 128u);
  EXPECT_NE(rt_->surface_globals, before);
  // Instance records in one run, then every surface's header and paints.
  EXPECT_EQ(report.staged_writes, 1u + 65 * 2);
}

}  // namespace
}  // namespace reactive_render::gpu
