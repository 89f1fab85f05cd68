/*
 * Runs the lighting, local shadow and directional shadow extractions on small main worlds and
 * checks the resources they write in the render world. Lights go in as components; out come lists
 * with a fixed order, a cap on directional lights, and revision counters. Shadow records point
 * back at lights by their position in the light order, and at casters and cameras by the ids of
 * their render-world twins, so those orders and ids are checked closely. Many tests edit the main
 * world, update again and expect a revision to rise just when the extracted values differ, with
 * NaN counting as different each time.
 */
#include "reactive_render/extract/lighting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>

#include "../support/extract_app.hpp"

namespace reactive_render::extract {
namespace {

using namespace ecs::std_plugins;
using plan::ExtractedLighting;
using plan::Vec4;

// Builds a global transform from a position and three axis columns. Left out, the axes are the
// identity; the third column is the light's +Z axis, and lights shine along the opposite
// direction.
GlobalTransform at(Vec3 position, Mat3 axes = {}) { return GlobalTransform{Affine3{axes, position}}; }

// The output resource is created before the first run so that its revisions start at 0 and the
// first extraction that writes brings them to 1.
struct LightApp : testing::ExtractApp {
  LightApp() {
    render().init_resource<ExtractedLighting>();
    extract<&extract_lighting>();
  }
  const ExtractedLighting& lighting() { return render().resource<ExtractedLighting>(); }
  ecs::Tick marked() { return resource_tick<ExtractedLighting>(); }
};

TEST(ExtractLighting, KeepsTheFourDirectionalLightsWithTheLowestIds) {
  LightApp app;
  // A recycled index carries a higher generation, so it sorts last; the
  // visibility component puts two lights in another table.
  const ecs::Entity recycled = app.main().spawn();
  // Frees an index for the next spawn to reuse. Id order then differs from spawn order, which a
  // plain "first four spawned" rule would fail.
  app.main().despawn(recycled);
  std::vector<ecs::Entity> lights;
  for (int i = 0; i < 5; ++i) {
    DirectionalLight light;
    // The brightness doubles as a tag: light i carries i + 1, which comes back as the red channel
    // of its record.
    light.illuminance = float(i + 1);
    // The Z axis has length 2, so the expected direction of (0, 0, 1) also proves that the
    // direction is normalised.
    const GlobalTransform t = at({0, 0, 0}, Mat3{{1, 0, 0}, {0, 1, 0}, {0, 0, 2}});
    lights.push_back(i < 2 ? app.main().spawn(light, t, ViewVisibility{true}) : app.main().spawn(light, t));
  }
  app.update();
  std::vector<uint64_t> bits;
  for (ecs::Entity e : lights) bits.push_back(e.bits());
  std::vector<uint64_t> sorted = bits;
  // The expected order is worked out from the ids themselves. If light 0 took the recycled index
  // it sorts last and is the one dropped, and the records read 2, 3, 4, 5.
  std::sort(sorted.begin(), sorted.end());
  const auto& out = app.lighting().directional_lights;
  ASSERT_EQ(out.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const size_t source = std::find(bits.begin(), bits.end(), sorted[i]) - bits.begin();
    EXPECT_EQ(out[i].color.x, float(source + 1)) << i;
    EXPECT_EQ(out[i].direction_to_light, (Vec3{0, 0, 1})) << i;
  }
}

TEST(ExtractLighting, LocalRecordsInterleaveByIdWithSpotConesClamped) {
  LightApp app;
  PointLight point;
  point.color = {1, 0.5f, 0, 1};
  // The 4π cancels the division by 4π that turns intensity into the stored colour, so the record
  // should show the light's own colour.
  point.intensity = 4 * std::numbers::pi_v<float>;
  point.range = 4;
  point.radius = 0.25f;
  SpotLight wide, narrow;
  wide.color = Color::srgb(0.5f, 0.5f, 0.5f);  // made linear: about 0.214
  wide.intensity = 4 * std::numbers::pi_v<float>;
  wide.outer_angle = 2.0f;  // beyond π/2
  wide.inner_angle = 0.5f;
  narrow.outer_angle = narrow.inner_angle = 0.3f;
  // Rotated half a turn about y: -Z points along +Z.
  const Mat3 turned{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  // Spot, point, spot: the spawn order gives rising ids, and the shared list has to follow them
  // instead of grouping the lights by kind.
  const ecs::Entity s1 = app.main().spawn(wide, at({1, 2, 3}, turned));
  const ecs::Entity p = app.main().spawn(point, at({4, 5, 6}));
  const ecs::Entity s2 = app.main().spawn(narrow, at({0, 0, 0}));
  app.main().spawn(point, at({0, 0, 0}), ViewVisibility{false});  // hidden: left out
  app.update();

  const auto& local = *app.lighting().local_lights;
  ASSERT_EQ(local.size(), 3u);
  EXPECT_EQ(local[0].entity, s1.bits());
  EXPECT_EQ(local[1].entity, p.bits());
  EXPECT_EQ(local[2].entity, s2.bits());

  const auto& pr = local[1];
  EXPECT_NEAR(pr.color.x, 1.0f, 1e-6f);
  EXPECT_NEAR(pr.color.y, 0.5f, 1e-6f);
  EXPECT_NEAR(pr.color.w, 1.0f, 1e-6f);
  EXPECT_EQ(pr.position, (Vec3{4, 5, 6}));
  EXPECT_EQ(pr.radius, 0.25f);
  // One over the range squared: 1 / (4 * 4).
  EXPECT_EQ(pr.inverse_range_squared, 1.0f / 16);
  EXPECT_EQ(pr.spot_direction, (Vec3{0, 0, 0}));
  // Scale 0 and offset 1 give a cone factor of 1 for any angle, so a point light can go through
  // the same formula as a spot light without being dimmed.
  EXPECT_EQ(pr.spot_scale, 0.0f);
  EXPECT_EQ(pr.spot_offset, 1.0f);

  // The outer angle of 2.0 is clamped to just under π/2, which keeps its cosine slightly above
  // zero, about 0.0001. The scale is then 1 / (0.8776 - 0.0001), about 1.14.
  const float outer = 1.5706964f;
  const float scale = 1.0f / (std::cos(0.5f) - std::cos(outer));
  EXPECT_NEAR(local[0].color.x, 0.2140411f, 1e-6f);
  EXPECT_EQ(local[0].color.w, 1.0f);
  EXPECT_EQ(local[0].spot_direction, (Vec3{0, 0, 1}));
  EXPECT_FLOAT_EQ(local[0].spot_scale, scale);
  // Scale and offset map the cosine to 0 at the outer angle and 1 at the inner one: cos(outer) *
  // scale + offset = 0.
  EXPECT_FLOAT_EQ(local[0].spot_offset, -std::cos(outer) * scale);
  EXPECT_FLOAT_EQ(local[2].spot_scale, 10000.0f);  // inner = outer: the 0.0001 floor
  EXPECT_FLOAT_EQ(local[2].spot_offset, -std::cos(0.3f) * 10000.0f);
}

TEST(ExtractLighting, WritesAndRaisesRevisionsOnlyOnChange) {
  struct Case {
    const char* name;
    std::function<void(LightApp&, ecs::Entity lamp, ecs::Entity sun)> edit;
    // The first flag says whether the resource is written at all, the second whether the local
    // light list differs. A change to the sun or the ambient light sets just the first.
    bool marks, local_changes;
  };
  const Case cases[] = {
      {"nothing", [](LightApp&, ecs::Entity, ecs::Entity) {}, false, false},
      {"same values written again",
       [](LightApp& a, ecs::Entity e, ecs::Entity) { a.main().insert(e, at({1, 0, 0})); }, false, false},
      {"ambient brightness",
       [](LightApp& a, ecs::Entity, ecs::Entity) { a.main().resource_mut<AmbientLight>()->brightness = 3; }, true, false},
      {"a moved point light",
       [](LightApp& a, ecs::Entity e, ecs::Entity) { a.main().insert(e, at({2, 0, 0})); }, true, true},
      {"a point light hidden",
       [](LightApp& a, ecs::Entity e, ecs::Entity) { a.main().insert(e, ViewVisibility{false}); }, true, true},
      {"a sun's colour",
       [](LightApp& a, ecs::Entity, ecs::Entity sun) { a.main().get_mut<DirectionalLight>(sun)->color = {1, 0, 0, 1}; },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, so the baseline is revision 1 for both counters and no edit leaks
    // into the next case.
    LightApp app;
    app.main().init_resource<AmbientLight>();
    const ecs::Entity lamp = app.main().spawn(PointLight{}, at({1, 0, 0}));
    const ecs::Entity sun = app.main().spawn(DirectionalLight{}, at({0, 0, 0}));
    app.update();
    const ExtractedLighting& first = app.lighting();
    ASSERT_EQ(first.revision, 1u);
    ASSERT_EQ(first.local_light_revision, 1u);
    // Keeps a share of the first list across the second update, to check below that its contents
    // are not edited in place.
    const auto list = first.local_lights;
    const ecs::Tick tick = app.marked();
    c.edit(app, lamp, sun);
    app.update();
    EXPECT_EQ(app.marked() != tick, c.marks);
    EXPECT_EQ(app.lighting().revision, c.marks ? 2u : 1u);
    // A new list pointer does not mean new contents: the ambient case gets another pointer while
    // this revision stays at 1. Use the revision to decide whether local lights changed.
    EXPECT_EQ(app.lighting().local_light_revision, c.local_changes ? 2u : 1u);
    // Any write publishes a fresh list; the old one stays whole for its holders.
    EXPECT_EQ(app.lighting().local_lights != list, c.marks);
    EXPECT_EQ(list->size(), 1u);
  }
}

// A NaN never equals itself, so the record is rewritten every run; a
// collapsed transform gives a zero direction instead, which stays put.
TEST(ExtractLighting, NaNIsAChangeEveryRunAndACollapsedTransformIsNot) {
  LightApp app;
  DirectionalLight nan;
  // The NaN illuminance ends up in the extracted record, so comparing the new record with the old
  // one reports a difference even though no input changed.
  nan.illuminance = std::numeric_limits<float>::quiet_NaN();
  const ecs::Entity sun = app.main().spawn(nan, at({0, 0, 0}));
  for (uint64_t run = 1; run <= 3; ++run) {
    app.update();
    EXPECT_EQ(app.lighting().revision, run);
  }
  // All axes are zero, so there is no direction to normalise; dividing by the length would bring
  // NaN back in.
  app.main().insert(sun, DirectionalLight{}, at({0, 0, 0}, Mat3{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  app.update();
  app.update();
  // Three NaN runs gave 3 and replacing the light gave 4. The second update after that finds equal
  // values and leaves the revision there.
  EXPECT_EQ(app.lighting().revision, 4u);
  EXPECT_EQ(app.lighting().directional_lights.at(0).direction_to_light, (Vec3{0, 0, 0}));
  EXPECT_EQ(app.lighting().local_light_revision, 0u);  // the empty local list never changed
}

// ---- local shadows -------------------------------------------------------

struct ShadowApp : testing::ExtractApp {
  // The lighting extraction is listed first because the shadow views refer to lights by their
  // position in the list it builds.
  ShadowApp() {
    render().init_resource<ExtractedLighting>();
    render().init_resource<plan::ExtractedLocalShadows>();
    extract<&extract_lighting, &extract_local_shadows>();
  }
  const plan::ExtractedLocalShadows& shadows() { return render().resource<plan::ExtractedLocalShadows>(); }
};

// Normalised device coordinates of a world point.
Vec3 ndc(const plan::Mat4& clip_from_world, Vec3 p) {
  // A point has w = 1; the caller divides by the resulting w to undo the perspective.
  const Vec4 c = clip_from_world.mul(Vec4{p.x, p.y, p.z, 1});
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

void expect_near(Vec3 a, Vec3 b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST(ExtractLocalShadows, CubeFacesLookAlongTheirAxesWithReversedDepth) {
  const Vec3 at_light{1, 2, 3};
  const auto faces = point_shadow_face_matrices(at_light, 0.5f);
  // The face order the matrices must keep. Mind the last pair: face 4 looks along -Z and face 5
  // along +Z, the reverse of the X and Y pairs.
  const Vec3 directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (size_t f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    // Two units ahead: the centre, at depth near / distance.
    expect_near(ndc(faces[f], at_light + directions[f] * 2), {0, 0, 0.25f}, "ahead");
    // 45 degrees off the axis reaches the face's edge.
    const Vec3 side = directions[(f + 2) % 6];
    // Two steps on in the direction table is always a perpendicular axis: face 0 takes +Y, face 2
    // takes -Z, face 4 wraps round to +X. Going as far sideways as ahead gives the 45 degrees, so
    // each face spans 90 degrees.
    const Vec3 edge = ndc(faces[f], at_light + directions[f] * 2 + side * 2);
    EXPECT_NEAR(std::max(std::fabs(edge.x), std::fabs(edge.y)), 1.0f, 1e-5f);
  }
}

TEST(ExtractLocalShadows, SpotViewsCoverTheOuterCone) {
  for (float outer : {0.4f, 1.2f, 2.0f}) {
    SCOPED_TRACE(outer);
    // The same clamp as for the light's cone. Without it an outer angle of 2.0 would ask for a
    // view wider than a single perspective can show.
    const float used = std::min(outer, 1.5706964f);
    // Shining along -X from the origin: its +Z axis is +X.
    const GlobalTransform t = at({0, 0, 0}, Mat3{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}});
    const plan::Mat4 m = spot_shadow_matrix(t, outer, 0.1f);
    expect_near(ndc(m, {-3, 0, 0}), {0, 0, 0.1f / 3}, "on the axis");
    // One unit ahead and tan(angle) sideways lies on the cone's surface. At the clamped angle that
    // is about 10000 units, where rounding counts for more, hence the looser tolerance.
    const Vec3 edge = ndc(m, {-1, std::tan(used), 0});
    EXPECT_NEAR(std::max(std::fabs(edge.x), std::fabs(edge.y)), 1.0f, 1e-3f);
  }
}

TEST(ExtractLocalShadows, RecordsFollowTheLightListAndChangeOnlyWhenTheyDiffer) {
  ShadowApp app;
  PointLight unshadowed;
  PointLight point;
  point.shadows_enabled = true;
  SpotLight spot;
  spot.shadows_enabled = true;
  const ecs::Entity caster = app.spawn();
  const ecs::Entity other = app.spawn();
  // Spawned in the main world alone, so it has no render-world twin and must drop out of the
  // caster list.
  const ecs::Entity no_twin = app.main().spawn();
  CubemapVisibleEntities seen;
  // A duplicate, an unsorted order and an entity without a twin in one list. What should come out
  // is two twin ids, each once, in rising order.
  seen.faces[0] = {other, caster, other, no_twin};
  seen.faces[3] = {caster};
  app.main().spawn(unshadowed, at({0, 0, 0}));
  const ecs::Entity lamp = app.main().spawn(point, at({1, 0, 0}), seen);
  app.main().spawn(spot, at({0, 5, 0}), VisibleMeshEntities{{caster}});
  app.main().spawn(point, at({0, 0, 0}), ViewVisibility{false});  // hidden
  app.update();

  const auto& views = app.shadows().views;
  // Six faces for the point light and one view for the spot. The unshadowed and the hidden light
  // add none.
  ASSERT_EQ(views.size(), 7u);
  for (uint32_t f = 0; f < 6; ++f) {
    EXPECT_EQ(views[f].face, f);
    EXPECT_FALSE(views[f].spot);
    EXPECT_EQ(views[f].light_index, 1u);  // the unshadowed light still counts
  }
  // The casters are sorted by the bits of the twins, not of the main-world entities.
  std::vector<uint64_t> face0{app.twin(caster).bits(), app.twin(other).bits()};
  std::sort(face0.begin(), face0.end());
  EXPECT_EQ(views[0].casters, face0);
  EXPECT_EQ(views[3].casters, (std::vector<uint64_t>{app.twin(caster).bits()}));
  EXPECT_TRUE(views[1].casters.empty());
  EXPECT_TRUE(views[6].spot);
  EXPECT_EQ(views[6].light_index, 2u);
  EXPECT_EQ(views[6].casters, (std::vector<uint64_t>{app.twin(caster).bits()}));
  EXPECT_FLOAT_EQ(views[0].parameters[1], 0.6f * (2.0f / 1024) * 1.4142135f);
  EXPECT_EQ(app.shadows().revision, 1u);

  struct Step {
    const char* name;
    std::function<void()> edit;
    uint64_t revision;
  };
  // The steps run in order on one app, so each revision builds on the step before. Rotating the
  // point light changes nothing because its cube faces follow the world axes.
  const Step steps[] = {
      {"nothing", [] {}, 1},
      {"rotating the point light", [&] { app.main().insert(lamp, at({1, 0, 0}, Mat3{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}})); }, 1},
      {"moving it", [&] { app.main().insert(lamp, at({2, 0, 0})); }, 2},
      {"the directional map size alone", [&] { app.main().insert_resource(DirectionalLightShadowMap{512}); }, 3},
  };
  for (const Step& s : steps) {
    s.edit();
    app.update();
    EXPECT_EQ(app.shadows().revision, s.revision) << s.name;
  }
  // Spot maps take their size from the directional light's map setting, which is why changing that
  // alone raised the local shadow revision.
  EXPECT_EQ(app.shadows().spot_map_size, 512u);
}


// ---- directional shadows --------------------------------------------------

namespace directional {

using plan::ExtractedDirectionalShadows;

// Runs the directional extraction without the lighting one, so the light indices in its records
// are worked out without the light list.
struct DirectionalApp : testing::ExtractApp {
  DirectionalApp() {
    render().init_resource<ExtractedDirectionalShadows>();
    extract<&extract_directional_shadows>();
  }
  const ExtractedDirectionalShadows& shadows() { return render().resource<ExtractedDirectionalShadows>(); }
  // A cascade whose matrix tells it apart.
  static Cascades::Cascade cascade(float tag) {
    // The tag comes back as the x of the fourth matrix column and, divided by 100, as the texel
    // size: cascade 3 has 3 and 0.03.
    Cascades::Cascade c;
    c.clip_from_world.cols[3].x = tag;
    c.texel_size = tag / 100;
    return c;
  }
  ecs::Entity light(bool shadows, std::map<ecs::Entity, std::vector<Cascades::Cascade>> cascades = {},
                    CascadesVisibleEntities visible = {}, CascadeShadowConfig config = {}) {
    DirectionalLight d;
    d.shadows_enabled = shadows;
    return main().spawn(d, config, Cascades{std::move(cascades)}, std::move(visible), at({}));
  }
};

TEST(ExtractDirectionalShadows, RecordsPerLightAndCameraWithTheirCascades) {
  DirectionalApp app;
  const ecs::Entity camera_a = app.spawn();
  const ecs::Entity camera_b = app.spawn();
  const ecs::Entity unmirrored_camera = app.main().spawn();
  const ecs::Entity mesh = app.spawn();
  const ecs::Entity other = app.spawn();
  const ecs::Entity no_twin = app.main().spawn();
  using C = DirectionalApp;
  // Lights are created in id order: the first casts no shadow but keeps index 0.
  app.light(false, {{camera_a, {C::cascade(9)}}});
  CascadesVisibleEntities seen;
  // One caster list for camera b, so it covers just its first cascade. The other cascades and the
  // other camera have no list and must come out empty, not fail.
  seen.entities[camera_b] = {{other, mesh, other, no_twin}};
  CascadeShadowConfig two_bounds;
  // Two bounds for a light with up to five cascades: any cascade beyond the second has no bound of
  // its own.
  two_bounds.bounds = {4, 8};
  two_bounds.overlap_proportion = 0.25f;
  app.light(true,
            {{camera_b, {C::cascade(1), C::cascade(2), C::cascade(3)}},
             {camera_a, {C::cascade(1), C::cascade(2), C::cascade(3), C::cascade(4), C::cascade(5)}},
             {unmirrored_camera, {C::cascade(1)}}},
            seen, two_bounds);
  app.light(true, {{camera_a, {C::cascade(7)}}});
  app.light(true, {{camera_a, {C::cascade(8)}}});
  // The cap counts lights, not shadow casters. This is the fourth light with shadows, but the
  // unshadowed first one took index 0, so this one has index 4 and is dropped.
  app.light(true, {{camera_a, {C::cascade(6)}}});  // the fifth: left out
  app.update();

  const auto& records = app.shadows().records;
  const uint64_t a = app.twin(camera_a).bits(), b = app.twin(camera_b).bits();
  // Records are ordered by the camera twin's id and then by light index. The table below relies on
  // a coming first.
  ASSERT_LT(a, b);
  struct Expect {
    uint64_t view;
    uint32_t light;
    size_t cascades;
  };
  // Camera a's first record has 4 cascades although 5 were given, and the camera without a twin
  // has no record.
  const Expect expect[] = {{a, 1, 4}, {a, 2, 1}, {a, 3, 1}, {b, 1, 3}};
  ASSERT_EQ(records.size(), std::size(expect));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].view, expect[i].view);
    EXPECT_EQ(records[i].light, expect[i].light);
    EXPECT_EQ(records[i].cascades.size(), expect[i].cascades);
  }
  const auto& three = records[3];
  EXPECT_EQ(three.cascades[0].far_bound, 4.0f);
  EXPECT_EQ(three.cascades[1].far_bound, 8.0f);
  // The last cascade has no bound left and reaches as far as a float can say, so no depth falls
  // behind it.
  EXPECT_EQ(three.cascades[2].far_bound, std::numeric_limits<float>::max());
  EXPECT_EQ(three.cascades[2].clip_from_world.cols[3].x, 3.0f);
  EXPECT_FLOAT_EQ(three.cascades[2].texel_size, 0.03f);
  EXPECT_EQ(three.cascade_overlap, 0.25f);
  EXPECT_FLOAT_EQ(three.normal_bias, 1.8f * 1.4142135f);
  EXPECT_EQ(three.depth_bias, 0.02f);
  std::vector<uint64_t> casters{app.twin(mesh).bits(), app.twin(other).bits()};
  std::sort(casters.begin(), casters.end());
  EXPECT_EQ(three.cascades[0].casters, casters);
  EXPECT_TRUE(three.cascades[1].casters.empty()) << "no list for this cascade";
  EXPECT_TRUE(records[0].cascades[0].casters.empty()) << "no lists for this camera";
  EXPECT_EQ(app.shadows().map_size, 2048u);
  EXPECT_EQ(app.shadows().revision, 1u);
}

TEST(ExtractDirectionalShadows, WritesOnlyWhenSomethingDiffers) {
  DirectionalApp app;
  const ecs::Entity camera = app.spawn();
  const ecs::Entity light = app.light(true, {{camera, {DirectionalApp::cascade(1)}}});
  app.update();
  ASSERT_EQ(app.shadows().revision, 1u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Step {
    const char* name;
    std::function<void()> edit;
    uint64_t revision;
  };
  const Step steps[] = {
      {"nothing", [] {}, 1},
      {"the map size alone", [&] { app.main().insert_resource(DirectionalLightShadowMap{512}); }, 2},
      {"still nothing", [] {}, 2},
      {"a cascade added", [&] { app.main().get_mut<Cascades>(light)->cascades[camera].push_back(DirectionalApp::cascade(2)); }, 3},
      {"a NaN matrix", [&] { app.main().get_mut<Cascades>(light)->cascades[camera][0].clip_from_world.cols[0].x = nan; }, 4},
      {"the NaN again", [] {}, 5},
      {"hidden", [&] { app.main().insert(light, ViewVisibility{false}); }, 6},
      {"hidden still", [] {}, 6},
  };
  // Holds the revision expected before each step, so a step that keeps it can also be held to an
  // unmoved change tick.
  uint64_t previous = 1;
  for (const Step& s : steps) {
    s.edit();
    // Read after the edit and before the update, so just the extraction's own write can move it.
    const ecs::Tick before = app.resource_tick<ExtractedDirectionalShadows>();
    app.update();
    EXPECT_EQ(app.shadows().revision, s.revision) << s.name;
    if (s.revision == previous) {
      EXPECT_EQ(app.resource_tick<ExtractedDirectionalShadows>(), before) << s.name << ": marked without a change";
    }
    previous = s.revision;
  }
  EXPECT_EQ(app.shadows().map_size, 512u);
  // Hiding the light removes its records, which is one change; staying hidden compares equal and
  // costs no write. The map size is kept although no light uses it.
  EXPECT_TRUE(app.shadows().records.empty());
}

}  // namespace directional

}  // namespace
}  // namespace reactive_render::extract
