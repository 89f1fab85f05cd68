/*
 * Supplies the concrete widgets behind the builder types that the settings rows and navigation
 * accept. Each function returns callables that translate the settings parameters into the matching
 * widget builder and spawn it, so the layout code does not depend on the widgets. Icons and
 * direction are captured when a builder is made, while the theme is passed on each call.
 */
#include "vorla_framework/widgets/settings/widget_controls.hpp"

#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/list/tile.hpp"
#include "vorla_framework/widgets/nav/nav.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/widgets/slider/view.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/widgets/tabs/bar.hpp"
#include "vorla_framework/widgets/tabs/tabs.hpp"

namespace vorla_framework::widgets::settings {

namespace {

ecs::Entity spawn_settings_switch(ecs::Commands& commands, const theme::Theme& theme, bool on,
                                  const std::string& label) {
  switch_::SwitchBuilder builder;
  builder.on = on;
  // An empty label is not passed on, so the switch builder keeps its own default.
  if (!label.empty()) builder.label = label;
  return switch_::spawn_switch(builder, commands, theme);
}

void write_settings_switch(ecs::World& world, ecs::Entity control, bool on) {
  ecs::Mut<switch_::SwitchValue> value = world.get_mut<switch_::SwitchValue>(control);
  // Does nothing when the control has no SwitchValue, and compares first so that setting the same
  // value does not mark it as changed.
  if (value && value->on != on) value.get_mut().on = on;
}

}  // namespace

SwitchControl switch_control() { return SwitchControl{&spawn_settings_switch, &write_settings_switch}; }

SliderBuilder slider_control() {
  return [](ecs::Commands& commands, const theme::Theme& theme, const SliderParams& params) {
    slider::SliderBuilder builder(params.value, params.min, params.max);
    // Zero steps means no divisions are set on the slider; any other count is passed on.
    if (params.steps != 0) builder.set_divisions(params.steps);
    builder.set_label(params.label);
    return slider::spawn_slider(builder, commands, theme, params.picture);
  };
}

FieldBuilder field_control(ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes) {
  // The mesh store is captured by reference, so the returned builder must not outlive it or be
  // called after it has moved.
  return [&meshes](ecs::Commands& commands, const theme::Theme& theme, const FieldParams& params) {
    field::Field built(params.initial);
    // The owner of the settings field becomes the on-change target of the widget.
    built.set_hint(params.hint).set_obscured(params.obscured).set_on_change(params.owner);
    return built.spawn(commands, meshes, theme);
  };
}

TabBarBuilder tab_bar_control(icon::IconFamily icons, direction::LayoutDirection direction) {
  return [icons = std::move(icons), direction](ecs::Commands& commands, const theme::Theme& theme,
                                               const TabBarParams& params) {
    // The selection entity arrives empty from the tab bar code. Its index and its present flag are
    // queued here, ahead of the bar that refers to it, so the bar never points at a selection
    // without state.
    commands.entity(params.selection)
        .insert(selection::SelectedIndex{params.index}, tabs::TabSelectionPresent{params.selection_present});
    tabs::TabBar bar;
    bar.tabs.reserve(params.tabs.size());
    // Tabs without an icon get NO_ICON, because the bar's own items hold a plain value and not an
    // optional one.
    for (const TabItem& item : params.tabs) bar.tabs.push_back({item.text, item.icon.value_or(tabs::NO_ICON)});
    bar.actions = params.actions;
    bar.selection = params.selection;
    return std::move(bar).spawn(commands, theme, icons, direction, params.index, params.selection_present);
  };
}

NavItemBuilder nav_item_control(icon::IconFamily icons) {
  // The icons are moved into the closure and only read there, so one builder can spawn any number
  // of tiles.
  return [icons = std::move(icons)](ecs::Commands& commands, const theme::Theme& theme, const NavItem& item) {
    nav::NavTileBuilder tile = nav::NavTileBuilder(item.text, item.icon).set_selected(item.selected);
    if (item.action) tile = std::move(tile).set_target(*item.action);
    return std::move(tile).spawn(commands, theme, icons);
  };
}

ListTileBuilder list_tile_control() {
  return [](ecs::Commands& commands, const theme::Theme& theme, const std::string& title,
            std::optional<ecs::Entity> trailing) {
    list::tile::ListTileBuilder tile(title);
    // Without a trailing entity the tile is spawned with its title alone.
    if (trailing) tile = std::move(tile).set_trailing(*trailing);
    return std::move(tile).spawn(commands, theme);
  };
}

}  // namespace vorla_framework::widgets::settings
