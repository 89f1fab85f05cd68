/*
 * Runs the box-fit code on a small parent and child tree and reads back the width and height it
 * writes to the child's Node. FitWorld holds a reserved image handle with nothing behind it, so a
 * test first attaches a BoxFitImage, then calls load to supply the picture and step to run an
 * update. The last test calls the scale function directly, without a world.
 */
#include "vorla_framework/widgets/image/box_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../common/widget_world.hpp"

namespace vorla_framework::widgets::image {
namespace {

using vorla_framework::testing::WidgetWorld;

struct FitWorld : WidgetWorld {
  ecs::Entity parent, node;
  sp::Handle<sp::Image> image;
  explicit FitWorld(sp::Vec2 parent_px, float inverse_scale = 1.0F) {
    app.add_plugins(ImagePlugin{});
    if (!world().contains_resource<sp::Assets<sp::Image>>()) app.init_resource<sp::Assets<sp::Image>>();
    // The handle is reserved but has no image yet, which is the state of a picture still loading.
    // load later inserts under this same id, so the ImageNode spawned below needs no change.
    image = world().resource_mut<sp::Assets<sp::Image>>()->reserve_handle();
    parent = world().spawn(sp::ComputedNode{parent_px, {}, inverse_scale});
    node = world().spawn(sp::Node{}, ecs::ChildOf(parent), sp::ImageNode{image});
    start();
  }
  void load(uint32_t w, uint32_t h) {
    world().resource_mut<sp::Assets<sp::Image>>()->insert(image.id(), sp::Image::solid(w, h, {0, 0, 0, 255}));
  }
  std::pair<sp::Val, sp::Val> size() {
    const sp::Node* n = world().get<sp::Node>(node);
    return {n->width, n->height};
  }
};

// A 200x100 picture in a 100x100 parent has width scale 0.5 and height scale 1. Contain takes the
// smaller (100x50) and Cover the larger (200x100). The 50x50 rows tell ScaleDown from Contain: the
// scales are 2 and 4, so Contain enlarges to 100x100 while ScaleDown stops at 1.
TEST(BoxFit, ModesScaleThePictureIntoItsParent) {
  struct Row {
    uint32_t iw, ih;
    float pw, ph;
    BoxFit mode;
    float w, h;
  } rows[] = {
      {200, 100, 100, 100, BoxFit::Contain, 100, 50},  {200, 100, 100, 100, BoxFit::Cover, 200, 100},
      {200, 100, 100, 100, BoxFit::FitWidth, 100, 50}, {200, 100, 100, 100, BoxFit::FitHeight, 200, 100},
      {200, 100, 100, 100, BoxFit::ScaleDown, 100, 50}, {200, 100, 100, 100, BoxFit::None, 200, 100},
      {200, 100, 100, 100, BoxFit::Natural, 200, 100}, {50, 50, 100, 200, BoxFit::ScaleDown, 50, 50},
      {50, 50, 100, 200, BoxFit::Contain, 100, 100},
  };
  for (const Row& r : rows) {
    FitWorld g({r.pw, r.ph});
    g.world().insert(g.node, BoxFitImage{r.mode});
    g.load(r.iw, r.ih);
    g.step(16);
    auto [w, h] = g.size();
    EXPECT_EQ(w, sp::Val::px(r.w)) << int(r.mode) << " " << r.iw << "x" << r.ih;
    EXPECT_EQ(h, sp::Val::px(r.h)) << int(r.mode) << " " << r.iw << "x" << r.ih;
  }
}

TEST(BoxFit, ParentSizeIsReadInLogicalPixels) {
  FitWorld g({200, 200}, 0.5F);  // 200 physical px at scale 2 = 100 logical
  g.world().insert(g.node, BoxFitImage{BoxFit::Contain});
  g.load(200, 100);
  // Width scale is 100 / 200 = 0.5, giving 100. Had the parent been read as 200 physical pixels,
  // the scales would be 1 and 2 and the width 200.
  g.step(16);
  EXPECT_EQ(g.size().first, sp::Val::px(100));
}

TEST(BoxFit, WaitsForTheImageAndAPositiveParent) {
  FitWorld g({0, 100});
  g.world().insert(g.node, BoxFitImage{BoxFit::Contain});
  g.load(200, 100);
  g.step(16);
  EXPECT_EQ(g.size().first, sp::Val::auto_val()) << "a zero-width parent leaves the node untouched";

  FitWorld loading({100, 100});
  loading.world().insert(loading.node, BoxFitImage{BoxFit::Contain});
  loading.step(16);
  EXPECT_EQ(loading.size().first, sp::Val::auto_val()) << "an image still loading leaves the node untouched";
  // The image arrives after an update has already passed over the node, so the fit has to happen
  // although nothing on the node itself changed.
  loading.load(200, 100);
  loading.step(16);
  EXPECT_EQ(loading.size(), std::make_pair(sp::Val::px(100), sp::Val::px(50))) << "fitted in the first update after";
}

TEST(BoxFit, ConvergedNodeIsNotRewritten) {
  FitWorld g({100, 100});
  g.world().insert(g.node, BoxFitImage{BoxFit::Contain});
  g.load(200, 100);
  g.step(16);
  // Forgets the write made by the first fit; otherwise that write would still count as a change
  // below.
  g.world().clear_trackers();
  g.step(16);
  EXPECT_FALSE(g.world().get_ref<sp::Node>(g.node).is_changed());
}

TEST(BoxFit, NanFallsBackToWidthScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(box_fit_scale(BoxFit::Contain, 2.0F, nan), 2.0F);
  EXPECT_EQ(box_fit_scale(BoxFit::Cover, 0.5F, nan), 0.5F);
  // The two arguments are not symmetric: a NaN height scale is ignored, but a NaN width scale
  // comes through. NaN equals nothing, itself included, hence isnan here.
  EXPECT_TRUE(std::isnan(box_fit_scale(BoxFit::Contain, nan, 2.0F)));
}

}  // namespace
}  // namespace vorla_framework::widgets::image
