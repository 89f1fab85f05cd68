// Instance-indexed buffers on lavapipe: growth by powers of two with a full
// rewrite, planned writes touching exactly their record, despawned entries
// skipped, instance records carrying the clip range, and rewritten records
// equal to the packer's bytes at the slots of their own entities.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <limits>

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


// A rewrite packs each record in place, into staging memory the belt hands
// out again: every record equals the packer's bytes, also where that memory
// last held a record with an effect and the new one has none. With and
// without clip ranges in the frame (records are then packed differently).
TEST_F(InstanceBuffersTest, RewrittenRecordsEqualThePackersBytes) {
  constexpr uint8_t NONE = plan::ReactiveShaderEffect::VARIANT_NONE;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    uint8_t variant;
    float progress;
    uint8_t kind;
    size_t clip_regions;
  } rows[] = {{NONE, 0, 0, 0}, {0, 1.7f, 1, 0}, {0, -0.2f, 0, 2}, {1, nan, 1, 0}, {NONE, 0.5f, 1, 1}};
  for (const bool clipped : {false, true}) {
    SCOPED_TRACE(clipped ? "with clip ranges" : "without clip ranges");
    InstanceBuffers buffers;
    ASSERT_TRUE(size_instance_buffers(device(), buffers, 8, READBACK));
    plan::GpuWritePlan plan;
    ClipRegionTable clips;
    std::vector<ecs::Entity> entities;
    for (uint32_t i = 0; i < std::size(rows); ++i) {
      const ecs::Entity e = instance(static_cast<float>(i));
      auto p = world_.get_mut<plan::PreparedInstanceProperties>(e);
      p->kind = rows[i].kind;
      p->effect_variant = rows[i].variant;
      p->effect_progress = rows[i].progress;
      p->effect_seed = 3;
      using ecs::std_plugins::Vec4;
      p->shader_parameters = {Vec4{1, 2, 3, 4}, Vec4{5, 6, 7, 8}, Vec4{9, 10, 11, 12}, Vec4{13, 14, 15, 16}};
      if (clipped && rows[i].clip_regions != 0) {
        clips.update(e.bits(),
                     clip::ComputedReactiveClips(std::vector<clip::ReactiveClipRegion>(rows[i].clip_regions)));
      }
      plan.instance_slots[e] = {i, 1};
      entities.push_back(e);
    }
    const auto expect_packed = [&](const char* when) {
      const std::vector<uint8_t> bytes = contents(buffers.instance.buffer);
      for (uint32_t i = 0; i < entities.size(); ++i) {
        const ClipAllocation* a = clips.find(entities[i].bits());
        const InstanceProperties expected =
            plan::pack_instance_properties(*world_.get<plan::PreparedInstanceProperties>(entities[i]),
                                           a ? a->range.start : 0, a ? a->range.size() : 0);
        EXPECT_EQ(std::memcmp(bytes.data() + i * sizeof expected, &expected, sizeof expected), 0)
            << when << ", row " << i;
      }
    };
    frame(buffers, plan, clips, true);
    expect_packed("first rewrite");
    // Effects swap: the records without one now lie where records with one
    // were.
    for (ecs::Entity e : entities) {
      auto p = world_.get_mut<plan::PreparedInstanceProperties>(e);
      p->effect_variant = p->effect_variant == NONE ? 0 : NONE;
    }
    frame(buffers, plan, clips, true);
    expect_packed("second rewrite");
  }
}

// The plan's slots belong to entities, not to their indices: a slot kept
// for a despawned entity is not written with the record of the entity that
// took its index. Also when the plan holds entities of far larger indices
// than its size (the slots are then looked up by hashing).
TEST_F(InstanceBuffersTest, ARewriteFindsSlotsByEntityNotByIndex) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse indices" : "dense indices");
    InstanceBuffers buffers;
    ASSERT_TRUE(size_instance_buffers(device(), buffers, 16, READBACK));
    std::vector<std::byte> pattern(16 * 176, std::byte{0xAB});
    ASSERT_TRUE(device().write_buffer(buffers.instance.buffer, 0, pattern));

    plan::GpuWritePlan plan;
    std::vector<ecs::Entity> live;
    for (uint32_t i = 0; i < 10; ++i) live.push_back(instance(static_cast<float>(i)));
    const ecs::Entity stale = live[5];
    ASSERT_TRUE(world_.despawn(stale));
    live[5] = instance(50);
    ASSERT_EQ(live[5].index, stale.index) << "the fixture needs the index reused";
    for (uint32_t i = 0; i < 10; ++i) {
      if (i != 5) plan.instance_slots[live[i]] = {i, 1};
    }
    plan.instance_slots[stale] = {5, 1};
    if (sparse) plan.instance_slots[ecs::Entity{1'000'000, 0}] = {12, 1};

    // Slots 0-4 and 6-9, for the instance and the surface-instance records.
    EXPECT_EQ(frame(buffers, plan, ClipRegionTable(), true), 4u);
    const std::vector<uint8_t> bytes = contents(buffers.instance.buffer);
    for (uint32_t i = 0; i < 10; ++i) {
      InstanceProperties record;
      std::memcpy(&record, bytes.data() + i * 176, sizeof record);
      if (i == 5) {
        EXPECT_TRUE(std::all_of(bytes.begin() + 5 * 176, bytes.begin() + 6 * 176, [](uint8_t b) { return b == 0xAB; }));
      } else {
        EXPECT_EQ(record.world_from_local[3][0], static_cast<float>(i)) << "slot " << i;
      }
    }
  }
}

}  // namespace
}  // namespace reactive_render::gpu
