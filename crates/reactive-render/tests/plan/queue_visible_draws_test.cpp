/*
 * Drives the draw queueing system in a small ECS world and checks the RetainedFramePlan it leaves
 * behind, then tests the ordering functions on their own. A queue test spawns views and instances,
 * fills the prepared mesh, texture or shadow resources, calls run() and reads the plan, so the
 * data has to be in place before run(). The change tick of the plan resource tells a rewritten
 * plan from one left alone. The order tests need no world: they fill the sort tables by hand and
 * pass them through a DrawSortContext.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "../support/plan_world.hpp"
#include "reactive_render/plan/draw_order.hpp"
#include "reactive_render/plan/order.hpp"

namespace reactive_render::plan {
namespace {

using ecs::std_plugins::AssetIndex;

ImageId img(uint32_t i) { return ImageId(AssetIndex{i, 0}); }
MeshId mesh_id(uint32_t i) { return MeshId(AssetIndex{i, 0}); }

struct QueueWorld : testing::PlanWorld {
  QueueWorld() {
    w.init_resource<backdrop::ExtractedBackdropBlurs>();
    systems<&queue_visible_draws>();
  }
  ecs::Entity view(int64_t order = 0, bool active = true) {
    PreparedView v;
    v.order = order;
    v.is_active = active;
    v.revision = 1;
    return w.spawn(v);
  }
  // Assigns through the map, so a mesh can be added or replaced after the instance that names it,
  // or between two runs, to stand for an asset that finishes preparing late.
  void mesh(uint32_t i, PreparedMesh m) { w.resource<PreparedMeshAssets>().meshes[mesh_id(i).untyped()] = m; }
  ecs::Entity instance(PreparedInstance p) { return w.spawn(p); }
  const RetainedFramePlan& plan() { return res<RetainedFramePlan>(); }
};

// Sets the stream flags that texture slots may depend on, so no texture is dropped for want of a
// vertex stream. A test about missing streams fills in its own PreparedMesh instead.
PreparedMesh full_mesh() {
  PreparedMesh m;
  m.has_uv0 = 1;
  m.has_uv1 = 1;
  m.has_tangents = 1;
  return m;
}

// Leaves the lit flag, alpha mode and texture slots at their defaults, so each test sets just the
// fields it is about.
PreparedInstance mesh_instance(uint32_t mesh) {
  PreparedInstance p;
  p.mesh = mesh_id(mesh);
  p.visible = 1;
  return p;
}

TEST(QueueVisibleDraws, UnchangedSceneLeavesThePlanUnmarked) {
  QueueWorld q;
  q.view();
  q.mesh(1, full_mesh());
  q.instance(mesh_instance(1));
  q.run();
  ASSERT_EQ(q.plan().draws.size(), 1u);
  // The tick is read after the first run because that run has to write the plan. The size check
  // above makes sure there is a draw in it; the two further runs must then leave the tick equal.
  const ecs::Tick tick = q.resource_tick<RetainedFramePlan>();
  q.run();
  q.run();
  EXPECT_EQ(q.resource_tick<RetainedFramePlan>(), tick);
}

// Three instances give three outcomes: the lit one loses its normal map because its mesh has no
// tangents, the unlit one loses its emissive, and the third yields no draw until its mesh arrives.
TEST(QueueVisibleDraws, DrawsNeedAPreparedMeshAndSampleableTextures) {
  QueueWorld q;
  const ecs::Entity v = q.view();
  PreparedInstance lit = mesh_instance(1);
  lit.lit = 1;
  lit.textures[1] = img(10);  // normal map: needs tangents
  lit.textures[3] = img(11);  // emissive
  const ecs::Entity a = q.instance(lit);
  PreparedInstance unlit = mesh_instance(2);
  unlit.textures[0] = img(12);
  unlit.textures[3] = img(13);
  q.instance(unlit);
  PreparedInstance waiting = mesh_instance(3);  // mesh not prepared yet
  const ecs::Entity late = q.instance(waiting);
  PreparedMesh no_tangents;
  no_tangents.has_uv0 = 1;
  q.mesh(1, no_tangents);
  q.mesh(2, no_tangents);
  q.run();
  const auto& plan = q.plan();
  ASSERT_EQ(plan.draws.size(), 2u);
  // Tells the two draws apart by instance, so that this test does not depend on the sort order.
  const RetainedDraw& d = plan.draws[0].instance == a ? plan.draws[0] : plan.draws[1];
  const RetainedDraw& u = plan.draws[0].instance == a ? plan.draws[1] : plan.draws[0];
  EXPECT_FALSE(d.textures[1]) << "no tangents";
  EXPECT_EQ(d.textures[3], img(11));
  EXPECT_EQ(u.textures[0], img(12));
  EXPECT_FALSE(u.textures[3]) << "unlit drops emissive";
  EXPECT_EQ(plan.normal_meshes, (std::vector<MeshId>{mesh_id(1)}));
  EXPECT_TRUE(plan.tangent_meshes.empty());
  EXPECT_EQ(plan.lit_views, (std::vector<ecs::Entity>{v}));
  // Image use follows the draws, not the instances: 10 and 13 were set on instances but dropped
  // from their draws, which leaves 11 and 12.
  EXPECT_EQ(plan.used_images, (std::vector<ImageId>{img(11), img(12)}));

  const ecs::Tick tick = q.resource_tick<RetainedFramePlan>();
  // Preparing mesh 3 is the sole change before this run. It turns the waiting instance into a
  // third draw, and since the plan now differs its tick has to move.
  q.mesh(3, full_mesh());
  q.run();
  EXPECT_EQ(q.plan().draws.size(), 3u);
  EXPECT_NE(q.resource_tick<RetainedFramePlan>(), tick);
  (void)late;
}

// An unlit depth-mapped draw is shaded through the parallax stage, which
// reads normals and tangents: its mesh needs both streams, though the draw
// is not lit.
TEST(QueueVisibleDraws, UnlitDepthMapNeedsNormalAndTangentStreams) {
  QueueWorld q;
  q.view();
  q.mesh(1, full_mesh());
  q.mesh(2, full_mesh());
  PreparedInstance parallax = mesh_instance(1);
  parallax.textures[0] = img(10);
  // Slot 9 is the depth map. Slot 0 holds the same image on both instances, so the streams asked
  // for mesh 1 but not for mesh 2 come from slot 9.
  parallax.textures[9] = img(11);
  q.instance(parallax);
  PreparedInstance plain = mesh_instance(2);
  plain.textures[0] = img(10);
  q.instance(plain);
  q.run();
  const auto& plan = q.plan();
  ASSERT_EQ(plan.draws.size(), 2u);
  EXPECT_EQ(plan.normal_meshes, (std::vector<MeshId>{mesh_id(1)}));
  EXPECT_EQ(plan.tangent_meshes, (std::vector<MeshId>{mesh_id(1)}));
  EXPECT_TRUE(plan.lit_instances.empty());
  EXPECT_TRUE(plan.lit_views.empty());
}

TEST(QueueVisibleDraws, ViewOrderAndDrawGrouping) {
  QueueWorld q;
  // Spawned before the view of order 0, so that entity order and view order disagree: the view
  // list follows the order field, the draws follow the entity.
  const ecs::Entity v1 = q.view(1);
  const ecs::Entity v0 = q.view(0);
  // Order -5 would put this view first if inactive views were kept. One instance in the two active
  // views gives the two draws expected below.
  q.view(-5, false);
  q.mesh(1, full_mesh());
  q.instance(mesh_instance(1));
  q.run();
  EXPECT_EQ(q.plan().views, (std::vector<ecs::Entity>{v0, v1}));
  ASSERT_EQ(q.plan().draws.size(), 2u);
  EXPECT_EQ(q.plan().draws[0].view, v1) << "draws are grouped by view entity";
}

// The draw comparison, one step at a time, on a context without sort data
// except where a row sets it.
TEST(DrawOrder, ComparatorSteps) {
  TransparentSortData sort;
  PreparedMeshAssets meshes;
  PreparedMaterialTextureSets sets;
  const ecs::Entity view_a{1, 0}, view_b{2, 0}, e1{10, 0}, e2{11, 0};
  // With this row a depth is simply the world z: -2 for e1 and -10 for e2. The smaller value is
  // farther away and sorts first among blended draws.
  sort.view_depth_rows[view_a] = {0, 0, 1, 0};
  Mat4 near, far;
  near.cols[3] = {0, 0, -2, 1};
  far.cols[3] = {0, 0, -10, 1};
  sort.instances[e1] = near;
  sort.instances[e2] = far;
  // The context holds pointers, so the tables must outlive it. Other tests here pass null for
  // tables they do without.
  const DrawSortContext ctx{&sort, &meshes, &sets, false};
  const auto draw = [](ecs::Entity view, ecs::Entity inst, uint8_t alpha) {
    RetainedDraw d;
    d.view = view;
    d.instance = inst;
    d.alpha_mode = alpha;
    return d;
  };
  struct Row {
    const char* name;
    RetainedDraw first, second;
  };
  RetainedDraw transmissive = draw(view_a, e2, 2);
  transmissive.transmissive = 1;
  // Farther than its rival (-10 against -2), so depth alone would put it first; the row passes
  // just if the depth test flag is compared before depth.
  RetainedDraw no_depth = draw(view_a, e2, 2);
  no_depth.depth_test = 0;
  // Uses the higher entity e2 with the lower cull mode, so a comparator that went straight to the
  // entity would order this pair the other way.
  RetainedDraw opaque_front = draw(view_a, e2, 0);
  opaque_front.cull_mode = 1;
  RetainedDraw opaque_back = draw(view_a, e1, 0);
  opaque_back.cull_mode = 2;
  RetainedDraw biased = draw(view_a, e2, 2);
  biased.depth_bias = 8.5f;  // -10 + 8.5 = -1.5, nearer than -2
  const Row rows[] = {
      {"view entity first", draw(view_a, e2, 2), draw(view_b, e1, 0)},
      {"opaque before blended", draw(view_a, e2, 0), draw(view_a, e1, 2)},
      {"transmissive before blended", transmissive, draw(view_a, e1, 2)},
      {"depth-tested before untested", draw(view_a, e1, 2), no_depth},
      {"far before near", draw(view_a, e2, 2), draw(view_a, e1, 2)},
      {"bias moves a draw nearer", draw(view_a, e1, 2), biased},
      {"opaque by batch key, cull mode before entity", opaque_front, opaque_back},
      {"opaque ties end at the entity", draw(view_a, e1, 0), draw(view_a, e2, 0)},
  };
  for (const Row& r : rows) {
    // Both directions are checked because std::sort needs a strict ordering: a comparator that is
    // true both ways gives undefined behaviour. The list then starts in the wrong order, so a sort
    // that does nothing fails too.
    EXPECT_TRUE(draw_order_less(ctx, r.first, r.second)) << r.name;
    EXPECT_FALSE(draw_order_less(ctx, r.second, r.first)) << r.name;
    std::vector<RetainedDraw> list{r.second, r.first};
    sort_retained_draws(list, ctx);
    EXPECT_EQ(list[0].instance, r.first.instance) << r.name;
    EXPECT_EQ(list[0].view, r.first.view) << r.name;
  }
}

// Sort depths are single precision in a fixed operation order: the results
// are compared bit for bit against the same sums written out here.
TEST(DrawOrder, SortDepthIsBitExact) {
  TransparentSortData sort;
  PreparedMeshAssets meshes;
  const ecs::Entity view{1, 0}, inst{2, 0};
  // Values such as 0.1 and 0.7 have no exact binary form, so the products round and a different
  // order of additions can change the last bit.
  const Vec4 row{0.1f, 0.7f, -0.3f, 1e-3f};
  sort.view_depth_rows[view] = row;
  Mat4 m;
  m.cols = {Vec4{0.3f, 0.2f, 0.1f, 0}, Vec4{1.1f, 0.9f, 0.7f, 0}, Vec4{0.01f, 0.02f, 3.3f, 0},
            Vec4{5.5f, -6.25f, 7.125f, 1}};
  sort.instances[inst] = m;
  PreparedMesh mesh;
  mesh.center = {1.5f, -2.25f, 0.125f};
  meshes.meshes[mesh_id(4).untyped()] = mesh;
  const DrawSortContext ctx{&sort, &meshes, nullptr, false};
  RetainedDraw d;
  d.view = view;
  d.instance = inst;
  d.mesh = mesh_id(4);
  const Vec3 c = mesh.center;
  volatile float px = m.cols[3].x + (m.cols[2].x * c.z + (m.cols[1].x * c.y + m.cols[0].x * c.x));
  volatile float py = m.cols[3].y + (m.cols[2].y * c.z + (m.cols[1].y * c.y + m.cols[0].y * c.x));
  volatile float pz = m.cols[3].z + (m.cols[2].z * c.z + (m.cols[1].z * c.y + m.cols[0].z * c.x));
  // The depth is summed as (y*py + w) + (x*px + z*pz). Each volatile store rounds to a float and
  // keeps the compiler from fusing a multiply and an add of separate statements, which would round
  // once instead of twice.
  volatile float left = row.y * py;
  left = left + row.w;
  volatile float right = row.x * px;
  volatile float rz = row.z * pz;
  right = right + rz;
  const float expected = left + right;
  EXPECT_EQ(std::bit_cast<uint32_t>(draw_sort_depth(ctx, d)), std::bit_cast<uint32_t>(expected));

  // No depth row: every depth is 0 and only the bias counts; a surface with
  // no sort entry sits at the world origin.
  d.view = ecs::Entity{9, 0};
  EXPECT_EQ(draw_sort_depth(ctx, d), 0.0f);
}

TEST(DrawOrder, NaNDepthsSortByTheirSign) {
  TransparentSortData sort;
  const ecs::Entity view{1, 0};
  sort.view_depth_rows[view] = {0, 0, 1, 0};
  const DrawSortContext ctx{&sort, nullptr, nullptr, false};
  std::vector<RetainedDraw> draws;
  // There is no instance entry and no mesh table, so each base depth is 0 and the bias is the
  // whole key. Plain < is false both ways for NaN and cannot order these; the total order gives
  // -NaN, -1, 5, NaN, which are indices 3, 1, 2, 0.
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), -1, 5, -std::numeric_limits<float>::quiet_NaN()};
  for (uint32_t i = 0; i < 4; ++i) {
    RetainedDraw d;
    d.view = view;
    d.instance = ecs::Entity{i, 0};
    d.alpha_mode = 2;
    d.depth_bias = values[i];
    draws.push_back(d);
  }
  sort_retained_draws(draws, ctx);
  std::vector<uint32_t> order;
  for (const auto& d : draws) order.push_back(d.instance.index);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2, 0}));
}

TEST(Orders, FloatTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float ascending[] = {-nan, -inf, -1, -0.0f, 0.0f, 1e-30f, inf, nan};
  // Each neighbouring pair is checked through the comparison and through the unsigned key, since
  // the two must agree. That includes -0 before +0, which plain < treats as equal.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(order::float_less(ascending[i], ascending[i + 1])) << i;
    EXPECT_LT(order::float_ukey(ascending[i]), order::float_ukey(ascending[i + 1])) << i;
  }
  using ecs::std_plugins::Uuid;
  const std::optional<ImageId> none, index_low = img(1), index_high = ImageId(AssetIndex{1, 5}),
                                     uuid = ImageId(Uuid::from_u128(0, 1));
  EXPECT_TRUE(order::optional_asset_cmp(none, index_low) < 0);
  EXPECT_TRUE(order::optional_asset_cmp(index_low, index_high) < 0) << "index, then generation";
  EXPECT_TRUE(order::optional_asset_cmp(index_high, uuid) < 0) << "index ids before UUIDs";
}

TEST(QueueVisibleDraws, ShadowCastersAndLocalLights) {
  QueueWorld q;
  const ecs::Entity v = q.view();
  q.mesh(2, full_mesh());
  q.mesh(1, full_mesh());
  PreparedInstance masked = mesh_instance(2);
  masked.alpha_mode = 1;
  masked.textures[0] = img(7);
  masked.visible = 0;  // invisible instances still cast
  const ecs::Entity a = q.instance(masked);
  const ecs::Entity b = q.instance(mesh_instance(1));
  auto& dir = q.w.resource<ExtractedDirectionalShadows>();
  ExtractedDirectionalShadows::Record rec;
  rec.view = v.bits();
  // The list names a, b and 12345. The last matches no instance and is skipped, so two casters
  // remain.
  rec.cascades = {{Mat4{}, {a.bits(), b.bits(), 12345}, 1, 2}};
  dir.records = {rec};
  auto& local = q.w.resource<ExtractedLocalShadows>();
  // Six faces of light 3, one view of light 8 and a spot view of light 1 make eight entries.
  // Layers are counted separately for spot and point lights, and the faces of one point light
  // share a layer.
  for (int face = 0; face < 6; ++face) local.views.push_back({Mat4{}, {}, 3, {}, false});
  local.views.push_back({Mat4{}, {}, 8, {}, false});
  local.views.push_back({Mat4{}, {}, 1, {}, true});
  q.run();
  const auto& plan = q.plan();
  ASSERT_EQ(plan.directional_shadow_passes.size(), 1u);
  const auto& casters = plan.directional_shadow_passes[0].casters;
  ASSERT_EQ(casters.size(), 2u);
  EXPECT_EQ(casters[0].entity, b) << "by mesh id";
  EXPECT_EQ(plan.used_images, (std::vector<ImageId>{img(7)})) << "masked caster texture";
  ASSERT_EQ(plan.local_shadow_lights.size(), 8u);
  EXPECT_EQ(plan.local_shadow_lights[0].light_index, 1u);
  EXPECT_EQ(plan.local_shadow_lights[0].layer, 0u) << "first spot light";
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(plan.local_shadow_lights[static_cast<size_t>(i)].layer, 0u);
  EXPECT_EQ(plan.local_shadow_lights[7].layer, 1u) << "second point light";
}

TEST(QueueVisibleDraws, ReferencedImagesFromEverySource) {
  QueueWorld q;
  PreparedView pv;
  pv.revision = 1;
  pv.environment_map = PreparedView::EnvironmentMap{{}, 1, 0, std::nullopt, img(20)};
  pv.skybox_image = img(21);
  q.w.spawn(pv);
  PreparedView inactive = pv;
  inactive.is_active = false;
  inactive.skybox_image = img(99);
  q.w.spawn(inactive);
  q.mesh(1, full_mesh());
  PreparedInstance p = mesh_instance(1);
  p.textures[0] = img(21);
  const ecs::Entity e = q.instance(p);
  auto& sets = q.w.resource<PreparedMaterialTextureSets>();
  sets.transmission[e] = {img(30), std::nullopt, img(31)};
  sets.specular[e] = {std::nullopt, img(32)};
  auto& blurs = q.w.resource<backdrop::ExtractedBackdropBlurs>();
  // The second handle of each pair is the one collected, here 21 and 40. Image 41 appears just as
  // a first handle and is missing from the result.
  blurs.blurs = {{ImageHandle::weak(img(40)), ImageHandle::weak(img(21))},
                 {ImageHandle::weak(img(41)), ImageHandle::weak(img(40))}};
  q.run();
  // Sorted and free of duplicates: 21 is the skybox, a draw texture and a blur image but is listed
  // once. Image 99 belongs to the inactive view and is left out.
  EXPECT_EQ(q.plan().used_images, (std::vector<ImageId>{img(20), img(21), img(30), img(31), img(32), img(40)}));
}

}  // namespace
}  // namespace reactive_render::plan
