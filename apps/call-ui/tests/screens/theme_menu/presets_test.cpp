/*
 * Holds the ten presets to tables of literal values: scheme roles as colour text, named tokens as
 * numbers, and the remaining blocks as one row per preset. parse_colour turns the text into a
 * ThemeColor, role() and token() find a field by the name in the table, and the tests build the
 * presets and compare. The tables follow the order of PRESETS, so a preset that moves must move in
 * each of them. Later tests compare whole themes with each other: they put back the known
 * differences and require the rest to be equal.
 */
#include "screens/theme_menu/presets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "screens/theme_menu/quon.hpp"
#include "screens/theme_menu/skin.hpp"

namespace quon_call_ui::theme_menu {
namespace {

using th::ThemeColor;

// A colour as the preset tables write it: "#RRGGBB", "#RRGGBBAA",
// "#RRGGBB α 0.12", "linear #RRGGBB", "srgb(r, g, b) α a".
ThemeColor parse_colour(const std::string& text) {
  std::string s = text;
  bool lin = false;
  // The prefix comes off first and the alpha suffix next, so that the branches below see a bare
  // "#", "srgb(" or "hsla(" form.
  if (s.rfind("linear ", 0) == 0) {
    lin = true;
    s = s.substr(7);
  }
  // -1 marks a missing suffix, which keeps it apart from a written alpha of 0.
  float alpha = -1;
  if (const size_t a = s.find(" α "); a != std::string::npos) {
    // The α takes two bytes in UTF-8, so " α " is four bytes long. In "#000000 α 0.24" the match
    // is at 7 and the number starts at 11.
    alpha = std::strtof(s.c_str() + a + 4, nullptr);
    s = s.substr(0, a);
  }
  ThemeColor c;
  if (s.rfind("hsla(", 0) == 0) {
    float v[3];
    const char* p = s.c_str() + 5;
    // strtof stops at the comma or the closing parenthesis, and end + 1 steps over it; the blank
    // before the next number is skipped by strtof itself. "hsla(45, 0.65, 0.6)" gives 45, 0.65 and
    // 0.6.
    for (float& x : v) {
      char* end = nullptr;
      x = std::strtof(p, &end);
      p = end + 1;
    }
    // Returns with alpha 1 before the suffix and prefix are applied; the tables combine neither
    // with an hsla colour.
    return {th::ColorSpace::Hsl, v[0], v[1], v[2], 1.0F};
  }
  if (s[0] == '#') {
    // Reads two hex digits at `i` and scales them to 0..1. For "#007AFF", byte(1) is 0, byte(3) is
    // 122 / 255, about 0.478, and byte(5) is 1.
    const auto byte = [&s](size_t i) { return static_cast<float>(std::stoul(s.substr(i, 2), nullptr, 16)) / 255.0F; };
    // Nine characters mean "#" and four pairs, the last of them alpha: "#00000066" has 102 / 255 =
    // 0.4. Seven characters leave the colour opaque.
    c = ThemeColor::srgb(byte(1), byte(3), byte(5), s.size() == 9 ? byte(7) : 1.0F);
  } else {
    float v[3];
    const char* p = s.c_str() + 5;  // past "srgb("
    for (float& x : v) {
      char* end = nullptr;
      x = std::strtof(p, &end);
      p = end + 1;
    }
    c = ThemeColor::srgb(v[0], v[1], v[2]);
  }
  // The suffix replaces whatever alpha the branch above has set.
  if (alpha >= 0) c.a = alpha;
  // Relabels the components without converting them: "linear #FFFFFF" becomes 1, 1, 1 tagged as
  // LinearRgb.
  if (lin) c.space = th::ColorSpace::LinearRgb;
  return c;
}

// The scheme roles of presets 1 to 9, in menu order.
struct RoleRow {
  const char* role;
  // Column k belongs to PRESETS[k + 1], because Vorla has no column here; Quon, preset 5, is
  // column 4.
  std::array<const char*, 9> values;
};
// A new role needs a row here, an entry in role() and a higher count in EveryRoleOfEveryScheme. A
// new preset needs a further column in each row.
const RoleRow ROLES[] = {
    {"primary", {"#6750A4", "#D0BCFF", "#007AFF", "#0A84FF", "#00FF22", "#0088FF", "#1E8FFF", "#00E5FF", "#FFFF55"}},
    {"on_primary", {"linear #FFFFFF", "#381E72", "linear #FFFFFF", "linear #FFFFFF", "#000000", "linear #FFFFFF", "linear #FFFFFF", "#001318", "#3F3F15"}},
    {"handle", {"#79747E", "#938F99", "linear #FFFFFF", "linear #FFFFFF", "#6F6F6F", "linear #FFFFFF", "linear #FFFFFF", "#5C7383", "#6F6F6F"}},
    {"secondary_container", {"#E8DEF8", "#4A4558", "#E1E1E8", "#2C2C2E", "#262626", "#E1E1E8", "#2C2C2E", "#12303A", "#101010"}},
    {"on_secondary_container", {"#1D192B", "#E8DEF8", "#000000", "#FFFFFF", "linear #FFFFFF", "#000000", "#FFFFFF", "#D7F5FF", "linear #FFFFFF"}},
    {"surface_container", {"#F3EDF7", "#2B2930", "#F2F2F7", "#1C1C1E", "#1A1A1A", "#F2F2F7", "#1C1C1E", "#0E1620", "#6F6F6F"}},
    {"surface_variant", {"#E7E0EC", "#1C1B1F", "#E5E5EA", "#2C2C2E", "#0F0F0F", "#E5E5EA", "#2C2C2E", "#0A1017", "#2A1F17"}},
    {"surface", {"#FEF7FF", "#3B383E", "#FFFFFF", "#3A3A3C", "#262626", "#FFFFFF", "#3A3A3C", "#15202D", "#757575"}},
    {"background", {"#FEF7FF", "#141318", "#FFFFFF", "#000000", "#0A0A0A", "#FFFFFF", "#000000", "#05090F", "#373737"}},
    {"surface_dim", {"#DED8E1", "#0E0D11", "#EFEFF4", "#0A0A0A", "#030303", "#EFEFF4", "#0A0A0A", "#020408", "#141414"}},
    {"outline", {"#79747E", "#938F99", "#C7C7CC", "#3A3A3C", "#686868", "#C7C7CC", "#3A3A3C", "#4E6579", "#A0A0A0"}},
    {"outline_variant", {"#CAC4D0", "#49454F", "#D1D1D6", "#2C2C2E", "#303030", "#D1D1D6", "#2C2C2E", "#22303F", "linear #000000"}},
    {"separator", {"#000000 α 0.12", "#FFFFFF α 0.12", "srgb(0.24, 0.24, 0.26) α 0.29", "srgb(0.33, 0.33, 0.35) α 0.6", "#FFFFFF α 0.08", "srgb(0.24, 0.24, 0.26) α 0.29", "srgb(0.33, 0.33, 0.35) α 0.6", "srgb(0.55, 0.85, 1) α 0.1", "#000000 α 0.45"}},
    {"scrim", {"#00000066", "#000000 α 0.5", "#00000066", "#000000 α 0.5", "#00000099", "#00000066", "#000000 α 0.5", "srgb(0, 0.02, 0.04) α 0.72", "#000000 α 0.72"}},
    {"primary_translucent", {"#6750A44D", "#D0BCFF4D", "#007AFF4D", "#0A84FF4D", "#00FF224D", "#007AFF4D", "#0A84FF4D", "#00E5FF4D", "srgb(1, 1, 0.333) α 0.3"}},
    {"on_surface", {"#1C1B1F", "#E6E1E5", "#000000", "#FFFFFF", "#A6A6A6", "#000000", "#FFFFFF", "#E8F4FF", "linear #FFFFFF"}},
    {"on_surface_strong", {"#2E2B33", "#D6D1D8", "srgb(0.24, 0.24, 0.26) α 0.85", "srgb(0.92, 0.92, 0.96) α 0.85", "#A6A6A6", "srgb(0.24, 0.24, 0.26) α 0.85", "srgb(0.92, 0.92, 0.96) α 0.85", "#C4D9E8", "#E0E0E0"}},
    {"on_surface_variant", {"#49454F", "#CAC4D0", "srgb(0.24, 0.24, 0.26) α 0.6", "srgb(0.92, 0.92, 0.96) α 0.6", "#A4A4A4", "srgb(0.24, 0.24, 0.26) α 0.6", "srgb(0.92, 0.92, 0.96) α 0.6", "#9FC1D8", "#D8D8D8"}},
    {"label", {"#49454F", "#CAC4D0", "srgb(0.24, 0.24, 0.26) α 0.6", "srgb(0.92, 0.92, 0.96) α 0.6", "#FFFFFF α 0.7", "srgb(0.24, 0.24, 0.26) α 0.6", "srgb(0.92, 0.92, 0.96) α 0.6", "#FFFFFF α 0.72", "#FFFFFF α 0.88"}},
    {"muted", {"#49454F", "#CAC4D0", "srgb(0.24, 0.24, 0.26) α 0.6", "srgb(0.92, 0.92, 0.96) α 0.6", "#949494", "srgb(0.24, 0.24, 0.26) α 0.6", "srgb(0.92, 0.92, 0.96) α 0.6", "#8FB0C7", "#A0A0A0"}},
    {"disabled", {"#49454F", "#CAC4D0", "srgb(0.24, 0.24, 0.26) α 0.3", "srgb(0.92, 0.92, 0.96) α 0.3", "#8A8A8A", "srgb(0.24, 0.24, 0.26) α 0.3", "srgb(0.92, 0.92, 0.96) α 0.3", "#7797AC", "#A0A0A0"}},
    {"on_surface_soft", {"#49454F", "#CAC4D0", "srgb(0.24, 0.24, 0.26) α 0.7", "srgb(0.92, 0.92, 0.96) α 0.7", "#D9D9D9", "srgb(0.24, 0.24, 0.26) α 0.7", "srgb(0.92, 0.92, 0.96) α 0.7", "#BFE0F2", "#E8E8E8"}},
    {"success", {"#386A20", "#9CD67D", "#34C759", "#30D158", "#00FF22", "#34C759", "#30D158", "#39FF88", "#55FF55"}},
    {"warning", {"#7D5700", "#F2C06B", "#FF9F0A", "#FF9F0A", "#FFAA00", "#FF9F0A", "#FF9F0A", "#FFC53D", "#FFAA00"}},
    {"error", {"#B3261E", "#F2B8B5", "#FF3B30", "#FF453A", "#FF3B4A", "#FF3B30", "#FF453A", "#FF3D81", "#FF5555"}},
    {"on_error", {"linear #FFFFFF", "#601010", "linear #FFFFFF", "linear #FFFFFF", "linear #000000", "linear #FFFFFF", "linear #FFFFFF", "#2B0114", "#3F1515"}},
    {"link", {"#6750A4", "#D0BCFF", "#007AFF", "#0A84FF", "#0091FF", "#0088FF", "#1E8FFF", "#5CDBFF", "#55FFFF"}},
    {"glass_fill", {"#FFFFFF α 0.12", "#FFFFFF α 0.12", "#FFFFFF α 0.35", "#FFFFFF α 0.14", "#FFFFFF α 0.04", "#FFFFFF α 0.68", "srgb(0.149, 0.149, 0.149) α 0.76", "srgb(0, 0.9, 1) α 0.06", "#FFFFFF α 0.08"}},
    {"glass_edge", {"#FFFFFF α 0.25", "#FFFFFF α 0.25", "#FFFFFF99", "#FFFFFF α 0.25", "#FFFFFF α 0.14", "#FFFFFF99", "#FFFFFF α 0.15", "srgb(0.4, 0.95, 1) α 0.22", "#FFFFFF α 0.22"}},
    {"glass_sheen", {"#FFFFFF α 0.04", "#FFFFFF α 0.04", "#FFFFFF α 0.08", "srgb(0.1, 0.1, 0.12) α 0.1", "#FFFFFF α 0.02", "#FFFFFF α 0.086", "#FFFFFF α 0.086", "srgb(0, 0.9, 1) α 0.03", "#FFFFFF α 0.03"}},
};

// Maps the table's role name to a member pointer, so that one loop can read any role of any
// scheme. The list is static and is built on the first call. The result refers into `s`, so the
// scheme must outlive it; the caller keeps its themes in a vector for the whole test.
const ThemeColor& role(const th::ColorScheme& s, const std::string& name) {
  static const std::vector<std::pair<std::string, ThemeColor th::ColorScheme::*>> roles = {
      {"primary", &th::ColorScheme::primary},
      {"on_primary", &th::ColorScheme::on_primary},
      {"handle", &th::ColorScheme::handle},
      {"secondary_container", &th::ColorScheme::secondary_container},
      {"on_secondary_container", &th::ColorScheme::on_secondary_container},
      {"surface_container", &th::ColorScheme::surface_container},
      {"surface_variant", &th::ColorScheme::surface_variant},
      {"surface", &th::ColorScheme::surface},
      {"background", &th::ColorScheme::background},
      {"surface_dim", &th::ColorScheme::surface_dim},
      {"outline", &th::ColorScheme::outline},
      {"outline_variant", &th::ColorScheme::outline_variant},
      {"separator", &th::ColorScheme::separator},
      {"scrim", &th::ColorScheme::scrim},
      {"primary_translucent", &th::ColorScheme::primary_translucent},
      {"on_surface", &th::ColorScheme::on_surface},
      {"on_surface_strong", &th::ColorScheme::on_surface_strong},
      {"on_surface_variant", &th::ColorScheme::on_surface_variant},
      {"label", &th::ColorScheme::label},
      {"muted", &th::ColorScheme::muted},
      {"disabled", &th::ColorScheme::disabled},
      {"on_surface_soft", &th::ColorScheme::on_surface_soft},
      {"success", &th::ColorScheme::success},
      {"warning", &th::ColorScheme::warning},
      {"error", &th::ColorScheme::error},
      {"on_error", &th::ColorScheme::on_error},
      {"link", &th::ColorScheme::link},
      {"glass_fill", &th::ColorScheme::glass_fill},
      {"glass_edge", &th::ColorScheme::glass_edge},
      {"glass_sheen", &th::ColorScheme::glass_sheen},
  };
  const auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& r) { return r.first == name; });
  EXPECT_NE(it, roles.end()) << name;
  return s.*(it->second);
}

