// Native panels: setter validation, paint layers and the spawned entity.

#include "vorla_framework/world/panel/panel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/name.hpp"

namespace vorla_framework::world::panel {
namespace {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using ui_layout::flow::FlowLength;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(NativePanel, SettersValidate) {
  // The call is stored and not run, so that the panic occurs inside the expectation.
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Where several arguments are bad, the message shows which is checked first: left before top,
  // horizontal before vertical, top before bottom. The smoothing of 1.0001 lies just past its
  // upper bound of 1.
  const std::vector<Case> cases = {
      {[] { (void)new_panel().set_corner_radius(-1.0F); }, "native panel corner radius must be finite and non-negative"},
      {[] { (void)new_panel().set_corner_smoothing(1.0001F); },
       "native panel corner smoothing must be finite and between -1 and 1"},
      {[] { (void)new_panel().set_corner_smoothing(NaN); },
       "native panel corner smoothing must be finite and between -1 and 1"},
      {[] { (void)new_panel().set_width_fraction(1.5F); },
       "native panel width fraction must be finite and between zero and one"},
      {[] { (void)new_panel().set_absolute(INF, NaN); }, "native panel absolute left must be finite"},
      {[] { (void)new_panel().set_absolute(0.0F, NaN); }, "native panel absolute top must be finite"},
      {[] { (void)new_panel().set_axis_padding(NaN, NaN); },
       "native panel horizontal padding must be finite and non-negative"},
      {[] { (void)new_panel().set_edge_padding(0.0F, 0.0F, -2.0F, -1.0F); },
       "native panel top padding must be finite and non-negative"},
      {[] { (void)new_panel().set_corner_radii(1.0F, 1.0F, INF, 1.0F); },
       "native panel bottom-right corner radius must be finite and non-negative"},
      {[] { (void)new_panel().set_min_height(-0.5F); }, "native panel minimum height must be finite and non-negative"},
      {[] { (void)new_panel().set_left_margin(NaN); }, "native panel left margin must be finite"},
      {[] { (void)new_panel().set_border(-1.0F, {}); }, "native panel border width must be finite and non-negative"},
  };
  for (const Case& c : cases) QUON_EXPECT_PANIC(c.call(), c.message);

