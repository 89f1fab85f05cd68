#pragma once
// Settings navigation: the tab bar of the compact form, the rail of the
// wide form, and the label lists the settings navigation is made of.
//
// A tab bar without tabs stops the program with "a settings tab bar
// requires tabs"; a non-empty action list whose length differs from the
// tab count with "a settings tab bar requires one action per tab". A
// selected index past the last tab selects the last tab; no index selects
// tab 0 with no selection present. The selection entity is owned by the
// tab bar and goes with it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::settings::navigation {

struct TabBarConfig {
  std::vector<TabItem> tabs;
  // Empty, or one per tab.
  std::vector<ecs::Entity> actions;
  std::optional<size_t> selected;
};

struct TabBarParts {
  ecs::Entity tab_bar;
  ecs::Entity selection;
};

TabBarParts spawn_settings_tab_bar(const TabBarConfig& config, ecs::Commands& commands, const theme::Theme& theme,
                                   const TabBarBuilder& tab_bar);

struct RailConfig {
  std::vector<NavItem> items;
  float rail_width = 0.0F;
  float top_inset = 0.0F;
};

// A column `rail_width` wide: a `top_inset` spacer, then one padded item
// widget per item. An item's action entity is owned by its widget. A
// negative or non-finite inset or width stops the program with the panel's
// "height" or the flow's "width" message.
ecs::Entity spawn_settings_rail(const RailConfig& config, ecs::Commands& commands, const theme::Theme& theme,
                                const NavItemBuilder& nav_item);

// The catalogue keys of the seven settings tabs, by tab kind 0 to 6.
inline constexpr const char* SETTINGS_TAB_KEYS[7] = {
    "settings.tab.camera",        "settings.tab.screen",      "settings.tab.mic",  "settings.tab.recording",
    "settings.tab.transcription", "settings.tab.permissions", "settings.tab.stats"};

// Tab items without icons, their texts looked up in `catalog`. A tab kind
// past 6 is a programming error ("settings tab kind must be 0 to 6").
std::vector<TabItem> settings_tab_items(const std::vector<uint8_t>& kinds, const l10n::Catalog& catalog);
// "settings.depth.simple" for false, "settings.depth.advanced" for true.
std::vector<TabItem> settings_depth_items(const std::vector<bool>& depths, const l10n::Catalog& catalog);
// Each entry's own key.
template <class V>
std::vector<TabItem> key_list_items(const std::vector<std::pair<std::string, V>>& entries,
                                    const l10n::Catalog& catalog) {
  std::vector<TabItem> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(TabItem{catalog.text(entry.first), std::nullopt});
  return out;
}

}  // namespace vorla_framework::widgets::settings::navigation