// Builds each preset once and keeps the themes in menu order, so an index into the result is also
// an index into PRESETS.
std::vector<th::Theme> build_all() {
  std::vector<th::Theme> out;
  for (const Preset& p : PRESETS) out.push_back(p.build());
  return out;
}

// Pins the order that the other tests rely on when they use plain indices, such as 5 for Quon and
// 9 for Minecraft.
TEST(Presets, NamesInMenuOrder) {
  const char* names[] = {"Vorla", "Material", "Material Dark", "iOS", "iOS Dark",
                         "Quon",  "Glass",    "Glass Dark",    "Cyberpunk", "Minecraft"};
  for (size_t i = 0; i < PRESETS.size(); ++i) EXPECT_EQ(PRESETS[i].name, names[i]);
}

TEST(Presets, EveryRoleOfEveryScheme) {
  const auto themes = build_all();
  // Without the count, a row deleted from ROLES would go unnoticed, as the loop would simply check
  // fewer roles.
  ASSERT_EQ(std::size(ROLES), 30u);
  for (const RoleRow& row : ROLES) {
    for (size_t i = 0; i < 9; ++i) {
      // The offset of 1 skips Vorla: i = 0 compares Material's role with the first column, and i =
      // 8 compares Minecraft's with the last.
      EXPECT_EQ(role(themes[i + 1].scheme, row.role), parse_colour(row.values[i]))
          << PRESETS[i + 1].name << " " << row.role << " " << row.values[i];
    }
  }
}

