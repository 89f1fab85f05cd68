#pragma once
// The framework's own controls behind the settings builders (controls.hpp):
// the switch, the slider, the text field, the dropdown with its typed select,
// the tab bar, the navigation tile and the list tile.
//
//   const icon::IconFamily& icons = world.resource<icon::IconFamily>();
//   const ecs::Entity row = row::spawn_switch_row(commands, theme, switch_control(), "Mirror", true);
//   const ecs::Entity rail = navigation::spawn_settings_rail(config, commands, theme, nav_item_control(icons));
//
// What each keeps of the contracts:
// - `switch_control`: `spawn_switch` with no action of its own, so a flip
//   raises `ButtonToggled` on the switch; `write` sets `SwitchValue` when it
//   differs, which the switch shows and raises nothing for;
// - `slider_control`: `spawn_slider` over the range, `steps` as divisions
//   (0: continuous) and the picture as the thumb's; its input observers sit
//   on the returned root and raise the change events there;
// - `field_control`: `Field` with the initial text, the hint and the
//   obscured flag, the owner as the target of its `TextFieldChanged`;
// - `dropdown_control`: `spawn_dropdown` of the given width whose value
//   entity is the owner, so a pick raises `SelectDropdown<T>` on the owner
//   (and writes the owner's `DropdownValue<T>` when it has one);
// - `tab_bar_control`: `SelectedIndex` and `TabSelectionPresent` inserted
//   on the selection entity before `TabBar::spawn` binds to it;
// - `nav_item_control`: a `NavTileBuilder` whose button names the item's
//   action as its target;
// - `list_tile_control`: a `ListTileBuilder` with the title and trailing
//   entity.
// There is no framework hairline widget; the scaffold's hairline builder is
// still the caller's.
//
// The builders copy the icon family and direction they are given. The
// field's builder holds on to the mesh store, and the dropdown's to the
// surface pattern: neither may outlive what it was given. Main thread.

#include <memory>
#include <utility>
#include <vector>

#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/menu/anchored/api.hpp"
#include "vorla_framework/widgets/overlay/dropdown.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"

namespace vorla_framework::widgets::settings {

SwitchControl switch_control();
SliderBuilder slider_control();
FieldBuilder field_control(ecs::std_plugins::Assets<ecs::std_plugins::Mesh>& meshes);
TabBarBuilder tab_bar_control(icon::IconFamily icons, direction::LayoutDirection direction);
NavItemBuilder nav_item_control(icon::IconFamily icons);
ListTileBuilder list_tile_control();

// One instance per option type. `pattern`: the menu's surface pattern; none
// draws the menu with a plain fill.
template <class T>
DropdownBuilder<T> dropdown_control(icon::IconFamily icons, direction::LayoutDirection direction,
                                    const theme::ThemeSurfacePattern* pattern = nullptr) {
  return [icons = std::move(icons), direction, pattern](ecs::Commands& commands, const theme::Theme& theme,
                                                        DropdownParams<T> params) {
    auto options = std::make_shared<std::vector<overlay::DropdownOption<T>>>();
    options->reserve(params.options.size());
    for (DropdownOption<T>& option : params.options) {
      options->push_back(overlay::DropdownOption<T>{std::move(option.value), std::move(option.label),
                                                    std::move(option.detail), option.enabled});
    }
    overlay::DropdownBuilder<T> builder;
    builder.config.width = params.width;
    if (!params.label.empty()) builder.config.description = std::move(params.label);
    builder.value_entity = params.owner;
    builder.options = std::move(options);
    return overlay::spawn_dropdown(std::move(builder), commands, params.current,
                                   menu::anchored::MenuBuildContext{theme, &icons, pattern},
                                   direction == direction::LayoutDirection::RightToLeft);
  };
}

}  // namespace vorla_framework::widgets::settings
