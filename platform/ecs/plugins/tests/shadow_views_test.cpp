/*
 * Checks how shadow cascades are fitted to a camera's view and which meshes each shadow view
 * lists. The ComputeCascades tests call the fitting function directly and project known world
 * points through its matrices. The ShadowViews tests build a SceneApp, spawn cameras, lights and
 * cubes, run an update and read the result components from the light entities. Change ticks show
 * whether a later update rewrote a component or left it alone.
 */
#include "ecs/std_plugins/shadow_views.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/visibility.hpp"

namespace ecs::std_plugins {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// A light shining straight down: its Z axis (towards the light) points up.
Transform sun() { return Transform{{0, 10, 0}, Quat::from_axis_angle({1, 0, 0}, -PI / 2), {1, 1, 1}}; }
GlobalTransform global(const Transform& t) { return GlobalTransform{t.compute_affine()}; }

Vec3 ndc(const Mat4& clip_from_world, Vec3 p) { return clip_from_world.project_point(p); }
// x and y run from -1 to 1 but depth from 0 to 1. E absorbs rounding, since the tested points can
// lie right on the border.
bool inside(Vec3 n) {
  constexpr float E = 1e-4f;
  return std::fabs(n.x) <= 1 + E && std::fabs(n.y) <= 1 + E && n.z >= -E && n.z <= 1 + E;
}

TEST(ComputeCascades, EachCascadeHoldsItsSliceOfTheViewAndTheOverlap) {
  CascadeShadowConfig config;  // bounds 5, 20, 50, 150; overlap 0.2; from 0.1
  const Projection projection{PerspectiveProjection{PI / 3, 16.0f / 9.0f, 0.1f, 1000}};
  // A camera at eye height looking along -Z, tilted a little.
  const GlobalTransform camera = global(Transform{{3, 2, 7}, Quat::from_axis_angle({0, 1, 0}, 0.4f), {1, 1, 1}});
  const auto cascades = compute_cascades(config, projection, camera, global(sun()), 2048);
  ASSERT_EQ(cascades.size(), 4u);
  // PI / 3 is the full vertical angle, so half the view height at distance 1 is tan(PI / 6), about
  // 0.577, and half the width about 1.026. Both grow in proportion to the distance d.
  const float half_h = std::tan(PI / 6);
  const float half_w = half_h * 16.0f / 9.0f;
  float start = config.minimum_distance;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Visits the eight corners of the slice: near and far end, left and right, bottom and top. If
    // they are inside the box, so is the whole slice.
    for (float d : {start, config.bounds[i]}) {
      for (float sx : {-1.0f, 1.0f}) {
        for (float sy : {-1.0f, 1.0f}) {
          const Vec3 p = camera.transform_point({sx * half_w * d, sy * half_h * d, -d});
          EXPECT_TRUE(inside(ndc(cascades[i].clip_from_world, p)));
        }
      }
    }
    // With an overlap of 0.2 the next cascade has to begin at 80% of this bound: 0.8 * 5 = 4, then
    // 16, then 40.
    start = 0.8f * config.bounds[i];
    // Depth grows towards the light.
    const Vec3 mid = camera.transform_point({0, 0, -config.bounds[i] * 0.9f});
    EXPECT_GT(ndc(cascades[i].clip_from_world, mid + Vec3{0, 0.5f, 0}).z, ndc(cascades[i].clip_from_world, mid).z);
    // The texel is the fitted square's side over the map size.
    const Vec3 a = ndc(cascades[i].clip_from_world, mid);
    // The light is turned about X, so world X stays an axis of the map and a step of one texel
    // along it changes only x.
    const Vec3 b = ndc(cascades[i].clip_from_world, mid + Vec3{cascades[i].texel_size, 0, 0});
    // The map is 2 units wide in these coordinates and 2048 texels across, so one texel is 2 /
    // 2048.
    EXPECT_NEAR(std::fabs(b.x - a.x), 2.0f / 2048, 1e-5f);
    if (i > 0) {
      EXPECT_GT(cascades[i].texel_size, cascades[i - 1].texel_size);
    }
  }
}

TEST(ComputeCascades, MovingTheCameraShiftsTheMapByWholeTexels) {
  const Projection projection{PerspectiveProjection{}};
  const GlobalTransform light = global(sun());
  const auto before = compute_cascades({}, projection, global(Transform::from_xyz(0, 2, 0)), light, 1024);
  const auto after = compute_cascades({}, projection, global(Transform::from_xyz(0.37f, 2, 0)), light, 1024);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // The same world point moves by a whole number of texels.
    const float moved = (ndc(after[i].clip_from_world, {}).x - ndc(before[i].clip_from_world, {}).x) * 512.0f;
    // 1024 texels cover 2 units, hence the factor 512. A fractional shift would make shadow edges
    // shimmer as the camera moves.
    EXPECT_NEAR(moved, std::round(moved), 1e-2f) << i;
  }
}

