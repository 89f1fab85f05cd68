/*
 * Runs the write planner behind the draw queue and checks which buffer ranges, asset uploads and
 * removals it lists for a frame. Most tests spawn extracted entities, run the preparation systems
 * and read the resulting plan; the asset test fills in prepared records by hand. Slots and
 * last-written revisions persist between runs, while the write lists describe the latest run
 * alone, so tests often run once to settle before making an edit. The submission test then checks
 * how a plan's bytes are totalled.
 */
#include <gtest/gtest.h>

#include "../support/plan_world.hpp"

namespace reactive_render::plan {
namespace {

using ecs::std_plugins::AssetIndex;

// Surfaces and views through preparation, the queue and the planner.
struct WritesWorld : testing::PlanWorld {
  WritesWorld() {
    w.init_resource<backdrop::ExtractedBackdropBlurs>();
    systems<&prepare_surfaces, &prepare_views, &queue_visible_draws, &plan_gpu_writes_system>();
  }
  ecs::Entity view() { return w.spawn(ExtractedView{}); }
  // Surfaces differ only in z, which decides their draw order and through it the slots they
  // receive.
  ecs::Entity surface(float z = 0) {
    ExtractedReactiveSurface s;
    s.surface.size = {10, 10};
    s.surface.fills = {surface::paint::Solid{{1, 1, 1, 1}}};  // a surface that paints nothing is not drawn
    s.world_from_local.cols[3] = {0, 0, z, 1};
    return w.spawn(std::move(s));
  }
  const GpuWritePlan& writes() { return res<GpuWritePlan>(); }
};

// An instance write starts at slot times 176. In the first block the depths are equal and the
// slots follow spawn order, so a, b and c start at 0, 176 and 352.
TEST(PlanGpuWrites, SlotsFollowDrawOrderAndWritesComeInEntityOrder) {
  {
    WritesWorld ww;
    const ecs::Entity v = ww.view();
    const ecs::Entity a = ww.surface(), b = ww.surface(), c = ww.surface();
    ww.run();
    EXPECT_EQ(ww.writes().instance_writes,
              (std::vector<GpuBufferWrite>{{a, 0, 176}, {b, 176, 176}, {c, 352, 176}}));
    EXPECT_EQ(ww.writes().view_uniform_writes, (std::vector<GpuBufferWrite>{{v, 0, 112}}));
    EXPECT_EQ(ww.writes().decorated_surfaces, (std::vector<ecs::Entity>{a, b, c}));
    // Each surface takes 192 + 64 = 256 bytes, 768 for the three.
    EXPECT_EQ(ww.writes().decorated_surface_bytes, 3u * (192 + 64));  // a header and one solid paint each
  }
  {
    WritesWorld ww;
    ww.view();
    const ecs::Entity a = ww.surface(0), b = ww.surface(-5), c = ww.surface(-10);  // drawn C, B, A
    ww.run();
    // The farthest surface is drawn first, so c at z = -10 gets slot 0, b slot 1 and a slot 2. The
    // list itself still runs a, b, c, which is why its offsets descend.
    EXPECT_EQ(ww.writes().instance_writes,
              (std::vector<GpuBufferWrite>{{a, 352, 176}, {b, 176, 176}, {c, 0, 176}}));
  }
}

TEST(PlanGpuWrites, OneMovedSurfacePlansOneInstanceWrite) {
  WritesWorld ww;
  ww.view();
  std::vector<ecs::Entity> surfaces;
  for (int i = 0; i < 5; ++i) surfaces.push_back(ww.surface(static_cast<float>(-i)));
  ww.run();
  // The first run writes every new surface and the second empties the lists. The tick has to be
  // read after that, because emptying the lists also marks the plan as changed.
  ww.run();
  EXPECT_FALSE(ww.writes().has_writes());
  const ecs::Tick tick = ww.resource_tick<GpuWritePlan>();
  ww.run();
  EXPECT_EQ(ww.resource_tick<GpuWritePlan>(), tick) << "no writes twice: unmarked";

  // Moves the surface sideways only, so its depth, and with it the draw order and the slots, stays
  // as it was.
  ww.edit<ExtractedReactiveSurface>(surfaces[2]).world_from_local.cols[3].x = 3;
  ww.run();
  ASSERT_EQ(ww.writes().instance_writes.size(), 1u);
  EXPECT_EQ(ww.writes().instance_writes[0].entity, surfaces[2]);
  EXPECT_EQ(ww.writes().instance_writes[0].size, 176u);
  EXPECT_EQ(ww.writes().decorated_surfaces, (std::vector<ecs::Entity>{surfaces[2]})) << "its matrix is packed too";
  ww.run();
  EXPECT_FALSE(ww.writes().has_writes());
  EXPECT_NE(ww.resource_tick<GpuWritePlan>(), tick) << "marked: the writes went away";
}

TEST(PlanGpuWrites, SecondViewSlotAndRemovedSurfaces) {
  WritesWorld ww;
  ww.view();
  // Settles the first view into slot 0, so the next run lists only the second view's uniform.
  ww.run();
  const ecs::Entity second = ww.view();
  const ecs::Entity s = ww.surface();
  ww.run();
  // View slots lie 256 bytes apart although a write covers 112, so slot 1 starts at 256 and not at
  // 112.
  EXPECT_EQ(ww.writes().view_uniform_writes, (std::vector<GpuBufferWrite>{{second, 256, 112}}));
  // The entity stays alive and is only hidden; leaving the frame is enough to be listed as
  // removed.
  ww.edit<ExtractedReactiveSurface>(s).visible = false;
  ww.run();
  EXPECT_EQ(ww.writes().removed_decorated_surfaces, (std::vector<ecs::Entity>{s}));
  ww.run();
  EXPECT_TRUE(ww.writes().removed_decorated_surfaces.empty()) << "listed once";
}

// Slots of entities that are gone are handed out again, lowest first, so
// churn does not grow the per-slot buffers.
TEST(PlanGpuWrites, SlotsOfGoneEntitiesAreReused) {
  WritesWorld ww;
  ww.view();
  std::vector<ecs::Entity> live;
  for (int i = 0; i < 20; ++i) live.push_back(ww.surface());
  ww.run();
  uint32_t high_water = 0;
  for (int wave = 0; wave < 100; ++wave) {
    std::vector<ecs::Entity> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(ww.surface(static_cast<float>(i)));
    ww.run();
    // Read while the batch is alive, when the most slots are in use.
    high_water = std::max(high_water, ww.writes().next_instance_slot);
    for (ecs::Entity e : batch) ww.w.despawn(e);
    // Lets the planner see the despawns. The size check after the loop relies on this for the last
    // wave.
    ww.run();
  }
  // With reuse the mark stays within 100 + 20 = 120; handing out a fresh slot each time would take
  // it to 20 + 100 * 100 = 10020.
  EXPECT_LE(high_water, 100u + live.size());
  EXPECT_EQ(ww.writes().instance_slots.size(), live.size());

  // A surface that only leaves the frame keeps its slot.
  const uint32_t slot = ww.writes().instance_slots.at(live[0]).slot;
  // If hiding gave the slot back, the surface spawned below could claim it, and live[0] would lose
  // its entry or its number.
  ww.edit<ExtractedReactiveSurface>(live[0]).visible = false;
  ww.run();
  ww.surface();
  ww.run();
  ASSERT_TRUE(ww.writes().instance_slots.contains(live[0]));
  EXPECT_EQ(ww.writes().instance_slots.at(live[0]).slot, slot);
}

TEST(PlanGpuWrites, MeshAndImageUploads) {
  testing::PlanWorld pw;
  pw.w.init_resource<backdrop::ExtractedBackdropBlurs>();
  // No preparation system runs here, so the test sets revisions and visibility itself, and the
  // values below reach the queue unchanged.
  pw.systems<&queue_visible_draws, &plan_gpu_writes_system>();
  const AssetKey mesh = AssetIndex{1, 0};
  const ImageId image(AssetIndex{5, 0});
  PreparedMesh m;
  m.base_bytes = 100;
  m.normal_bytes = 36;
  m.has_uv0 = 1;
  m.revision = 1;
  auto& meshes = pw.w.resource<PreparedMeshAssets>();
  meshes.meshes[mesh] = m;
  // Two entries for one mesh must still give a single upload.
  meshes.changes.append({mesh});
  meshes.changes.append({mesh});
  auto& images = pw.w.resource<ExtractedImageAssets>();
  images.images[image.untyped()].data.resize(64);
  images.images[image.untyped()].revision = 1;
  // It appears in the change log like the drawn image, but no instance refers to it, so it must
  // not be uploaded.
  images.images[AssetIndex{6, 0}].data.resize(8);  // loaded, never drawn
  images.changes.append({image.untyped(), AssetKey(AssetIndex{6, 0})});
  PreparedView v;
  v.revision = 1;
  pw.w.spawn(v);
  PreparedInstance p;
  p.mesh = MeshId(AssetIndex{1, 0});
  p.visible = 1;
  p.textures[0] = image;
  const ecs::Entity inst = pw.w.spawn(p);
  pw.run();
  // Refers to the resource itself, so the checks after later runs see each new plan.
  const auto& writes = pw.res<GpuWritePlan>();
  EXPECT_EQ(writes.mesh_geometry_uploads, (std::vector<GpuAssetUpload>{{mesh, 100}})) << "listed once";
  EXPECT_TRUE(writes.mesh_normal_uploads.empty()) << "unlit";
  EXPECT_EQ(writes.image_uploads, (std::vector<GpuAssetUpload>{{image.untyped(), 64}}));

  // The mesh and its revision stay the same. Only the need for normals is new, so the 36-byte
  // normal stream is uploaded and the 100 bytes of geometry are not sent again.
  pw.edit<PreparedInstance>(inst).lit = 1;
  pw.run();
  EXPECT_TRUE(writes.mesh_geometry_uploads.empty());
  EXPECT_EQ(writes.mesh_normal_uploads, (std::vector<GpuAssetUpload>{{mesh, 36}}));

  // A removal is an id that is listed as changed but no longer found in the map, so both steps are
  // needed.
  pw.w.resource<PreparedMeshAssets>().meshes.erase(mesh);
  pw.w.resource_mut<PreparedMeshAssets>()->changes.append({mesh});
  pw.w.resource<ExtractedImageAssets>().images.erase(image.untyped());
  pw.w.resource_mut<ExtractedImageAssets>()->changes.append({image.untyped(), AssetKey(AssetIndex{6, 0})});
  pw.run();
  EXPECT_EQ(writes.removed_meshes, (std::vector<AssetKey>{mesh}));
  EXPECT_EQ(writes.removed_images, (std::vector<AssetKey>{image.untyped()})) << "the undrawn image is not listed";
}

}  // namespace
}  // namespace reactive_render::plan