// Named widget tokens, one value per preset in menu order.
struct TokenRow {
  // The key that token() looks up. A name with a dot and a digit, such as "size_scale.3", stands
  // for one element of an array.
  const char* token;
  std::array<float, 10> values;
};
// Unlike ROLES this table includes Vorla, so column i is PRESETS[i] without an offset. In the
// group_radius row, for example, the 0 in column 9 is Minecraft's.
const TokenRow TOKENS[] = {
    {"group_radius", {4, 20, 20, 10, 10, 4, 14, 14, 8, 0}},
    {"card_radius", {10, 12, 12, 10, 10, 16, 18, 18, 12, 0}},
    {"round_ratio", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0}},
    {"corner_smoothing", {0, 0, 0, 1, 1, 1, 1, 1, -0.5555556, 0}},
    {"disabled_fraction", {0.55, 0.55, 0.55, 0.55, 0.55, 0.51, 0.55, 0.55, 0.55, 0.55}},
    {"avatar_extent", {48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
    {"avatar_corner_radius", {12, 12, 12, 999, 999, 12, 999, 999, 12, 0}},
    {"tile_corner_radius", {8, 12, 12, 8, 8, 8, 8, 8, 6, 0}},
    {"progress_radius", {3, 3, 3, 3, 3, 3, 3, 3, 3, 0}},
    {"stat_card_radius", {8, 8, 8, 8, 8, 8, 8, 8, 8, 0}},
    {"stat_chip_radius", {6, 6, 6, 6, 6, 6, 6, 6, 6, 0}},
    {"stat_card_padding_x", {20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
    {"stat_card_padding_y", {18, 18, 18, 18, 18, 18, 18, 18, 18, 18}},
    {"stat_chip_padding_x", {11, 11, 11, 11, 11, 11, 11, 11, 11, 11}},
    {"stat_chip_padding_y", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
    {"stat_label_step", {12, 12, 12, 15, 15, 12, 15, 15, 13, 14}},
    {"stat_value_step", {32, 36, 36, 34, 34, 33, 34, 34, 30, 32}},
    {"hover_fraction", {0.08, 0.08, 0.08, 0.06, 0.06, 0.06, 0.06, 0.06, 0.08, 0}},
    {"selected_fraction", {0.1, 0.1, 0.1, 0.08, 0.08, 0.1, 0.08, 0.08, 0.12, 0.12}},
    {"pressed_fraction", {0.12, 0.1, 0.1, 0.15, 0.15, 0.12, 0.15, 0.15, 0.16, 0.14}},
    {"control_radius", {999, 8, 8, 999, 999, 8, 999, 999, 6, 0}},
    {"panel_radius", {6, 6, 6, 6, 6, 12, 6, 6, 6, 0}},
    {"panel_radius_small", {4, 4, 4, 4, 4, 8, 4, 4, 4, 0}},
    {"border_width", {1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
    {"size_scale.0", {16, 16, 16, 20, 20, 24, 20, 20, 16, 16}},
    {"size_scale.1", {56, 56, 56, 44, 44, 48, 44, 44, 48, 48}},
    {"size_scale.2", {48, 48, 48, 38, 38, 40, 38, 38, 40, 40}},
    {"size_scale.3", {32, 32, 32, 32, 32, 32, 32, 32, 32, 32}},
    {"size_scale.4", {16, 16, 16, 16, 16, 24, 16, 16, 14, 12}},
    {"switch_track_width", {40, 52, 52, 51, 51, 40, 51, 51, 46, 56}},
    {"switch_track_height", {24, 32, 32, 31, 31, 24, 31, 31, 24, 24}},
    {"switch_thumb", {18, 20, 20, 27, 27, 18, 27, 27, 16, 20}},
    {"backdrop_blur", {18, 16, 16, 22, 22, 16, 26, 26, 8, 0}},
    {"avatar_saturation", {0.85, 0.85, 0.85, 0.85, 0.85, 0.85, 0.85, 0.85, 0.45, 0.62}},
    {"avatar_lightness", {0.82, 0.82, 0.82, 0.82, 0.82, 0.82, 0.82, 0.82, 0.28, 0.72}},
};

// Uses functions and not member pointers, because the tokens lie at different depths: in the theme
// itself, in its screens or metrics, or in one element of size_scale. Some table names differ from
// the field they read: disabled_fraction reads disabled_mix, hover_fraction reads hover_opacity,
// pressed_fraction reads pressed_opacity, and the two stat "step" tokens read stat_label_size and
// stat_value_size.
float token(const th::Theme& theme, const std::string& name) {
  static const std::vector<std::pair<std::string, std::function<float(const th::Theme&)>>> tokens = {
      {"group_radius", [](const th::Theme& t) { return t.screens.group_radius; }},
      {"card_radius", [](const th::Theme& t) { return t.screens.card_radius; }},
      {"round_ratio", [](const th::Theme& t) { return t.screens.round_ratio; }},
      {"corner_smoothing", [](const th::Theme& t) { return t.corner_smoothing; }},
      {"disabled_fraction", [](const th::Theme& t) { return t.disabled_mix; }},
      {"avatar_extent", [](const th::Theme& t) { return t.screens.avatar_extent; }},
      {"avatar_corner_radius", [](const th::Theme& t) { return t.screens.avatar_corner_radius; }},
      {"tile_corner_radius", [](const th::Theme& t) { return t.tile_corner_radius; }},
      {"progress_radius", [](const th::Theme& t) { return t.progress_radius; }},
      {"stat_card_radius", [](const th::Theme& t) { return t.screens.stat_card_radius; }},
      {"stat_chip_radius", [](const th::Theme& t) { return t.screens.stat_chip_radius; }},
      {"stat_card_padding_x", [](const th::Theme& t) { return t.screens.stat_card_padding_x; }},
      {"stat_card_padding_y", [](const th::Theme& t) { return t.screens.stat_card_padding_y; }},
      {"stat_chip_padding_x", [](const th::Theme& t) { return t.screens.stat_chip_padding_x; }},
      {"stat_chip_padding_y", [](const th::Theme& t) { return t.screens.stat_chip_padding_y; }},
      {"stat_label_step", [](const th::Theme& t) { return t.screens.stat_label_size; }},
      {"stat_value_step", [](const th::Theme& t) { return t.screens.stat_value_size; }},
      {"hover_fraction", [](const th::Theme& t) { return t.hover_opacity; }},
      {"selected_fraction", [](const th::Theme& t) { return t.selected_fraction; }},
      {"pressed_fraction", [](const th::Theme& t) { return t.pressed_opacity; }},
      {"control_radius", [](const th::Theme& t) { return t.control_radius; }},
      {"panel_radius", [](const th::Theme& t) { return t.panel_radius; }},
      {"panel_radius_small", [](const th::Theme& t) { return t.panel_radius_small; }},
      {"border_width", [](const th::Theme& t) { return t.border_width; }},
      {"size_scale.0", [](const th::Theme& t) { return t.screens.size_scale[0]; }},
      {"size_scale.1", [](const th::Theme& t) { return t.screens.size_scale[1]; }},
      {"size_scale.2", [](const th::Theme& t) { return t.screens.size_scale[2]; }},
      {"size_scale.3", [](const th::Theme& t) { return t.screens.size_scale[3]; }},
      {"size_scale.4", [](const th::Theme& t) { return t.screens.size_scale[4]; }},
      {"switch_track_width", [](const th::Theme& t) { return t.metrics.switch_track_width; }},
      {"switch_track_height", [](const th::Theme& t) { return t.metrics.switch_track_height; }},
      {"switch_thumb", [](const th::Theme& t) { return t.metrics.switch_thumb; }},
      {"backdrop_blur", [](const th::Theme& t) { return t.backdrop_blur; }},
      {"avatar_saturation", [](const th::Theme& t) { return t.screens.avatar_saturation; }},
      {"avatar_lightness", [](const th::Theme& t) { return t.screens.avatar_lightness; }},
  };
  const auto it = std::find_if(tokens.begin(), tokens.end(), [&](const auto& r) { return r.first == name; });
  EXPECT_NE(it, tokens.end()) << name;
  // NaN compares equal to nothing, so an unknown name also fails the caller's comparison and
  // cannot pass by chance.
  return it == tokens.end() ? NAN : it->second(theme);
}

TEST(Presets, EveryNamedTokenOfEveryPreset) {
  const auto themes = build_all();
  for (const TokenRow& row : TOKENS) {
    for (size_t i = 0; i < 10; ++i) {
      // The float comparison tolerates a few units in the last place, so a token that a builder
      // computes need not match its literal, such as -0.5555556, bit for bit.
      EXPECT_FLOAT_EQ(token(themes[i], row.token), row.values[i]) << PRESETS[i].name << " " << row.token;
    }
  }
}

// The blocks every preset fills beyond the scheme and the named tokens, one
// row per preset in menu order.
struct BlockRow {
  std::array<float, 12> backdrop;  // blur, then the eleven further parameters
  std::array<const char*, 8> palette;
  const char *shadow, *highlight;
  const char* thumb_on;
  float thumb_inset;
  // Zero is a real value here, as in Quon's row, which is why absence needs a number outside the
  // usual range.
  float thumb_inset_off;  // -1: absent
  bool thumb_shade;
  float switch_corner;  // -1: absent
  // Lists the flags that must be false; the ones not listed must be true, so an empty list
  // requires all 36 to be on.
  std::vector<size_t> flags_off;  // counted from 1
};
// Vorla's parameters, and the base for seven other rows that change nothing but the blur. The two
// Glass rows write out all twelve values, since they differ in more than the first.
constexpr std::array<float, 12> BACKDROP{18, 10, 1, 1.4, 0.88, 21, 6, 0, 0, 1, 0.35, 56};
// Eight hues 45 degrees apart at one saturation and lightness. Quon, Cyberpunk and Minecraft bring
// palettes of their own; the other presets share this one.
constexpr std::array<const char*, 8> PALETTE{"hsla(0, 0.65, 0.6)",   "hsla(45, 0.65, 0.6)",  "hsla(90, 0.65, 0.6)",
                                             "hsla(135, 0.65, 0.6)", "hsla(180, 0.65, 0.6)", "hsla(225, 0.65, 0.6)",
                                             "hsla(270, 0.65, 0.6)", "hsla(315, 0.65, 0.6)"};
// Returns a copy of BACKDROP with the first element replaced: backdrop_blur(22) starts 22, 10, 1,
// 1.4.
std::array<float, 12> backdrop_blur(float blur) {
  auto b = BACKDROP;
  b[0] = blur;
  return b;
}
// The numbers 1 to 36, which switch off each flag in Minecraft's row. It must stay above BLOCKS:
// both are initialised at run time in the order they are written, and BLOCKS copies this vector.
const std::vector<size_t> ALL_FLAGS = [] {
  std::vector<size_t> v;
  for (size_t i = 1; i <= 36; ++i) v.push_back(i);
  return v;
}();

// After the palette a row gives the shadow, the highlight, the "on" thumb, its inset, the "off"
// inset, the shade, the switch corner and the flags. Quon is the only row with an "off" inset and
// a shaded thumb, and Minecraft the only one with a switch corner.
const BlockRow BLOCKS[] = {
    // Vorla
    {BACKDROP, PALETTE, "#000000 α 0.24", "#FFFFFF α 0.16", "#FFFFFF", 0, -1, false, -1, {}},
    // Material, Material Dark
    {backdrop_blur(16), PALETTE, "#000000 α 0.24", "#FFFFFF α 0.16", "#FFFFFF", 0, -1, false, -1, {}},
    {backdrop_blur(16), PALETTE, "#000000 α 0.24", "#FFFFFF α 0.16", "#FFFFFF", 0, -1, false, -1, {}},
    // iOS, iOS Dark
    {backdrop_blur(22), PALETTE, "#000000 α 0.24", "#FFFFFF α 0.16", "#FFFFFF", 0, -1, false, -1, {}},
    {backdrop_blur(22), PALETTE, "#000000 α 0.24", "#FFFFFF α 0.16", "#FFFFFF", 0, -1, false, -1, {}},
    // Quon
    {backdrop_blur(16),
     {"#00FF22", "#1AFFE4", "#1A6EFF", "#711AFF", "#FF1AE0", "#FF1A34", "#FFAB1A", "#A7FF1A"},
     "#000000 α 0.24", "#FFFFFF α 0.08", "#000101", 1, 0, true, -1, {}},
    // Glass, Glass Dark
    {{26, 9, 1.2, 1.4, 0.88, 21, 5, 1, 0.707, 0.707, 0.35, 56}, PALETTE, "#000000 α 0.24", "#FFFFFF α 0.16",
     "#FFFFFF", 0, -1, false, -1, {}},
    {{26, 9, 1.2, 2.3, 0.77, 21, 5, 1, 0.707, 0.707, 0.35, 56}, PALETTE, "#000000 α 0.24", "#FFFFFF α 0.16",
     "#FFFFFF", 0, -1, false, -1, {}},
    // Cyberpunk
    {backdrop_blur(8),
     {"hsla(190, 0.7, 0.68)", "hsla(215, 0.7, 0.72)", "hsla(262, 0.65, 0.75)", "hsla(320, 0.7, 0.72)",
      "hsla(345, 0.7, 0.72)", "hsla(40, 0.75, 0.65)", "hsla(90, 0.6, 0.65)", "hsla(160, 0.65, 0.62)"},
     "#00000099", "srgb(0.55, 0.85, 1) α 0.14", "#FFFFFF", 0, -1, false, -1,
     {2, 4, 7, 8, 9, 10, 13, 14, 17, 19, 22, 23}},
    // Minecraft
    {backdrop_blur(0),
     {"#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFAA00", "#00AAAA"},
     "#000000 α 0.55", "#FFFFFF α 0.35", "#6F6F6F", 0, -1, false, 0, ALL_FLAGS},
};

TEST(Presets, EveryBlockOfEveryPreset) {
  // The rows carry no names, so the count is all that is checked about them as a table; a row in
  // the wrong place shows up as wrong values under another preset's name.
  ASSERT_EQ(std::size(BLOCKS), PRESETS.size());
  // These fractions and the radii below are the same in all ten presets, so they are kept out of
  // BLOCKS.
  const float fractions[9] = {0.1, 0.15, 0.3, 0.2, 0.16, 0.3, 0.225, 0.375, 0.15};
  const float radii[7] = {4, 4, 8, 12, 16, 24, 32};
  for (size_t i = 0; i < PRESETS.size(); ++i) {
    const th::Theme t = PRESETS[i].build();
    const BlockRow& row = BLOCKS[i];
    const std::string name(PRESETS[i].name);
    // Each spring of each preset carries the same three numbers;
    // TheSpringsAreCriticallyDampedWithAPeriodOfFourTenths checks the motion they give.
    for (const th::ThemeSpring& s : t.springs) {
      EXPECT_FLOAT_EQ(s.mass, 1) << name;
      EXPECT_FLOAT_EQ(s.stiffness, 246.74013F) << name;
      EXPECT_FLOAT_EQ(s.damping, 31.415928F) << name;
    }
    for (size_t k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(t.state_fractions[k], fractions[k]) << name << " fraction " << k;
    for (size_t k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(t.radius_scale[k], radii[k]) << name << " radius " << k;
    EXPECT_FLOAT_EQ(t.backdrop_blur, row.backdrop[0]) << name;
    // Shifted by one because element 0 of the row is the blur, checked just above: row.backdrop[1]
    // goes with backdrop_params[0], and row.backdrop[11] with backdrop_params[10].
    for (size_t k = 0; k < 11; ++k) {
      EXPECT_FLOAT_EQ(t.backdrop_params[k], row.backdrop[k + 1]) << name << " backdrop " << k + 1;
    }
    for (size_t k = 0; k < 8; ++k) {
      EXPECT_EQ(t.categorical_palette[k], parse_colour(row.palette[k])) << name << " palette " << k;
    }
    EXPECT_EQ(t.elevation_shadow, parse_colour(row.shadow)) << name;
    EXPECT_EQ(t.elevation_highlight, parse_colour(row.highlight)) << name;
    EXPECT_EQ(t.switch_on_thumb, parse_colour(row.thumb_on)) << name;
    EXPECT_FLOAT_EQ(t.switch_thumb_inset, row.thumb_inset) << name;
    // value_or(-1) turns an absent inset into the table's marker, so Quon's explicit 0 is told
    // apart from a preset that sets none.
    EXPECT_EQ(t.switch_thumb_inset_off.value_or(-1), row.thumb_inset_off) << name;
    EXPECT_EQ(t.switch_thumb_shade, row.thumb_shade) << name;
    EXPECT_EQ(t.switch_corner_radius.value_or(-1), row.switch_corner) << name;
    // `k` counts from 1 as flags_off does, hence the k - 1. Cyberpunk lists 2 but not 1, so its
    // widget_flags[1] must be false and its widget_flags[0] true.
    for (size_t k = 1; k <= 36; ++k) {
      const bool off = std::find(row.flags_off.begin(), row.flags_off.end(), k) != row.flags_off.end();
      EXPECT_EQ(t.widget_flags[k - 1], !off) << name << " flag " << k;
    }
  }
}

TEST(Presets, TheSpringsAreCriticallyDampedWithAPeriodOfFourTenths) {
  // One spring is enough, since EveryBlockOfEveryPreset holds the springs of all presets to the
  // same values.
  const th::ThemeSpring spring = quon_theme().springs[0];
  // With mass 1 the period is 2π / sqrt(246.74013) = 6.2832 / 15.708 = 0.4. The damping ratio is
  // 31.415928 / (2 * 15.708) = 1, the smallest at which a spring settles without overshooting.
  EXPECT_NEAR(th::spring_period(spring), 0.4F, 1e-6);
  EXPECT_NEAR(th::spring_damping_ratio(spring), 1.0F, 1e-6);
}

TEST(Presets, StatusColoursAndFontFamilies) {
  struct Row {
    size_t preset;
    const char *positive, *caution;
    std::array<const char*, 4> families;  // "" for an absent slot
  };
  // For presets 1 to 9 the positive colour equals the scheme's success role in ROLES. The caution
  // colour equals the warning role except in Quon, which has #FF4800 here and #FFAA00 there.
  // Whoever changes one of these roles should therefore look at this table too.
  const Row rows[] = {
      {0, "srgb(0.3, 0.72, 0.46)", "srgb(0.95, 0.55, 0.15)", {"", "", "", ""}},
      {1, "#386A20", "#7D5700", {"", "ui-monospace", "", ""}},
      {2, "#9CD67D", "#F2C06B", {"", "ui-monospace", "", ""}},
      {3, "#34C759", "#FF9F0A", {"", "ui-monospace", "", ""}},
      {4, "#30D158", "#FF9F0A", {"", "ui-monospace", "", ""}},
      {5, "#00FF22", "#FF4800", {"Sofia Sans", "Sofia Sans", "Space Grotesk", "Plus Jakarta Sans"}},
      {6, "#34C759", "#FF9F0A", {"", "ui-monospace", "", ""}},
      {7, "#30D158", "#FF9F0A", {"", "ui-monospace", "", ""}},
      {8, "#39FF88", "#FFC53D", {"Rajdhani", "Share Tech Mono", "Orbitron", ""}},
      {9, "#55FF55", "#FFAA00", {"Monocraft", "Monocraft", "Monocraft", ""}},
  };
  for (const Row& r : rows) {
    const th::Theme t = PRESETS[r.preset].build();
    EXPECT_EQ(t.screens.avatar_badge_positive, parse_colour(r.positive)) << PRESETS[r.preset].name;
    EXPECT_EQ(t.screens.avatar_badge_caution, parse_colour(r.caution)) << PRESETS[r.preset].name;
    for (size_t slot = 0; slot < 4; ++slot) {
      const std::string want = r.families[slot];
      EXPECT_EQ(t.font_families[slot].value_or(""), want) << PRESETS[r.preset].name << " slot " << slot;
    }
  }
}

TEST(Presets, TypeScalesBySizeAndWeight) {
  struct Row {
    size_t preset;
    std::array<float, 10> sizes;
    std::array<uint16_t, 10> weights;
  };
  // Only five presets are listed. The whole-theme comparisons further down tie Material Dark to
  // Material's row and Glass to the iOS row.
  const Row rows[] = {
      {1, {36, 24, 16, 14, 14, 12, 14, 11, 11, 10}, {400, 400, 500, 500, 400, 400, 500, 500, 500, 500}},
      {3, {34, 28, 17, 15, 17, 15, 16, 12, 11, 11}, {700, 700, 600, 400, 400, 400, 400, 400, 400, 600}},
      {5, {48, 32, 24, 20, 14, 12, 13, 12, 12, 9}, {800, 700, 700, 600, 400, 400, 500, 400, 400, 800}},
      {8, {30, 21, 17, 14, 14, 13, 13, 11, 10, 10}, {700, 600, 700, 600, 400, 400, 600, 400, 700, 600}},
      {9, {32, 24, 16, 16, 16, 14, 14, 12, 10, 10}, {700, 700, 700, 400, 400, 400, 700, 400, 700, 400}},
  };
  for (const Row& r : rows) {
    const th::Theme t = PRESETS[r.preset].build();
    for (size_t i = 0; i < 10; ++i) {
      // Messages count the steps from 1 while the arrays start at 0, so "step 1" of Quon is
      // type_scale[0], size 48 at weight 800.
      EXPECT_EQ(t.type_scale[i].size, r.sizes[i]) << PRESETS[r.preset].name << " step " << i + 1;
      EXPECT_EQ(t.type_scale[i].weight, r.weights[i]) << PRESETS[r.preset].name << " step " << i + 1;
    }
    // A text style takes its size from the scale step its rule names. Checking the first style
    // catches a builder that replaces the scale but leaves the styles with their old sizes.
    EXPECT_EQ(t.text_styles[0].size, t.type_scale[th::text_style_rules()[0].step].size) << "styles follow the scale";
  }
  // Cyberpunk's slots and flags.
  const th::Theme c = cyberpunk_theme();
  // These indices start at 0, so type_scale[8] is what the loop above would report as step 9.
  EXPECT_EQ(c.type_scale[0].family_slot, 2);
  EXPECT_EQ(c.type_scale[7].family_slot, 1);
  EXPECT_EQ(c.type_scale[6].flag, 1);
  EXPECT_EQ(c.type_scale[8].flag, 1);
  EXPECT_FLOAT_EQ(c.type_scale[8].letter_spacing, 2);
  // Quon's two explicit line heights.
  const th::Theme q = quon_theme();
  // The last two steps, sizes 12 and 9 in the table above, with line heights of 20 and 14.
  EXPECT_EQ(q.type_scale[8].line_height, 20);
  EXPECT_EQ(q.type_scale[9].line_height, 14);
}

TEST(Presets, VorlaIsTheDefaultThemeWithTheShortFade) {
  const th::Theme t = vorla_theme();
  // Ties Vorla to the member defaults of Theme: changing a default changes this preset, and the
  // checks below then pin those defaults as well.
  EXPECT_TRUE(t == th::Theme{});
  EXPECT_EQ(t.default_transition.kind, 1);
  EXPECT_FLOAT_EQ(t.default_transition.duration, 0.18F);
  EXPECT_EQ(t.surface_pattern.kind, th::SurfacePattern::Kind::None);
  EXPECT_FALSE(t.skin);
  // `value` points to an optional colour, and an empty one means that the preset sets no override
  // of that name. Vorla must set none.
  for (const ColourOverride& o : colour_overrides(t)) EXPECT_FALSE(o.value->has_value()) << o.name;
}

TEST(Presets, QuonIsEqualOnEveryCallAndLeavesExactlyEightOverridesAbsent) {
  const th::Theme a = quon_theme();
  const th::Theme b = quon_theme();
  EXPECT_TRUE(a == b);
  std::set<std::string> absent;
  for (const ColourOverride& o : colour_overrides(a)) {
    // Gathers the names whose optional is empty. Comparing them as sets leaves the order of the
    // two lists out of it.
    if (!o.value->has_value()) absent.insert(std::string(o.name));
  }
  const std::set<std::string> listed(QUON_ABSENT_OVERRIDES.begin(), QUON_ABSENT_OVERRIDES.end());
  EXPECT_EQ(absent, listed);
  // Holds the number separately, so that editing QUON_ABSENT_OVERRIDES along with the theme still
  // fails here.
  EXPECT_EQ(absent.size(), 8u);
  // The dissolve and the pattern.
  EXPECT_TRUE(a.default_transition == th::default_dissolve());
  // The comparison with default_dissolve() would follow any change made to that function; these
  // two lines pin its kind and its duration as well.
  EXPECT_EQ(a.default_transition.kind, 2);
  EXPECT_FLOAT_EQ(a.default_transition.duration, 0.9F);
  EXPECT_EQ(a.surface_pattern.kind, th::SurfacePattern::Kind::Jpeg);
  EXPECT_FLOAT_EQ(a.surface_pattern.opacity, 0.08F);
  EXPECT_FLOAT_EQ(a.surface_pattern.width, 76.8F);
  EXPECT_FLOAT_EQ(a.surface_pattern.height, 38.4F);
  const auto jpeg = surface_pattern_jpeg();
  // Ends the test before the bytes are indexed if the image is missing or too short.
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8) << "JPEG start of image";
  // The switch block.
  EXPECT_EQ(a.switch_on_thumb, parse_colour("#000101"));
  EXPECT_EQ(a.switch_off_track, parse_colour("#3F3F3F"));
  EXPECT_EQ(a.switch_off_thumb, parse_colour("#000101"));
  EXPECT_FALSE(a.switch_corner_radius.has_value());
}

TEST(Presets, DerivedPresetsKeepOverridesAbsentExceptTheirOwn) {
  // Lists only the presets that set overrides of their own. A preset missing from this map must
  // have none, so a new override needs its name added here.
  const std::map<std::string, std::set<std::string>> own = {
      {"Cyberpunk", {"field.container", "field.outline", "elevation_color", "icon_color", "nav.icon_color"}},
      {"Minecraft", {"field.container", "field.outline", "field.editor_caret"}},
  };
  for (const Preset& p : PRESETS) {
    // These two have tests of their own above: Vorla sets no override, and Quon sets all but
    // eight.
    if (p.name == "Vorla" || p.name == "Quon") continue;
    const th::Theme t = p.build();
    std::set<std::string> set;
    for (const ColourOverride& o : colour_overrides(t)) {
      if (o.value->has_value()) set.insert(std::string(o.name));
    }
    const auto it = own.find(std::string(p.name));
    EXPECT_EQ(set, it == own.end() ? std::set<std::string>{} : it->second) << p.name;
    EXPECT_TRUE(t.default_transition == th::default_fade()) << p.name;
    // Presence becomes 1 or 0 on both sides, so the skin must exist in Minecraft and be absent
    // from the other presets checked here.
    EXPECT_EQ(t.skin ? 1 : 0, p.name == "Minecraft" ? 1 : 0) << p.name;
  }
}

TEST(Presets, GlassDiffersFromIosOnlyInItsOwnValues) {
  // Each tuple holds a Glass preset, the iOS preset it is compared with and its own primary
  // colour, so the light and the dark pair go through the same steps.
  for (const auto& [glass, ios, primary] :
       {std::tuple{glass_theme(), ios_theme(), "#0088FF"}, std::tuple{glass_dark_theme(), ios_dark_theme(), "#1E8FFF"}}) {
    th::Theme undone = glass;
    EXPECT_EQ(undone.scheme.primary, parse_colour(primary));
    // The accent follows the primary only if apply_scheme ran after the builder changed the
    // scheme; a builder that left the call out would fail here.
    EXPECT_EQ(undone.accent, parse_colour(primary)) << "the scheme is applied";
    // The translucent primary does not follow Glass's new primary: with #0088FF as primary it is
    // still iOS's #007AFF4D.
    EXPECT_EQ(undone.scheme.primary_translucent, ios.scheme.primary_translucent);
    EXPECT_EQ(undone.surface_pattern.kind, th::SurfacePattern::Kind::Blank);
    // Put back iOS's values where Glass has its own: the rest is equal.
    undone.scheme.primary = ios.scheme.primary;
    undone.scheme.link = ios.scheme.link;
    undone.scheme.glass_fill = ios.scheme.glass_fill;
    undone.scheme.glass_edge = ios.scheme.glass_edge;
    undone.scheme.glass_sheen = ios.scheme.glass_sheen;
    // Must come after the roles are put back, as it recomputes what is derived from them, such as
    // the accent. Without it those values would still be Glass's and the final comparison would
    // fail.
    th::apply_scheme(undone);
    undone.surface_pattern = ios.surface_pattern;
    // From here on the values lie outside the scheme: Glass has a group radius of 14 where iOS has
    // 10, a card radius of 18 where iOS has 10, and a blur of 26 where iOS has 22.
    undone.screens.group_radius = ios.screens.group_radius;
    undone.screens.card_radius = ios.screens.card_radius;
    undone.backdrop_blur = ios.backdrop_blur;
    undone.backdrop_params = ios.backdrop_params;
    // Any further field in which Glass departs from iOS fails here until a line above puts it
    // back, so a new Glass value has to be entered in this test on purpose.
    EXPECT_TRUE(undone == ios);
  }
}

TEST(Presets, MaterialPairSharesEverythingOutsideTheScheme) {
  th::Theme dark = material_dark_theme();
  const th::Theme light = material_theme();
  dark.scheme = light.scheme;
  // Recomputes the values derived from the scheme; copying the scheme alone would leave the dark
  // ones in place.
  th::apply_scheme(dark);
  // The tabs and the badge colours may differ within the pair outside the scheme, so they are
  // copied by hand. The positive badge, for one, is #9CD67D in the dark preset and #386A20 in the
  // light one.
  dark.tabs = light.tabs;
  dark.screens.avatar_badge_positive = light.screens.avatar_badge_positive;
  dark.screens.avatar_badge_caution = light.screens.avatar_badge_caution;
  EXPECT_TRUE(dark == light);
}

TEST(Presets, MinecraftHasNoRoundedCorner) {
  const th::Theme t = minecraft_theme();
  // The optional radii fall back to -1, which fails the check, so Minecraft has to set them to 0
  // explicitly and may not leave them empty.
  const float radii[] = {
      t.panel_radius, t.panel_radius_small, t.control_radius, t.tile_corner_radius, t.progress_radius,
      t.shape_radius, t.control_corner_radius.value_or(-1), t.switch_corner_radius.value_or(-1),
      t.screens.group_radius, t.screens.card_radius, t.screens.round_ratio, t.screens.choice_radius,
      t.screens.avatar_corner_radius, t.screens.stat_card_radius, t.screens.stat_chip_radius,
      t.metrics.button_radius, t.metrics.field_radius, t.metrics.menu_radius, t.metrics.popover_radius,
      t.metrics.dialog_radius, t.tabs.corner_radius, t.nav.corner_radius, t.field.corner_radius.value_or(-1),
  };
  // A failure names the radius by its position in the list, counted from 0: radius 6 is
  // control_corner_radius and radius 11 is choice_radius.
  for (size_t i = 0; i < std::size(radii); ++i) EXPECT_EQ(radii[i], 0) << "radius " << i;
  EXPECT_EQ(t.corner_smoothing, 0);
}

TEST(Presets, BuildersAreFreshAndEqualOnEveryCall) {
  // Calls each builder twice, so state carried over from one call to the next would show as a
  // difference.
  for (const Preset& p : PRESETS) EXPECT_TRUE(p.build() == p.build()) << p.name;
  // Shows that the comparison can fail at all; an operator that called any two themes equal would
  // pass the loop above.
  EXPECT_FALSE(material_theme() == material_dark_theme());
}

}  // namespace
}  // namespace quon_call_ui::theme_menu
