/*
 * Checks how a camera's render target becomes a physical size and a scale factor, and how these
 * reach the camera. The first tests call the resolving, normalising and comparing functions
 * directly on hand-built windows, images and fixed sizes. The later ones run the update system in
 * an app and read back the target info, the computed viewport size and the projection's aspect
 * ratio. Change ticks are compared between updates, so a system that writes equal values again
 * without need fails here even when its numbers are right.
 */
#include "reactive_render/extract/camera_targets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "ecs/app/app.hpp"
#include "support/render_app.hpp"

namespace reactive_render::extract {
namespace {

using namespace ecs::std_plugins;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The value a zero or NaN scale factor is raised to. The table compares scales exactly, so this
// has to be the very same float and not just a small number.
constexpr float EPS = 1.1920929e-7f;

Window window_of(uint32_t w, uint32_t h, float scale, std::optional<float> override_scale = std::nullopt) {
  Window window;
  window.resolution.physical_width = w;
  window.resolution.physical_height = h;
  window.resolution.scale_factor = scale;
  window.resolution.scale_factor_override = override_scale;
  return window;
}

// The default placeholder entity means "the primary window": normalising swaps it for the primary
// window's entity, if there is one. Passing a real entity names that window directly.
RenderTarget window_target(ecs::Entity e = ecs::Entity::PLACEHOLDER) {
  RenderTarget t;
  t.window = e;
  return t;
}

TEST(CameraTargets, ResolveTable) {
  ecs::World world;
  world.init_resource<Assets<Image>>();
  auto& images = world.resource<Assets<Image>>();
  const Handle<Image> image = images.add(Image::solid(0, 32, {0, 0, 0, 255}));
  const AssetIndex idx = image.id().untyped().index();
  // Same slot as the live image but one generation later, so a lookup by index alone would wrongly
  // find the 1x32 image. The generation has to match as well.
  const Handle<Image> stale = Handle<Image>::strong(
      std::make_shared<ecs::std_plugins::detail::StrongHandle>(AssetIndex{idx.index, idx.generation + 1}, nullptr));

  const ecs::Entity empty_window = world.spawn(window_of(0, 0, 1.5f));
  const ecs::Entity overridden = world.spawn(window_of(800, 600, 1.25f, 2.0f));
  const ecs::Entity zero_scale = world.spawn(window_of(800, 600, 0));
  const ecs::Entity nan_scale = world.spawn(window_of(800, 600, NaN));
  const ecs::Entity not_a_window = world.spawn_empty();

  RenderTarget image_target;
  image_target.kind = RenderTarget::Kind::Image;
  image_target.image = image;
  image_target.image_scale_factor = 3;
  RenderTarget stale_target = image_target;
  stale_target.image = stale;
  RenderTarget view_target;
  view_target.kind = RenderTarget::Kind::TextureView;
  RenderTarget sized;
  sized.kind = RenderTarget::Kind::None;
  // The zero width is there for two checks: resolving raises it to 1, while normalising hands back
  // {0, 600} unchanged.
  sized.size = {0, 600};

  struct Row {
    const char* name;
    RenderTarget target;
    std::optional<UVec2> size;
    float scale;
  };
  const Row rows[] = {
      {"0x0 window resolves to 1x1 at its scale", window_target(empty_window), UVec2{1, 1}, 1.5f},
      {"the override beats the scale factor", window_target(overridden), UVec2{800, 600}, 2.0f},
      {"a zero scale is raised to epsilon", window_target(zero_scale), UVec2{800, 600}, EPS},
      {"a NaN scale is raised to epsilon", window_target(nan_scale), UVec2{800, 600}, EPS},
      {"a named entity without a window is 1x1 at 1", window_target(not_a_window), UVec2{1, 1}, 1.0f},
      {"no primary window is 1x1 at 1", window_target(), UVec2{1, 1}, 1.0f},
      {"an image: its size, 0 raised to 1", image_target, UVec2{1, 32}, 3.0f},
      {"an image slot of another generation", stale_target, std::nullopt, 0},
      {"a texture view", view_target, std::nullopt, 0},
      {"a fixed size, 0 raised to 1", sized, UVec2{1, 600}, 1.0f},
  };
  auto windows = world.query<ecs::Entity, ecs::Ref<Window>>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No primary window is passed for any row, so the placeholder target has nothing to stand for
    // and falls back to 1x1 at scale 1, like the entity that has no window.
    const auto r = resolve_camera_target(row.target, std::nullopt, windows, &images, false);
    ASSERT_EQ(r.has_value(), row.size.has_value());
    // Rows that expect no size stop here, so the scale of 0 written in them is never compared.
    if (!r) continue;
    EXPECT_EQ(r->physical_size, *row.size);
    EXPECT_EQ(r->scale_factor, row.scale);
  }
  // Normalising keeps a fixed size as given.
  EXPECT_EQ(normalize_camera_target(sized, std::nullopt).size, (UVec2{0, 600}));
}

TEST(CameraTargets, PrimaryWindowNeedsExactlyOne) {
  ecs::World world;
  const ecs::Entity a = world.spawn(window_of(800, 600, 1), PrimaryWindow{});
  auto primary = world.query<ecs::Entity, ecs::With<PrimaryWindow>>();
  EXPECT_EQ(primary_window(primary), a);
  EXPECT_EQ(normalize_camera_target(window_target(), primary_window(primary)).window, a);
  // A second marked window makes the choice ambiguous. The answer is then empty rather than the
  // first match, and a target that relied on the primary window normalises to None.
  world.spawn(window_of(800, 600, 1), PrimaryWindow{});
  primary = world.query<ecs::Entity, ecs::With<PrimaryWindow>>();
  EXPECT_EQ(primary_window(primary), std::nullopt);
  EXPECT_EQ(normalize_camera_target(window_target(), std::nullopt).kind, NormalizedRenderTarget::Kind::None)
      << "absent";
}

TEST(CameraTargets, ImageTargetsCompareIdAndScaleWithNanEqual) {
  NormalizedRenderTarget a;
  a.kind = NormalizedRenderTarget::Kind::Image;
  a.image = AssetId<Image>(AssetIndex{3, 1});
  a.image_scale_factor = NaN;
  NormalizedRenderTarget b = a;
  // A plain float comparison would make this target differ from its own copy, because NaN is not
  // equal to NaN.
  EXPECT_TRUE(same_target(a, b));
  a.image_scale_factor = 1;
  b.image_scale_factor = 2;
  EXPECT_FALSE(same_target(a, b));
  b.image_scale_factor = 1;
  // Slot 3 again, with generation 2 in place of 1. The scales are equal by now, so the id alone
  // must tell the two targets apart.
  b.image = AssetId<Image>(AssetIndex{3, 2});
  EXPECT_FALSE(same_target(a, b));
}

// A small app that runs just the camera update. The runner is declared after the app it is built
// from, so it is destroyed first, and it is created last in the constructor, once the image assets
// and the system are in place.
struct CameraApp {
  ecs::App app;
  std::optional<ecs::ManualRunner> runner;
  CameraApp() {
    app.init_resource<Assets<Image>>();
    app.add_systems(ecs::Update, ecs::system<&update_camera_targets>());
    runner.emplace(app);
  }
  ecs::World& world() { return app.world(); }
  const Camera& camera(ecs::Entity e) { return *world().get<Camera>(e); }
  // Expects a perspective projection; std::get throws if the entity holds another kind.
  float aspect(ecs::Entity e) { return std::get<PerspectiveProjection>(world().get<Projection>(e)->value).aspect_ratio; }
};

TEST(UpdateCameraTargets, TargetInfoProjectionAndViewport) {
  CameraApp app;
  const ecs::Entity window = app.world().spawn(window_of(1280, 720, 2.0f));
  Camera wide;
  wide.target = window_target(window);
  // Wider than the 1280 pixel target on purpose, so the checks below can tell a viewport cut to
  // the target from one kept as given.
  wide.viewport = Viewport{{0, 0}, {2000, 100}};
  const ecs::Entity viewport_camera = app.world().spawn(wide);
  const ecs::Entity orphan = app.world().spawn(Camera{});
  app.runner->update();

  const Camera& c = app.camera(viewport_camera);
  ASSERT_TRUE(c.target_info);
  EXPECT_EQ(c.target_info->physical_size, (UVec2{1280, 720})) << "the target's size, not the viewport's";
  EXPECT_EQ(c.target_info->scale_factor, 2.0f);
  // The width is cut to the target before dividing by the scale: min(2000, 1280) / 2 = 640 and 100
  // / 2 = 50, an aspect of 12.8. Without the cut it would be 1000 / 50 = 20.
  EXPECT_EQ(app.aspect(viewport_camera), 640.0f / 50.0f) << "logical viewport 640x50";
  // Unlike the aspect ratio, the stored viewport size is not cut to the target.
  EXPECT_EQ(c.computed_viewport_size, (UVec2{2000, 100}));
  EXPECT_EQ(c.clip_from_view, app.world().get<Projection>(viewport_camera)->clip_from_view());

  ASSERT_TRUE(app.camera(orphan).target_info) << "no primary window: drawn at 1x1";
  EXPECT_EQ(app.camera(orphan).target_info->physical_size, (UVec2{1, 1}));
  EXPECT_EQ(app.camera(orphan).target_info->scale_factor, 1.0f);
  EXPECT_EQ(app.aspect(orphan), 1.0f);

  // Nothing changed: nothing is marked.
  const ecs::Tick cam_tick = app.world().get_ref<Camera>(viewport_camera).last_changed();
  const ecs::Tick proj_tick = app.world().get_ref<Projection>(viewport_camera).last_changed();
  app.runner->update();
  EXPECT_EQ(app.world().get_ref<Camera>(viewport_camera).last_changed(), cam_tick);
  EXPECT_EQ(app.world().get_ref<Projection>(viewport_camera).last_changed(), proj_tick);

  // An empty viewport keeps the last good values.
  app.world().get_mut<Camera>(viewport_camera)->viewport->physical_size = {0, 100};
  app.runner->update();
  // A width of 0 would have given an aspect of 0. Both the projection and the computed size stay
  // as the last usable viewport left them.
  EXPECT_EQ(app.aspect(viewport_camera), 640.0f / 50.0f);
  EXPECT_EQ(app.camera(viewport_camera).computed_viewport_size, (UVec2{2000, 100}));
}

TEST(UpdateCameraTargets, LostImageClearsTheTargetOnce) {
  CameraApp app;
  const Handle<Image> image = app.world().resource_mut<Assets<Image>>()->add(Image::solid(64, 32, {0, 0, 0, 255}));
  Camera cam;
  cam.target.kind = RenderTarget::Kind::Image;
  cam.target.image = image;
  const ecs::Entity e = app.world().spawn(cam);
  app.runner->update();
  ASSERT_TRUE(app.camera(e).target_info);
  EXPECT_EQ(app.camera(e).target_info->physical_size, (UVec2{64, 32}));

  // The handle is still held and the camera still names the image; just the asset behind it is
  // gone.
  app.world().resource_mut<Assets<Image>>()->remove(image.id());
  app.runner->update();
  EXPECT_FALSE(app.camera(e).target_info);
  // Taken after the run that cleared the info. A target that still fails to resolve must not mark
  // the camera again on the next run.
  const ecs::Tick cleared = app.world().get_ref<Camera>(e).last_changed();
  app.runner->update();
  EXPECT_EQ(app.world().get_ref<Camera>(e).last_changed(), cleared) << "cleared once";
}

// With the engine's camera plugin and the renderer's both added, one writer
// owns the computed fields: an idle camera is never marked again.
TEST(UpdateCameraTargets, BothCameraPluginsLeaveAnIdleCameraAlone) {
  auto r = testing::make_render_app();
  const ecs::Entity window = r.main().spawn(window_of(800, 600, 1.5f), PrimaryWindow{});
  Camera cam;
  cam.viewport = Viewport{{0, 0}, {400, 300}};
  const ecs::Entity e = r.main().spawn(cam, Camera3d{});
  // Two runs let the first writes settle before the ticks are taken.
  r.update();
  r.update();
  const ecs::Tick cam_tick = r.main().get_ref<Camera>(e).last_changed();
  const ecs::Tick proj_tick = r.main().get_ref<Projection>(e).last_changed();
  // Several idle runs, so that two writers undoing each other's values would show up as a moved
  // tick.
  for (int i = 0; i < 3; ++i) r.update();
  EXPECT_EQ(r.main().get_ref<Camera>(e).last_changed(), cam_tick);
  EXPECT_EQ(r.main().get_ref<Projection>(e).last_changed(), proj_tick);
  EXPECT_EQ(r.main().get<Camera>(e)->target_info->physical_size, (UVec2{800, 600}));

  // Being left alone when idle must not mean being stuck: a resized window still reaches the
  // camera. The 400x300 viewport plays no part in the expected size, which is the target's.
  r.main().get_mut<Window>(window)->resolution.physical_width = 1000;
  r.update();
  EXPECT_EQ(r.main().get<Camera>(e)->target_info->physical_size, (UVec2{1000, 600}));
}

}  // namespace
}  // namespace reactive_render::extract
