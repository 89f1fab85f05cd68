/*
 * Checks that a status dot is laid out as a square of the requested side, rounded into a disc and
 * filled with the theme colour of its status, and that a bad size is refused.
 */
#include "vorla_framework/widgets/status/status.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::status {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

TEST(StatusDot, DiscInTheStatusColour) {
  vorla_framework::testing::WidgetScene s;
  s.update();
  const theme::Theme& theme = s.theme();
  struct Row {
    std::optional<float> size;
    uint8_t status;
    theme::ThemeColor color;
  } rows[] = {{std::nullopt, 0, theme.accent}, {6.0F, 0, theme.accent}, {8.0F, 1, theme.error},
              {8.0F, 2, theme.success},        {8.0F, 3, theme.warning}, {8.0F, 4, theme.muted}};
  for (const Row& r : rows) {
    const ecs::Entity dot = s.with_commands([&](ecs::Commands& c) {
      StatusDot b = new_status_dot().set_status(r.status);
      // A row without a size skips the setter and so exercises the default side of 8.
      if (r.size) b = std::move(b).set_size(*r.size);
      return std::move(b).spawn(c, theme);
    });
    const float side = r.size.value_or(8.0F);
    EXPECT_EQ(s.get<UiFlow>(dot).width, FlowLength::px(side));
    EXPECT_EQ(s.get<UiFlow>(dot).height, FlowLength::px(side));
    const auto& surface = s.get<rs::ReactiveSurface>(dot);
    // A radius of half the side turns the square into a disc: side 8 gives 4, side 6 gives 3. One
    // value from the top corners and one from the bottom are sampled.
    EXPECT_EQ(surface.corners.top.x, side / 2);
    EXPECT_EQ(surface.corners.bottom.w, side / 2);
    ASSERT_EQ(surface.fills.size(), 1u);
    const auto c = world::panel::linear_color(r.color);
    EXPECT_EQ(surface.fills[0], rs::ReactivePaint(rs::paint::Solid{{c.r, c.g, c.b, c.a}}));
    EXPECT_EQ(s.get<StatusIndicatorState>(dot).status, r.status);
  }
}

TEST(StatusDot, SizeMustBeFiniteAndPositive) {
  // The setter itself panics, before any spawn, so no scene is needed. NaN needs its own row
  // because it fails every ordered comparison, including a test for being at or below zero.
  for (float bad : {0.0F, -1.0F, std::nanf("")}) {
    QUON_EXPECT_PANIC((void)new_status_dot().set_size(bad), "status indicator size must be finite and positive");
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::status
