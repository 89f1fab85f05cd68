// The settings dialog drawn by the whole renderer (extraction, plan and GPU)
// into its offscreen target on lavapipe, on the call stage at 1280 x 720,
// one target pixel a logical pixel. Where things must be comes from the
// dialog's sizes: a 772 x 680 card centred in the window, the rail 168 wide
// with its top spacer 12 and a 1 px divider, the header bar 44 high above
// its rule; inside the page, section titles and rows at the padding and
// row height of the theme's tokens. What they must show comes from the
// theme's colours, composited here. The theme is the start theme without
// its surface pattern, whose grain would move every fill by a few levels.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "screens/settings/view.hpp"
#include "reactive_render/surface.hpp"
#include "screens/settings/panes/appearance.hpp"
#include "screens/theme_menu/presets.hpp"
#include "screens/theme_menu/quon.hpp"
#include "vorla_framework/widgets/choice/choice.hpp"
#include "vorla_framework/widgets/status/status.hpp"
#include "vorla_framework/widgets/slider/state.hpp"
#include "vorla_framework/widgets/slider/view.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "../stage_capture.hpp"
#include "ecs/std_plugins/name.hpp"

namespace call {
namespace {

namespace ui = ::quon_call_ui::settings;
namespace procs = ::fenk_protocol::entity::state::app::call::processors;
namespace cm = ::fenk_protocol::entity::state::app::call::metrics;
namespace th = ::vorla_framework::widgets::theme;
using testing::distance;
using testing::Frame;
using testing::H;
using testing::opaque;
using testing::over;
using testing::Rgb;
using testing::W;

// The dialog's sizes.
constexpr int CARD_W = 772, CARD_H = 680, RAIL = 168, RAIL_TOP = 12, HEADER = 44;
constexpr int X0 = (W - CARD_W) / 2, Y0 = (H - CARD_H) / 2, X1 = X0 + CARD_W, Y1 = Y0 + CARD_H;
// The content column right of the rail and its 1 px divider.
constexpr int MAIN_X = X0 + RAIL + 1;
// Below the header bar and its rule of two 1 px lines.
constexpr int BODY_Y = Y0 + HEADER + 2;
// Padding of a rail item, of a section title and of a section's card, and
// the card's own padding and that of a row (left, top).
constexpr int RAIL_ITEM_X = 8, RAIL_ITEM_Y = 2;
constexpr int TITLE_X = 24, TITLE_TOP = 14, TITLE_BOTTOM = 6;
constexpr int GROUP_X = 12, GROUP_TOP = 2, GROUP_PAD = 4, ROW_X = 12;

using testing::plain_start_theme;

procs::ProcessorSlot slot(std::uint8_t id, bool enabled) {
  auto s = procs::ProcessorSlot::default_();
  s.set_processor_id(id);
  s.set_enabled(enabled ? 1 : 0);
  s.set_strength(50);
  return s;
}

// The camera and processor records the pages read, and one open dialog on
// the stage.
struct DialogCapture : testing::StageCapture {
  DialogCapture(ui::SettingsTab tab, const th::Theme& theme, const ui::CallMetricsState& metrics)
      : StageCapture(
            theme,
            [&](ecs::World& world, ecs::Entity shell) {
              auto camera = procs::CameraProcessorsState::default_();
              camera.set_entries(std::vector{slot(0, true), slot(1, true)});
              auto audio = procs::AudioProcessorsState::default_();
              audio.set_entries(std::vector{slot(64, true)});
              world.insert(shell, ui::CallSettingState::default_(), ui::CallDevicesState::default_(),
                           ui::CallLiveDevices{}, camera, audio, metrics);
            },
            [&](ecs::Commands& commands, ecs::World& world) {
              const ecs::Entity node = testing::full_size_node(commands);
              ui::insert_settings_root(commands, node, tab, world.spawn(), std::nullopt, true);
              return node;
            }) {}
};

// What every page shares: the scrim around the card, the card's edges and
// fill, the rail's divider, the header's rule, the selected rail item's
// fill; returns the selected item's rows (first, last).
std::optional<std::array<int, 2>> expect_dialog_frame(const Frame& f, const th::Theme& t) {
  const Rgb surface = opaque(t.screens.surface);
  const Rgb scrim = over(t.colors.dialog_scrim, opaque(t.background));
  EXPECT_LE(distance(f.at(X0 - 10, H / 2), scrim), 2) << "the scrim left of the card";
  EXPECT_LE(distance(f.at(W / 2, Y1 + 8), scrim), 2) << "the scrim below the card";
  const auto not_scrim = [&](const Rgb& c) { return distance(c, scrim) > 2; };
  const auto across = f.span(true, H / 2, 0, W, not_scrim), down = f.span(false, W / 2, 0, H, not_scrim);
  EXPECT_TRUE(across && std::abs((*across)[0] - X0) <= 1 && std::abs((*across)[1] - (X1 - 1)) <= 1)
      << "the card spans x " << X0 << " to " << X1 - 1;
  EXPECT_TRUE(down && std::abs((*down)[0] - Y0) <= 1 && std::abs((*down)[1] - (Y1 - 1)) <= 1)
      << "the card spans y " << Y0 << " to " << Y1 - 1;
  EXPECT_LE(distance(f.at(X0 + RAIL / 2, Y1 - 30), surface), 2) << "the card's fill under the rail items";
  EXPECT_LE(distance(f.at(X1 - 20, Y1 - 80), surface), 2) << "the card's fill beside the page";

  // The divider: the one column between rail and page lighter than the fill
  // (a thin line's edge blends it with the fill, so no exact colour).
  const int light = opaque(*t.outline)[0] > surface[0] ? 1 : -1;
  const auto lighter = [&](const Rgb& c) { return (c[0] - surface[0]) * light > 20; };
  const auto divider = f.span(true, Y1 - 120, X0 + RAIL - 6, X0 + RAIL + 7, lighter);
  EXPECT_TRUE(divider && (*divider)[0] == (*divider)[1] && std::abs((*divider)[0] - (X0 + RAIL)) <= 1)
      << "a 1 px divider at x " << X0 + RAIL;
  // The header's rule: its shadow line darker than the fill, its light line
  // lighter, right under the header bar.
  const int x = MAIN_X + 5;  // left of the header bar's and the page's padded content
  const auto darker = [&](const Rgb& c) { return surface[0] - c[0] > 2; };
  const auto shadow = f.span(false, x, Y0 + 20, Y0 + HEADER + 12, darker);
  EXPECT_TRUE(shadow && (*shadow)[0] == (*shadow)[1] && std::abs((*shadow)[0] - (Y0 + HEADER)) <= 1)
      << "the header's rule at y " << Y0 + HEADER;
  EXPECT_GT(f.at(x, Y0 + HEADER + 1)[0], surface[0] + 2) << "the rule's light line";

  // The selected rail item: the accent across the rail inside its padding.
  // Its edges count where they are nearer the accent than the fill.
  const Rgb accent = opaque(t.accent);
  const auto is_accent = [&](const Rgb& c) { return distance(c, accent) < distance(c, surface); };
  const auto rows = f.span(false, X0 + RAIL / 2, Y0, Y1, is_accent);
  EXPECT_TRUE(rows) << "no selected rail item";
  if (!rows) return std::nullopt;
  const int mid = ((*rows)[0] + (*rows)[1]) / 2;
  const auto columns = f.span(true, mid, X0, X0 + RAIL + 2, is_accent);
  EXPECT_TRUE(columns && std::abs((*columns)[0] - (X0 + RAIL_ITEM_X)) <= 1 &&
              std::abs((*columns)[1] - (X0 + RAIL - RAIL_ITEM_X - 1)) <= 1)
      << "the selected item spans the rail's width less its padding";
  // Its glyph and label read on the accent: some of their ink is drawn in
  // the content colour made for that fill.
  int nearest = 255;
  for (int y = (*rows)[0] + 2; y < (*rows)[1] - 1; ++y) {
    for (int col = X0 + RAIL_ITEM_X + 2; col < X0 + RAIL - RAIL_ITEM_X - 2; ++col) {
      nearest = std::min(nearest, distance(f.at(col, y), opaque(t.on_primary)));
    }
  }
  EXPECT_LE(nearest, 24) << "the selected item's text is not drawn in the colour for the accent";
  return rows;
}

TEST(SettingsPixels, CameraPagePlacesRailHeaderSectionTitleAndRows) {
  const th::Theme t = plain_start_theme();
  DialogCapture dialog(ui::SettingsTab::Camera, t, ui::CallMetricsState::default_());
  const Frame f = dialog.capture();
  ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
  const auto selected = expect_dialog_frame(f, t);
  // Camera is the first item: right under the rail's top spacer.
  ASSERT_TRUE(selected);
  EXPECT_NEAR((*selected)[0], Y0 + RAIL_TOP + RAIL_ITEM_Y, 1);

  // The first section's title ("Camera"): one line of the title step's
  // line height below the title's top padding, at its left padding.
  const Rgb surface = opaque(t.screens.surface);
  const int title_line = static_cast<int>(t.type_scale[8].line_height);
  ASSERT_GT(title_line, 0) << "the title step has an explicit line height";
  const int title_y = BODY_Y + TITLE_TOP;
  const auto title = f.ink(MAIN_X, BODY_Y, X1 - 20, title_y + title_line + TITLE_BOTTOM, surface);
  ASSERT_TRUE(title) << "no section title";
  EXPECT_NEAR((*title)[0], MAIN_X + TITLE_X, 1) << "the title's left edge";
  EXPECT_GE((*title)[1], title_y);
  EXPECT_LT((*title)[3], title_y + title_line);

  // The section's first row, of the row height, in the group card under
  // the title: its label inside the band, centred, at the row's left
  // padding; the next row's label below that band at the same edge.
  const int row_h = static_cast<int>(t.screens.size_scale[2]);
  const int rows_y = title_y + title_line + TITLE_BOTTOM + GROUP_TOP + GROUP_PAD;
  const int label_x = MAIN_X + GROUP_X + GROUP_PAD + ROW_X;
  const auto first = f.ink(MAIN_X + GROUP_X + 1, rows_y, label_x + 150, rows_y + row_h, surface);
  ASSERT_TRUE(first) << "the first row shows no label";
  EXPECT_NEAR((*first)[0], label_x, 1);
  EXPECT_GE((*first)[1], rows_y + 4);
  EXPECT_LE((*first)[3], rows_y + row_h - 4);
  // Centred in the band, to a pixel or two of ink shape.
  EXPECT_NEAR(((*first)[1] + (*first)[3]) / 2.0, rows_y + row_h / 2.0, 3);
  const auto second = f.ink(MAIN_X + GROUP_X + 1, rows_y + row_h, label_x + 150, rows_y + 2 * row_h + 20, surface);
  ASSERT_TRUE(second) << "the second row shows no label";
  EXPECT_NEAR((*second)[0], label_x, 1);
  EXPECT_GE((*second)[1], rows_y + row_h + 4);
  // Nothing between the title and the first row.
  EXPECT_FALSE(f.ink(MAIN_X + GROUP_X + 1, title_y + title_line, label_x + 150, rows_y, surface));
}

// Under the start theme's own surface pattern, which the card paints, what
// the page draws on the card stays on top of it.
TEST(SettingsPixels, ThePatternedCardStaysUnderItsContent) {
  const th::Theme t = quon_call_ui::theme_menu::quon_theme();
  ASSERT_NE(t.surface_pattern.kind, th::SurfacePattern::Kind::None);
  DialogCapture dialog(ui::SettingsTab::Camera, t, ui::CallMetricsState::default_());
  const Frame f = dialog.capture();
  ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
  EXPECT_LE(distance(f.at(X0 + RAIL / 2, Y0 + RAIL_TOP + RAIL_ITEM_Y + 6), opaque(t.accent)), 2)
      << "the selected rail item's fill";
  EXPECT_GT(f.at(X0 + RAIL, Y1 - 120)[0], opaque(t.screens.surface)[0] + 20) << "the divider";
}

cm::CallMetricsState two_tracks() {
  const std::uint64_t timing = 40u | std::uint64_t{95} << 16;
  std::vector<cm::CallTrackMetric> entries{
      cm::CallTrackMetric::new_(1, 1, 0, 1'500'000, 30, 28, 0, 0, 5, 0, 1280, 720, 0, 0, timing),
      cm::CallTrackMetric::new_(2, 0, 1, 48'000, 0, 0, 0, 0, 16, 0, 0, 0, 0, 30, 0)};
  cm::CallMetricsState state = cm::CallMetricsState::default_();
  state.set_upstream_bps(1'500'000);
  state.set_downstream_bps(48'000);
  state.set_rtt_ms(40);
  state.set_entries(entries);
  return state;
}

TEST(SettingsPixels, StatsPageSelectsTheLastRailItemUnderATitledHeader) {
  const th::Theme t = plain_start_theme();
  DialogCapture dialog(ui::SettingsTab::Stats, t, two_tracks());
  const Frame f = dialog.capture();
  ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
  const auto selected = expect_dialog_frame(f, t);
  ASSERT_TRUE(selected);
  // The seventh item: six items (each its height and padding) below the
  // rail's top spacer.
  const int pitch = (*selected)[1] - (*selected)[0] + 1 + 2 * RAIL_ITEM_Y;
  EXPECT_NEAR((*selected)[0], Y0 + RAIL_TOP + RAIL_ITEM_Y + 6 * pitch, 1);

  // The header holds a title, not the depth switch: no accent in its band.
  const Rgb accent = opaque(t.accent);
  const auto is_accent = [&](const Rgb& c) { return distance(c, accent) <= 24; };
  for (int y = Y0 + 1; y < Y0 + HEADER; ++y) {
    ASSERT_FALSE(f.span(true, y, MAIN_X, X1 - 1, is_accent)) << "accent in the header at y " << y;
  }
  const Rgb surface = opaque(t.screens.surface);
  const auto heading = f.ink(MAIN_X, Y0 + 2, X1 - 60, Y0 + HEADER - 1, surface);
  ASSERT_TRUE(heading) << "no title in the header";
  EXPECT_NEAR(((*heading)[1] + (*heading)[3]) / 2.0, Y0 + HEADER / 2.0, 3) << "the title centred in the bar";

  // The track cards: the camera card's seven rows alternate between two
  // columns, so three labels (resolution, codec, encode) start just right
  // of the page's middle; the audio card's rows stay in one column with
  // their values at the far right.
  const int middle = (MAIN_X + X1) / 2;
  int lines = 0;
  bool inked = false;
  for (int y = BODY_Y + 140; y < Y1 - 40; ++y) {
    const bool now = f.ink(middle + 6, y, middle + 76, y + 1, surface).has_value();
    if (now && !inked) ++lines;
    inked = now;
  }
  EXPECT_EQ(lines, 3) << "labels in the camera card's second column";
}

// On the statistics page every figure's label chip draws its fill beside
// its text, and every track card its status dot, wherever they lie in view
// on the page.
TEST(SettingsPixels, StatsChipsAndCardDotsAreDrawn) {
  namespace sp = ::ecs::std_plugins;
  const th::Theme t = plain_start_theme();
  DialogCapture dialog(ui::SettingsTab::Stats, t, two_tracks());
  const Frame f = dialog.capture();
  const auto in_view = [](const testing::Box& b) {
    return b.left >= MAIN_X && b.right <= X1 && b.top >= BODY_Y && b.bottom <= Y1 - 2 && b.right > b.left;
  };
  ecs::World& world = dialog.world();
  int chips = 0, dots = 0;
  for (auto [e, node] : world.query<ecs::Entity, const sp::AccessibilityNode&>()) {
    if (!node.description || node.role != sp::Role::Label) continue;
    const auto* column = world.get<ecs::ChildOf>(e);
    const auto* children = column ? world.get<ecs::Children>(column->parent) : nullptr;
    if (!children || children->collection().size() != 2 || children->collection()[1] != e) continue;
    // A figure's chip: a filled panel holding its label, before the figure.
    const auto* chip = world.get<reactive_render::surface::ReactiveSurface>(children->collection()[0]);
    if (!chip || chip->fills.empty()) continue;
    const testing::Box b = dialog.box_of(children->collection()[0]);
    if (!in_view(b)) continue;
    ++chips;
    const Rgb at = f.at(b.left + 3, (b.top + b.bottom) / 2);
    EXPECT_LE(distance(at, opaque(t.surface_container)), 3)
        << "the chip of " << *node.description << " at " << b.left << "," << b.top << ": " << at[0] << " " << at[1]
        << " " << at[2];
  }
  for (ecs::Entity e : world.query<ecs::Entity, ecs::With<vorla_framework::widgets::status::StatusIndicatorState>>()) {
    const testing::Box b = dialog.box_of(e);
    if (!in_view(b)) continue;
    ++dots;
    const Rgb at = f.at((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    EXPECT_LE(distance(at, opaque(t.accent)), 3) << "the dot at " << b.left << "," << b.top << ": " << at[0] << " "
                                                 << at[1] << " " << at[2];
  }
  EXPECT_EQ(chips, 4) << "the four figures over the cards";
  EXPECT_GE(dots, 2) << "track cards in view";
}

// Pages holding switches both ways and the background swatches: camera
// processors 1 and 2 off and 3 on, audio 64 and 65 on and 66 off, video off
// in recordings.
struct SwitchesCapture : testing::StageCapture {
  SwitchesCapture(ui::SettingsTab tab, const th::Theme& theme)
      : StageCapture(
            theme,
            [&](ecs::World& world, ecs::Entity shell) {
              auto camera = procs::CameraProcessorsState::default_();
              camera.set_entries(std::vector{slot(0, false), slot(1, false), slot(2, false), slot(3, true)});
              auto audio = procs::AudioProcessorsState::default_();
              audio.set_entries(std::vector{slot(64, true), slot(65, true), slot(66, false)});
              world.insert(shell, ui::CallSettingState::default_(), ui::CallDevicesState::default_(),
                           ui::CallLiveDevices{}, camera, audio, ui::CallMetricsState::default_());
            },
            [&](ecs::Commands& commands, ecs::World& world) {
              const ecs::Entity node = testing::full_size_node(commands);
              ui::insert_settings_root(commands, node, tab, world.spawn(), std::nullopt, true);
              return node;
            }) {}

  // The target pixel under the centre of `e`, plus (dx, dy) pixels. The
  // stage's world units map to target pixels at `per_unit`, around the
  // target's middle, y up.
  std::array<int, 2> pixel_of(ecs::Entity e, float per_unit, float dx = 0.0F, float dy = 0.0F) {
    const auto* g = world().get<ecs::std_plugins::GlobalTransform>(e);
    if (g == nullptr) return {-1, -1};
    return {static_cast<int>(std::lround(W / 2.0F + g->translation().x * per_unit + dx)),
            static_cast<int>(std::lround(H / 2.0F - g->translation().y * per_unit + dy))};
  }
};

// The start theme and Material Dark, each without its surface pattern: the
// two looks the controls' pixel tests hold.
std::vector<std::pair<std::string, th::Theme>> controls_presets() {
  std::vector<std::pair<std::string, th::Theme>> out = {{"Quon", plain_start_theme()},
                                                        {"Material Dark", quon_call_ui::theme_menu::material_dark_theme()}};
  for (auto& [name, theme] : out) theme.surface_pattern = {};
  return out;
}

// Every switch shows its track and its thumb, on or off, whatever the page
// around it fills: a pixel of the track beside the thumb has the track's
// colour and the thumb's centre the thumb's.
TEST(SettingsPixels, SwitchesShowTrackAndThumb) {
  namespace sw = ::vorla_framework::widgets::switch_;
  for (const auto& [name, t] : controls_presets()) {
    const sw::SwitchGeometry g = sw::switch_geometry(t);
    for (const ui::SettingsTab tab : {ui::SettingsTab::Camera, ui::SettingsTab::Microphone, ui::SettingsTab::Recording}) {
      SwitchesCapture c(tab, t);
      const Frame f = c.capture();
      ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
      int seen = 0;
      for (auto [e, parts, value, size] :
           c.world().query<ecs::Entity, const sw::SwitchParts&, const sw::SwitchValue&, const ::vorla_framework::world::ui_layout::Dimension&>()) {
        ++seen;
        const float per_unit = g.width / size.width;
        const sw::SwitchColors colors = sw::switch_colors(t, value.on);
        const auto thumb = c.pixel_of(parts.thumb, per_unit);
        EXPECT_LE(distance(f.at(thumb[0], thumb[1]), opaque(colors.thumb)), 8)
            << name << " tab " << int(tab) << " switch " << seen << (value.on ? " on" : " off") << ": thumb at "
            << thumb[0] << "," << thumb[1];
        // Beside the thumb, on the side it left (the gloss of an on track
        // shades it, so only off tracks are matched exactly).
        if (!value.on) {
          const auto track = c.pixel_of(e, per_unit, g.width / 2.0F - g.side / 2.0F, 0.0F);
          EXPECT_LE(distance(f.at(track[0], track[1]), opaque(colors.track)), 8)
              << name << " tab " << int(tab) << " switch " << seen << ": track at " << track[0] << "," << track[1];
        }
      }
      EXPECT_GT(seen, 0) << name << " tab " << int(tab);
    }
  }
}

// The background chips show their swatches: the middle of each, where the
// gradient is half way, lies between its two colours.
TEST(SettingsPixels, EveryBackgroundSwatchIsDrawn) {
  namespace ch = ::vorla_framework::widgets::choice;
  const th::Theme t = plain_start_theme();
  SwitchesCapture c(ui::SettingsTab::Camera, t);
  const Frame f = c.capture();
  ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
  ecs::World& w = c.world();
  const auto first_child = [&](ecs::Entity e) {
    const auto* list = w.get<ecs::Children>(e);
    return list && !list->collection().empty() ? list->collection().front() : e;
  };
  const auto& entries = ui::appearance::background_entries();
  size_t chips = 0;
  for (auto [chip, binding] : w.query<ecs::Entity, const ui::appearance::BackgroundBinding&, ecs::With<ch::PreviewChoice>>()) {
    ++chips;
    // Root > column > frame > grid > swatch.
    const ecs::Entity swatch = first_child(first_child(first_child(first_child(chip))));
    const auto* size = w.get<::vorla_framework::world::ui_layout::Dimension>(swatch);
    ASSERT_NE(size, nullptr);
    const auto at = c.pixel_of(swatch, 72.0F / size->width);
    const auto& entry = entries.at(binding.index);
    const Rgb a = opaque(th::ThemeColor::srgb(entry.first[0], entry.first[1], entry.first[2]));
    const Rgb z = opaque(th::ThemeColor::srgb(entry.second[0], entry.second[1], entry.second[2]));
    const Rgb mid = f.at(at[0], at[1]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(mid[k], std::min(a[k], z[k]) - 3) << "swatch " << binding.index << " channel " << k;
      EXPECT_LE(mid[k], std::max(a[k], z[k]) + 3) << "swatch " << binding.index << " channel " << k;
    }
    EXPECT_GT(distance(mid, opaque(t.screens.surface)), 8) << "swatch " << binding.index << " shows the card";
  }
  EXPECT_EQ(chips, entries.size());
}

// A laid-out box on the stage, world units, y up.
struct StageBox {
  float x0, y0, x1, y1;
};
std::optional<StageBox> box_of(const ecs::World& w, ecs::Entity e) {
  const auto* size = w.get<::vorla_framework::world::ui_layout::Dimension>(e);
  const auto* at = w.get<ecs::std_plugins::GlobalTransform>(e);
  if (size == nullptr || at == nullptr) return std::nullopt;
  const float x = at->translation().x, y = at->translation().y;
  return StageBox{x - size->width / 2, y - size->height / 2, x + size->width / 2, y + size->height / 2};
}

// World units a logical pixel of the stage's surface spans (0 without one).
float world_units_per_px(ecs::World& w) {
  for (auto [e, name] : w.query<ecs::Entity, const ecs::std_plugins::Name&>()) {
    if (name.value != "vorla_world_surface") continue;
    if (const auto box = box_of(w, e)) return (box->x1 - box->x0) / W;
  }
  return 0.0F;
}

// Whether `e` paints a visible fill: a card, a tile, a button.
bool filled(const ecs::World& w, ecs::Entity e) {
  namespace rs = ::reactive_render::surface;
  const auto* surface = w.get<rs::ReactiveSurface>(e);
  if (surface == nullptr) return false;
  for (const rs::ReactivePaint& fill : surface->fills) {
    const auto* solid = std::get_if<rs::paint::Solid>(&fill);
    if (solid == nullptr || solid->color.a > 0.0F) return true;
  }
  return false;
}

// Every slider shows its whole track: halfway between the thumb and the
// end, the track stands out from the card (it lay at the card's depth, and
// the card's fill covered it); halfway to the start, the fill shows.
TEST(SettingsPixels, SlidersShowTheirTrackBesideTheirFill) {
  namespace sl = ::vorla_framework::widgets::slider;
  for (const auto& [name, t] : controls_presets()) {
    SwitchesCapture c(ui::SettingsTab::Microphone, t);
    const Frame f = c.capture();
    ASSERT_EQ(f.f.pixels.size(), size_t{W} * H * 4);
    const float per_unit = 1.0F / world_units_per_px(c.world());
    int seen = 0;
    for (auto [e, config, state, size] :
         c.world().query<ecs::Entity, const sl::SliderConfig&, const sl::SliderState&, const ::vorla_framework::world::ui_layout::Dimension&>()) {
      ++seen;
      const float fraction = sl::slider_fraction(config, state.value);
      ASSERT_GT(fraction, 0.1F) << name;
      ASSERT_LT(fraction, 0.9F) << name;
      const float width = size.width * per_unit;  // pixels
      const auto track = c.pixel_of(e, per_unit, ((1.0F + fraction) / 2.0F - 0.5F) * width);
      // Across the track's few rows, its fill or its outline stands out
      // from the card above the control (at a thin track's size the two
      // blend, so no one colour).
      const int half_height = static_cast<int>(size.height * per_unit / 2.0F);
      const Rgb paper = f.at(track[0], track[1] - half_height - 2);
      int strongest = 0;
      for (int y = track[1] - 2; y <= track[1] + 2; ++y) strongest = std::max(strongest, distance(f.at(track[0], y), paper));
      EXPECT_GE(strongest, 20) << name << " slider " << seen << ": no track at " << track[0] << "," << track[1];
      const auto fill = c.pixel_of(e, per_unit, (fraction / 2.0F - 0.5F) * width);
      // The ornate thumb's pip shows at its centre (it lay at the thumb's
      // depth, under its fill).
      const auto parts = c.world().get<sl::SliderParts>(e);
      ASSERT_NE(parts, nullptr);
      const auto pip = c.pixel_of(parts->thumb, per_unit);
      EXPECT_LT(distance(f.at(pip[0], pip[1]), opaque(t.on_primary)), distance(f.at(pip[0], pip[1]), opaque(t.primary)))
          << name << " slider " << seen << ": pip at " << pip[0] << "," << pip[1];
      // An ornate fill's sheen shades it, so it need only be nearer the
      // primary colour than the track's.
      EXPECT_LT(distance(f.at(fill[0], fill[1]), opaque(t.primary)),
                distance(f.at(fill[0], fill[1]), opaque(t.control_track)))
          << name << " slider " << seen << ": fill at " << fill[0] << "," << fill[1];
    }
    EXPECT_GT(seen, 0) << name;
  }
}

// Every text of the page lies across inside each filled box around it (its
// button, its tile, its section's card, the dialog's card), and up and down
// inside those within the page's scroll area; its own text fits its node.
// Cases hold the long texts that ran past their cards: the DSP backend
// caption, the summariser's caption, "Request access" and the UP and DOWN
// figures, "1.50 Mbps" and "48 kbps" at the figure size in a quarter row.
TEST(SettingsLayout, TextStaysInsideItsCards) {
  namespace tx = ::vorla_framework::world::text;
  struct Case {
    ui::SettingsTab tab;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {ui::SettingsTab::Microphone, {"Uses the operating system voice pipeline when the selected device supports it."}},
      {ui::SettingsTab::Recording, {"Talk-time stats and each speaker's longest turn. No model, always available."}},
      {ui::SettingsTab::Permissions, {"Request access"}},
      {ui::SettingsTab::Stats, {"UP", "DOWN", "1.50 Mbps", "48 kbps"}},
  };
  constexpr float SLACK = 0.5F / W;  // half a logical pixel, in world units
  for (const Case& c : cases) {
    DialogCapture dialog(c.tab, plain_start_theme(), two_tracks());
    const ecs::World& w = dialog.world();
    const float per_px = world_units_per_px(dialog.world());
    ASSERT_GT(per_px, 0.0F);
    std::set<std::string> seen;
    for (auto [e, value] : dialog.world().query<ecs::Entity, const tx::LabelValue&>()) {
      const auto label = box_of(w, e);
      if (value.text.empty() || !label) continue;
      const std::string where = "tab " + std::to_string(int(c.tab)) + " '" + value.text + "'";
      if (const auto* text = w.get<tx::Text3dDimensions>(e)) {
        EXPECT_LE(text->width * per_px, label->x1 - label->x0 + SLACK) << where << ": text wider than its node";
      }
      bool in_scroll = true, in_card = false;
      for (ecs::Entity at = e; const auto* up = w.get<ecs::ChildOf>(at);) {
        at = up->parent;
        const auto* name = w.get<ecs::std_plugins::Name>(at);
        if (name && name->value == "vorla_world_scroll") in_scroll = false;
        const auto outer = box_of(w, at);
        if (!outer || !filled(w, at)) continue;
        in_card = true;
        EXPECT_GE(label->x0, outer->x0 - SLACK) << where << " starts left of " << (name ? name->value : "?");
        EXPECT_LE(label->x1, outer->x1 + SLACK) << where << " runs past the right of " << (name ? name->value : "?");
        if (in_scroll) {
          EXPECT_GE(label->y0, outer->y0 - SLACK) << where << " runs below " << (name ? name->value : "?");
          EXPECT_LE(label->y1, outer->y1 + SLACK) << where << " runs above " << (name ? name->value : "?");
        }
      }
      if (in_card) seen.insert(value.text);
    }
    for (const std::string& t : c.texts) EXPECT_TRUE(seen.count(t)) << "tab " << int(c.tab) << " shows no '" << t << "'";
  }
}

// With the blurred background chosen, each blur strength's figure ("25%"
// and so on) sits in the middle of its swatch, clear of the rounded border
// it ran into when it lay at the swatch's start.
TEST(SettingsLayout, BlurStrengthFiguresSitInTheMiddleOfTheirSwatches) {
  namespace tx = ::vorla_framework::world::text;
  auto setting = ui::CallSettingState::default_();
  setting.set_background_mode(1);
  testing::StageCapture stage(
      plain_start_theme(),
      [&](ecs::World& world, ecs::Entity shell) {
        world.insert(shell, setting, ui::CallDevicesState::default_(), ui::CallLiveDevices{},
                     procs::CameraProcessorsState::default_(), procs::AudioProcessorsState::default_(),
                     ui::CallMetricsState::default_());
      },
      [&](ecs::Commands& commands, ecs::World& world) {
        const ecs::Entity node = testing::full_size_node(commands);
        ui::insert_settings_root(commands, node, ui::SettingsTab::Camera, world.spawn(), std::nullopt, true);
        return node;
      });
  ecs::World& w = stage.world();
  const float per_px = world_units_per_px(w);
  ASSERT_GT(per_px, 0.0F);
  std::set<std::string> figures;
  for (auto [e, value] : w.query<ecs::Entity, const tx::LabelValue&>()) {
    if (value.text.empty() || value.text.back() != '%') continue;
    const ecs::Entity swatch = w.get<ecs::ChildOf>(e)->parent;
    const auto figure = box_of(w, e), around = box_of(w, swatch);
    ASSERT_TRUE(figure && around) << value.text;
    const auto* text = w.get<tx::Text3dDimensions>(e);
    ASSERT_NE(text, nullptr) << value.text;
    EXPECT_NEAR((around->x1 - around->x0) / per_px, 72.0F, 0.5F) << value.text << ": the swatch's width";
    EXPECT_NEAR(text->width * per_px, figure->x1 - figure->x0, per_px) << value.text << ": the node fits its text";
    EXPECT_NEAR((figure->x0 + figure->x1) / 2, (around->x0 + around->x1) / 2, per_px / 2) << value.text;
    EXPECT_NEAR((figure->y0 + figure->y1) / 2, (around->y0 + around->y1) / 2, per_px / 2) << value.text;
    figures.insert(value.text);
  }
  EXPECT_EQ(figures, (std::set<std::string>{"25%", "50%", "100%"}));
}

// The permissions page's dividers between its three rows show over the
// section's card (they lay at its depth, and its fill covered them): down
// the middle of the card, two single rows lighter than the card.
TEST(SettingsPixels, PermissionRowsAreDividedByTheirRules) {
  const th::Theme t = plain_start_theme();
  DialogCapture stage(ui::SettingsTab::Permissions, t, ui::CallMetricsState::default_());
  const Frame f = stage.capture();
  const int x = W / 2 + 60;  // right of the rows' titles, left of their buttons
  const Rgb card = f.at(x, BODY_Y + 60);
  const auto lighter = [&](int y) {
    const Rgb c = f.at(x, y);
    return c[0] > card[0] + 8 && c[1] > card[1] + 8 && c[2] > card[2] + 8;
  };
  int lines = 0;
  for (int y = BODY_Y + 40; y < Y1 - 40; ++y) {
    if (lighter(y) && !lighter(y - 1)) ++lines;
  }
  EXPECT_EQ(lines, 2) << "a rule between the first and second and the second and third rows";
}

// An open dropdown draws its drawer and nothing beyond it: its rows' labels,
// meshed before the menu joined the dialog's surface, stood a thousand
// times too large and covered most of the window in their colour.
TEST(SettingsPixels, AnOpenDropdownDrawsOnlyItsDrawer) {
  namespace sp = ::ecs::std_plugins;
  DialogCapture stage(ui::SettingsTab::Transcription, plain_start_theme(), ui::CallMetricsState::default_());
  ecs::World& world = stage.world();
  std::optional<ecs::Entity> dropdown;
  for (auto [e, node, button] :
       world.query<ecs::Entity, const sp::AccessibilityNode&, const ::vorla_framework::world::button::WorldButton&>()) {
    if (node.label == std::optional<std::string>("Medium")) dropdown = e;
  }
  ASSERT_TRUE(dropdown) << "the caption size dropdown";
  const Frame closed = stage.capture();
  sp::Activate open;
  open.target = *dropdown;
  world.trigger(open);
  world.flush();
  for (int i = 0; i < 4; ++i) stage.update();
  const Frame shown = stage.capture();
  const testing::Box button = stage.box_of(*dropdown);
  // Left of the dropdown and above its row nothing changes; below it the
  // drawer shows its rows.
  EXPECT_EQ(shown.changed_from(closed, testing::Box{0, 0, button.left - 16, H}), 0);
  EXPECT_EQ(shown.changed_from(closed, testing::Box{0, 0, W, button.top - 16}), 0);
  EXPECT_GT(shown.changed_from(closed, testing::Box{button.left, button.bottom, button.right, button.bottom + 120}), 2000);
}

// On every page, each stop Tab reaches shows a focus ring: the rail's items
// and the dropdowns among them, which lay at the depth of the rail and of
// their cards, whose fills hid their own (and the rings); the tab bars, the
// sliders and the choice chips, which showed none.
TEST(SettingsFocusRings, EveryStopOfEveryPageShowsItsRing) {
  namespace sp = ::ecs::std_plugins;
  for (const ui::SettingsTab tab : ui::SETTINGS_TABS) {
    DialogCapture stage(tab, plain_start_theme(), ui::CallMetricsState::default_());
    ecs::World& world = stage.world();
    const Frame unfocused = stage.capture();
    std::set<ecs::Entity> seen;
    size_t ringed = 0;
    for (int i = 0; i < 60; ++i) {
      stage.press_tab();
      stage.update();
      const std::optional<ecs::Entity> focus = world.resource<sp::InputFocus>().focus;
      ASSERT_TRUE(focus) << "page " << int(tab) << ", stop " << i;
      if (!seen.insert(*focus).second) break;  // round the page
      const auto* node = world.get<sp::AccessibilityNode>(*focus);
      bool has_ring = world.get<vorla_framework::world::button::FocusRing>(*focus) != nullptr;
      for (const auto& ring : world.query<const vorla_framework::world::button::FocusRing&>()) {
        has_ring = has_ring || ring.of == focus;
      }
      if (!has_ring) {
        ADD_FAILURE() << "page " << int(tab) << ": " << (node && node->label ? *node->label : "<unnamed>")
                      << " (role " << (node ? int(node->role) : -1) << ") has no focus ring";
        continue;
      }
      ++ringed;
      const testing::Box b = stage.box_of(*focus);
      // A ring 2 wide along the edges of the smallest (a 40 x 24 switch).
      EXPECT_GE(stage.capture().changed_from(unfocused, b), 150)
          << "page " << int(tab) << ": " << (node && node->label ? *node->label : "<unnamed>");
    }
    EXPECT_GE(ringed, 8u) << "page " << int(tab) << ": the seven rail items and the close button at least";
  }
}

}  // namespace
}  // namespace call
