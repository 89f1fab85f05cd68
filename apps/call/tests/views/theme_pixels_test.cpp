// The in-call screen under each theme preset in turn, starting from the
// start theme as the app does, drawn by the whole renderer into its
// offscreen target on lavapipe: after each switch the background shows the
// new preset's surface variant (the skinned preset its dark-stone sheet,
// whose greys lie between 42 and 46).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "quon_call_ui/active/root.hpp"
#include "quon_call_ui/theme_menu/presets.hpp"
#include "quon_call_ui/theme_menu/quon.hpp"
#include "stage_capture.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"

namespace call {
namespace {

namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace theme_menu = ::quon_call_ui::theme_menu;
using testing::distance;
using testing::Frame;
using testing::H;
using testing::opaque;
using testing::Rgb;
using testing::W;

// An in-call screen with no tiles: the stage shows the background.
struct InCallCapture : testing::StageCapture {
  explicit InCallCapture(const vorla_framework::widgets::theme::Theme& theme)
      : StageCapture(
            theme,
            [](ecs::World& world, ecs::Entity shell) {
              auto session = cs::CallSessionState::default_();
              session.set_status(fenk_protocol::entity::state::app::call::CallStatus::InCall);
              session.set_call_id(7);
              world.insert(shell, session);
            },
            [](ecs::Commands& commands, ecs::World&) {
              const ecs::Entity node = testing::full_size_node(commands);
              commands.entity(node).add_child(quon_call_ui::active::spawn_incall_root(commands));
              return node;
            }) {}
};

TEST(ThemePixels, EachPickRepaintsTheInCallBackground) {
  InCallCapture screen(theme_menu::quon_theme());
  // Away from the top bar and the control bar, on both sides of the stage.
  const std::array<std::array<int, 2>, 3> spots{{{W / 8, H / 2}, {W * 7 / 8, H / 3}, {W / 2, H * 2 / 3}}};
  for (const theme_menu::Preset& preset : theme_menu::PRESETS) {
    const vorla_framework::widgets::theme::Theme theme = preset.build();
    screen.world().insert_resource(theme);
    for (int i = 0; i < 4; ++i) screen.update();
    const Frame f = screen.capture();
    ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
    for (const auto& [x, y] : spots) {
      const Rgb seen = f.at(x, y);
      if (theme.skin) {
        for (const int c : seen) {
          EXPECT_TRUE(c >= 42 && c <= 46) << preset.name << " at " << x << "," << y << ": " << c;
        }
      } else {
        EXPECT_LE(distance(seen, opaque(theme.screens.surface_variant)), 2)
            << preset.name << " at " << x << "," << y << ": " << seen[0] << " " << seen[1] << " " << seen[2];
      }
    }
  }
}

// A screen built under the skinned preset: the control bar's fifth control
// (the theme menu's) shows its sheet, whose black outline runs down the
// control's left edge, over the background's own sheet.
TEST(ThemePixels, UnderTheSkinnedPresetAControlDrawsOverTheBackgroundSheet) {
  const theme_menu::Preset& skinned = theme_menu::PRESETS[9];
  ASSERT_TRUE(skinned.build().skin);
  InCallCapture screen(skinned.build());
  const Frame f = screen.capture();
  ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
  // The bar's square controls, near the bottom of the window, left to right
  // (centre x, centre y, width).
  std::vector<std::array<int, 3>> controls;
  for (auto [marker, size, at] :
       screen.world().query<const vorla_framework::world::panel::SkinnedSurface&,
                            const vorla_framework::world::ui_layout::Dimension&, const ecs::std_plugins::GlobalTransform&>()) {
    const int w = static_cast<int>(std::lround(size.width / WORLD_UNITS_PER_PIXEL));
    const int h = static_cast<int>(std::lround(size.height / WORLD_UNITS_PER_PIXEL));
    const int cx = static_cast<int>(std::lround(W / 2.0 + at.translation().x / WORLD_UNITS_PER_PIXEL));
    const int cy = static_cast<int>(std::lround(H / 2.0 - at.translation().y / WORLD_UNITS_PER_PIXEL));
    if (marker.kind == 4 && w == h && cy > H * 3 / 4) controls.push_back({cx, cy, w});
  }
  std::sort(controls.begin(), controls.end());
  ASSERT_GE(controls.size(), 5u) << "the control bar's controls";
  const auto [cx, cy, w] = controls[4];
  const int left = cx - w / 2;
  const auto outline = f.span(true, cy, left - 2, left + 3, [](const Rgb& c) { return c[0] + c[1] + c[2] <= 12; });
  EXPECT_TRUE(outline) << "no outline at the left edge of the control at " << cx << "," << cy;
}

}  // namespace
}  // namespace call
