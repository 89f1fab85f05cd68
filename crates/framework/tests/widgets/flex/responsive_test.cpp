/*
 * Checks how a responsive width turns into the width of a `UiFlow`, first through direct calls to
 * the conversion and choice functions, then through a running world with `FlexPlugin`. The world
 * tests edit components, step once, and read back either the resulting width or its change flag. A
 * window edit has to come before the step, since a change to the rule alone leaves the old width
 * in place.
 */
#include "vorla_framework/widgets/flex/responsive.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../common/widget_world.hpp"

namespace vorla_framework::widgets::flex {
namespace {

using vorla_framework::testing::WidgetWorld;
using world::ui_layout::flow::FlowLengthKind;

TEST(ResponsiveWidth, LengthsConvertAgainstTheLogicalWindow) {
  struct Row {
    sp::Val length;
    FlowLength want;
  } rows[] = {
      {sp::Val::auto_val(), FlowLength::auto_length()}, {sp::Val::px(480), FlowLength::px(480)},
      {sp::Val::percent(100), FlowLength::percent(1.0F)}, {sp::Val::vw(50), FlowLength::px(640)},
      {sp::Val::vh(50), FlowLength::px(360)},            {sp::Val::vmin(10), FlowLength::px(72)},
      {sp::Val::vmax(10), FlowLength::px(128)},          {sp::Val::rem(2), FlowLength::px(32)},
      {sp::Val::em(2), FlowLength::px(32)},
  };
  // Percent stays relative as a fraction, while viewport units resolve to pixels: vmin(10) takes
  // 10% of the shorter side, 720, giving 72. Both rem and em count 16 px per unit here.
  for (const Row& r : rows) {
    EXPECT_EQ(responsive_flow_width(r.length, 1280, 720), r.want) << int(r.length.kind);
  }
}

TEST(ResponsiveWidth, ChoosesByBreakpointOrOrientation) {
  const ResponsiveWidth bp{BreakpointWidth{sp::Val::percent(100), sp::Val::px(480), 600}};
  EXPECT_EQ(choose_responsive_length(bp, 599, 800), sp::Val::percent(100));
  EXPECT_EQ(choose_responsive_length(bp, 600, 800), sp::Val::px(480));
  // NaN fails every ordered comparison, so a check written as width >= 600 lands on the narrow
  // value, while width < 600 would pick the wide one.
  EXPECT_EQ(choose_responsive_length(bp, std::numeric_limits<float>::quiet_NaN(), 800), sp::Val::percent(100));
  const ResponsiveWidth orient{OrientationWidth{sp::Val::px(1), sp::Val::px(2)}};
  EXPECT_EQ(choose_responsive_length(orient, 800, 600), sp::Val::px(2));
  // A square window counts as portrait.
  EXPECT_EQ(choose_responsive_length(orient, 600, 600), sp::Val::px(1));
  EXPECT_EQ(choose_responsive_length(orient, 0, 600), sp::Val::px(2)) << "a zero width is not portrait";
}

struct FlexWorld : WidgetWorld {
  ecs::Entity window, node;
  FlexWorld(uint32_t pw, uint32_t ph, float scale) {
    app.add_plugins(FlexPlugin{});
    sp::Window w;
    w.resolution.physical_width = pw;
    w.resolution.physical_height = ph;
    w.resolution.scale_factor = scale;
    window = world().spawn(std::move(w), sp::PrimaryWindow{});
    node = world().spawn(UiFlow{},
                         ResponsiveWidth{BreakpointWidth{sp::Val::percent(100), sp::Val::px(480), 600}});
    // Window and node exist before the start, so the first width is already resolved when the
    // constructor returns.
    start();
  }
  FlowLength width() { return world().get<UiFlow>(node)->width; }
};

TEST(ResponsiveWidth, FollowsThePrimaryWindowOnlyWhenItChanges) {
  FlexWorld g(2560, 1440, 2.0F);  // logical 1280 wide
  EXPECT_EQ(g.width(), FlowLength::px(480));

  // Edited later: nothing until the window changes.
  g.world().insert(g.node, ResponsiveWidth{OrientationWidth{sp::Val::px(10), sp::Val::px(20)}});
  g.step(16);
  EXPECT_EQ(g.width(), FlowLength::px(480));
  g.world().get_mut<sp::Window>(g.window)->resolution.physical_width = 1000;  // 500 x 720: portrait
  g.step(16);
  EXPECT_EQ(g.width(), FlowLength::px(10));

  // An unchanged width is not rewritten.
  g.world().get_mut<sp::Window>(g.window)->resolution.physical_height = 1500;
  // Cleared after the edit so the flag reflects only writes made by the step; 500 x 750 is still
  // portrait and yields 10 px again.
  g.world().clear_trackers();
  g.step(16);
  EXPECT_FALSE(g.world().get_ref<UiFlow>(g.node).is_changed());
}

TEST(ResponsiveWidth, AnyAutoEqualsAuto) {
  FlexWorld g(1280, 720, 1.0F);
  g.world().insert(g.node, ResponsiveWidth{OrientationWidth{sp::Val::auto_val(), sp::Val::auto_val()}});
  g.world().insert(g.node, UiFlow{});
  // The stray 7 must not count in the comparison, or the step would write a plain auto over it and
  // set the flag.
  g.world().get_mut<UiFlow>(g.node)->width = FlowLength{FlowLengthKind::Auto, 7.0F};
  // Without a window change the width would not be recomputed, and the test would pass without
  // comparing anything.
  g.world().get_mut<sp::Window>(g.window)->resolution.physical_width = 1300;
  g.world().clear_trackers();
  g.step(16);
  EXPECT_FALSE(g.world().get_ref<UiFlow>(g.node).is_changed());
}

}  // namespace
}  // namespace vorla_framework::widgets::flex
