// Decorated surfaces in their GPU buffers: ranges kept or moved, growth with
// a full re-upload, and the staged writes read back on lavapipe.

#include <gmock/gmock.h>

#include <cstring>

#include "gpu_fixture.hpp"
#include "reactive_render/gpu/surface_buffers.hpp"

namespace reactive_render::gpu {
namespace {

using ::testing::ElementsAre;
using namespace surface;

std::vector<ReactiveGradientStop> two_stops() { return {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}}; }

// A surface with `fills` solid fills, one gradient fill when `gradient`,
// and the given numbers of shadows and cutouts.
plan::PackedReactiveSurface surface_with(size_t fills, bool gradient = false, size_t shadows = 0, size_t cutouts = 0) {
  ReactiveSurface s;
  s.size = {40, 30};
  for (size_t i = 0; i < fills; ++i) s.fills.push_back(paint::Solid{{1, 0, 0, 1}});
  if (gradient) s.fills.push_back(paint::Linear{{0, 0}, {40, 0}, two_stops()});
  for (size_t i = 0; i < shadows; ++i) s.shadows.push_back(ReactiveShadow{{1, 1}, 2, 0, {0, 0, 0, 1}, 0});
  for (size_t i = 0; i < cutouts; ++i) s.cutouts.push_back(ReactiveCutout{{}, {1, 1}, {4, 4}});
  auto packed = plan::validate_reactive_surface(s);
  EXPECT_TRUE(packed.ok());
  return *packed;
}

TEST(SurfaceRangeTableTest, RangesStayWhileCountsStayAndMoveOtherwise) {
  SurfaceRangeTable table;
  table.prepare(1, surface_with(1));  // 2 paints, nothing else
  const PreparedSurfaceEntry* a = table.find(1);
  EXPECT_EQ(a->paints, (GpuRange{0, 2}));
  EXPECT_EQ(a->stops, (GpuRange{0, 0}));
  EXPECT_EQ(a->shadows, (GpuRange{0, 0}));
  EXPECT_EQ(table.shadow_ranges().high_water_mark(), 0u);
  table.prepare(2, surface_with(2, true, 1, 1));  // 4 paints, 2 stops
  EXPECT_EQ(table.find(2)->paints, (GpuRange{2, 6}));
  // Same counts: same ranges.
  table.prepare(2, surface_with(2, true, 1, 1));
  EXPECT_EQ(table.find(2)->paints, (GpuRange{2, 6}));
  EXPECT_EQ(table.find(2)->stops, (GpuRange{0, 2}));
  // Surface 1 grows from 2 to 3 paints: freed [0, 2) is too small, so it
  // goes above the mark; then surface 2 leaves and a 3-paint surface reuses
  // the coalesced space from its start.
  table.prepare(1, surface_with(2));
  EXPECT_EQ(table.find(1)->paints, (GpuRange{6, 9}));
  table.remove(2);
  table.remove(2);
  table.remove(77);
  EXPECT_THAT(table.paint_ranges().free_ranges(), ElementsAre(GpuRange{0, 6}));
  table.prepare(3, surface_with(2));
  EXPECT_EQ(table.find(3)->paints, (GpuRange{0, 3}));
}

TEST(SurfaceRangeTableTest, RemovedAndChangedInOneFrameIsPlacedAnew) {
  ecs::World render;
  ecs::Entity e = render.spawn(plan::PreparedReactiveSurface{{}, surface_with(1), 1, true});
  ecs::Entity unpacked = render.spawn(plan::PreparedReactiveSurface{});
  SurfaceRangeTable table;
  table.prepare(e.bits(), surface_with(3));
  plan::GpuWritePlan plan;
  plan.removed_decorated_surfaces = {e};
  plan.decorated_surfaces = {e, unpacked};
  prepare_surfaces(table, render, plan);
  ASSERT_NE(table.find(e.bits()), nullptr);
  EXPECT_EQ(table.find(e.bits())->paints, (GpuRange{0, 2}));
  EXPECT_EQ(table.find(unpacked.bits()), nullptr);
}

class SurfaceBuffersTest : public ::gpu::test::VulkanTest {
 protected:
  std::vector<uint8_t> contents(::gpu::BufferHandle b) {
    uint64_t size = device().buffer_size(b);
    ::gpu::BufferHandle staging = buffer(size, ::gpu::buffer_usage::MAP_READ | ::gpu::buffer_usage::COPY_DST);
    ::gpu::CommandEncoder encoder = device().create_command_encoder("readback");
    encoder.copy_buffer_to_buffer(b, 0, staging, 0, size);
    EXPECT_TRUE(device().submit(encoder.finish()));
    return read_buffer(staging);
  }
};

TEST_F(SurfaceBuffersTest, GrowthRewritesEverySurfaceAndChangesWriteOnlyTheirs) {
  constexpr uint32_t READBACK = ::gpu::buffer_usage::COPY_SRC;
  SurfaceRangeTable table;
  SurfaceElementBuffers buffers;
  auto first = size_surface_buffers(device(), buffers, table, READBACK);
  ASSERT_TRUE(first);
  EXPECT_EQ(device().buffer_size(buffers.paints.buffer), 64u);
  EXPECT_EQ(device().buffer_size(buffers.stops.buffer), 32u);
  EXPECT_EQ(device().buffer_size(buffers.shadows.buffer), 48u);
  EXPECT_EQ(device().buffer_size(buffers.cutouts.buffer), 48u);
  ::gpu::BufferHandle headers = buffer(64 * 128, ::gpu::buffer_usage::STORAGE | ::gpu::buffer_usage::COPY_DST | READBACK);
  ::gpu::StagingBelt belt(device());
  plan::GpuWritePlan plan;
  const auto frame = [&](bool all) {
    ::gpu::CommandEncoder encoder = device().create_command_encoder("reactive-frame-encoder");
    auto writes = write_surfaces(belt, encoder, headers, buffers, table, plan, all);
    EXPECT_TRUE(writes) << writes.error();
    belt.finish();
    auto submitted = device().submit(encoder.finish());
    EXPECT_TRUE(submitted);
    belt.recall(*submitted);
    return writes ? *writes : 0;
  };

  // Paint high-water mark 9 over a capacity of 8: 16 elements.
  const ecs::Entity a = ecs::Entity::from_bits(5), b = ecs::Entity::from_bits(3), c = ecs::Entity::from_bits(9);
  table.prepare(a.bits(), surface_with(7));             // paints [0, 8)
  ASSERT_TRUE(size_surface_buffers(device(), buffers, table, READBACK));
  EXPECT_EQ(buffers.paint_capacity, 8u);
  table.prepare(b.bits(), surface_with(0, true, 1, 1));  // paints [8, 10), stops [0, 2)
  table.prepare(c.bits(), surface_with(0));              // no instance slot
  plan.instance_slots[a] = {2, 1};
  plan.instance_slots[b] = {7, 1};
  auto grew = size_surface_buffers(device(), buffers, table, READBACK);
  ASSERT_TRUE(grew);
  EXPECT_TRUE(*grew);
  EXPECT_EQ(device().buffer_size(buffers.paints.buffer), 1024u);
  // Everything again: a is header + paints; b adds stops, shadow and cutout;
  // c has no slot.
  EXPECT_EQ(frame(true), 7u);

  std::vector<uint8_t> header_bytes = contents(headers);
  for (auto [entity, slot] : {std::pair{a, 2u}, std::pair{b, 7u}}) {
    const PreparedSurfaceEntry* entry = table.find(entity.bits());
    SurfaceHeader expected = plan::pack_surface_header(
        entry->packed, {entry->paints.start, entry->stops.start, entry->shadows.start, entry->cutouts.start});
    EXPECT_EQ(std::memcmp(header_bytes.data() + slot * 128, &expected, 128), 0) << slot;
  }
  std::vector<uint8_t> paint_bytes = contents(buffers.paints.buffer);
  SurfacePaint gradient;
  std::memcpy(&gradient, paint_bytes.data() + 8 * 64, sizeof gradient);
  EXPECT_EQ(gradient.metadata, (U32x4{GPU_PAINT_LINEAR, 0, 2, 0}));

  // A changed surface alone: its two records only.
  plan.decorated_surfaces = {a};
  EXPECT_EQ(frame(false), 2u);
}

}  // namespace
}  // namespace reactive_render::gpu
