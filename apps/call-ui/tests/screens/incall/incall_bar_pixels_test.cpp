// The in-call screen's top bar and control bar drawn by the whole renderer
// into its offscreen target on lavapipe under the start theme without its
// surface pattern: where the icon glyphs sit in their buttons and how the
// bar fits a small window.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ecs/std_plugins/accessibility.hpp"
#include "screens/incall/view.hpp"
#include "screens/theme_menu/presets.hpp"
#include "screens/theme_menu/quon.hpp"
#include "../stage_capture.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"

namespace call {
namespace {

namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace active = ::quon_call_ui::active;
namespace sp = ::ecs::std_plugins;
namespace th = ::vorla_framework::widgets::theme;
using testing::Box;
using testing::Frame;
using testing::plain_start_theme;

// An in-call screen with no tiles at `width` x `height`.
struct InCallBars : testing::StageCapture {
  explicit InCallBars(int width = testing::W, int height = testing::H)
      : StageCapture(
            plain_start_theme(),
            [](ecs::World& world, ecs::Entity shell) {
              testing::insert_in_call_with_two_cameras(world, shell);
            },
            [](ecs::Commands& commands, ecs::World&) {
              const ecs::Entity node = testing::full_size_node(commands);
              commands.entity(node).add_child(active::spawn_incall_root(commands));
              return node;
            },
            width, height) {}

  // The native button whose content holds the icon glyph `icon`.
  std::optional<ecs::Entity> button_of(ecs::Entity icon) {
    std::optional<ecs::Entity> e = icon;
    for (int up = 0; up < 4 && e; ++up) {
      if (world().get<vorla_framework::widgets::button::NativeButtonVisual>(*e)) return e;
      const auto* parent = world().get<ecs::ChildOf>(*e);
      e = parent ? std::optional<ecs::Entity>(parent->parent) : std::nullopt;
    }
    return std::nullopt;
  }
  std::string label_of(ecs::Entity e) {
    const auto* node = world().get<sp::AccessibilityNode>(e);
    return node && node->label ? *node->label : std::string("<unnamed>");
  }
};

// Every icon button of both bars (the copy button, the combos' primary
// parts and the control buttons) draws its glyph's ink centred in its box,
// the middle of the ink's bounding box within 1 px of the box's middle, as
// built and after the theme changed (a button's spinner, stacked in one
// cell with its icon, fell out of that cell and pushed the icon to the top).
TEST(InCallBarPixels, IconGlyphsSitAtTheCentreOfTheirButtons) {
  InCallBars stage;
  const auto expect_centred = [&](const std::string& when) {
    const Frame f = stage.capture();
    std::vector<ecs::Entity> icons;
    for (ecs::Entity e : stage.world().query<ecs::Entity, ecs::With<vorla_framework::widgets::icon::IconGlyph>>()) {
      icons.push_back(e);
    }
    int checked = 0;
    for (ecs::Entity icon : icons) {
      const std::optional<ecs::Entity> button = stage.button_of(icon);
      if (!button) continue;
      const Box b = stage.box_of(*button);
      if (b.right - b.left < 20 || b.left < 0 || b.right > static_cast<int>(f.f.width) ||
          b.bottom > static_cast<int>(f.f.height)) {
        continue;
      }
      const std::string what = when + ": " + stage.label_of(*button);
      // Ink: what differs from the fill within the disc inscribed in the box,
      // which keeps out the rounded corners.
      const double box_x = (b.left + b.right) / 2.0, box_y = (b.top + b.bottom) / 2.0;
      const double reach = std::min(b.right - b.left, b.bottom - b.top) / 2.0 - 2;
      const auto inside = [&](int x, int y) { return std::hypot(x + 0.5 - box_x, y + 0.5 - box_y) <= reach; };
      // The fill: the colour most of the disc shows (the glyph covers less).
      std::map<testing::Rgb, int> seen;
      for (int y = b.top; y < b.bottom; ++y) {
        for (int x = b.left; x < b.right; ++x) {
          if (inside(x, y)) ++seen[f.at(x, y)];
        }
      }
      const testing::Rgb fill =
          std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& c) { return a.second < c.second; })
              ->first;
      std::optional<std::array<int, 4>> ink;
      for (int y = b.top; y < b.bottom; ++y) {
        for (int x = b.left; x < b.right; ++x) {
          if (!inside(x, y) || testing::distance(f.at(x, y), fill) <= 24) continue;
          if (!ink) ink = std::array<int, 4>{x, y, x, y};
          ink = std::array<int, 4>{std::min((*ink)[0], x), std::min((*ink)[1], y), std::max((*ink)[2], x),
                                   std::max((*ink)[3], y)};
        }
      }
      ASSERT_TRUE(ink) << what << ": no ink";
      const double ink_x = ((*ink)[0] + (*ink)[2] + 1) / 2.0, ink_y = ((*ink)[1] + (*ink)[3] + 1) / 2.0;
      EXPECT_LE(std::abs(ink_x - box_x), 1.0) << what << ": ink x " << (*ink)[0] << ".." << (*ink)[2] << " in "
                                              << b.left << ".." << b.right;
      EXPECT_LE(std::abs(ink_y - box_y), 1.0) << what << ": ink y " << (*ink)[1] << ".." << (*ink)[3] << " in "
                                              << b.top << ".." << b.bottom;
      ++checked;
    }
    EXPECT_GE(checked, 8) << when << ": the copy button and the bar's icon buttons";
  };
  expect_centred("as built");
  const auto pick = [&](const th::Theme& theme) {
    stage.world().insert_resource(theme);
    for (int i = 0; i < 4; ++i) stage.screens.update();
  };
  pick(quon_call_ui::theme_menu::material_theme());
  expect_centred("under another theme");
  pick(plain_start_theme());
  expect_centred("back under the first");
}

// In a 640 x 360 window every control of the bar lies inside the window,
// down to the leave button at its end, and draws its fill there.
TEST(InCallBarPixels, TheWholeBarFitsASmallWindow) {
  constexpr int SMALL_W = 640, SMALL_H = 360;
  InCallBars stage(SMALL_W, SMALL_H);
  const th::Theme t = plain_start_theme();
  const Frame f = stage.capture();
  ASSERT_EQ(f.f.width, static_cast<uint32_t>(SMALL_W));
  std::vector<std::string> seen;
  for (ecs::Entity e : stage.world().query<ecs::Entity, ecs::With<vorla_framework::widgets::button::NativeButtonVisual>>()) {
    const std::string what = stage.label_of(e);
    if (what != "Leave" && what != "Microphone" && what != "Settings") continue;
    const Box b = stage.box_of(e);
    EXPECT_GE(b.left, 0) << what;
    EXPECT_LE(b.right, SMALL_W) << what;
    EXPECT_LE(b.bottom, SMALL_H) << what;
    if (b.left < 0 || b.right > SMALL_W || b.bottom > SMALL_H) continue;
    // A control's fill is the surface colour or, for one that is off or
    // leaves, the error colour.
    const testing::Rgb at = f.at(b.left + 3, (b.top + b.bottom) / 2);
    EXPECT_LE(std::min(testing::distance(at, testing::opaque(t.error)),
                       testing::distance(at, testing::opaque(t.screens.surface))),
              2)
        << what << " is not drawn";
    seen.push_back(what);
  }
  EXPECT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace call
