// Mesh arenas on the recording backend: placement, reuse, growth with its
// GPU copy submitted before later writes, removals and attribute streams.

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "gpu/recording.hpp"
#include "reactive_render/gpu/mesh_arenas.hpp"

namespace reactive_render::gpu {
namespace {

// The second part of the index is 0 for all keys, so two keys are equal exactly when their numbers
// are.
plan::AssetKey key(uint32_t n) { return plan::AssetKey(ecs::std_plugins::AssetIndex{n, 0}); }

// Builds a mesh whose positions, uvs, colours and normals all have one entry per vertex. Vertex i
// sits at x = i, so the bounding box tells how many vertices went in: 3 vertices end at x = 2. The
// indices are all 0, as most tests here need only their count.
plan::ExtractedMesh mesh(uint32_t vertices, uint32_t indices) {
  plan::ExtractedMesh m;
  for (uint32_t i = 0; i < vertices; ++i) {
    m.positions.push_back({float(i), 0, 0});
    m.uv0.push_back({0, 0});
    m.colors.push_back({1, 1, 1, 1});
    m.normals.push_back({0, 0, 1});
  }
  m.indices.assign(indices, 0);
  return m;
}

class MeshArenasTest : public ::testing::Test {
 protected:
  // Creating the arenas makes device calls of its own, so the log is cleared to let tests compare
  // it from an empty start. The growth test also calls this directly to get fresh arenas for each
  // case.
  void SetUp() override {
    auto arenas = create_mesh_arenas(*device_);
    ASSERT_TRUE(arenas) << arenas.error();
    arenas_ = std::move(*arenas);
    device_->clear_calls();
  }

  // Stores the mesh under its id, replacing an earlier one, and uploads it through a plan that
  // lists its geometry only. Normals are therefore not written by this helper. A failed upload is
  // recorded as a test failure and gives an empty report, so the caller can carry on.
  MeshUploadReport write(uint32_t id, plan::ExtractedMesh m) {
    assets_.meshes[key(id)] = std::move(m);
    plan::GpuWritePlan plan;
    plan.mesh_geometry_uploads.push_back({key(id), 0});
    auto report = upload_meshes(*device_, arenas_, plan, &assets_);
    EXPECT_TRUE(report) << report.error();
    return report ? *report : MeshUploadReport{};
  }

  // The mesh stays in assets_; it is the entry in the plan's removal list that makes the arenas
  // give up its ranges.
  void remove(uint32_t id) {
    plan::GpuWritePlan plan;
    plan.removed_meshes.push_back(key(id));
    ASSERT_TRUE(upload_meshes(*device_, arenas_, plan, &assets_));
  }

