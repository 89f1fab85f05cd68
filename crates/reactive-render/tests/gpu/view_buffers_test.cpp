// View uniform and lighting buffers on lavapipe: shared growth, planned
// writes, full rewrite after growth, and lighting rewritten every frame for
// frame-dependent shadow filtering.

#include <gmock/gmock.h>

#include <cstring>

#include "gpu_fixture.hpp"
#include "reactive_render/gpu/view_buffers.hpp"
#include "reactive_render/gpu/view_records.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {
namespace {

// Checks the slot count first, then drives real buffers through sizing, a full write and two
// steady frames. The fixture copies a GPU buffer back to the CPU, so the test can compare both the
// write counts returned and the bytes stored in a view's slot.
TEST(ViewSlotsTest, CamerasThenCascadesThenLocalShadows) {
  EXPECT_EQ(view_slots_needed(2, 3, 60), 65u);
  EXPECT_EQ(view_slots_needed(0, 0, 0), 0u);
  // The cascades saturate at u32, and the sum does not wrap.
  EXPECT_EQ(view_slots_needed(1, uint64_t{1} << 40, 0), uint64_t{1} << 32);
}

class ViewBuffersTest : public ::gpu::test::VulkanTest {
 protected:
  // Copies the whole buffer into a mappable staging buffer and reads that, so the source must have
  // been created with COPY_SRC.
  std::vector<uint8_t> contents(::gpu::BufferHandle b) {
    uint64_t size = device().buffer_size(b);
    ::gpu::BufferHandle staging = buffer(size, ::gpu::buffer_usage::MAP_READ | ::gpu::buffer_usage::COPY_DST);
    ::gpu::CommandEncoder encoder = device().create_command_encoder("readback");
    encoder.copy_buffer_to_buffer(b, 0, staging, 0, size);
    EXPECT_TRUE(device().submit(encoder.finish()));
    return read_buffer(staging);
  }
};

TEST_F(ViewBuffersTest, GrowthRewritesEveryViewAndMethodTwoIsWrittenEveryFrame) {
  // Passed at both sizings, because the buffers that exist after growth are the ones read back.
  constexpr uint32_t READBACK = ::gpu::buffer_usage::COPY_SRC;
  ecs::World world;
  plan::GpuWritePlan plan;
  std::vector<ecs::Entity> views;
  for (uint32_t i = 0; i < 2; ++i) {
    plan::PreparedViewUniform u;
    u.viewport_origin = {i, 0};
    plan::PreparedViewLighting l;
    l.exposure = static_cast<float>(i + 1);
    l.shadow_filtering = 2;
    ecs::Entity e = world.spawn(std::move(u), std::move(l));
    plan.view_slots[e] = {i, 1};
    plan.view_lighting_revisions[e] = 1;
    views.push_back(e);
  }
  ViewBuffers buffers;
  ASSERT_TRUE(size_view_buffers(device(), buffers, 64, READBACK));
  // 2 + 3 + 60 = 65 slots, one more than the 64 already sized for, so capacity goes to 128 and
  // each buffer to 128 × 256 = 32768 bytes.
  auto grew = size_view_buffers(device(), buffers, view_slots_needed(2, 3, 60), READBACK);
  ASSERT_TRUE(grew);
  EXPECT_TRUE(*grew);
  EXPECT_EQ(buffers.capacity, 128u);
  EXPECT_EQ(device().buffer_size(buffers.uniforms), 32768u);
  EXPECT_EQ(device().buffer_size(buffers.lighting), 32768u);

  ::gpu::StagingBelt belt(device());
  const auto frame = [&](bool all, std::span<const ecs::Entity> every_frame, uint64_t frame_count) {
    ::gpu::CommandEncoder encoder = device().create_command_encoder("reactive-frame-encoder");
    auto u = write_view_uniforms(belt, encoder, buffers, world, plan, all);
    auto l = write_view_lighting(belt, encoder, buffers, world, plan, {}, every_frame, frame_count, all);
    EXPECT_TRUE(u && l);
    // The belt is finished before the submit that uses its writes, and recalled with that
    // submission afterwards so its chunks can serve the next frame.
    belt.finish();
    auto s = device().submit(encoder.finish());
    EXPECT_TRUE(s);
    belt.recall(*s);
    return std::pair{u ? *u : 0, l ? *l : 0};
  };
  // No writes are planned yet, so both counts of 2 come from the `all` flag alone.
  EXPECT_EQ(frame(true, {}, 0), (std::pair<uint64_t, uint64_t>{2, 2}));
  std::vector<uint8_t> bytes = contents(buffers.uniforms);
  ViewUniform slot1;
  // Slot 1 starts at byte 256 and holds the second view, whose viewport origin x is 1.
  std::memcpy(&slot1, bytes.data() + 256, sizeof slot1);
  EXPECT_EQ(slot1.viewport[0], 1.0f);

  // A steady frame: only the method-2 view, once even when also planned.
  plan.view_lighting_writes = {{views[1], 256, 256}};
  const ecs::Entity every[] = {views[1]};
  EXPECT_EQ(frame(false, every, 70), (std::pair<uint64_t, uint64_t>{0, 1}));
  // With the plan empty, the one lighting write can only come from `every`.
  plan.view_lighting_writes.clear();
  EXPECT_EQ(frame(false, every, 71), (std::pair<uint64_t, uint64_t>{0, 1}));
  bytes = contents(buffers.lighting);
  LightingUniform lit;
  std::memcpy(&lit, bytes.data() + 256, sizeof lit);
  // The method sits below the frame number, which is scaled by 4: frame 71 is stored as 71 - 64 =
  // 7, giving 2 + 28 = 30.
  EXPECT_EQ(lit.shadow_filter_and_frame, 2u + 4 * 7);
  EXPECT_EQ(lit.exposure, 2.0f);
}

}  // namespace
}  // namespace reactive_render::gpu
