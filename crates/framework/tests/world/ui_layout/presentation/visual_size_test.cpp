// Visual sizes: presented sizes, fitted content, compare-before-write.

#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../layout_app.hpp"
#include "ecs/ecs.hpp"

namespace vorla_framework::world::ui_layout::presentation {
namespace {

using flow::FlowFitMode;
using testing::LayoutApp;
using testing::sized;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Contain takes the smaller of the two axis scales and Cover the larger. For 1920 x 1080 in 400 x
// 400 the scales are about 0.208 and 0.370, giving 400 x 225 and about 711 x 400. A zero content
// side, or a negative, NaN or infinite parent side, gives 0 x 0.
TEST(FittedVisualSize, Table) {
  struct Case {
    FlowFitMode mode;
    float mw, mh, pw, ph;
    UiVisualSize expect;
  };
  const std::vector<Case> cases = {
      {FlowFitMode::Contain, 1920.0F, 1080.0F, 400.0F, 400.0F, {400.0F, 225.0F}},
      {FlowFitMode::Cover, 1920.0F, 1080.0F, 400.0F, 400.0F, {static_cast<float>(1920.0 * (400.0 / 1080.0)), 400.0F}},
      {FlowFitMode::Contain, 0.0F, 50.0F, 400.0F, 400.0F, {0.0F, 0.0F}},
      {FlowFitMode::Contain, 100.0F, 50.0F, NaN, 400.0F, {0.0F, 0.0F}},
      {FlowFitMode::Cover, 100.0F, 50.0F, 400.0F, INF, {0.0F, 0.0F}},
      {FlowFitMode::Contain, 100.0F, 50.0F, -1.0F, 400.0F, {0.0F, 0.0F}},
  };
  for (const Case& c : cases) {
    const UiVisualSize got = fitted_visual_size(c.mode, c.mw, c.mh, c.pw, c.ph);
    EXPECT_EQ(got, c.expect) << c.mw << "x" << c.mh << " in " << c.pw << "x" << c.ph;
  }
  // The table computes its Cover width with a formula; this pins the number itself.
  EXPECT_NEAR(fitted_visual_size(FlowFitMode::Cover, 1920.0F, 1080.0F, 400.0F, 400.0F).width, 711.111F, 1e-3F);
}

// root 400 x 200 > screen (fills it) > box (200 x 100) > picture (absolute
// leaf, fitted, measured 160 x 90)
struct FitScene : LayoutApp {
  ecs::Entity root, screen, box, picture;
  FitScene() {
    root = LayoutApp::root(400.0F, 200.0F);
    screen = node(root, testing::filling());
    box = node(screen, sized(200.0F, 100.0F));
    flow::UiFlow leaf = flow::UiFlow::row();
    leaf.position = flow::FlowPosition::Absolute;
    picture = node(box, leaf);
    // The measured size supplies the 16:9 ratio that the fit keeps while scaling.
    world().insert(picture, flow::UiFlowFit{FlowFitMode::Contain}, flow::UiFlowMeasure{160.0F, 90.0F});
    // One run here means each test starts from sizes already laid out.
    update();
  }
  UiVisualSize visual(ecs::Entity e) { return get<UiVisualSize>(e); }
};

TEST(VisualSizeSystems, PresentedFittedAndRemovals) {
  FitScene s;
  EXPECT_EQ(s.visual(s.box), (UiVisualSize{200.0F, 100.0F}));
  // Height limits the fit: 100 / 90 is less than 200 / 160, so the picture is about 177.8 x 100.
  EXPECT_EQ(s.visual(s.picture), (UiVisualSize{160.0F * 100.0F / 90.0F, 100.0F}));

  // A parent shown at a presented size refits its fitted child in the same run.
  s.world().insert(s.box, UiPresentedSize{90.0F, 160.0F});
  s.update();
  EXPECT_EQ(s.visual(s.box), (UiVisualSize{90.0F, 160.0F}));
  // Now width limits it: 90 / 160 scales the height to 50.625.
  EXPECT_EQ(s.visual(s.picture), (UiVisualSize{90.0F, 90.0F * 90.0F / 160.0F}));

  s.world().remove<UiPresentedSize>(s.box);
  s.update();
  EXPECT_EQ(s.visual(s.box), (UiVisualSize{200.0F, 100.0F}));

  // Hidden: the node size.
  s.edit<flow::UiFlow>(s.picture).display = flow::FlowDisplay::None;
  s.update();
  EXPECT_EQ(s.visual(s.picture), (UiVisualSize{0.0F, 0.0F}));
  // Shown again first, so that the next step removes the fit from a displayed node.
  s.edit<flow::UiFlow>(s.picture).display = flow::FlowDisplay::Flex;
  s.update();

  // No longer fitted: back to the node size.
  s.world().remove<flow::UiFlowFit>(s.picture);
  s.update();
  s.update();
  EXPECT_EQ(s.visual(s.picture), (UiVisualSize{s.get<Dimension>(s.picture).width, s.get<Dimension>(s.picture).height}));

  // Settled: nothing is rewritten.
  const ecs::Tick box_tick = s.changed_at<UiVisualSize>(s.box);
  const ecs::Tick picture_tick = s.changed_at<UiVisualSize>(s.picture);
  s.update();
  EXPECT_EQ(s.changed_at<UiVisualSize>(s.box), box_tick);
  EXPECT_EQ(s.changed_at<UiVisualSize>(s.picture), picture_tick);
}

// The picture still has its Contain fit, which alone would give about 177.8 x 100, so 100 x 40
// shows that a presented size overrides the fit too.
TEST(VisualSizeSystems, PresentedSizeWinsOverTheNodeSize) {
  FitScene s;
  s.world().insert(s.picture, UiPresentedSize{100.0F, 40.0F});
  s.update();
  EXPECT_EQ(s.visual(s.picture), (UiVisualSize{100.0F, 40.0F}));
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout::presentation
