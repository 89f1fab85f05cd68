// The caption cluster drawn through the whole renderer (layout, paint,
// extraction, plan and GPU) into the offscreen target on lavapipe: the
// maximise button shows the outline of its square, and once the window is
// maximised the two outlines of the restore glyph, in the content colour
// over the button's fill.
//
// One surface pixel is one target pixel (an orthographic camera at the
// surface's pixel scale); positions are in target pixels, y down.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../../world/gpu_scene_app.hpp"
#include "../../world/scene_app.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/caption/caption.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::caption {
namespace {

namespace rr = reactive_render;
namespace sp = ecs::std_plugins;
namespace win = plugin::window;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

constexpr uint32_t W = 200, H = 60;
constexpr std::array<float, 3> kClear{0.02F, 0.03F, 0.08F};  // linear

// A W x H surface whose root fills it and hosts the caption, drawn offscreen.
struct CaptionScene : world::testing::SceneApp {
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();

  explicit CaptionScene(bool maximized) {
    app.add_plugins(world::testing::offscreen_gpu_plugin(W, H, validation));
    app.add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(CaptionButtonsPlugin{});
    app.init_resource<theme::Theme>();
    app.insert_resource(win::WindowMaximized{maximized});
    world::testing::spawn_offscreen_camera(world(), W, H, 0.01F, kClear);  // the surface's world units a pixel
    with_commands([&](ecs::Commands& c) {
      const ecs::Entity surface =
          world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{W, H, 2.0F, 0.6F});
      UiFlow root = UiFlow::column();
      root.width = root.height = FlowLength::percent(1.0F);
      return c.spawn(world::node::LayoutNode{}, root, sp::Pickable{false, false}, ecs::ChildOf(surface),
                     win::DesktopWindowHost{})
          .id();
    });
    for (int i = 0; i < 3; ++i) update();
  }

  ~CaptionScene() {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }
};

using world::testing::channel_distance;
using world::testing::srgb_byte;
std::array<int, 3> pixel(const rr::gpu::CapturedFrame& f, uint32_t x, uint32_t y) {
  return world::testing::pixel_at(f, W, x, y);
}

// The maximise button is the middle one of three 46-pixel slots after 3
// pixels of padding in the 144-pixel cluster at the top-right: its centre
// is 72 pixels from the right edge and 20 from the top, and its 12 x 12
// glyph box spans x from W - 78 and y from 14. A stroke 1.25 wide covers
// the first pixel column inside a square's left edge.
constexpr uint32_t kBoxLeft = W - 78, kBoxTop = 14;
const std::array<int, 3> kContent = [] {
  const theme::Theme t;
  const Color c = world::panel::linear_color(t.content);
  return std::array<int, 3>{srgb_byte(c.r), srgb_byte(c.g), srgb_byte(c.b)};
}();

TEST(CaptionPixels, TheMaximiseAndRestoreGlyphsAreDrawn) {
  struct Point {
    uint32_t x, y;
  };
  struct Case {
    bool maximized;
    std::array<Point, 2> ink;  // on outlines
  };
  // Maximise: one 10 x 10 square at (1, 1), its left and right edges.
  // Restore: 9 x 9 squares at (0, 3) and (3, 0), the left edge of the
  // front one and the right edge of the back one. The middle of the box
  // lies inside every outline and on none.
  const Point hollow{kBoxLeft + 6, kBoxTop + 6};
  for (const Case& c : {Case{false, {Point{kBoxLeft + 1, kBoxTop + 6}, Point{kBoxLeft + 10, kBoxTop + 6}}},
                        Case{true, {Point{kBoxLeft, kBoxTop + 8}, Point{kBoxLeft + 11, kBoxTop + 4}}}}) {
    CaptionScene s(c.maximized);
    const rr::gpu::CapturedFrame f = world::testing::capture_offscreen(s.app);
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
    const std::array<int, 3> fill = pixel(f, W - 72, kBoxTop - 2);  // inside the button, above the glyph
    const std::array<int, 3> clear{srgb_byte(kClear[0]), srgb_byte(kClear[1]), srgb_byte(kClear[2])};
    EXPECT_GT(channel_distance(fill, clear), 4) << "the button is drawn (maximised " << c.maximized << ")";
    EXPECT_LE(channel_distance(pixel(f, hollow.x, hollow.y), fill), 2) << "hollow (maximised " << c.maximized << ")";
    for (const Point& p : c.ink) {
      const std::array<int, 3> ink = pixel(f, p.x, p.y);
      EXPECT_LE(channel_distance(ink, kContent), 24) << "outline in the content colour at " << p.x << "," << p.y
                                             << " (maximised " << c.maximized << "): " << ink[0] << "," << ink[1]
                                             << "," << ink[2];
    }
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::caption
