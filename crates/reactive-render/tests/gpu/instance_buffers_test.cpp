// Instance-indexed buffers on lavapipe: growth by powers of two with a full
// rewrite, planned writes touching exactly their record, despawned entries
// skipped, and instance records carrying the clip range.

#include <gmock/gmock.h>

#include <cstring>

#include "gpu_fixture.hpp"
#include "reactive_render/gpu/instance_buffers.hpp"
#include "reactive_render/plan/instance_pack.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::gpu {
namespace {

TEST(InstanceCapacityTest, GrowsToPowersOfTwo) {
  struct Case {
    uint64_t capacity, needed, expected;
  } cases[] = {{0, 0, 1}, {0, 1, 1}, {64, 64, 64}, {64, 65, 128}, {64, 3, 64}, {128, 300, 512}};
  for (const Case& c : cases) EXPECT_EQ(instance_capacity(c.capacity, c.needed), c.expected);
}

class InstanceBuffersTest : public ::gpu::test::VulkanTest {
 protected:
  static constexpr uint32_t READBACK = ::gpu::buffer_usage::COPY_SRC;

  std::vector<uint8_t> contents(::gpu::BufferHandle b) {
    uint64_t size = device().buffer_size(b);
    ::gpu::BufferHandle staging = buffer(size, ::gpu::buffer_usage::MAP_READ | ::gpu::buffer_usage::COPY_DST);
    ::gpu::CommandEncoder encoder = device().create_command_encoder("readback");
    encoder.copy_buffer_to_buffer(b, 0, staging, 0, size);
    EXPECT_TRUE(device().submit(encoder.finish()));
    return read_buffer(staging);
  }

  // Runs one frame's writes and submits them.
  uint64_t frame(InstanceBuffers& buffers, const plan::GpuWritePlan& plan, const ClipRegionTable& clips, bool replaced) {
    ::gpu::CommandEncoder encoder = device().create_command_encoder("reactive-frame-encoder");
    auto writes = write_instance_records(*belt_, encoder, buffers, world_, plan, clips, replaced);
    EXPECT_TRUE(writes) << writes.error();
    belt_->finish();
    auto submitted = device().submit(encoder.finish());
    EXPECT_TRUE(submitted);
    belt_->recall(*submitted);
    return writes ? *writes : 0;
  }

  ecs::Entity instance(float x) {
    plan::PreparedInstanceProperties p;
    p.world_from_local.cols[3] = {x, 0, 0, 1};
    p.color = {1, 0, 0, 0.5f};
    plan::PreparedSurfaceInstanceProperties s;
    s.alpha_cutoff = x;
    return world_.spawn(std::move(p), std::move(s));
  }

  void SetUp() override {
    VulkanTest::SetUp();
    if (HasFatalFailure()) return;
    world_.init_resource<plan::PreparedTransmissionInstances>();
    belt_ = std::make_unique<::gpu::StagingBelt>(device());
  }
  void TearDown() override {
    belt_.reset();
    VulkanTest::TearDown();
  }