  std::vector<std::string> calls_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : device_->calls()) {
      // Searching backwards from position 0 can match only at the start of the string, so this is
      // a prefix test.
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  std::unique_ptr<::gpu::recording::RecordingDevice> device_ = ::gpu::recording::create_device();
  MeshArenas arenas_;
  plan::ExtractedMeshAssets assets_;
};

TEST_F(MeshArenasTest, PlacesMeshesOneAfterAnotherAndUploadsAtTheirRanges) {
  write(1, mesh(3, 6));
  write(2, mesh(4, 3));
  // Positions run along x from 0: the boxes end at the last vertex.
  EXPECT_EQ(arenas_.allocations.at(key(1)), (MeshAllocation{3, 0, 3, 0, 6, 1.0F, {0, 0, 0}, {2, 0, 0}}));
  // Mesh 2 starts right after mesh 1's 3 vertices and 6 indices, at vertex 3 and index 6.
  EXPECT_EQ(arenas_.allocations.at(key(2)), (MeshAllocation{3, 3, 4, 6, 3, 1.0F, {0, 0, 0}, {3, 0, 0}}));
  // A vertex takes 36 bytes and an index 4. Mesh 1 writes 3 * 36 = 108 and 6 * 4 = 24 bytes at
  // offset 0; mesh 2 writes 4 * 36 = 144 bytes at 108 and 3 * 4 = 12 bytes at 24.
  const uint32_t vertex = arenas_.vertex.buffer.bits(), index = arenas_.index.buffer.bits();
  EXPECT_THAT(device_->calls(), ::testing::ElementsAre(fmt::format("write_buffer {} 0 108", vertex),
                                                       fmt::format("write_buffer {} 0 24", index),
                                                       fmt::format("write_buffer {} 108 144", vertex),
                                                       fmt::format("write_buffer {} 24 12", index)));
}

TEST_F(MeshArenasTest, SameCountsKeepTheRangesAndMoreVerticesReleaseThemFirst) {
  write(1, mesh(3, 3));
  write(2, mesh(2, 3));
  write(1, mesh(3, 3));
  EXPECT_EQ(arenas_.allocations.at(key(1)).base_vertex, 0);
  // Still 3 + 2 = 5 after the second write of mesh 1, so the rewrite reused its range and took no
  // new one.
  EXPECT_EQ(arenas_.vertex_ranges.high_water_mark(), 5u);
  EXPECT_TRUE(arenas_.vertex_ranges.free_ranges().empty());

  // Mesh 1 grows to 4 vertices: its old range [0,3) is freed and too small,
  // so it moves above mesh 2; a later 3-vertex mesh takes the freed range.
  write(1, mesh(4, 3));
  EXPECT_EQ(arenas_.allocations.at(key(1)).base_vertex, 5);
  write(3, mesh(3, 0));
  EXPECT_EQ(arenas_.allocations.at(key(3)).base_vertex, 0);

  remove(2);
  EXPECT_FALSE(arenas_.allocations.contains(key(2)));
  // Mesh 3 has filled [0,3) and mesh 1 starts at 5, so the range of mesh 2 is the only gap. The
  // pair is start and end, not start and length.
  EXPECT_THAT(arenas_.vertex_ranges.free_ranges(), ::testing::ElementsAre(GpuRange{3, 5}));
}

TEST_F(MeshArenasTest, EmptyMeshesAndShortListsUploadOnlyWhatTheyHold) {
  write(1, mesh(0, 0));
  EXPECT_EQ(arenas_.allocations.at(key(1)), (MeshAllocation{3, 0, 0, 0, 0}));
  // A mesh without vertices or indices still gets an allocation, but no zero-length writes are
  // sent.
  EXPECT_TRUE(device_->calls().empty());

  plan::ExtractedMesh short_uv = mesh(4, 0);
  // With 4 positions but 2 uvs, the upload holds 2 * 36 = 72 bytes: it stops where the shortest
  // list ends. It lands at offset 0 because the empty mesh 1 takes up no room.
  short_uv.uv0.resize(2);
  write(2, std::move(short_uv));
  EXPECT_THAT(device_->calls(), ::testing::ElementsAre(fmt::format("write_buffer {} 0 72", arenas_.vertex.buffer.bits())));

  // Streams of listed meshes only; one not extracted is skipped.
  device_->clear_calls();
  plan::GpuWritePlan plan;
  // Mesh 2 has 4 normals of 12 bytes, hence the single write of 48 bytes. Key 9 is in both lists
  // but not in the assets, and the upload still succeeds.
  plan.mesh_normal_uploads = {{key(2), 0}, {key(9), 0}};
  plan.mesh_geometry_uploads = {{key(9), 0}};
  ASSERT_TRUE(upload_meshes(*device_, arenas_, plan, &assets_));
  EXPECT_THAT(device_->calls(), ::testing::ElementsAre(fmt::format("write_buffer {} 0 48", arenas_.normal.buffer.bits())));
}

// Exactly 1024 vertices still fit, while 1025 double the capacity to 2048. A larger jump goes
// straight to the power of two that fits: 3000 vertices give 4096 and 5000 indices give 8192.
TEST_F(MeshArenasTest, GrowsToThePowerOfTwoAboveTheEndAndCopiesTheOldContentsFirst) {
  struct Case {
    uint32_t vertices, indices;
    uint64_t vertex_capacity, index_capacity;
  };
  // Start capacities are 1024 vertices and 2048 indices.
  for (const Case& c : {Case{1024, 2048, 1024, 2048}, Case{1025, 0, 2048, 2048}, Case{1, 2049, 1024, 4096},
                        Case{3000, 5000, 4096, 8192}}) {
    SCOPED_TRACE(fmt::format("{} vertices {} indices", c.vertices, c.indices));
    // Without fresh arenas, the capacity grown in one case would carry over into the next, and the
    // call log would still hold the earlier copies.
    SetUp();
    const MeshUploadReport report = write(1, mesh(c.vertices, c.indices));
    EXPECT_EQ(arenas_.vertex.capacity, c.vertex_capacity);
    EXPECT_EQ(arenas_.index.capacity, c.index_capacity);
    const bool grew = c.vertex_capacity != 1024 || c.index_capacity != 2048;
    // When vertices and indices both grow, as in the last case, their copies share one submission.
    EXPECT_EQ(report.grow_submissions, grew ? 1u : 0u);
    if (c.vertex_capacity != 1024) {
      EXPECT_EQ(device_->buffer_size(arenas_.vertex.buffer), c.vertex_capacity * 36);
      EXPECT_EQ(device_->buffer_size(arenas_.tangent.buffer), c.vertex_capacity * 16);
    }
    const auto copies = calls_with("copy_buffer_to_buffer");
    std::vector<std::string> expected;
    // The four vertex streams grow together, so one vertex too many copies all of them, at 36, 12,
    // 16 and 8 bytes per vertex. Each copy covers the old capacity and not the new one: 36 * 1024
    // = 36864 bytes for the first.
    if (c.vertex_capacity != 1024) {
      for (uint64_t bytes : {36, 12, 16, 8}) expected.push_back(fmt::format("{}", bytes * 1024));
    }
    if (c.index_capacity != 2048) expected.push_back(fmt::format("{}", 4 * 2048));
    ASSERT_EQ(copies.size(), expected.size());
    // The size is the last word of the logged call. The leading space makes the whole number
    // match, so 8192 does not pass for 18192.
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_THAT(copies[i], ::testing::EndsWith(" " + expected[i]));
    if (grew) {
      // The grow copies are submitted before the mesh data lands.
      const auto& calls = device_->calls();
      const auto submit = std::find_if(calls.begin(), calls.end(),
                                       [](const std::string& s) { return s.rfind("submit", 0) == 0; });
      const auto first_write = std::find_if(calls.begin(), calls.end(),
                                            [](const std::string& s) { return s.rfind("write_buffer", 0) == 0; });
      // If no submit was logged, its search ends at the end of the list, and the comparison fails
      // as it should.
      EXPECT_LT(submit - calls.begin(), first_write - calls.begin());
    }
  }
}

// The result is the largest red, green or blue value over all vertices. Alpha does not count: the
// first case has an alpha of 4 and still expects 0.9. When no maximum can be known, because of a
// NaN or because 2 vertices have just 1 colour, the result is infinity.
TEST_F(MeshArenasTest, RemembersTheBrightestVertexColour) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<std::array<float, 4>> colours;
    float expected;
  } cases[] = {
      {"dim colours: the largest of red, green and blue", {{0.5F, 0.2F, 0.1F, 1}, {0.1F, 0.9F, 0.3F, 4}}, 0.9F},
      {"a colour above white", {{0.5F, 0.2F, 0.1F, 1}, {0, 0, 2.5F, 1}}, 2.5F},
      {"a channel that is not a number", {{0.5F, NAN, 0.1F, 1}, {0, 0, 0, 1}}, inf},
      {"a vertex without a colour", {{0.5F, 0.2F, 0.1F, 1}}, inf},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plan::ExtractedMesh m = mesh(2, 3);
    m.colors = c.colours;
    write(id, std::move(m));
    EXPECT_EQ(arenas_.allocations.at(key(id)).brightest_color, c.expected);
    ++id;
  }
}