namespace reactive_render::plan {
namespace {

TEST(SubmitRetainedFrame, CountsTheBytesOfAChangedPlanOnly) {
  GpuWritePlan p;
  p.instance_writes = {{ecs::Entity{1, 0}, 0, 176}};
  p.view_uniform_writes = {{ecs::Entity{2, 0}, 0, 112}};
  // 176 for the instance plus 112 for the view.
  EXPECT_EQ(planned_upload_bytes(p), 288u);
  GpuWritePlan shadows;
  shadows.rebuilt_directional_passes = {0, 1};
  shadows.dirty_local_passes = {0};
  // Shadow passes add bytes even though this plan lists no buffer writes: two rebuilt directional
  // passes and one dirty local pass come to 528.
  EXPECT_EQ(planned_upload_bytes(shadows), 528u);

  testing::PlanWorld pw;
  pw.systems<&submit_retained_frame>();
  *pw.w.resource_mut<GpuWritePlan>() = p;
  pw.w.resource_mut<RetainedFramePlan>()->views = {ecs::Entity{2, 0}};
  pw.run();
  EXPECT_EQ(pw.res<SubmissionState>().planned_upload_bytes, 288u);
  EXPECT_EQ(pw.res<SubmissionState>().view_count, 1u);
  pw.run();
  // The plan still holds its 288 bytes of writes. Nothing has marked the resource since the
  // previous run, so they are not counted again, while the submission count rises regardless.
  EXPECT_EQ(pw.res<SubmissionState>().planned_upload_bytes, 0u) << "unchanged plan";
  EXPECT_EQ(pw.res<SubmissionState>().submissions, 2u);
}

}  // namespace
}  // namespace reactive_render::plan

