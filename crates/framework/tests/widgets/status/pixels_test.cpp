// Status dots laid out in a row and drawn by the renderer into the offscreen
// target on lavapipe: each dot shows its status's theme colour at its centre,
// its ink is a disc of its size centred where the layout put it, and the
// dots of a row stay apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../button/button_scene.hpp"
#include "../common/offscreen_canvas.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/status/status.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::status {
namespace {

namespace rs = reactive_render::surface;
namespace rg = reactive_render::gpu;
namespace flow = world::ui_layout::flow;
namespace sp = ecs::std_plugins;
using button::testing::ButtonScene;
using widgets::testing::at;
using widgets::testing::distance;
using widgets::testing::H;
using widgets::testing::kClear;
using widgets::testing::OffscreenCanvas;
using widgets::testing::srgb_byte;
using widgets::testing::W;

float linear_of(uint8_t byte) {
  const float v = byte / 255.0F;
  return v <= 0.04045F ? v / 12.92F : std::pow((v + 0.055F) / 1.055F, 2.4F);
}

// The pixels (inclusive bounds) that differ from the clear colour inside a
// window around (cx, cy).
struct InkBox {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  int count = 0;
};
InkBox ink_around(const rg::CapturedFrame& f, float cx, float cy, int reach) {
  const std::array<uint8_t, 3> clear{srgb_byte(kClear[0]), srgb_byte(kClear[1]), srgb_byte(kClear[2])};
  InkBox b;
  for (int y = std::max(0, int(cy) - reach); y <= std::min(int(H) - 1, int(cy) + reach); ++y) {
    for (int x = std::max(0, int(cx) - reach); x <= std::min(int(W) - 1, int(cx) + reach); ++x) {
      if (distance(at(f, float(x), float(y)), clear) <= 2) continue;
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      ++b.count;
    }
  }
  return b;
}

TEST(StatusDotPixels, EachStatusShowsItsColourAsADiscOfItsSizeWhereTheLayoutPutsIt) {
  std::string error;
  OffscreenCanvas canvas;
  if (!canvas.open(error)) GTEST_SKIP() << "no lavapipe device: " << error;

  struct Case {
    uint8_t status;
    float size;
  };
  // Accent, error, success, warning, muted, and a value past the table
  // (muted); the default side 8, the users' side 6 and a large dot.
  const Case cases[] = {{0, 8}, {1, 8}, {2, 6}, {3, 8}, {4, 6}, {9, 24}};

  ButtonScene s;
  ecs::World& w = s.world();
  flow::UiFlow row = flow::UiFlow::row();
  row.column_gap = flow::FlowLength::px(12);
  row.align_items = flow::FlowAlign::Center;
  const ecs::Entity line = w.spawn(row, ecs::ChildOf(s.screen));
  std::vector<ecs::Entity> dots;
  for (const Case& c : cases) {
    const ecs::Entity dot = s.with_commands([&](ecs::Commands& cmd) {
      return new_status_dot().set_status(c.status).set_size(c.size).spawn(cmd, s.theme());
    });
    w.insert(dot, ecs::ChildOf(line));
    dots.push_back(dot);
  }
  s.update();
  s.update();

  // World positions (y up) to target pixels: the row's first dot's left
  // edge 8 px from the target's left, the row's centre line on the
  // target's middle.
  const auto world_at = [&](ecs::Entity e) { return w.get<sp::GlobalTransform>(e)->translation(); };
  const float left = world_at(dots[0]).x - cases[0].size / 2.0F;
  const float middle = world_at(dots[0]).y;
  std::vector<OffscreenCanvas::Placed> placed;
  for (ecs::Entity dot : dots) {
    const rs::ReactiveSurface* surface = w.get<rs::ReactiveSurface>(dot);
    ASSERT_NE(surface, nullptr);
    placed.push_back({*surface, 8.0F + world_at(dot).x - left, H / 2.0F - (world_at(dot).y - middle)});
  }
  const rg::CapturedFrame f = canvas.draw(placed);
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);

  float previous_right = -1;
  for (size_t i = 0; i < dots.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("status " + std::to_string(c.status) + ", size " + std::to_string(c.size));
    // The theme's colour for the status, independent of the surface.
    const rs::ReactiveColor want = interaction::to_linear(status_color(s.theme(), c.status));
    std::array<uint8_t, 3> expected{};
    const std::array<float, 3> src{want.r, want.g, want.b};
    for (size_t ch = 0; ch < 3; ++ch) expected[ch] = srgb_byte(src[ch] * want.a + kClear[ch] * (1.0F - want.a));
    const float cx = placed[i].x, cy = placed[i].y;
    EXPECT_LE(distance(at(f, cx - 0.5F, cy - 0.5F), expected), 2) << "the centre shows the status colour";

    const InkBox ink = ink_around(f, cx, cy, int(c.size));
    ASSERT_GT(ink.count, 0);
    const float width = float(ink.x1 - ink.x0 + 1), height = float(ink.y1 - ink.y0 + 1);
    EXPECT_NEAR(width, c.size, 1.0F);
    EXPECT_NEAR(height, c.size, 1.0F);
    EXPECT_NEAR((ink.x0 + ink.x1 + 1) / 2.0F, cx, 1.0F) << "centred where the layout put it";
    EXPECT_NEAR((ink.y0 + ink.y1 + 1) / 2.0F, cy, 1.0F);
    // The ink's summed coverage (solved per pixel in linear light from the
    // channel that moves most) is the disc's area, pi r^2, not its box's.
    size_t k = 0;
    for (size_t ch = 1; ch < 3; ++ch) {
      if (std::abs(src[ch] - kClear[ch]) > std::abs(src[k] - kClear[k])) k = ch;
    }
    float area = 0;
    for (int y = ink.y0; y <= ink.y1; ++y) {
      for (int x = ink.x0; x <= ink.x1; ++x) {
        const float seen = linear_of(at(f, float(x), float(y))[k]);
        area += std::clamp((seen - kClear[k]) / (src[k] * want.a + kClear[k] * (1 - want.a) - kClear[k]), 0.0F, 1.0F);
      }
    }
    const float disc = 3.14159265F * c.size * c.size / 4.0F;
    EXPECT_NEAR(area, disc, 0.12F * disc) << "round, not square (box " << c.size * c.size << ")";
    EXPECT_GT(float(ink.x0), previous_right) << "the dots of a row stay apart";
    previous_right = float(ink.x1);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::status
