/*
 * Builds a dropdown as a button that shows the selected label, plus an anchored menu that holds
 * the rows. The button is wrapped in a row when a width rule needs one, and the outermost entity
 * becomes the owner that carries the selection, the label binding and the menu. Labels, keys and
 * menu items share one index, the position in the item list, and the selection is such an index
 * too.
 */
#include "vorla_framework/widgets/overlay/dropdown.hpp"

#include <string>
#include <utility>

#include "base/check.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/menu/anchored/input.hpp"
#include "vorla_framework/widgets/menu/anchored/view.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace vorla_framework::widgets::overlay {

using namespace menu::anchored;
using world::ui_layout::flow::FlowLength;

// Returns the owner, which is the wrapping row if there is one and the button otherwise. The
// caller should place that entity in its layout, not the button.
ecs::Entity spawn_dropdown_trigger(ecs::Commands& commands, const MenuBuildContext& context, bool right_to_left,
                                   std::vector<menu::MenuItem> items, std::optional<uint32_t> selected,
                                   const DropdownTriggerConfig& config) {
  const MenuLook look = menu_look(context.theme);
  std::vector<std::string> labels;
  labels.reserve(items.size());
  for (const menu::MenuItem& item : items) {
    const auto* e = std::get_if<menu::MenuEntry>(&item.value);
    // An item that is not an entry still adds an empty label, so positions stay aligned. With an
    // entry A, some other item and an entry B the labels are A, empty and B, and a selection of 2
    // shows B.
    labels.push_back(e ? e->label : std::string());
  }
  // No selection, or one past the end, shows a dash: with three items, 2 shows the last label and
  // 3 shows the dash.
  const std::string shown = selected && *selected < labels.size() ? labels[*selected] : std::string("-");

  button::NativeButton b = button::NativeButton(shown)
                               .set_icon(DROPDOWN_GLYPH)
                               .set_trailing_icon(true)
                               .set_radius(look.dropdown_radius)
                               .set_container_color(look.dropdown_fill)
                               .set_content_color(look.normal_text)
                               .set_border(look.dropdown_border, look.border_width)
                               .set_fill_width(config.fill)
                               .set_disabled(items.empty());
  if (config.width) b = std::move(b).set_width(*config.width);
  if (config.description) b = std::move(b).set_accessible_description(*config.description);
  const button::NativeButtonParts parts =
      button::build_native_button(std::move(b), commands, {context.theme, context.icon_family, std::nullopt});
  // The binding below dereferences this label so that it can follow the selection.
  QUON_CHECK(parts.label.has_value(), "a dropdown trigger always materializes its selected label");
  const ecs::Entity trigger = parts.root;

  ecs::Entity owner = trigger;
  if (config.fill || config.maximum_width) {
    world::flow::FlowBuilder wrap = world::flow::new_row().push_child(trigger);
    if (config.maximum_width) {
      world::flow::require_flow_length(*config.maximum_width, "maximum width");
      wrap.flow.max_width = FlowLength::px(*config.maximum_width);
    }
    if (config.fill) wrap.flow.width = FlowLength::percent(1.0F);
    owner = world::flow::spawn_flow_node<world::node::SceneComponents>(std::move(wrap), commands);
  }
  // With no items the button is disabled and gets neither a selection nor a menu, and
  // open_on_spawn has no effect.
  if (items.empty()) return owner;

  commands.entity(trigger).insert(AnchoredMenuTrigger{owner, 0, false});
  std::vector<std::string> keys;
  keys.reserve(items.size());
  // Keys are the positions as text, so two rows with the same label still have different keys.
  for (size_t i = 0; i < items.size(); ++i) keys.push_back(std::to_string(i));
  DropdownShape shape{trigger, {}};
  shape.radii.fill(look.dropdown_radius);
  commands.entity(owner).insert(PopupSelection{selected, std::move(keys)},
                                PopupSelectionBinding{std::move(labels), *parts.label}, shape);
  menu::MenuDefinition d;
  d.initial_row = selected;
  d.check_column = true;
  d.dropdown_look = true;
  d.presentation = menu::PresentDropdown{};
  // The list is moved away here, so everything that needs its size or contents has to come
  // earlier.
  d.items = std::move(items);
  d.trigger = trigger;
  std::vector<menu::MenuDefinition> definitions;
  definitions.push_back(std::move(d));
  spawn_anchored_menu(commands, context, owner, right_to_left, std::move(definitions));
  // Queued after the menu has been spawned, because the event needs a menu to open.
  if (config.open_on_spawn) commands.trigger(OpenAnchoredMenu::on(owner, trigger));
  return owner;
}

}  // namespace vorla_framework::widgets::overlay