// Each case spoils one input: a map of 2 texels a side, a light whose Z axis is zero and so gives
// no direction, and a config without bounds. The answer is an empty list.
TEST(ComputeCascades, DegenerateInputsGiveNoCascades) {
  const Projection projection{PerspectiveProjection{}};
  const GlobalTransform camera = global(Transform{});
  EXPECT_TRUE(compute_cascades({}, projection, camera, global(sun()), 2).empty());
  GlobalTransform flat = global(sun());
  flat.affine.matrix.z_axis = {};
  EXPECT_TRUE(compute_cascades({}, projection, camera, flat, 1024).empty());
  CascadeShadowConfig none;
  none.bounds.clear();
  EXPECT_TRUE(compute_cascades(none, projection, camera, global(sun()), 1024).empty());
}

// Holds just the eight corners and no indices. A cube placed at x 4 therefore spans 3.5 to 4.5,
// which decides the border cases below.
Mesh unit_cube() {
  Mesh m;
  std::vector<std::array<float, 3>> p;
  for (float x : {-0.5f, 0.5f}) {
    for (float y : {-0.5f, 0.5f}) {
      for (float z : {-0.5f, 0.5f}) p.push_back({x, y, z});
    }
  }
  m.insert_attribute(mesh_attribute::POSITION, p);
  return m;
}

struct SceneApp {
  App app;
  std::unique_ptr<ManualRunner> runner;
  Handle<Mesh> cube;
  SceneApp() {
    app.add_plugins(TransformPlugin{})
        .add_plugins(VisibilityPlugin{})
        .add_plugins(AssetPlugin{})
        .add_plugins(MeshPlugin{})
        .add_plugins(CameraPlugin{})
        .add_plugins(ShadowViewsPlugin{});
    cube = app.world().resource_mut<Assets<Mesh>>()->add(unit_cube());
    runner = std::make_unique<ManualRunner>(app);
  }
  Entity mesh(Vec3 at) { return app.world().spawn(Mesh3d{cube}, Transform::from_translation(at), Visibility{}); }
  // Flushes first, so that what a test has just spawned or inserted is in place when the schedules
  // run.
  void update() {
    app.world().flush();
    runner->update();
  }
  template <class T>
  const T& get(Entity e) {
    // Dereferenced without a check: the entity must have a T.
    return *app.world().get<T>(e);
  }
  // Gives the tick of the last change to T on e, or 0 if the lookup leaves the pointer null. Equal
  // readings before and after an update mean the component was not written.
  template <class T>
  Tick changed(Entity e) {
    Tick *added = nullptr, *changed = nullptr;
    Column* column = nullptr;
    app.world().ticks_erased(e, app.world().component_id<T>(), added, changed, column);
    return changed ? *changed : 0;
  }
};

