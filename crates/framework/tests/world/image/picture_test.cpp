// Pictures: the cover transform, spawn checks, measurement from the image
// (or an explicit size) with the aspect ratio it gives, and the plugin's
// finish checks.

#include "vorla_framework/world/image/picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset_server.hpp"

namespace vorla_framework::world::image {
namespace {

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowFitMode;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;
using ui_layout::flow::UiFlowMeasure;

TEST(Picture, CoverTransforms) {
  struct Case {
    float source, frame;
    std::array<float, 4> matrix;
    std::array<float, 2> translation;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {2.0F, 1.0F, {0.5F, 0, 0, 1}, {0.25F, 0}},
      {0.5F, 1.0F, {1, 0, 0, 0.5F}, {0, 0.25F}},
      {1.0F, 1.0F, {1, 0, 0, 1}, {0, 0}},
      {nan, 1.0F, {1, 0, 0, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    const auto t = cover_transform(c.source, c.frame);
    // Exact comparison works because 0.25, 0.5 and 1 have exact float forms.
    EXPECT_EQ(t.matrix, c.matrix) << c.source;
    EXPECT_EQ(t.translation, c.translation) << c.source;
  }
}

// The asset plugin goes in with the picture plugin because add_image needs the image store as a
// resource.
struct PictureScene : ::testing::Test {
  testing::SceneApp app;
  PictureScene() { app.app.add_plugins(sp::AssetPlugin{}).add_plugins(PicturePlugin{}); }

  ImageHandle add_image(uint32_t w, uint32_t h) {
    return app.world().resource_mut<sp::Assets<sp::Image>>().get_mut().add(sp::Image::solid(w, h, {1, 2, 3, 255}));
  }
  // Takes the picture by value and moves it into its own spawn. Tests read the entity's components
  // right after this returns, without an update in between.
  ecs::Entity spawn(NativePicture p) {
    return app.with_commands([&](ecs::Commands& cmd) { return std::move(p).spawn(cmd); });
  }
};

TEST_F(PictureScene, SpawnChecksStopInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both the depth and the missing source aspect are wrong here, and the expected message shows
  // that the depth is checked first.
  QUON_EXPECT_PANIC(spawn(NativePicture(ImageHandle{}).set_depth(nan).cover_with_aspect(1, 1)),
                    "native picture depth must be finite");
  QUON_EXPECT_PANIC(spawn(NativePicture(ImageHandle{}).cover_with_aspect(16, 9)),
                    "command-native covered pictures require cover_with_aspect and an explicit source aspect");
  // Aspect 2 into a 1:1 frame keeps the middle half, so the horizontal offset is 0.25. The empty
  // image handle does no harm, since the aspect is given by hand.
  const ecs::Entity covered = spawn(NativePicture(ImageHandle{}).set_source_aspect(2.0F).cover_with_aspect(1, 1));
  EXPECT_EQ(app.get<reactive_render::plan::ReactiveMaterial>(covered).uv_transform.translation,
            (std::array<float, 2>{0.25F, 0}));
  EXPECT_EQ(app.get<reactive_render::plan::ReactiveMaterial>(covered).alpha_mode,
            reactive_render::plan::ReactiveAlphaMode::Blend);
}

TEST_F(PictureScene, MeasuresTheImageAndKeepsItsFirstAspect) {
  const ImageHandle big = add_image(640, 480);
  const ecs::Entity plain = spawn(NativePicture(big));
  const ecs::Entity fitted = spawn(NativePicture(big).set_fit(FlowFitMode::Cover));
  const ecs::Entity sized = spawn(NativePicture(big));
  // Inserted before the first update, so the first measurement already sees the explicit size and
  // uses it instead of the image's 640 x 480.
  app.world().insert(sized, PictureIntrinsicSize{1920, 1080});
  // A handle to an id that was not added to the store: it measures as zero and gets no aspect
  // ratio.
  const ecs::Entity missing = spawn(NativePicture(ImageHandle::weak(sp::AssetId<sp::Image>(sp::Uuid::from_u128(1, 2)))));
  app.update();

  EXPECT_EQ(app.get<UiFlowMeasure>(plain), (UiFlowMeasure{640, 480}));
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(app.get<UiFlow>(plain).aspect_ratio);
  EXPECT_FLOAT_EQ(*app.get<UiFlow>(plain).aspect_ratio, 1.3333334F);

  EXPECT_EQ(app.get<UiFlowMeasure>(fitted), (UiFlowMeasure{640, 480}));
  // A covering picture fills its parent, absolute and at full width, so it is measured but gets no
  // aspect ratio of its own.
  EXPECT_FALSE(app.get<UiFlow>(fitted).aspect_ratio);
  EXPECT_EQ(app.get<UiFlow>(fitted).position, ui_layout::flow::FlowPosition::Absolute);
  EXPECT_EQ(app.get<UiFlow>(fitted).width, FlowLength::percent(1.0F));

  EXPECT_EQ(app.get<UiFlowMeasure>(sized), (UiFlowMeasure{1920, 1080}));
  EXPECT_EQ(app.get<UiFlowMeasure>(missing), (UiFlowMeasure{0, 0}));
  EXPECT_FALSE(app.get<UiFlow>(missing).aspect_ratio);

  // A new image changes the measure, not the aspect ratio.
  app.world().insert(plain, PictureImage{add_image(100, 100)});
  app.update();
  EXPECT_EQ(app.get<UiFlowMeasure>(plain), (UiFlowMeasure{100, 100}));
  // Working the ratio out again from 100 x 100 would give 1.0, so the old 640 / 480 shows that the
  // first one is kept.
  EXPECT_FLOAT_EQ(*app.get<UiFlow>(plain).aspect_ratio, 1.3333334F);

  // Losing the fit measures again and gives an aspect ratio.
  app.world().remove<ui_layout::flow::UiFlowFit>(fitted);
  app.update();
  ASSERT_TRUE(app.get<UiFlow>(fitted).aspect_ratio);
  EXPECT_FLOAT_EQ(*app.get<UiFlow>(fitted).aspect_ratio, 1.3333334F);
}

// Each case adds one more of the required plugins than the case before, so the message moves on to
// the next check and fixes their order.
TEST(PicturePlugin, FinishChecksInOrder) {
  struct Case {
    std::function<void(ecs::App&)> add;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](ecs::App& app) { app.add_plugins(PicturePlugin{}); }, "PicturePlugin requires CorePlugin"},
      {[](ecs::App& app) { app.add_plugins(plugin::core::CorePlugin{}).add_plugins(PicturePlugin{}); },
       "PicturePlugin requires the engine's AssetPlugin: add the default plugins or AssetPlugin"},
      {[](ecs::App& app) {
         app.add_plugins(plugin::core::CorePlugin{}).add_plugins(sp::AssetPlugin{}).add_plugins(PicturePlugin{});
       },
       "PicturePlugin requires the engine's ImagePlugin: add the default plugins or ImagePlugin"},
  };
  for (const Case& c : cases) {
    ecs::App app;
    // Runs outside the panic expectation: adding the plugins must succeed even when a requirement
    // is missing, and only building the runner may panic.
    c.add(app);
    QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), c.message);
  }
}

}  // namespace
}  // namespace vorla_framework::world::image
