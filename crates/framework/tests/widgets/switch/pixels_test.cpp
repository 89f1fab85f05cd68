// Value inputs drawn by the renderer into its offscreen target on lavapipe,
// their surfaces taken from headless widget worlds and placed where layout
// put them: a switch off and on, a slider at 0.5, a focused field with an
// error. Captured pixels must equal CPU composites of the surfaces' paint
// within 2/255 (a field's outline, shaded at its edges, only shows its
// colour).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/offscreen_canvas.hpp"
#include "../common/widget_scene.hpp"
#include "../field/field_app.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/slider/view.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets {
namespace {

namespace rs = reactive_render::surface;
namespace sp = ecs::std_plugins;
namespace rg = reactive_render::gpu;
using testing::centre;
using testing::cpu_composite;
using testing::distance;
using testing::H;
using testing::kClear;
using testing::OffscreenCanvas;
using testing::srgb_byte;
using testing::W;
using world::ui_layout::Dimension;
using world::ui_layout::flow::UiFlow;

struct Scene : vorla_framework::testing::WidgetScene {
  ecs::Entity screen;
  Scene() {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(sp::DirectionalNavigationPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(focus::FocusPlugin{})
        .add_plugins(motion::MotionPlugin{})
        .add_plugins(slider::SliderPlugin{})
        .add_plugins(switch_::SwitchPlugin{});
    const ecs::Entity root =
        world().spawn(world::ui_layout::UiLayoutRoot{1.0F}, Dimension{400.0F, 300.0F}, sp::Transform{});
    UiFlow column = UiFlow::column();
    column.align_items = world::ui_layout::flow::FlowAlign::Start;
    screen = world().spawn(column, ecs::ChildOf(root));
    update();
  }
  template <class F>
  ecs::Entity add(F&& spawn) {
    const ecs::Entity e = with_commands([&](ecs::Commands& c) { return spawn(c); });
    world().insert(e, ecs::ChildOf(screen));
    for (int i = 0; i < 3; ++i) step(16);
    return e;
  }
  // A part's surface placed in the canvas, `origin` landing on its centre.
  OffscreenCanvas::Placed placed(ecs::Entity part, ecs::Entity origin) {
    const auto& at = get<sp::GlobalTransform>(part).affine.translation;
    const auto& o = get<sp::GlobalTransform>(origin).affine.translation;
    return {get<rs::ReactiveSurface>(part), W / 2.0F + (at.x - o.x), H / 2.0F - (at.y - o.y)};
  }
};

std::array<uint8_t, 3> over(const rs::ReactiveColor& c, std::array<float, 3> under) {
  std::array<uint8_t, 3> out{};
  const std::array<float, 3> src{c.r, c.g, c.b};
  for (size_t i = 0; i < 3; ++i) out[i] = srgb_byte(src[i] * c.a + under[i] * (1.0F - c.a));
  return out;
}

TEST(ValueInputPixels, SwitchOffAndOn) {
  std::string error;
  if (!OffscreenCanvas().open(error)) GTEST_SKIP() << "no lavapipe device: " << error;
  Scene s;
  s.theme().switch_gloss = false;
  const ecs::Entity off = s.add([&](ecs::Commands& c) { return switch_::spawn_switch({}, c, s.theme()); });
  const ecs::Entity on = s.add([&](ecs::Commands& c) { return switch_::spawn_switch({.on = true}, c, s.theme()); });
  std::array<uint8_t, 3> seen[2]{};
  int i = 0;
  for (const ecs::Entity e : {off, on}) {
    const auto track = s.placed(e, e);
    const auto thumb = s.placed(s.get<switch_::SwitchParts>(e).thumb, e);
    OffscreenCanvas canvas;
    ASSERT_TRUE(canvas.open(error)) << error;
    const rg::CapturedFrame f = canvas.draw({track, thumb});
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
    // The thumb's centre shows the thumb; beside it, on the other half, the track.
    EXPECT_LE(distance(testing::at(f, thumb.x, thumb.y), cpu_composite(thumb.surface)), 2) << i;
    const float other = thumb.x < track.x ? track.x + 10.0F : track.x - 10.0F;
    seen[i] = testing::at(f, other, track.y);
    EXPECT_LE(distance(seen[i], cpu_composite(track.surface)), 2) << i;
    ++i;
  }
  EXPECT_GT(distance(seen[0], seen[1]), 8) << "on and off tracks differ";
}

TEST(ValueInputPixels, SliderAtHalf) {
  std::string error;
  if (!OffscreenCanvas().open(error)) GTEST_SKIP() << "no lavapipe device: " << error;
  Scene s;
  s.theme().slider_ornate = false;
  const ecs::Entity e = s.add([&](ecs::Commands& c) {
    return slider::spawn_slider(slider::SliderBuilder(0.5F, 0, 1).set_width(200), c, s.theme());
  });
  const slider::SliderParts parts = s.get<slider::SliderParts>(e);
  ecs::Entity track = ecs::Entity::PLACEHOLDER;
  // The first child that is neither the fill nor the thumb's anchor (the
  // focus ring's layer comes last).
  for (const ecs::Entity child : s.get<ecs::Children>(e)) {
    if (track == ecs::Entity::PLACEHOLDER && child != parts.fill && child != parts.anchor) track = child;
  }
  const auto t = s.placed(track, e), f = s.placed(parts.fill, e), k = s.placed(parts.thumb, e);
  EXPECT_NEAR(f.surface.size.x, 100.0F, 0.5F) << "the fill covers half the track";
  OffscreenCanvas canvas;
  ASSERT_TRUE(canvas.open(error)) << error;
  const rg::CapturedFrame frame = canvas.draw({t, f, k});
  ASSERT_EQ(frame.pixels.size(), size_t{W} * H * 4);
  // A quarter in: the fill over the track; three quarters in: the track; the middle: the thumb.
  const auto fill_colour = std::get<rs::paint::Solid>(f.surface.fills.at(0)).color;
  EXPECT_LE(distance(testing::at(frame, W / 2.0F - 50.0F, H / 2.0F), over(fill_colour, kClear)), 2);
  EXPECT_LE(distance(testing::at(frame, W / 2.0F + 50.0F, H / 2.0F), cpu_composite(t.surface)), 2);
  EXPECT_LE(distance(centre(frame), cpu_composite(k.surface)), 2);
}


TEST(ValueInputPixels, FocusedFieldWithAnError) {
  std::string error;
  if (!OffscreenCanvas().open(error)) GTEST_SKIP() << "no lavapipe device: " << error;
  field::testing::FieldApp s;
  const theme::Theme& t = s.world().resource<theme::Theme>();
  const field::FieldParts p = s.with_commands([&](ecs::Commands& c) {
    return field::Field("").set_width(200).set_error("Required").spawn_parts(
        c, s.world().resource<sp::Assets<sp::Mesh>>(), t);
  });
  s.world().insert(p.root, ecs::ChildOf(s.box));
  for (int i = 0; i < 3; ++i) s.update();
  s.focus(p.editor);  // a focused field in error: a 2 px error outline
  // The surface in logical pixels (the scene's surface scales them down).
  rs::ReactiveSurface surface = s.get<rs::ReactiveSurface>(p.surface);
  surface.size = {200.0F, 46.0F};
  surface.style_scale = 1.0F;
  ASSERT_EQ(surface.border.left, 2.0F);
  OffscreenCanvas canvas;
  ASSERT_TRUE(canvas.open(error)) << error;
  const rg::CapturedFrame f = canvas.draw(surface);
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  EXPECT_LE(distance(centre(f), cpu_composite(surface)), 2) << "the container";
  const rs::ReactiveColor red = interaction::to_linear(t.error);
  // The outline's rows show the error colour: nearer to it than to the
  // container by far. (Its edge shading keeps it within 24/255 of the
  // plain colour, not 2.)
  const auto outline = testing::at(f, W / 2.0F, H / 2.0F - 22.0F);
  EXPECT_LE(distance(outline, over(red, kClear)), 24) << "the error outline";
  EXPECT_GT(distance(outline, cpu_composite(surface)), 100);
}

}  // namespace
}  // namespace vorla_framework::widgets
