// The video view laid out in a headless scene: its two entities, the fit
// of the picture inside the clipped root, the mirror transform, and the
// plugin's finish checks.

#include "vorla_framework/widgets/video/video.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../../world/scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/name.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::widgets::video {
namespace {

namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;
using world::ui_layout::presentation::UiVisualSize;

// A surface with a column box on it, into which each test view is spawned so that it takes part in
// the layout.
struct VideoScene : ::testing::Test {
  world::testing::SceneApp app;
  ecs::Entity box;

  VideoScene() {
    app.app.add_plugins(sp::AssetPlugin{}).add_plugins(world::image::PicturePlugin{}).add_plugins(VideoPlugin{});
    const ecs::Entity surface = app.with_commands([](ecs::Commands& c) {
      // 400 logical pixels over 4 units makes one pixel 0.01 units, which the size checks undo by
      // multiplying by 100.
      return world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{400, 400, 4.0F, 4.0F});
    });
    box = app.world().spawn(world::node::LayoutNode{}, UiFlow::column(), ecs::ChildOf(surface));
  }
  ImageHandle image(uint32_t w, uint32_t h) {
    // The colour is of no interest; only the pixel size matters, as it sets the aspect ratio that
    // the fit works from.
    return app.world().resource_mut<sp::Assets<sp::Image>>().get_mut().add(sp::Image::solid(w, h, {0, 0, 0, 255}));
  }
  // A 200 x 100 view of a 16:9 image; returns (root, picture).
  std::pair<ecs::Entity, ecs::Entity> spawn(VideoFit fit, bool mirrored, const ImageHandle& shown) {
    UiFlow flow;
    flow.width = FlowLength::px(200.0F);
    flow.height = FlowLength::px(100.0F);
    const ecs::Entity root = app.with_commands([&](ecs::Commands& c) {
      const ecs::Entity r = VideoView(shown).set_flow(flow).set_fit(fit).set_mirrored(mirrored).spawn(c);
      c.entity(box).add_child(r);
      return r;
    });
    app.update();
    app.update();
    const auto* children = app.world().get<ecs::Children>(root);
    // An ASSERT cannot be used in a function that returns a value, so the check only records the
    // failure, and the return below falls back to the root when there is no child list.
    EXPECT_TRUE(children != nullptr && children->size() == 1);
    return {root, children ? (*children)[0] : root};
  }
};

TEST_F(VideoScene, FitsThePictureInsideTheClippedRoot) {
  const ImageHandle wide = image(1600, 900);
  struct Row {
    VideoFit fit;
    bool mirrored;
    float width, height;  // the picture's drawn size
  };
  // The view allows scales of 200 / 1600 = 0.125 and 100 / 900 = 0.111. Cover takes the larger,
  // giving 200 x 112.5, and Contain the smaller, giving 177.78 x 100. None ignores the ratio and
  // takes the view's size.
  const Row rows[] = {
      {VideoFit::None, false, 200.0F, 100.0F},    // stretched over the view
      {VideoFit::Cover, false, 200.0F, 112.5F},   // as wide as the view, cropped by its clip
      {VideoFit::Contain, true, 177.78F, 100.0F}, // whole, letterboxed, mirrored
      {static_cast<VideoFit>(7), false, 177.78F, 100.0F},  // above 2: Contain
  };
  // Each pass adds a view to the same box and leaves the earlier ones there; four views of 100
  // come to the surface's height of 400.
  for (const Row& row : rows) {
    // Traced as a number because one row uses a value that has no enumerator.
    SCOPED_TRACE(static_cast<int>(row.fit));
    const auto [root, picture] = spawn(row.fit, row.mirrored, wide);
    EXPECT_EQ(app.get<sp::Name>(root).value, "vorla_video_view");
    EXPECT_EQ(app.get<sp::Name>(picture).value, "vorla_video_picture");
    EXPECT_NE(app.world().get<world::clip::ClipRect>(root), nullptr);
    EXPECT_EQ(app.get<VideoSurface>(picture).image, wide.id());
    EXPECT_EQ(app.get<UiFlow>(picture).position, world::ui_layout::flow::FlowPosition::Absolute);
    // World units: the surface maps 400 logical pixels onto 4 units.
    const auto& size = app.get<UiVisualSize>(picture);
    // The tolerance also covers the rounding in the table, where 177.78 stands for 177.777.
    EXPECT_NEAR(size.width * 100.0F, row.width, 0.01F);
    EXPECT_NEAR(size.height * 100.0F, row.height, 0.01F);
    const auto& uv = app.get<reactive_render::plan::ReactiveMaterial>(picture).uv_transform;
    // The transform changes the sampled coordinates and not the layout, so the mirrored row has
    // the same size as the unmirrored Contain row.
    EXPECT_EQ(uv, row.mirrored ? mirror_transform() : reactive_render::plan::ReactiveUvTransform{});
  }
}

TEST(VideoTransforms, MirrorMapsUToOneMinusU) {
  const auto t = mirror_transform();
  for (const float u : {0.0F, 0.25F, 1.0F}) {
    // The matrix is stored by columns: u is scaled by entries 0 and 1, v by entries 2 and 3. With
    // v held at 0.5, u = 0.25 must come out as 0.75 and v must stay 0.5.
    EXPECT_FLOAT_EQ(t.matrix[0] * u + t.matrix[2] * 0.5F + t.translation[0], 1.0F - u);
    EXPECT_FLOAT_EQ(t.matrix[1] * u + t.matrix[3] * 0.5F + t.translation[1], 0.5F);
  }
}

TEST(VideoPlugin, FinishChecksInOrder) {
  {
    // A scene built with false has the core plugin but not the clip plugin, as the two panics
    // show: the first gets past the core check, and the second still misses the clip.
    world::testing::SceneApp scene(false);
    scene.app.add_plugins(VideoPlugin{});
    QUON_EXPECT_PANIC(scene.app.finish(), "VideoPlugin requires PicturePlugin");
  }
  {
    world::testing::SceneApp scene(false);
    scene.app.add_plugins(sp::AssetPlugin{}).add_plugins(world::image::PicturePlugin{}).add_plugins(VideoPlugin{});
    QUON_EXPECT_PANIC(scene.app.finish(), "VideoPlugin requires ClipPlugin");
  }
  // All three requirements are missing here, so the message shows that the core plugin is checked
  // first.
  ecs::App bare;
  bare.add_plugins(VideoPlugin{});
  QUON_EXPECT_PANIC(bare.finish(), "VideoPlugin requires CorePlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::video
