/*
 * Lays out a hairline in a test scene and compares its two lines with the theme: names, paint,
 * size and vertical order. Each case changes a copy of the theme, spawns the rule inside a column
 * that fills a surface, and reads the components after an update, since sizes and positions come
 * from layout. Thickness is given in pixels and checked in world units, so 2 px must come out as
 * 0.002.
 */
#include "vorla_framework/widgets/hairline/hairline.hpp"

#include <gtest/gtest.h>

#include "../common/widget_scene.hpp"
#include "ecs/std_plugins/name.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::hairline {
namespace {

namespace rs = reactive_render::surface;
namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// Builds the expected paint: the theme colour in linear components, alpha included.
rs::ReactivePaint solid(const theme::ThemeColor& color) {
  const auto c = world::panel::linear_color(color);
  return rs::paint::Solid{{c.r, c.g, c.b, c.a}};
}

// On a 400 x 200 px surface (0.001 world units per pixel), in a column that
// fills it: a shadow line over a light line, each the theme's thickness
// tall and as wide as the column.
TEST(Hairline, ShadowOverLightAcrossTheParent) {
  struct Case {
    const char* name;
    float thickness;
    float drawn;  // the height of each line, logical pixels
  };
  const Case cases[] = {
      {"the default thickness", 1.0F, 1.0F},
      {"a thicker rule", 2.0F, 2.0F},
      {"a thickness that is not positive draws nothing", -1.0F, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorla_framework::testing::WidgetScene s;
    s.update();
    theme::Theme theme = s.theme();
    theme.hairline_thickness = c.thickness;
    // The two colours differ in every channel, so swapped fills cannot pass.
    theme.elevation_shadow = theme::ThemeColor::srgb(0.1F, 0.2F, 0.3F, 0.5F);
    theme.elevation_highlight = theme::ThemeColor::srgb(0.9F, 0.8F, 0.7F, 0.25F);
    const ecs::Entity rule = s.with_commands([&](ecs::Commands& cmd) {
      const ecs::Entity surface =
          world::surface::spawn_world_surface(cmd, sp::Transform{}, world::surface::Surface{400, 200, 0.4F, 0.2F});
      UiFlow fill = UiFlow::column();
      fill.width = fill.height = FlowLength::percent(1.0F);
      const ecs::Entity column = cmd.spawn(fill, ecs::ChildOf(surface)).id();
      const ecs::Entity r = spawn_hairline(cmd, theme);
      cmd.entity(r).insert(ecs::ChildOf(column));
      return r;
    });
    s.update();
    EXPECT_EQ(s.get<sp::Name>(rule).value, "vorla_hairline");
    const auto& kids = s.get<ecs::Children>(rule).collection();
    // The indexing below needs both children; the shadow is expected first.
    ASSERT_EQ(kids.size(), 2U);
    const ecs::Entity shadow = kids[0];
    const ecs::Entity light = kids[1];
    EXPECT_EQ(s.get<sp::Name>(shadow).value, "vorla_hairline_shadow");
    EXPECT_EQ(s.get<sp::Name>(light).value, "vorla_hairline_light");
    EXPECT_EQ(s.get<rs::ReactiveSurface>(shadow).fills, (std::vector<rs::ReactivePaint>{solid(theme.elevation_shadow)}));
    EXPECT_EQ(s.get<rs::ReactiveSurface>(light).fills,
              (std::vector<rs::ReactivePaint>{solid(theme.elevation_highlight)}));
    for (const ecs::Entity line : {shadow, light}) {
      EXPECT_NEAR(s.get<world::ui_layout::Dimension>(line).width, 0.4F, 1e-6F);
      EXPECT_NEAR(s.get<world::ui_layout::Dimension>(line).height, c.drawn * 0.001F, 1e-7F);
    }
    // The shadow line is the upper one.
    EXPECT_GE(s.get<sp::Transform>(shadow).translation.y, s.get<sp::Transform>(light).translation.y);
    // Two lines of 2 px make 0.004 units, so no gap or padding may add to the rule. With a
    // negative thickness the rule collapses to 0, and both lines may then share one position,
    // which is why the order check above accepts equal heights.
    EXPECT_NEAR(s.get<world::ui_layout::Dimension>(rule).height, 2.0F * c.drawn * 0.001F, 1e-7F);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::hairline
