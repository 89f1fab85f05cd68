// Light and shadow records and the sizing of shadow maps, including point
// lights past the cube array's layer limit.

#include "reactive_render/gpu/light_records.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstring>
#include <limits>
#include <sstream>

#include "base/log.hpp"

namespace reactive_render::gpu {
namespace {

// The largest slot and limit a 32-bit value can hold, used to reach the overflow edges.
constexpr uint32_t U32_MAX = std::numeric_limits<uint32_t>::max();

// Views a record as the sequence of floats the shader buffer would hold, so offsets can be checked
// by index. The record must be trivially copyable with a size that is a multiple of 4; copying the
// bytes avoids reading it through a foreign pointer type.
template <class T>
std::vector<float> floats(const T& record) {
  std::vector<float> out(sizeof(T) / 4);
  std::memcpy(out.data(), &record, sizeof(T));
  return out;
}

TEST(LightRecords, PackedFieldsLandAtTheirOffsets) {
  plan::ExtractedLighting::Local spot;
  spot.position = {1, 2, 3};
  spot.radius = 0.5f;
  // The fourth component, 7, must not appear in the packed record: the float after the colour
  // holds the inverse squared range instead.
  spot.color = {4, 5, 6, 7};
  spot.inverse_range_squared = 0.25f;
  spot.spot_direction = {0, -1, 0};
  spot.spot_scale = 2;
  spot.spot_offset = -1.5f;
  spot.affects_lightmapped = false;
  EXPECT_EQ(floats(pack_local_light(spot)),
            (std::vector<float>{1, 2, 3, 0.5f, 4, 5, 6, 0.25f, 0, -1, 0, 2, -1.5f, 0, 0, 0}));
  spot.affects_lightmapped = true;
  // Float 13 is the lightmapped flag, stored as 1.0 or 0.0.
  EXPECT_EQ(floats(pack_local_light(spot))[13], 1.0f);

  plan::Mat4 m;
  // Only the last matrix column is given known values. It lands in floats 12 to 15, so the
  // comparison starts there and runs to the end of the 24-float record.
  m.cols[3] = {9, 8, 7, 1};
  const auto cascade = floats(pack_shadow_cascade({m, 20, 0.1f, 0.02f, 1.8f, 0.2f}));
  EXPECT_EQ(std::vector<float>(cascade.begin() + 12, cascade.end()),
            (std::vector<float>{9, 8, 7, 1, 20, 0.1f, 0.02f, 1.8f, 0.2f, 0, 0, 0}));

  // The bool selects the kind in float 16: false gives 1 for a point light, true gives 2 for a
  // cone.
  const auto point = floats(pack_local_shadow_light({m, false, 12, 0.08f, 0.6f, 0.5f}));
  const auto cone = floats(pack_local_shadow_light({m, true, 3, 0.02f, 1.8f, 0}));
  EXPECT_EQ(std::vector<float>(point.begin() + 16, point.end()),
            (std::vector<float>{1, 12, 0.08f, 0.6f, 0.5f, 0, 0, 0}));
  EXPECT_EQ(cone[16], 2.0f);
  EXPECT_EQ(floats(LocalShadowLightRecord{}), std::vector<float>(24, 0.0f));  // no shadow: kind 0
}

// The result is the smallest power of two that holds the count, and at least 1 even for none: 8
// stays 8, 9 becomes 16.
TEST(LightRecords, CapacitiesGrowToPowersOfTwo) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {8, 8}, {9, 16}, {1000, 1024}};
  for (auto [needed, capacity] : cases) EXPECT_EQ(grown_capacity(needed), capacity) << needed;
}

TEST(ShadowMaps, WantedSizesAndLayers) {
  struct Case {
    const char* name;
    ShadowMapCounts counts;
    ShadowMapSizes want;
  };
  // Counts are cascades, point lights and spots, then their map sizes in the same order, then the
  // layer limit. Point lights take six layers each: two need 12, and under a limit of 256 only 256
  // / 6 = 42 fit, giving 252. A kind with no lights keeps a one-texel map, with six layers for
  // points.
  const Case cases[] = {
      {"nothing casts", {0, 0, 0, 2048, 1024, 1024, 256}, {{1, 1}, {1, 6}, {1, 1}}},
      {"two point lights at 1024", {0, 2, 0, 2048, 1024, 512, 256}, {{1, 1}, {1024, 12}, {1, 1}}},
      {"four cascades and three spots", {4, 0, 3, 2048, 1024, 512, 256}, {{2048, 4}, {1, 6}, {512, 3}}},
      {"a zero size is one texel", {1, 1, 1, 0, 0, 0, 256}, {{1, 1}, {1, 6}, {1, 1}}},
      {"point lights past the layer limit", {0, 50, 0, 2048, 256, 256, 256}, {{1, 1}, {256, 252}, {1, 1}}},
      {"spots past the layer limit", {0, 0, 1u << 20, 2048, 256, 256, 2048}, {{1, 1}, {1, 6}, {256, 2048}}},
  };
  for (const Case& c : cases) EXPECT_EQ(wanted_shadow_maps(c.counts), c.want) << c.name;
}

TEST(ShadowMaps, PointFaceLayersUseCheckedArithmetic) {
  struct Case {
    uint32_t slot, face, limit;
    std::optional<uint32_t> layer;
  };
  // The layer is slot * 6 + face and must be below the limit: slot 2, face 5 gives 17. In the
  // wrapping case 715827883 * 6 would come out as 2, which looks like a valid layer.
  const Case cases[] = {
      {2, 5, 256, 17},          {0, 0, 6, 0},
      {1, 0, 6, std::nullopt},  // past the array
      {0, 6, 256, std::nullopt},  // no seventh face
      {U32_MAX / 6, 3, U32_MAX, std::nullopt},  // 4294967292 + 3 reaches the limit
      {U32_MAX / 6 + 1, 0, U32_MAX, std::nullopt},  // × 6 wraps in 32 bits
      {U32_MAX, 5, U32_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(point_face_layer(c.slot, c.face, c.limit), c.layer) << c.slot << " face " << c.face;
  }
}

TEST(ShadowMaps, PointLightsPastTheLimitAreSkippedWithOneLogLine) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto& sinks = base::log::get("reactive_render::gpu").impl().sinks();
  sinks.push_back(sink);
  const uint32_t kept = point_lights_within_limit(1000, 2048);
  const uint32_t all = point_lights_within_limit(3, 2048);
  // The logger is shared and the sink writes to a local stream, so it has to be detached before
  // the stream is destroyed.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  // 2048 / 6 rounds down to 341 whole point lights.
  EXPECT_EQ(kept, 341u);
  EXPECT_EQ(all, 3u);
  const std::string text = out.str();
  // Each logged message ends in one newline. The second call stays within the limit and must add
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(ShadowMaps, ShadowViewsFollowTheCameraSlots) {
  // The first offset is (10 + 3) * 256 = 3328 bytes: shadow views start after the camera slots,
  // 256 bytes apart.
  EXPECT_EQ(shadow_view_offsets(10, 3), (std::array<uint32_t, 2>{3328, 0}));
  EXPECT_EQ(shadow_view_offsets(0, 0), (std::array<uint32_t, 2>{0, 0}));
  EXPECT_EQ(shadow_view_offsets(U32_MAX, 0), std::nullopt);  // past 32-bit offsets
  EXPECT_EQ(shadow_view_offsets(0, uint64_t{1} << 32), std::nullopt);
}

}  // namespace
}  // namespace reactive_render::gpu
