/*
 * Checks how extract_views derives an ExtractedView from a camera, its render target and its
 * optional settings. ViewApp provides a primary window of 800x600 as the default target, and the
 * tests change one input at a time and update. Three outcomes are told apart: no record while a
 * camera has never had a usable target and viewport, a record with is_active false once it loses
 * one, and a record left unwritten when the derived values are equal to the old ones.
 */
#include "reactive_render/extract/views.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "../support/extract_app.hpp"

namespace reactive_render::extract {
namespace {

using namespace ecs::std_plugins;
using plan::ExtractedView;

struct ViewApp : testing::ExtractApp {
  ecs::Entity window;
  ViewApp() {
    // The image store and the global clear colour are inputs of the views, so they are set up
    // before the system can run.
    main().init_resource<Assets<Image>>();
    main().init_resource<ClearColor>();
    extract<&extract_views>();
    Window w;
    w.resolution.physical_width = 800;
    w.resolution.physical_height = 600;
    window = main().spawn(w, PrimaryWindow{});
  }
  ecs::Entity spawn_camera(Camera camera = {}) { return spawn(camera, GlobalTransform{}); }
  // Valid only once a view has been derived; a deactivated view keeps its record and can still be
  // read here.
  const ExtractedView& view(ecs::Entity e) { return *record<ExtractedView>(e); }
};

TEST(ExtractViews, DefaultsOfAPlainCamera) {
  ViewApp app;
  const ecs::Entity cam = app.spawn_camera();
  app.update();
  const ExtractedView& v = app.view(cam);
  EXPECT_TRUE(v.is_active);
  EXPECT_EQ(v.target.kind, ExtractedView::Target::Kind::Window);
  EXPECT_EQ(v.target.window, app.window);
  // Without a viewport of its own the camera covers the whole window.
  EXPECT_EQ(v.viewport_size, (UVec2{800, 600}));
  EXPECT_EQ(v.msaa_samples, 4u);
  // The default EV100 of 9.7 gives 1 / (1.2 * 2^9.7), about 1 / 998.1.
  EXPECT_NEAR(v.exposure, 0.0010019f, 1e-7f);
  EXPECT_EQ(v.shadow_filtering, 1);
  EXPECT_EQ(v.transmission_steps, 1u);
  EXPECT_EQ(v.fog, plan::ReactiveDistanceFog{});
  EXPECT_EQ(v.clear_color, (Vec4{0.0185f, 0.0185f, 0.0185f, 1})) << "the global clear colour";
  EXPECT_FALSE(v.ambient_color);
  EXPECT_NE(app.render().get<plan::PreparedViewUniform>(app.twin(cam)), nullptr);
}

// After a first extraction, each row changes one input.
TEST(ExtractViews, ChangesAndTheirViews) {
  struct Row {
    const char* name;
    std::function<void(ecs::World&, ecs::Entity)> change;
    // Whether the change tick of the record moves. A rewritten input is not enough for that: the
    // derived view has to differ.
    bool written;
    std::function<void(const ExtractedView&)> check;
  };
  const Row rows[] = {
      {"nothing changes", [](ecs::World&, ecs::Entity) {}, false, [](const ExtractedView&) {}},
      {"a transform written with the same value",
       [](ecs::World& w, ecs::Entity e) { w.insert(e, GlobalTransform{}); }, false, [](const ExtractedView&) {}},
      {"MSAA removed gives 4",
       [](ecs::World& w, ecs::Entity e) { w.remove<Msaa>(e); }, true,
       [](const ExtractedView& v) { EXPECT_EQ(v.msaa_samples, 4u); }},
      {"exposure removed gives EV100 9.7",
       [](ecs::World& w, ecs::Entity e) { w.remove<Exposure>(e); }, true,
       [](const ExtractedView& v) { EXPECT_NEAR(v.exposure, 0.0010019f, 1e-7f); }},
      {"fog removed gives no fog",
       [](ecs::World& w, ecs::Entity e) { w.remove<plan::ReactiveDistanceFog>(e); }, true,
       [](const ExtractedView& v) { EXPECT_EQ(v.fog, plan::ReactiveDistanceFog{}); }},
      {"a zero-width viewport deactivates",
       [](ecs::World& w, ecs::Entity e) { w.get_mut<Camera>(e)->viewport = Viewport{{0, 0}, {0, 100}}; }, true,
       [](const ExtractedView& v) { EXPECT_FALSE(v.is_active); }},
      {"the primary window gone: absent target, 1x1",
       [](ecs::World& w, ecs::Entity) {
         // Takes only the marker away; the window entity itself stays. single() relies on the one
         // primary window that ViewApp spawns.
         auto q = w.query<ecs::Entity, ecs::With<PrimaryWindow>>();
         w.remove<PrimaryWindow>(*q.single());
       },
       true,
       [](const ExtractedView& v) {
         EXPECT_EQ(v.target.kind, ExtractedView::Target::Kind::None);
         // The size falls back to 1x1 and not to zero.
         EXPECT_EQ(v.viewport_size, (UVec2{1, 1}));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewApp app;
    const ecs::Entity cam = app.spawn_camera();
    plan::ReactiveDistanceFog fog;
    fog.falloff = plan::ReactiveDistanceFog::Falloff::Linear;
    // Values unlike the defaults: 1 sample instead of 4, EV100 5 instead of 9.7, linear fog.
    // Otherwise removing a component would derive an equal view, and the rows that expect a write
    // would fail.
    app.main().insert(cam, Msaa{1}, Exposure{5}, fog);
    app.update();
    const ecs::Tick first = app.changed_tick<ExtractedView>(cam);
    r.change(app.main(), cam);
    app.update();
    EXPECT_EQ(app.changed_tick<ExtractedView>(cam) != first, r.written);
    r.check(app.view(cam));
  }
}

TEST(ExtractViews, WideningTheViewportReactivates) {
  ViewApp app;
  Camera narrow;
  // A width of zero makes the viewport unusable from the start, so the first update has nothing to
  // derive.
  narrow.viewport = Viewport{{10, 20}, {0, 100}};
  const ecs::Entity cam = app.spawn_camera(narrow);
  app.update();
  EXPECT_EQ(app.record<ExtractedView>(cam), nullptr) << "never derived: nothing to deactivate";
  // 2000 is cut to the 800 of the window, while the height of 100 fits and stays.
  app.main().get_mut<Camera>(cam)->viewport->physical_size = {2000, 100};
  app.update();
  EXPECT_TRUE(app.view(cam).is_active);
  EXPECT_EQ(app.view(cam).viewport_origin, (UVec2{10, 20}));
  EXPECT_EQ(app.view(cam).viewport_size, (UVec2{800, 100})) << "clamped to the target";
  // The same zero width as at the start, but now a record exists: it stays on the twin and is
  // switched off.
  app.main().get_mut<Camera>(cam)->viewport->physical_size = {0, 100};
  app.update();
  EXPECT_FALSE(app.view(cam).is_active);
  app.main().get_mut<Camera>(cam)->viewport->physical_size = {50, 100};
  app.update();
  EXPECT_TRUE(app.view(cam).is_active);
}

// A NaN in the transform makes every derivation a new record.
TEST(ExtractViews, NanTransformIsRewrittenOnEveryDerivation) {
  ViewApp app;
  const ecs::Entity cam = app.spawn_camera();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  app.main().insert(cam, GlobalTransform{Affine3{Mat3{}, Vec3{nan, 0, 0}}});
  app.update();
  const ecs::Tick first = app.changed_tick<ExtractedView>(cam);
  // The same transform again. NaN is not equal to itself, so the comparison with the old view
  // fails and the record is written, whereas an ordinary transform written twice leaves it alone.
  app.main().insert(cam, GlobalTransform{Affine3{Mat3{}, Vec3{nan, 0, 0}}});
  app.update();
  EXPECT_NE(app.changed_tick<ExtractedView>(cam), first);
}

TEST(ExtractViews, ImageTargetLoadingLate) {
  ViewApp app;
  auto& images = app.main().resource<Assets<Image>>();
  // A reserved handle has an id but no image behind it, which stands for an asset that is still
  // loading.
  const Handle<Image> later = images.reserve_handle();
  Camera cam;
  cam.target.kind = RenderTarget::Kind::Image;
  cam.target.image = later;
  const ecs::Entity e = app.spawn_camera(cam);
  app.update();
  EXPECT_EQ(app.record<ExtractedView>(e), nullptr) << "no image yet: no view";
  // The camera is not touched here, so the change of the store must be what gets the view derived.
  app.main().resource_mut<Assets<Image>>()->insert(later.id(), Image::solid(64, 32, {0, 0, 0, 255}));
  app.update();
  ASSERT_NE(app.record<ExtractedView>(e), nullptr) << "the image store changed: derived";
  EXPECT_EQ(app.view(e).viewport_size, (UVec2{64, 32}));
  // Losing the image does not remove the record, it only clears is_active; the view was derived
  // before.
  app.main().resource_mut<Assets<Image>>()->remove(later.id());
  app.update();
  EXPECT_FALSE(app.view(e).is_active) << "deactivated on the same run";
}

TEST(ExtractViews, EnvironmentMapAndSkyboxNeedTheirImages) {
  ViewApp app;
  auto& images = app.main().resource<Assets<Image>>();
  Image specular = Image::solid(4, 4, {0, 0, 0, 255});
  // The mip count is what the roughness multiplier is worked out from below.
  specular.texture.mip_level_count = 5;
  const Handle<Image> diffuse = images.add(Image::solid(4, 4, {0, 0, 0, 255}));
  const Handle<Image> missing = images.reserve_handle();
  const Handle<Image> sky = images.add(Image::solid(4, 4, {0, 0, 0, 255}));
  const ecs::Entity cam = app.spawn_camera();
  EnvironmentMapLight env;
  env.diffuse_map = diffuse;
  // Only the diffuse map can be found at first, which is not enough for an environment map.
  env.specular_map = missing;
  env.intensity = 2;
  env.rotation = Quat{0.5f, 0.5f, 0.5f, 0.5f};
  Skybox skybox;
  skybox.image = sky;
  skybox.brightness = 1000;
  // EV100 0 makes the exposure factor 1 / (1.2 * 2^0), so a brightness of 1000 comes out as about
  // 833.3.
  app.main().insert(cam, env, skybox, Exposure{0});
  app.update();
  EXPECT_FALSE(app.view(cam).environment_map) << "the specular image is not loaded";
  // The skybox has its own image and does not wait for the environment map.
  EXPECT_EQ(app.view(cam).skybox_image, sky.id());
  EXPECT_EQ(app.view(cam).skybox_brightness, 1000 / 1.2f) << "times the exposure factor";
  EXPECT_EQ(app.view(cam).skybox_rotation, (Quat{0, 0, 0, 1}));

  // Stored under the reserved id, so the handle already held by the light now leads to an image.
  app.main().resource_mut<Assets<Image>>()->insert(missing.id(), specular);
  app.update();
  ASSERT_TRUE(app.view(cam).environment_map) << "the image store changed: derived again";
  const auto& m = *app.view(cam).environment_map;
  // Five mip levels are numbered 0 to 4, so the multiplier is the index of the last one.
  EXPECT_EQ(m.roughness_mip_multiplier, 4u);
  // The record holds the inverse rotation: for a unit quaternion that means x, y and z negated and
  // w kept.
  EXPECT_EQ(m.rotation, (Quat{-0.5f, -0.5f, -0.5f, 0.5f}));
  EXPECT_EQ(m.specular, missing.id());
  EXPECT_EQ(m.intensity, 2);
}

}  // namespace
}  // namespace reactive_render::extract
