/*
 * Builds the navigation of a settings page, either as a tab bar or as a vertical rail, and turns
 * tab kinds and depth flags into translated tab items. The widgets themselves come from builders
 * passed in by the caller; this code checks the input, lays the results out and links helper
 * entities to the widget that owns them.
 */
#include "vorla_framework/widgets/settings/navigation.hpp"

#include <algorithm>

#include "../screens/build.hpp"
#include "base/check.hpp"
#include "vorla_framework/world/owner/owner.hpp"

namespace vorla_framework::widgets::settings::navigation {

namespace {
using namespace screens;  // NOLINT(google-build-using-namespace)
}  // namespace

TabBarParts spawn_settings_tab_bar(const TabBarConfig& config, ecs::Commands& commands, const theme::Theme& theme,
                                   const TabBarBuilder& tab_bar) {
  if (config.tabs.empty()) base::fatal("a settings tab bar requires tabs");
  // Actions are all or nothing: an empty list is accepted, but three tabs with two actions is
  // fatal.
  if (!config.actions.empty() && config.actions.size() != config.tabs.size()) {
    base::fatal("a settings tab bar requires one action per tab");
  }
  if (!tab_bar) missing_builder("tab bar");
  // The selection entity is spawned before the bar because the builder needs its id; ownership can
  // only be recorded afterwards, once the bar exists.
  const ecs::Entity selection = commands.spawn_empty().id();
  TabBarParams params;
  params.tabs = config.tabs;
  params.actions = config.actions;
  params.selection = selection;
  params.selection_present = config.selected.has_value();
  // An index past the end is clamped to the last tab: 9 with four tabs becomes 3. Index 0 also
  // stands for no selection, so selection_present must be read with it. The check for empty tabs
  // keeps size() - 1 from wrapping.
  params.index = config.selected ? std::min(*config.selected, config.tabs.size() - 1) : 0;
  const ecs::Entity bar = tab_bar(commands, theme, params);
  commands.entity(selection).insert(world::owner::OwnedBy(bar));
  return TabBarParts{bar, selection};
}

ecs::Entity spawn_settings_rail(const RailConfig& config, ecs::Commands& commands, const theme::Theme& theme,
                                const NavItemBuilder& nav_item) {
  const ecs::Entity spacer = panel::new_panel().set_height(config.top_inset).spawn(commands);
  flow::FlowBuilder column = flow::new_column().set_width(config.rail_width);
  column.flow.align_items = FlowAlign::Stretch;
  column = std::move(column).push_child(spacer);
  // A missing builder matters only when there are items; a rail without items is just the spacer
  // in a column.
  if (!config.items.empty() && !nav_item) missing_builder("navigation item");
  for (const NavItem& item : config.items) {
    const ecs::Entity widget = nav_item(commands, theme, item);
    if (item.action) commands.entity(*item.action).insert(world::owner::OwnedBy(widget));
    column = std::move(column).push_child(
        panel::new_panel().set_edge_padding(8.0F, 8.0F, 2.0F, 2.0F).set_child(widget).spawn(commands));
  }
  return spawn_flow(std::move(column), commands);
}

std::vector<TabItem> settings_tab_items(const std::vector<uint8_t>& kinds, const l10n::Catalog& catalog) {
  std::vector<TabItem> out;
  out.reserve(kinds.size());
  for (const uint8_t kind : kinds) {
    // The kind indexes SETTINGS_TAB_KEYS directly, so it has to be checked before the lookup.
    // Order and duplicates are kept: kinds 2, 2 give two equal items.
    QUON_CHECK(kind < 7, "settings tab kind must be 0 to 6");
    out.push_back(TabItem{catalog.text(SETTINGS_TAB_KEYS[kind]), std::nullopt});
  }
  return out;
}

std::vector<TabItem> settings_depth_items(const std::vector<bool>& depths, const l10n::Catalog& catalog) {
  std::vector<TabItem> out;
  out.reserve(depths.size());
  for (const bool advanced : depths) {
    out.push_back(TabItem{catalog.text(advanced ? "settings.depth.advanced" : "settings.depth.simple"), std::nullopt});
  }
  return out;
}

}  // namespace vorla_framework::widgets::settings::navigation
