// A loading native button drawn through the whole renderer (layout, paint,
// extraction, plan and GPU) into the offscreen target on lavapipe: its
// spinner's dots show over the button's opaque fill, each the content
// colour blended over the fill by its own opacity.
//
// One logical pixel of the surface is four target pixels; positions are in
// target pixels, y down.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <chrono>
#include <variant>

#include "../../world/gpu_scene_app.hpp"
#include "../../world/scene_app.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::spinner {
namespace {

namespace rr = reactive_render;
namespace rs = reactive_render::surface;
namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// With UNITS_PER_PIXEL these fix every scale in the file: the surface is W/4 x H/4 = 100 x 50
// logical pixels and 4 x 2 world units, so a logical pixel spans 0.04 units, or 4 target pixels.
// Changing one of them alone breaks the mapping in seen_at.
constexpr uint32_t W = 400, H = 200;
constexpr float UNITS_PER_PIXEL = 0.01F;
constexpr std::array<float, 3> kClear{0.02F, 0.03F, 0.08F};  // linear

// A 100 x 50 logical surface drawn at 4x, a loading button at its centre.
struct LoadingScene : world::testing::SceneApp {
  // Shared with the GPU plugin, which is handed the same pointer in the constructor; the
  // destructor drains it, so a validation message collected during the scene's life fails the test
  // that made the scene.
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  button::NativeButtonParts parts;

  LoadingScene() {
    app.add_plugins(world::testing::offscreen_gpu_plugin(W, H, validation));
    app.init_resource<theme::Theme>();
    app.add_plugins(theme::ThemePlugin{}).add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(SpinnerPlugin{})
        .add_plugins(gesture::GesturePlugin{})
        .add_plugins(button::ButtonPlugin{});
    world::testing::spawn_offscreen_camera(world(), W, H, UNITS_PER_PIXEL, kClear);
    with_commands([&](ecs::Commands& c) {
      const ecs::Entity surface = world::surface::spawn_world_surface(
          c, sp::Transform{}, world::surface::Surface{W / 4, H / 4, W * UNITS_PER_PIXEL, H * UNITS_PER_PIXEL});
      // Loading is set on the builder before the spawn, and the returned parts keep the entities
      // the test needs later: the root that carries the fill and the spinner that carries the
      // Motion.
      parts = button::build_native_button(button::NativeButton("Send").set_loading(true), c,
                                          button::NativeButtonContext{world().resource<theme::Theme>()});
      UiFlow root = UiFlow::column();
      root.width = root.height = FlowLength::percent(1.0F);
      root.align_items = FlowAlign{2};
      root.justify_content = FlowJustify{4};
      return c.spawn(world::node::LayoutNode{}, root, sp::Pickable{false, false}, ecs::ChildOf(surface))
          .add_child(parts.root)
          .id();
    });
    // The dots take their turning opacities once the clock has moved.
    for (int i = 0; i < 4; ++i) {
      // These updates run on the real clock. A spinner's first visible update just records the
      // time, and later ones advance it at most about thirty times a second, so the 40 ms sleep is
      // longer than that gate of roughly 33 ms. Without the sleeps the dots could still be at
      // their faint starting opacity when the frame is taken.
      update();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    update();
  }

  ~LoadingScene() {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }

  // Where the camera shows `e`'s centre.
  std::array<uint32_t, 2> seen_at(ecs::Entity e) {
    // The world origin lands on the target's middle and y flips, since world y points up and
    // target y down. A centre at (0.4, 0.2) gives 200 + 40 = 240 and 100 - 20 = 80. The entity
    // must lie inside the target: a negative result would wrap in the unsigned cast.
    const sp::Vec3 c = world().get<sp::GlobalTransform>(e)->translation();
    return {static_cast<uint32_t>(std::lround(W / 2.0F + c.x / UNITS_PER_PIXEL)),
            static_cast<uint32_t>(std::lround(H / 2.0F - c.y / UNITS_PER_PIXEL))};
  }
};

using world::testing::channel_distance;
using world::testing::srgb_byte;
std::array<int, 3> pixel(const rr::gpu::CapturedFrame& f, uint32_t x, uint32_t y) {
  return world::testing::pixel_at(f, W, x, y);
}

// Alpha is dropped, so the result matches a captured pixel just for an opaque colour; a
// translucent one has to be blended first, as the test does for the dots.
std::array<int, 3> srgb_of(const rs::ReactiveColor& c) { return {srgb_byte(c.r), srgb_byte(c.g), srgb_byte(c.b)}; }

TEST(SpinnerPixels, TheDotsOfALoadingButtonShowOverItsFill) {
  LoadingScene s;
  const rr::gpu::CapturedFrame f = world::testing::capture_offscreen(s.app);
  // Four bytes per pixel, 320000 in all. It is an ASSERT because the pixel reads below index into
  // this buffer.
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  const rs::ReactiveSurface& container = *s.world().get<rs::ReactiveSurface>(s.parts.root);
  const rs::ReactiveColor fill = std::get<rs::paint::Solid>(container.fills.at(0)).color;
  const std::array<uint32_t, 2> centre = s.seen_at(s.parts.root);
  EXPECT_LE(channel_distance(pixel(f, centre[0], centre[1]), srgb_of(fill)), 2) << "the ring's middle shows the fill";
  // Expected colours are read from the dots' own components rather than from a fixed phase,
  // because the phase reached depends on how long the real sleeps took.
  const Motion& motion = *s.world().get<Motion>(s.parts.spinner);
  size_t strong = 0;
  for (size_t i = 0; i < DOT_COUNT; ++i) {
    const rs::ReactiveColor dot = std::get<rs::paint::Solid>(s.world().get<rs::ReactiveSurface>(motion.dots[i])->fills.at(0)).color;
    // The dot's colour over the fill, in linear light.
    const rs::ReactiveColor over{dot.r * dot.a + fill.r * (1 - dot.a), dot.g * dot.a + fill.g * (1 - dot.a),
                                 dot.b * dot.a + fill.b * (1 - dot.a), 1.0F};
    const std::array<uint32_t, 2> at = s.seen_at(motion.dots[i]);
    const std::array<int, 3> seen = pixel(f, at[0], at[1]);
    EXPECT_LE(channel_distance(seen, srgb_of(over)), 3) << "dot " << i << " at " << at[0] << "," << at[1] << ": " << seen[0]
                                                << "," << seen[1] << "," << seen[2];
    // A faint dot may differ from the fill by just a few steps, so contrast is demanded above half
    // opacity alone. At phase 0, for instance, dots 0 to 4 qualify (1.0 down to 0.575) and dot 5,
    // at about 0.469, does not.
    if (dot.a > 0.5F) {
      ++strong;
      EXPECT_GT(channel_distance(seen, srgb_of(fill)), 24) << "dot " << i << " stands out of the fill";
    }
  }
  // Keeps the contrast check from passing without having run: dots that never left their starting
  // opacity of 0.15 would leave the count at zero.
  EXPECT_GE(strong, 1u) << "a turning spinner has a strong dot";
}

}  // namespace
}  // namespace vorla_framework::widgets::spinner
