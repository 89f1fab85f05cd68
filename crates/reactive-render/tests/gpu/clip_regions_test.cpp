// Clip chains in the clip-region buffer: range allocation, reuse across
// frames, growth, and the staged uploads read back on lavapipe.

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

#include "gpu/staging_belt.hpp"
#include "gpu_fixture.hpp"
#include "reactive_render/gpu/clip_regions.hpp"

namespace reactive_render::gpu {
namespace {

using ::testing::ElementsAre;

TEST(GpuRangeAllocatorTest, FirstFitCoalescesAndNeverLowersTheMark) {
  GpuRangeAllocator a;
  EXPECT_EQ(a.allocate(4), (GpuRange{0, 4}));
  EXPECT_EQ(a.allocate(2), (GpuRange{4, 6}));
  EXPECT_EQ(a.allocate(3), (GpuRange{6, 9}));
  EXPECT_EQ(a.allocate(1), (GpuRange{9, 10}));
  a.free({6, 9});
  a.free({4, 6});
  EXPECT_THAT(a.free_ranges(), ElementsAre(GpuRange{4, 9}));
  // The first free range that fits, from its start.
  EXPECT_EQ(a.allocate(2), (GpuRange{4, 6}));
  EXPECT_THAT(a.free_ranges(), ElementsAre(GpuRange{6, 9}));
  // Too large for any free range: above the mark.
  EXPECT_EQ(a.allocate(5), (GpuRange{10, 15}));
  // Freeing the top range leaves the mark where it was; empty ranges are ignored.
  a.free({10, 15});
  a.free({3, 3});
  EXPECT_EQ(a.high_water_mark(), 15u);
  EXPECT_THAT(a.free_ranges(), ElementsAre(GpuRange{6, 9}, GpuRange{10, 15}));
  a.free({9, 10});
  EXPECT_THAT(a.free_ranges(), ElementsAre(GpuRange{6, 15}));
}

clip::ReactiveClipRegion region(float half_width, float radius = 0) {
  clip::ReactiveClipRegion r;
  r.half_size = {half_width, 10};
  r.corners = {radius, radius, radius, radius};
  r.world_to_local.cols[3] = {1, 2, 3, 1};
  return r;
}

clip::ComputedReactiveClips chain(std::vector<clip::ReactiveClipRegion> regions) {
  return clip::ComputedReactiveClips(std::move(regions));
}

TEST(ClipRegionTableTest, EqualChainsKeepTheirRangeAndUploadNothing) {
  ClipRegionTable table;
  table.update(7, chain({region(5), region(6)}));
  EXPECT_TRUE(table.clipping_changed());
  EXPECT_THAT(table.take_uploads(false), ElementsAre(7u));
  // A new list with equal contents: nothing to do.
  table.update(7, chain({region(5), region(6)}));
  EXPECT_FALSE(table.clipping_changed());
  EXPECT_TRUE(table.take_uploads(false).empty());
  // Changed values, same length: same range, one upload.
  table.update(7, chain({region(5), region(8)}));
  EXPECT_EQ(table.find(7)->range, (GpuRange{0, 2}));
  EXPECT_THAT(table.take_uploads(false), ElementsAre(7u));
  // A NaN never equals itself: uploaded every time it is listed.
  table.update(7, chain({region(5), region(NAN)}));
  table.take_uploads(false);
  table.update(7, chain({region(5), region(NAN)}));
  EXPECT_THAT(table.take_uploads(false), ElementsAre(7u));
  // An empty chain releases the range.
  table.update(7, clip::ComputedReactiveClips());
  EXPECT_TRUE(table.clipping_changed());
  EXPECT_EQ(table.find(7), nullptr);
  EXPECT_THAT(table.ranges().free_ranges(), ElementsAre(GpuRange{0, 2}));
}

TEST(ClipRegionTableTest, LongerChainsMoveToTheFirstFreeRangeThatFits) {
  ClipRegionTable table;
  table.update(1, chain({region(1), region(1), region(1)}));  // [0, 3)
  table.update(2, chain({region(2), region(2)}));             // [3, 5)
  table.update(3, chain({region(3)}));                        // [5, 6)
  table.release(1);                                           // free [0, 3)
  table.take_uploads(false);
  table.update(2, chain({region(2), region(2), region(4)}));
  // [3, 5) is freed and merges with [0, 3); the new range starts at 0.
  EXPECT_EQ(table.find(2)->range, (GpuRange{0, 3}));
  EXPECT_THAT(table.ranges().free_ranges(), ElementsAre(GpuRange{3, 5}));
  // Shaders are built for a clip count: a longer chain counts as a change.
  EXPECT_TRUE(table.clipping_changed());
  // A despawned instance's range is reused in the same frame.
  table.release(3);
  table.update(9, chain({region(9)}));
  EXPECT_EQ(table.find(9)->range, (GpuRange{3, 4}));
  // After growth every allocation is uploaded, by ascending entity.
  EXPECT_THAT(table.take_uploads(true), ElementsAre(2u, 9u));
}

// A region of half size (w, h) and corner radius r, its local origin at
// world (x, y), its local axes the world's scaled by `scale`.
clip::ReactiveClipRegion placed(float w, float h, float r, float x = 0, float y = 0, float scale = 1) {
  clip::ReactiveClipRegion out;
  out.half_size = {w, h};
  out.corners = {r, r, r, r};
  out.world_to_local.cols[0] = {scale, 0, 0, 0};
  out.world_to_local.cols[1] = {0, scale, 0, 0};
  out.world_to_local.cols[3] = {-x * scale, -y * scale, 0, 1};
  return out;
}

TEST(DrawnClipChainTest, LeavesOutTheRegionsThatCutNothingMore) {
  const clip::ReactiveClipRegion tile = placed(50, 30, 8);
  clip::ReactiveClipRegion rotated = placed(60, 40, 0);
  rotated.world_to_local.cols[0] = {0.8f, 0.6f, 0, 0};
  rotated.world_to_local.cols[1] = {-0.6f, 0.8f, 0, 0};
  clip::ReactiveClipRegion nan_edge = placed(50, 30, 0);
  nan_edge.half_size.x = NAN;
  struct Case {
    const char* what;
    std::vector<clip::ReactiveClipRegion> chain;
    std::vector<size_t> kept;  // indices into `chain`
  };
  std::vector<size_t> every(65);
  for (size_t k = 0; k < every.size(); ++k) every[k] = k;
  const Case cases[] = {
      {"a sharp rectangle of the tile's own size", {tile, placed(50, 30, 0)}, {0}},
      {"the same, outermost last", {placed(50, 30, 0), tile}, {1}},
      {"a larger sharp rectangle, off centre but around it", {placed(70, 40, 0, 15, -5), tile}, {1}},
      {"a sharp rectangle that cuts one side", {placed(50, 30, 0, 5, 0), tile}, {0, 1}},
      {"a smaller sharp rectangle", {tile, placed(40, 30, 0)}, {0, 1}},
      {"a rounded rectangle around it", {placed(70, 40, 4), tile}, {0, 1}},
      {"a sharp rectangle at another scale", {placed(200, 200, 0, 0, 0, 2), tile}, {0, 1}},
      {"a rotated sharp rectangle", {rotated, tile}, {0, 1}},
      {"an equal region, twice", {tile, tile}, {0}},
      {"nested sharp rectangles: the inner one stays", {placed(90, 90, 0), placed(80, 80, 0), placed(70, 70, 0)}, {2}},
      {"a region with a NaN edge", {tile, nan_edge}, {0, 1}},
      {"a single region", {tile}, {0}},
      {"a chain deeper than 64 regions, drawn as it is", std::vector<clip::ReactiveClipRegion>(65, tile), every},
  };
  for (const Case& c : cases) {
    const clip::ComputedReactiveClips given(c.chain);
    const clip::ComputedReactiveClips drawn = drawn_clip_chain(given);
    std::vector<clip::ReactiveClipRegion> expected;
    for (size_t k : c.kept) expected.push_back(c.chain[k]);
    ASSERT_EQ(drawn.size(), expected.size()) << c.what;
    for (size_t k = 0; k < expected.size(); ++k) {
      // Field by field: the NaN case compares its regions as bytes.
      EXPECT_EQ(std::memcmp(&drawn.regions()[k], &expected[k], sizeof(expected[k])), 0) << c.what << ", region " << k;
    }
    // Nothing left out: the very list, shared.
    if (expected.size() == c.chain.size()) {
      EXPECT_EQ(drawn.list_id(), given.list_id()) << c.what;
    }
  }
}

TEST(ClipRegionTableTest, CapacityGrowsToPowersOfTwo) {
  struct Case {
    uint64_t capacity, high_water, expected;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 2}, {4, 5, 8}, {8, 5, 8}, {8, 9, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(clip_buffer_capacity(c.capacity, c.high_water), c.expected) << c.capacity << " " << c.high_water;
  }
}

class ClipUploadTest : public ::gpu::test::VulkanTest {};

TEST_F(ClipUploadTest, ChainsAreWrittenAtTheirRangesAndRewrittenAfterGrowth) {
  ClipRegionTable table;
  ClipRegionBuffer buffer;
  ::gpu::StagingBelt belt(device());
  auto frame = [&](auto&& change) {
    change();
    auto grew = size_clip_buffer(device(), buffer, table.ranges().high_water_mark(), ::gpu::buffer_usage::COPY_SRC);
    EXPECT_TRUE(grew) << grew.error();
    ::gpu::CommandEncoder encoder = device().create_command_encoder("reactive-frame-encoder");
    std::vector<uint64_t> uploads = table.take_uploads(grew && *grew);
    auto uploaded = upload_clip_chains(belt, encoder, buffer, table, uploads);
    EXPECT_TRUE(uploaded) << uploaded.error();
    belt.finish();
    auto submitted = device().submit(encoder.finish());
    EXPECT_TRUE(submitted);
    belt.recall(*submitted);
    return uploads;
  };
  // With nothing clipped the buffer still holds one element.
  frame([] {});
  EXPECT_EQ(buffer.capacity, 1u);
  EXPECT_EQ(device().buffer_size(buffer.buffer), 96u);

  frame([&] {
    table.update(4, chain({region(1), region(2)}));
    table.update(2, chain({region(3, 2)}));
  });
  EXPECT_EQ(buffer.capacity, 4u);
  frame([&] { table.update(4, chain({region(1), region(5)})); });
  // Growth to 8 rewrites everything, in entity order.
  auto uploads = frame([&] { table.update(6, chain({region(6), region(6)})); });
  EXPECT_EQ(buffer.capacity, 8u);
  EXPECT_THAT(uploads, ElementsAre(2u, 4u, 6u));

  // Read the buffer back through a copy.
  ::gpu::BufferHandle readback = this->buffer(8 * 96, ::gpu::buffer_usage::MAP_READ | ::gpu::buffer_usage::COPY_DST);
  ::gpu::CommandEncoder encoder = device().create_command_encoder("readback");
  encoder.copy_buffer_to_buffer(buffer.buffer, 0, readback, 0, 8 * 96);
  ASSERT_TRUE(device().submit(encoder.finish()));
  std::vector<uint8_t> bytes = read_buffer(readback);
  ASSERT_EQ(bytes.size(), 8u * 96);
  for (uint64_t entity : {2u, 4u, 6u}) {
    const ClipAllocation* a = table.find(entity);
    std::vector<std::byte> expected = pack_clip_chain(a->chain.regions());
    EXPECT_EQ(std::memcmp(bytes.data() + a->range.start * 96, expected.data(), expected.size()), 0) << entity;
  }
  // Field placement of one record.
  ClipRegion record;
  std::memcpy(&record, bytes.data() + table.find(2)->range.start * 96, sizeof record);
  EXPECT_EQ(record.half_size[0], 3.0f);
  EXPECT_EQ(record.corners[3], 2.0f);
  EXPECT_EQ(record.world_to_local[3][1], 2.0f);
}

}  // namespace
}  // namespace reactive_render::gpu
