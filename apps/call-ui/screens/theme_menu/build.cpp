// The theme menu's layout: the "Theme" button and the anchored column of
// preset entries built on it.

#include "screens/theme_menu/view.hpp"

#include <utility>

#include "ecs/relationship.hpp"
#include "ecs/std_plugins/name.hpp"
#include "screens/incall/menu.hpp"
#include "screens/theme_menu/presets.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/panel/anchored.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace quon_call_ui::theme_menu {

namespace {

namespace button = vorla_framework::widgets::button;
namespace th = vorla_framework::widgets::theme;
namespace sp = ecs::std_plugins;
using vorla_framework::world::ui_layout::flow::FlowLength;
using vorla_framework::world::ui_layout::flow::UiFlow;

// Each of these lengths is passed to the flow through FlowLength::px in attach_theme_menu. With
// ten rows there are nine gaps, so MENU_GAP adds 18 pixels to the column's height.
constexpr float MENU_WIDTH = 220;
constexpr float MENU_PADDING = 4;
constexpr float MENU_GAP = 2;

// A menu row: a plain, compact text button spanning the column, its label
// at the start.
button::NativeButton menu_row(std::string_view label) {
  return button::NativeButton(std::string(label))
      .set_variant(button::NativeButtonVariant::Plain)
      .set_compact(true)
      .set_fill_width(true)
      .set_align_start(true)
      .set_themed(true);
}

}  // namespace

button::NativeButton theme_button(const th::Theme& theme, std::string label) {
  // The button shows only a glyph, so the label goes in as the accessible name. Radius and colour
  // are read from the theme given at the time of the call.
  return button::icon_button(THEME_GLYPH)
      .set_extent(36)
      .set_icon_size(20)
      .set_radius(theme.control_radius)
      .set_container_color(theme.scheme.surface)
      .set_accessible_label(std::move(label));
}

// Builds the column and its entries first, then hands both to build_native_panel with the button
// as the anchor, and returns the column's entity. Call it once per button, since each call spawns
// another column and adds another toggle observer.
ecs::Entity attach_theme_menu(ecs::Commands& commands, const button::NativeButtonContext& context,
                              const th::ThemeSurfacePattern* pattern, vorla_framework::direction::LayoutDirection direction,
                              ecs::Entity theme_button_entity) {
  UiFlow flow = UiFlow::column();
  flow.width = FlowLength::px(MENU_WIDTH);
  flow.padding_left = flow.padding_right = flow.padding_top = flow.padding_bottom = FlowLength::px(MENU_PADDING);
  flow.row_gap = FlowLength::px(MENU_GAP);
  ecs::EntityCommands column =
      commands.spawn(sp::Name{"quon_theme_menu"}, vorla_framework::world::node::LayoutNode{}, std::move(flow));
  // Rows follow the order of PRESETS, and i is stored with each row. The select observer uses that
  // number to index the same table, so the third row (i = 2) installs PRESETS[2].
  for (uint32_t i = 0; i < PRESETS.size(); ++i) {
    const ecs::Entity entry = button::spawn_native_button(menu_row(PRESETS[i].name), commands, context);
    // The entry carries the button's entity because select closes the menu by targeting the
    // button, not the column or the row.
    commands.entity(entry).insert(ThemeChoice{theme_button_entity, i}).observe<&select>();
    column.add_child(entry);
  }
  vorla_framework::world::panel::build_native_panel({theme_button_entity, column.id(), active::menu_config()}, commands,
                                                    context.theme, pattern, direction);
  // The observer sits on the button because toggle looks up the AnchoredPanel on the entity that
  // was activated, and does nothing if there is none.
  commands.entity(theme_button_entity).observe<&toggle>();
  return column.id();
}

}  // namespace quon_call_ui::theme_menu
