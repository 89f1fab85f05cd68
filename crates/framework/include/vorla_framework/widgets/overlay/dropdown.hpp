#pragma once
// Dropdowns: a button that shows the current value of a typed setting and
// opens an anchored menu in the dropdown look to pick another.
//
//   overlay::DropdownBuilder<uint16_t> b;
//   b.value_entity = pane;            // carries DropdownValue<uint16_t>
//   b.options = std::make_shared<const std::vector<overlay::DropdownOption<uint16_t>>>(...);
//   const ecs::Entity owner = overlay::spawn_dropdown(std::move(b), commands, current, theme, &icons, rtl);
//
// The selected row is the first option equal to the current value (none:
// the trigger reads "-" and no check mark shows). A pick selects the row,
// relabels the trigger, writes the value entity's `DropdownValue` and raises
// `SelectDropdown` on it. With no options the trigger is disabled and no
// menu is built. The owner is the button, or a flow around it when `fill`
// or `maximum_width` is set.
//
// Misuse stops the program: "native button width must be finite and
// positive", "native flow maximum width must be finite and non-negative",
// "a dropdown trigger always materializes its selected label".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "vorla_framework/widgets/menu/anchored/api.hpp"
#include "vorla_framework/widgets/overlay/dropdown_value.hpp"
#include "vorla_framework/widgets/select/select.hpp"

namespace vorla_framework::widgets::overlay {

template <class T>
struct DropdownOption {
  T value;
  std::string label;
  std::optional<std::string> supporting_text;
  bool enabled = true;
};

struct DropdownTriggerConfig {
  std::optional<float> width;          // finite and positive
  std::optional<float> maximum_width;  // finite and non-negative
  bool fill = false;
  bool open_on_spawn = false;
  // The trigger is named by its choice; this tells what it chooses.
  std::optional<std::string> description;
};

template <class T>
struct DropdownBuilder {
  DropdownTriggerConfig config;
  ecs::Entity value_entity = ecs::Entity::PLACEHOLDER;
  std::shared_ptr<const std::vector<DropdownOption<T>>> options;
};

// The trigger glyph shown after the label.
inline constexpr uint32_t DROPDOWN_GLYPH = 0xE5C5;

// Builds the trigger and its menu (one `Entry` per item, every item a
// `Select` row) and returns the owner.
ecs::Entity spawn_dropdown_trigger(ecs::Commands& commands, const menu::anchored::MenuBuildContext& context,
                                   bool right_to_left, std::vector<menu::MenuItem> items,
                                   std::optional<uint32_t> selected, const DropdownTriggerConfig& config);

template <class T>
ecs::Entity spawn_dropdown(DropdownBuilder<T> builder, ecs::Commands& commands, const T& current,
                           const menu::anchored::MenuBuildContext& context, bool right_to_left) {
  static const std::vector<DropdownOption<T>> NONE;
  const std::vector<DropdownOption<T>>& options = builder.options ? *builder.options : NONE;
  std::optional<uint32_t> selected;
  std::vector<menu::MenuItem> items;
  auto values = std::make_shared<std::vector<T>>();
  items.reserve(options.size());
  values->reserve(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    const DropdownOption<T>& o = options[i];
    if (!selected && o.value == current) selected = static_cast<uint32_t>(i);
    menu::MenuEntry e;
    e.action = menu::MenuActionSelect{};
    e.label = o.label;
    e.supporting_text = o.supporting_text;
    e.enabled = o.enabled;
    items.push_back({std::move(e)});
    values->push_back(o.value);
  }
  const ecs::Entity owner =
      spawn_dropdown_trigger(commands, context, right_to_left, std::move(items), selected, builder.config);
  commands.entity(owner).insert(select::TypedSelect<T>{builder.value_entity, std::move(values)});
  commands.entity(owner).template observe<&select::choose<T>>();
  return owner;
}

}  // namespace vorla_framework::widgets::overlay