TEST(ShadowViews, CascadesListTheCastersTheyCover) {
  SceneApp s;
  const Entity camera = s.app.world().spawn(Camera3d{}, Transform::from_xyz(0, 2, 0));
  s.app.world().spawn(Camera{}, Transform::from_xyz(0, 2, 0));  // not a 3D camera: no cascades
  const Entity near = s.mesh({0, 0, -3});
  const Entity far = s.mesh({0, 0, -100});
  // The camera looks along -Z, so z 400 is far behind it.
  const Entity behind = s.mesh({0, 0, 400});
  const Entity hidden = s.mesh({1, 0, -3});
  s.app.world().insert(hidden, Visibility::hidden());
  const Entity ignored = s.mesh({-1, 0, -3});
  s.app.world().insert(ignored, NotShadowCaster{});
  // High above the camera but shining down onto it: still a caster.
  const Entity overhead = s.mesh({0, 60, -3});
  DirectionalLight shadowed;
  shadowed.shadows_enabled = true;
  const Entity light = s.app.world().spawn(shadowed, sun());
  const Entity dark = s.app.world().spawn(DirectionalLight{}, sun());
  s.update();

  const auto& cascades = s.get<Cascades>(light).cascades;
  ASSERT_EQ(cascades.size(), 1u);
  ASSERT_EQ(cascades.at(camera).size(), 4u);
  const auto& lists = s.get<CascadesVisibleEntities>(light).entities.at(camera);
  ASSERT_EQ(lists.size(), 4u);
  // Order matters in these comparisons; the expected lists follow spawn order.
  EXPECT_EQ(lists[0], (std::vector<Entity>{near, overhead}));
  // far, 100 units away, lies past the bounds 5, 20 and 50 and needs the last cascade. near is
  // listed there too, although that slice starts at 40: a caster counts when it touches the
  // cascade's box, not only when it is within the slice.
  EXPECT_EQ(lists[3], (std::vector<Entity>{near, far, overhead}));
  for (const auto& list : lists) EXPECT_EQ(std::count(list.begin(), list.end(), behind), 0);
  EXPECT_TRUE(s.get<Cascades>(dark).cascades.empty()) << "no shadows, no cascades";

  // A quiet update rewrites nothing; moving a caster rewrites only the lists.
  const Tick cascades_tick = s.changed<Cascades>(light), lists_tick = s.changed<CascadesVisibleEntities>(light);
  s.update();
  EXPECT_EQ(s.changed<Cascades>(light), cascades_tick);
  EXPECT_EQ(s.changed<CascadesVisibleEntities>(light), lists_tick);
  // Cascades depend on the camera and the light, and neither moves here. At z -1000 far is beyond
  // the last bound of 150 and drops out of the list.
  s.app.world().get_mut<Transform>(far)->translation = {0, 0, -1000};
  s.update();
  EXPECT_EQ(s.changed<Cascades>(light), cascades_tick);
  EXPECT_NE(s.changed<CascadesVisibleEntities>(light), lists_tick);
  EXPECT_EQ(s.get<CascadesVisibleEntities>(light).entities.at(camera)[3], (std::vector<Entity>{near, overhead}));

  // A camera that goes away takes its cascades with it.
  s.app.world().despawn(camera);
  s.update();
  EXPECT_TRUE(s.get<Cascades>(light).cascades.empty());
}

TEST(ShadowViews, CubeFacesAndConesListWhatTheyTouch) {
  SceneApp s;
  PointLight point;
  point.shadows_enabled = true;
  point.range = 10;
  const Entity bulb = s.app.world().spawn(point, Transform::from_xyz(0, 0, 0));
  SpotLight spot;
  spot.shadows_enabled = true;
  spot.range = 10;
  // PI / 8 is 22.5 degrees. The mesh at y -3 is 8 units under the lamp, where the cone is about
  // 3.3 wide to each side, so it is caught. The one at z -4 is 4.8 under it, where the cone
  // reaches about 2, and its cube starts at 3.5.
  spot.outer_angle = PI / 8;
  // Looking down -Z of its transform: rotated to look straight down.
  const Entity lamp = s.app.world().spawn(spot, Transform{{0, 5, 0}, Quat::from_axis_angle({1, 0, 0}, -PI / 2), {1, 1, 1}});
  const Entity plus_x = s.mesh({4, 0, 0});
  const Entity edge = s.mesh({3, 3, 0});       // on the border of +X and +Y
  const Entity minus_z = s.mesh({0, 0.2f, -4});  // face 4 looks down -Z
  // Its nearest side is at x -11.5, outside the range of 10, which is why the -X face stays empty.
  const Entity out_of_range = s.mesh({-12, 0, 0});
  const Entity below = s.mesh({0, -3, 0.3f});
  s.update();

  const auto& faces = s.get<CubemapVisibleEntities>(bulb).faces;
  // The faces run +X, -X, +Y, -Y, -Z here. edge has equal x and y, so it straddles the border and
  // must be in both lists.
  EXPECT_EQ(faces[0], (std::vector<Entity>{plus_x, edge}));
  EXPECT_EQ(faces[1], (std::vector<Entity>{}));
  EXPECT_EQ(faces[2], (std::vector<Entity>{edge}));
  EXPECT_EQ(faces[3], (std::vector<Entity>{below}));
  EXPECT_EQ(faces[4], (std::vector<Entity>{minus_z}));
  for (const auto& f : faces) EXPECT_EQ(std::count(f.begin(), f.end(), out_of_range), 0);

  // The cone reaches below the spot, not the meshes off to the side.
  EXPECT_EQ(s.get<VisibleMeshEntities>(lamp).entities, (std::vector<Entity>{below}));

  // The light keeps its component when shadows go off; the lists in it must be emptied so no stale
  // casters remain.
  s.app.world().get_mut<PointLight>(bulb)->shadows_enabled = false;
  s.update();
  for (const auto& f : s.get<CubemapVisibleEntities>(bulb).faces) EXPECT_TRUE(f.empty());
}

}  // namespace
}  // namespace ecs::std_plugins