  // Values on the edge of what is allowed: negative zero passes as a radius, -1 as smoothing and 1
  // as a fraction. Absolute positions and margins only need to be finite, so negative ones pass.
  const NativePanel ok = new_panel()
                             .set_corner_radius(-0.0F)
                             .set_corner_smoothing(-1.0F)
                             .set_width_fraction(1.0F)
                             .set_absolute(-20.0F, 4.0F)
                             .set_left_margin(-3.0F);
  EXPECT_EQ(ok.flow.width, FlowLength::percent(1.0F));
  EXPECT_EQ(ok.flow.left, FlowLength::px(-20.0F));
  // No setter asked for this directly; set_absolute also switches the position mode.
  EXPECT_EQ(ok.flow.position, ui_layout::flow::FlowPosition::Absolute);
  EXPECT_EQ(ok.corner_smoothing, -1.0F);
}

TEST(NativePanel, PaintLayers) {
  // A pattern layer needs both a theme whose pattern kind calls for one and the pattern itself.
  // Either one missing leaves the fill alone.
  widgets::theme::Theme themed;
  themed.surface_pattern.kind = widgets::theme::SurfacePattern::Kind::Jpeg;
  widgets::theme::ThemeSurfacePattern pattern;
  // The first two numbers are the tile size and the last two its origin, as the checks on the
  // image layer show.
  pattern.size = {64.0F, 32.0F, 32.0F, 16.0F};
  pattern.tint = {1.0F, 1.0F, 1.0F, 0.25F};
  const Color fill{0.5F, 0.25F, 0.125F, 1.0F};

  const auto layers = surface_paint(themed, &pattern, fill);
  ASSERT_EQ(layers.size(), 2U);
  // The solid fill comes first and the pattern second; code that reads the layers by index relies
  // on this order.
  EXPECT_EQ(std::get<rs::paint::Solid>(layers[0]).color, (rs::ReactiveColor{0.5F, 0.25F, 0.125F, 1.0F}));
  const auto& tiled = std::get<rs::paint::Image>(layers[1]);
  EXPECT_EQ(tiled.tile_size, (sp::Vec2{64.0F, 32.0F}));
  EXPECT_EQ(tiled.origin, (sp::Vec2{32.0F, 16.0F}));
  EXPECT_EQ(tiled.tint, (rs::ReactiveColor{1.0F, 1.0F, 1.0F, 0.25F}));

  // A null pattern is allowed and gives only the solid layer.
  EXPECT_EQ(surface_paint(themed, nullptr, fill).size(), 1U);
  EXPECT_EQ(surface_paint(widgets::theme::Theme{}, &pattern, fill).size(), 1U);  // theme without a pattern
  // Setting a fill colour leaves a single fill, even on a panel built with a pattern.
  EXPECT_EQ(set_fill_color(new_surface_panel(themed, &pattern, fill), fill).surface.fills.size(), 1U);
}

TEST(NativePanel, SpawnedEntity) {
  testing::SceneApp app;
  ecs::World& w = app.world();
  // Created before the panels because set_child takes an existing entity.
  const ecs::Entity content = w.spawn(ui_layout::flow::UiFlow::row());
  const auto [themed, own, clipping] = app.with_commands([&](ecs::Commands& c) {
    // Sets no smoothing of its own, unlike the next panel; that decides which of the two follows
    // the theme.
    const ecs::Entity a = new_panel().set_corner_radius(12.0F).set_depth(0.5F).spawn(c);
    const ecs::Entity b = new_panel().set_corner_smoothing(0.6F).set_pickable(true).spawn(c);
    const ecs::Entity d = new_panel().set_clip(true).set_child(content).spawn(c);
    return std::tuple{a, b, d};
  });
  EXPECT_EQ(app.get<sp::Name>(themed).value, "vorla_world_rect");
  EXPECT_NE(w.get<paint::Rect>(themed), nullptr);
  // This marker is what ties a panel to the theme's smoothing. A panel with its own value must not
  // carry it, or a theme change would overwrite that value.
  EXPECT_NE(w.get<paint::ThemeCornerSmoothing>(themed), nullptr);
  EXPECT_EQ(w.get<paint::ThemeCornerSmoothing>(own), nullptr);
  EXPECT_EQ(app.get<rs::ReactiveSurface>(own).corner_smoothing, 0.6F);
  // One radius fills all four numbers of the top corners, horizontal and vertical alike, and it
  // stays in pixels.
  EXPECT_EQ(app.get<rs::ReactiveSurface>(themed).corners.top, (sp::Vec4{12.0F, 12.0F, 12.0F, 12.0F}));
  // Neither this nor the shadow setting below was asked for; both are what a panel starts with.
  EXPECT_EQ(app.get<rs::ReactiveSurface>(themed).pointer.side, 255);
  EXPECT_EQ(app.get<rs::ReactiveSurface>(themed).clip_shadows, 1);
  EXPECT_EQ(app.get<ui_layout::UiDepth>(themed), ui_layout::UiDepth::relative(0.5F));
  // Panels ignore the pointer unless asked; set_pickable turns on hovering and blocking together.
  EXPECT_FALSE(app.get<sp::Pickable>(themed).is_hoverable);
  EXPECT_TRUE(app.get<sp::Pickable>(own).is_hoverable);
  EXPECT_TRUE(app.get<sp::Pickable>(own).should_block_lower);
  // Clipping needs two components, one from the framework and one from the layout library, and a
  // single setter adds both.
  EXPECT_NE(w.get<clip::ClipRect>(clipping), nullptr);
  EXPECT_NE(w.get<ui_layout::clip::UiClipRect>(clipping), nullptr);
  EXPECT_EQ(w.get<clip::ClipRect>(themed), nullptr);
  // The child is linked by the panel's spawn, so the caller need not insert the parent itself.
  EXPECT_EQ(app.get<ecs::ChildOf>(content).parent, clipping);
}

}  // namespace
}  // namespace vorla_framework::world::panel
