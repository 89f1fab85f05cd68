/*
 * Runs prepare_mesh_assets alone and checks how it turns extracted meshes into prepared records. A
 * test stores a mesh with its revision, appends the id to the extracted change log and runs; the
 * system visits log entries newer than the generation it last processed and keeps a change list of
 * its own. The steps within a test build on each other, since generations and revisions carry over
 * from one run to the next.
 */
#include <gtest/gtest.h>

#include "../support/plan_world.hpp"

namespace reactive_render::plan {
namespace {

using ecs::std_plugins::AssetIndex;

struct MeshWorld : testing::PlanWorld {
  MeshWorld() { systems<&prepare_mesh_assets>(); }
  ExtractedMeshAssets& assets() { return w.resource<ExtractedMeshAssets>(); }
  // Stores content and revision but appends nothing to the change log, so the caller has to append
  // the id before the run that should pick it up.
  void put(AssetKey id, ExtractedMesh m, uint64_t revision) {
    assets().meshes[id] = std::move(m);
    assets().revisions[id] = revision;
  }
  const PreparedMeshAssets& prepared() { return res<PreparedMeshAssets>(); }
};

const AssetKey kA = AssetIndex{1, 0};
const AssetKey kB = AssetIndex{2, 0};

ExtractedMesh triangle() {
  ExtractedMesh m;
  // The bounds run from (-1, -4, 2) to (3, 1, 2), so their middle is (1, -1.5, 2). The mean of the
  // corners would have y = -1, so the expected center tells the two apart.
  m.positions = {{-1, 0, 2}, {3, 1, 2}, {0, -4, 2}};
  m.indices = {0, 1, 2};
  m.uv0 = {{0, 0}, {1, 0}, {0, 1}};
  m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  m.has_uv0 = true;
  return m;
}

TEST(PrepareMeshAssets, EntriesFollowTheExtractedChanges) {
  MeshWorld mw;
  mw.put(kA, triangle(), 1);
  mw.assets().changes.append({kA});
  mw.assets().changes.append({kA});  // named twice: one visit
  mw.run();
  const PreparedMesh& a = mw.prepared().meshes.at(kA);
  // 36 bytes of positions, 12 of indices and 24 of uv0 make 72; the normals are counted apart.
  EXPECT_EQ(a.base_bytes, 12u * 3 + 4 * 3 + 8 * 3);
  EXPECT_EQ(a.normal_bytes, 36u);
  EXPECT_EQ(a.center, (Vec3{1, -1.5f, 2}));
  EXPECT_EQ(a.vertex_count, 3u);
  EXPECT_EQ(a.has_uv0, 1);
  EXPECT_EQ(mw.prepared().changes.generation, 1u);
  EXPECT_EQ(mw.prepared().changes.log.back().ids, (std::vector<AssetKey>{kA}));
  EXPECT_EQ(mw.res<ReactiveKeyedWorkCounters>().get(ReactiveKeyedWorkCounters::mesh_assets_prepared), 1u);
  // Each append is a generation of its own, so the repeated id gives 2 here although it was
  // visited once.
  EXPECT_EQ(mw.prepared().extracted_generation, 2u);
  EXPECT_EQ(mw.assets().changes.consumed_generation->load(), 2u);

  // Same content and revision: not listed, resource unmarked.
  const ecs::Tick tick = mw.resource_tick<PreparedMeshAssets>();
  mw.w.resource_mut<ExtractedMeshAssets>()->changes.append({kA});
  mw.run();
  EXPECT_EQ(mw.prepared().changes.generation, 1u);
  EXPECT_EQ(mw.resource_tick<PreparedMeshAssets>(), tick);
  // The processed generation still moves from 2 to 3, without touching the change tick compared
  // above.
  EXPECT_EQ(mw.prepared().extracted_generation, 3u);

  // A new revision rewrites; a removal drops and lists; an id never held
  // lists nothing.
  mw.put(kA, triangle(), 2);
  auto& changes = mw.w.resource_mut<ExtractedMeshAssets>()->changes;
  changes.append({kA});
  mw.run();
  EXPECT_EQ(mw.prepared().meshes.at(kA).revision, 2u);
  EXPECT_EQ(mw.prepared().changes.generation, 2u);
  mw.assets().meshes.erase(kA);
  mw.assets().revisions.erase(kA);
  mw.w.resource_mut<ExtractedMeshAssets>()->changes.append({kA, kB});
  mw.run();
  EXPECT_FALSE(mw.prepared().meshes.contains(kA));
  EXPECT_EQ(mw.prepared().changes.log.back().ids, (std::vector<AssetKey>{kA}));
}

TEST(PrepareMeshAssets, EmptyMeshAndOldEntries) {
  MeshWorld mw;
  ExtractedMesh empty;
  // Indices without positions leave no bounds to take a middle from, so the center has to come out
  // as zero.
  empty.indices = {0, 1};
  mw.put(kB, empty, 1);
  mw.assets().changes.append({kB});
  mw.w.resource_mut<PreparedMeshAssets>()->extracted_generation = 1;  // already processed
  mw.run();
  EXPECT_FALSE(mw.prepared().meshes.contains(kB)) << "an entry at or below the processed generation is skipped";
  mw.w.resource_mut<ExtractedMeshAssets>()->changes.append({kB});
  mw.run();
  const PreparedMesh& b = mw.prepared().meshes.at(kB);
  EXPECT_EQ(b.vertex_count, 0u);
  EXPECT_EQ(b.index_count, 2u);
  EXPECT_EQ(b.center, (Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace reactive_render::plan