  ecs::World world_;
  std::unique_ptr<::gpu::StagingBelt> belt_;
};

TEST_F(InstanceBuffersTest, GrowthReplacesAllFiveAndRewritesEveryRecord) {
  InstanceBuffers buffers;
  ASSERT_TRUE(size_instance_buffers(device(), buffers, 64, READBACK));
  EXPECT_EQ(buffers.capacity, 64u);
  auto same = size_instance_buffers(device(), buffers, 64, READBACK);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  plan::GpuWritePlan plan;
  ClipRegionTable clips;
  std::vector<ecs::Entity> entities;
  for (uint32_t i = 0; i < 65; ++i) {
    ecs::Entity e = instance(static_cast<float>(i));
    entities.push_back(e);
    plan.instance_slots[e] = {64 - i, 1};  // slots in reverse order
  }
  clips.update(entities[3].bits(), clip::ComputedReactiveClips({clip::ReactiveClipRegion{}, clip::ReactiveClipRegion{}}));
  auto grew = size_instance_buffers(device(), buffers, 65, READBACK);
  ASSERT_TRUE(grew);
  EXPECT_TRUE(*grew);
  EXPECT_EQ(buffers.capacity, 128u);
  EXPECT_EQ(device().buffer_size(buffers.instance.buffer), 22528u);
  EXPECT_EQ(device().buffer_size(buffers.lit.buffer), 12288u);
  EXPECT_EQ(device().buffer_size(buffers.transmission.buffer), 4096u);
  EXPECT_EQ(device().buffer_size(buffers.surface_instance.buffer), 8192u);
  EXPECT_EQ(device().buffer_size(buffers.surface_headers.buffer), 16384u);

  // 65 instance and 65 surface-instance records, each set in consecutive
  // slots: one write each.
  EXPECT_EQ(frame(buffers, plan, clips, true), 2u);
  std::vector<uint8_t> bytes = contents(buffers.instance.buffer);
  for (uint32_t i = 0; i < 65; ++i) {
    InstanceProperties record;
    std::memcpy(&record, bytes.data() + (64 - i) * 176, sizeof record);
    EXPECT_EQ(record.world_from_local[3][0], static_cast<float>(i));
    EXPECT_EQ(record.metadata[2], i == 3 ? 2u : 0u);
  }
  std::vector<uint8_t> surfaces = contents(buffers.surface_instance.buffer);
  SurfaceInstanceProperties s;
  std::memcpy(&s, surfaces.data() + 60 * 64, sizeof s);
  EXPECT_EQ(s.alpha_cutoff, 4.0f);
}

TEST_F(InstanceBuffersTest, RewriteSplitsRunsAtGapsAndChunkSizeAndLaterSlotOwnerWins) {
  // 1,000 records in shuffled slots with a gap at 500: runs end at the gap
  // and at each staging chunk's worth of records (372), and every record is
  // packed into its own place.
  InstanceBuffers buffers;
  ASSERT_TRUE(size_instance_buffers(device(), buffers, 1024, READBACK));
  plan::GpuWritePlan plan;
  ClipRegionTable clips;
  const auto slot_of = [](uint32_t i) { return (i * 7 + 3) % 1000 < 500 ? (i * 7 + 3) % 1000 : (i * 7 + 3) % 1000 + 1; };
  for (uint32_t i = 0; i < 1000; ++i) plan.instance_slots[instance(static_cast<float>(i))] = {slot_of(i), 1};
  // A second owner of slot 10, spawned later, replaces the first's record.
  ecs::Entity later = instance(5000);
  plan.instance_slots[later] = {10, 1};
  const uint64_t writes = frame(buffers, plan, clips, true);
  EXPECT_GE(writes, 4u + 2u);  // the instance runs, then the surface-instance runs
  std::vector<uint8_t> bytes = contents(buffers.instance.buffer);
  for (uint32_t i = 0; i < 1000; ++i) {
    InstanceProperties record;
    std::memcpy(&record, bytes.data() + slot_of(i) * 176, sizeof record);
    EXPECT_EQ(record.world_from_local[3][0], slot_of(i) == 10 ? 5000.0f : static_cast<float>(i)) << i;
    EXPECT_EQ(record.color[3], 0.5f);
  }
}

TEST_F(InstanceBuffersTest, PlannedWriteChangesExactlyItsRecord) {
  InstanceBuffers buffers;
  ASSERT_TRUE(size_instance_buffers(device(), buffers, 64, READBACK));
  std::vector<std::byte> pattern(64 * 176, std::byte{0xAB});
  ASSERT_TRUE(device().write_buffer(buffers.instance.buffer, 0, pattern));

  ecs::Entity moved = instance(7);
  ecs::Entity gone = instance(8);
  plan::GpuWritePlan plan;
  plan.instance_slots[moved] = {3, 1};
  plan.instance_writes = {{gone, 5 * 176, 176}, {moved, 3 * 176, 176}};
  ASSERT_TRUE(world_.despawn(gone));
  ClipRegionTable clips;
  EXPECT_EQ(frame(buffers, plan, clips, false), 1u);

  std::vector<uint8_t> bytes = contents(buffers.instance.buffer);
  ASSERT_EQ(bytes.size(), 64u * 176);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= 528 && i < 704) continue;
    ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;
  }
  InstanceProperties expected = plan::pack_instance_properties(*world_.get<plan::PreparedInstanceProperties>(moved), 0, 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 528, &expected, 176), 0);
}

}  // namespace
}  // namespace reactive_render::gpu