TEST_F(MeshArenasTest, KnowsAQuadThatFillsItsBox) {
  using Positions = std::vector<std::array<float, 3>>;
  // The corners run around the square, so 0 and 2 are opposite, as are 1 and 3. Indices 0 3 2 and
  // 0 2 1 share the diagonal 0-2 and cover the square; 0 3 2 and 1 2 3 share the side 2-3 and
  // leave a part uncovered.
  const Positions square{{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
  struct Case {
    const char* what;
    Positions positions;
    std::vector<uint32_t> indices;
    float alpha;
    bool fills;
  } cases[] = {
      {"two triangles meeting on a diagonal", square, {0, 3, 2, 0, 2, 1}, 1, true},
      {"the other diagonal", square, {0, 1, 3, 1, 2, 3}, 1, true},
      {"two triangles leaving out neighbouring corners", square, {0, 3, 2, 1, 2, 3}, 1, false},
      {"a triangle used twice", square, {0, 3, 2, 0, 3, 2}, 1, false},
      {"a degenerate triangle", square, {0, 0, 2, 0, 2, 1}, 1, false},
      {"a vertex off the box's corners", {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-0.5F, -1, 0}}, {0, 3, 2, 0, 2, 1}, 1, false},
      {"a vertex out of the plane", {{-1, 1, 0}, {1, 1, 0}, {1, -1, 1}, {-1, -1, 0}}, {0, 3, 2, 0, 2, 1}, 1, false},
      {"a translucent vertex colour", square, {0, 3, 2, 0, 2, 1}, 0.5F, false},
      {"an index past the vertices", square, {0, 3, 2, 0, 2, 4}, 1, false},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plan::ExtractedMesh m = mesh(4, 6);
    // The helper puts its vertices on a line and points all indices at vertex 0, so both lists are
    // replaced to form a quad.
    m.positions = c.positions;
    m.indices = c.indices;
    m.colors.assign(4, {1, 1, 1, 1});
    // Changes the alpha of vertex 2 alone: one translucent corner is enough for the quad not to
    // count as filling its box.
    m.colors[2][3] = c.alpha;
    write(id, std::move(m));
    EXPECT_EQ(arenas_.allocations.at(key(id)).fills_box, c.fills);
    ++id;
  }
}

}  // namespace
}  // namespace reactive_render::gpu