namespace reactive_render::plan {
namespace {

// Mesh instances through preparation, the queue and the planner.
struct MeshWritesWorld : testing::PlanWorld {
  const AssetKey mesh = ecs::std_plugins::AssetIndex{1, 0};
  MeshWritesWorld() {
    w.init_resource<backdrop::ExtractedBackdropBlurs>();
    systems<&prepare_instances, &prepare_views, &queue_visible_draws, &plan_gpu_writes_system>();
    PreparedMesh m;
    m.has_uv0 = 1;
    m.revision = 1;
    m.base_bytes = 40;
    m.normal_bytes = 12;
    w.resource<PreparedMeshAssets>().meshes[mesh] = m;
    // The mesh is stored ready-made and must also be listed as changed, since no mesh preparation
    // runs in this world to do it.
    w.resource<PreparedMeshAssets>().changes.append({mesh});
    w.spawn(ExtractedView{});
  }
  // A lit instance needs the instance, lit and surface records as well as the mesh normals, so one
  // entity exercises all four lists.
  ecs::Entity lit_instance() {
    ExtractedMeshInstance x;
    x.mesh = MeshId(mesh);
    x.material.lit = true;
    return w.spawn(x);
  }
  const GpuWritePlan& writes() { return res<GpuWritePlan>(); }
};

TEST(PlanGpuWrites, RevisionsDecideWritesNotChangeLogs) {
  MeshWritesWorld mw;
  const ecs::Entity e = mw.lit_instance();
  mw.run();
  EXPECT_EQ(mw.writes().instance_writes.size(), 1u);
  EXPECT_EQ(mw.writes().lit_instance_writes.size(), 1u);
  EXPECT_EQ(mw.writes().surface_instance_writes.size(), 1u);
  EXPECT_EQ(mw.writes().mesh_normal_uploads.size(), 1u);

  // Listed again (twice) with an unchanged revision: no write.
  auto& changes = mw.w.resource_mut<InstancePropertyChanges>().get_mut();
  // The log only names candidates. The planner compares the entity's revision with the one it last
  // wrote and finds them equal.
  changes.append({e});
  changes.append({e});
  mw.run();
  EXPECT_TRUE(mw.writes().instance_writes.empty());

  // Moved twice between runs: one write.
  mw.edit<ExtractedMeshInstance>(e).world_from_local.cols[3].x = 1;
  mw.run();
  EXPECT_EQ(mw.writes().instance_writes.size(), 1u);
  // The matrix belongs to the instance record, so a move leaves the lit revision alone.
  EXPECT_TRUE(mw.writes().lit_instance_writes.empty());

  // Leaving the frame and coming back: same slot, no instance write, but the
  // lit record is written again (its revision map forgot the entity).
  const uint32_t slot = mw.writes().instance_slots.at(e).slot;
  mw.edit<ExtractedMeshInstance>(e).visible = false;
  mw.run();
  mw.edit<ExtractedMeshInstance>(e).visible = true;
  mw.run();
  EXPECT_EQ(mw.writes().instance_slots.at(e).slot, slot);
  EXPECT_TRUE(mw.writes().instance_writes.empty());
  EXPECT_EQ(mw.writes().lit_instance_writes.size(), 1u);

  // A new mesh revision uploads the geometry and the needed stream again.
  auto& meshes = mw.w.resource_mut<PreparedMeshAssets>().get_mut();
  // The new revision is what calls for the upload; the append brings the mesh to the planner's
  // notice.
  meshes.meshes.at(mw.mesh).revision = 2;
  meshes.changes.append({mw.mesh});
  mw.run();
  EXPECT_EQ(mw.writes().mesh_geometry_uploads.size(), 1u);
  // The normals follow because the instance is lit and back in the frame.
  EXPECT_EQ(mw.writes().mesh_normal_uploads.size(), 1u);
}

}  // namespace
}  // namespace reactive_render::plan
