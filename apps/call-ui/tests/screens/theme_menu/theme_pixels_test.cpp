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

#include "screens/incall/view.hpp"
#include "screens/theme_menu/presets.hpp"
#include "screens/theme_menu/quon.hpp"
#include "../stage_capture.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "call/setup.hpp"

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
// (the theme menu's) shows its button sheet at one pixel per sheet pixel:
// square corners, the sheet's two-pixel black outline down to the
// control's edge, and where the sheet is transparent the background's own
// sheet (greys 42 to 46) instead of the control's fill.
TEST(ThemePixels, UnderTheSkinnedPresetAControlShowsItsSheetOverTheBackgroundSheet) {
  const theme_menu::Preset& skinned = theme_menu::PRESETS[9];
  const vorla_framework::widgets::theme::Theme theme = skinned.build();
  ASSERT_TRUE(theme.skin);
  InCallCapture screen(theme);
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
  const int left = cx - w / 2, top = cy - w / 2;
  // The button sheet of the skin: its corners (inset wide) land unscaled on
  // the control's corners.
  const auto sheet = theme.skin->sheet(4, std::nullopt);
  ASSERT_TRUE(sheet);
  const int side = static_cast<int>(sheet->width), inset = sheet->insets[0];
  const auto texel = [&](int x, int y) { return &sheet->pixels[(static_cast<size_t>(y) * sheet->width + x) * 4]; };
  const auto dark_stone = [](const Rgb& c) {
    return std::all_of(c.begin(), c.end(), [](int v) { return v >= 42 && v <= 46; });
  };
  const auto black = [](const Rgb& c) { return std::all_of(c.begin(), c.end(), [](int v) { return v <= 2; }); };
  for (const bool right : {false, true}) {
    for (const bool bottom : {false, true}) {
      for (int dy = 0; dy < inset; ++dy) {
        for (int dx = 0; dx < inset; ++dx) {
          const int x = right ? left + w - 1 - dx : left + dx;
          const int y = bottom ? top + w - 1 - dy : top + dy;
          const int sx = right ? side - 1 - dx : dx;
          const int sy = bottom ? side - 1 - dy : dy;
          const Rgb seen = f.at(x, y);
          const uint8_t* t = texel(sx, sy);
          if (t[3] == 0) {
            EXPECT_TRUE(dark_stone(seen)) << "transparent corner pixel " << dx << "," << dy << " shows " << seen[0];
          } else if (t[0] == 0 && t[1] == 0 && t[2] == 0) {
            EXPECT_TRUE(black(seen)) << "outline pixel " << dx << "," << dy << " shows " << seen[0];
          }
        }
      }
    }
  }
  // Along the edges between the corners the outline is two pixels wide.
  for (int along = inset; along < w - inset; ++along) {
    for (int depth = 0; depth < 2; ++depth) {
      for (const auto& [x, y] : std::array<std::array<int, 2>, 4>{{{left + along, top + depth},
                                                                    {left + along, top + w - 1 - depth},
                                                                    {left + depth, top + along},
                                                                    {left + w - 1 - depth, top + along}}}) {
        EXPECT_TRUE(black(f.at(x, y))) << "outline at " << x - left << "," << y - top << ": " << f.at(x, y)[0];
      }
    }
    EXPECT_FALSE(black(f.at(left + along, top + 2))) << "the outline ends after two pixels";
  }
}

}  // namespace
}  // namespace call
