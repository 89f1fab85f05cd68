#include "vorla_framework/widgets/choice/choice.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::choice {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

rs::ReactiveColor reactive(const theme::ThemeColor& c) {
  const auto l = world::panel::linear_color(c);
  return {l.r, l.g, l.b, l.a};
}

struct ChoiceScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  void SetUp() override {
    s.update();
    s.theme().outline = theme::ThemeColor::srgb(0.4f, 0.4f, 0.4f);
  }
  ecs::Entity child(ecs::Entity e, size_t i) { return s.get<ecs::Children>(e)[i]; }
};

TEST_F(ChoiceScene, SelectedAndUnselectedDifferInOutlineAndCaptionColour) {
  const theme::Theme& theme = s.theme();
  for (bool selected : {true, false}) {
    const ecs::Entity preview =
        s.with_commands([&](ecs::Commands& c) { return world::panel::new_panel().set_width(80).spawn(c); });
    const ecs::Entity root = s.with_commands([&](ecs::Commands& c) {
      return spawn_preview_choice(PreviewChoiceBuilder("Blur", preview).set_selected(selected), c, theme);
    });
    EXPECT_TRUE(s.world().get<PreviewChoice>(root));
    const ecs::Entity column = child(root, 0);
    const ecs::Entity frame = child(column, 0);
    const ecs::Entity caption = child(column, 1);
    EXPECT_TRUE(s.world().get<world::clip::ClipRect>(frame));
    const ecs::Entity stack = child(frame, 0);
    ASSERT_EQ(s.get<ecs::Children>(stack).size(), 2u);
    EXPECT_EQ(child(stack, 0), preview);
    const ecs::Entity outline = child(stack, 1);
    const auto& border = s.get<rs::ReactiveSurface>(outline).border;
    const float width = selected ? 2.0F : 1.0F;
    EXPECT_EQ(border.left, width);
    EXPECT_EQ(border.top, width);
    EXPECT_EQ(border.paint, rs::ReactivePaint(rs::paint::Solid{reactive(selected ? theme.accent : *theme.outline)}));
    EXPECT_EQ(s.get<UiFlow>(outline).align_self, FlowAlign::Stretch);
    EXPECT_EQ(s.get<UiFlow>(outline).justify_self, FlowAlign::Stretch);
    EXPECT_EQ(s.get<world::text::LabelValue>(caption).text, "Blur");
    const auto& button = s.get<world::button::WorldButton>(root);
    EXPECT_EQ(button.idle_color.a, 0.0F);
    const auto hovered = world::panel::linear_color(
        interaction::mix(theme::ThemeColor::linear(0, 0, 0, 0), theme.content, theme.hover_opacity));
    EXPECT_EQ(button.hovered_color, hovered);
    EXPECT_EQ(button.label, "Blur");
  }
}

TEST_F(ChoiceScene, RowKeepsOrderAndGaps) {
  const std::vector<ecs::Entity> chips = s.with_commands([&](ecs::Commands& c) {
    std::vector<ecs::Entity> out;
    for (int i = 0; i < 5; ++i) out.push_back(world::panel::new_panel().set_width(40).spawn(c));
    return out;
  });
  const ecs::Entity row = s.with_commands([&](ecs::Commands& c) { return spawn_choice_row(c, chips); });
  EXPECT_EQ(std::vector<ecs::Entity>(s.get<ecs::Children>(row).begin(), s.get<ecs::Children>(row).end()), chips);
  EXPECT_EQ(s.get<UiFlow>(row).column_gap, FlowLength::px(10));
}

TEST_F(ChoiceScene, SwatchIsADiagonalTwoStopGradient) {
  const auto start = theme::ThemeColor::srgb(1, 0, 0);
  const auto end = theme::ThemeColor::srgb(0, 0, 1);
  s.theme().shape_radius = -0.0F;
  const ecs::Entity e = s.with_commands([&](ecs::Commands& c) { return spawn_preview_swatch(c, s.theme(), start, end); });
  EXPECT_EQ(s.get<UiFlow>(e).width, FlowLength::px(72));
  EXPECT_EQ(s.get<UiFlow>(e).height, FlowLength::px(44));
  const auto& surface = s.get<rs::ReactiveSurface>(e);
  EXPECT_EQ(surface.corners.top.x, 0.0F);
  ASSERT_EQ(surface.fills.size(), 1u);
  const auto* g = std::get_if<rs::paint::LinearRelative>(&surface.fills[0]);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->start.x, 0.0F);
  EXPECT_EQ(g->end.y, 1.0F);
  ASSERT_EQ(g->stops.size(), 2u);
  EXPECT_EQ(g->stops[0], (rs::ReactiveGradientStop{reactive(start), 0.0F}));
  EXPECT_EQ(g->stops[1], (rs::ReactiveGradientStop{reactive(end), 1.0F}));
}

TEST_F(ChoiceScene, BadThemeRadiusStops) {
  for (float bad : {-1.0F, INFINITY, std::nanf("")}) {
    s.theme().shape_radius = bad;
    s.theme().screens.choice_radius = bad;
    QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
      return spawn_preview_swatch(c, s.theme(), theme::ThemeColor{}, theme::ThemeColor{});
    }),
                      "native panel corner radius must be finite and non-negative");
    QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
      return spawn_preview_choice(PreviewChoiceBuilder("x", ecs::Entity::PLACEHOLDER), c, s.theme());
    }),
                      "native panel corner radius must be finite and non-negative");
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::choice
