/*
 * Turns plain input lists into widget data for the settings dialog. Both functions walk their
 * input once and keep its order, so the position of an option or rail item follows the caller's
 * list. Neither spawns anything; the caller hands the results to the widgets.
 */
#include "screens/settings/options.hpp"

#include "base/check.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"

namespace quon_call_ui::settings {

std::vector<ws::DropdownOption<DeviceSelection>> collect_device_options(const std::vector<Device>& devices,
                                                                        uint8_t kind, DeviceLabel label) {
  std::vector<ws::DropdownOption<DeviceSelection>> out;
  for (const Device& device : devices) {
    if (device.kind != kind) continue;
    LabelSink sink;
    // A null label function is accepted: the device still gets its option, with an empty label.
    if (label) label(device, sink);
    out.push_back(ws::DropdownOption<DeviceSelection>{DeviceSelection{device.id}, sink.take(), std::nullopt, true});
  }
  return out;
}

std::vector<ws::NavItem> settings_rail_items(std::vector<std::pair<ecs::Entity, SettingsTab>> pairs,
                                             const vorla_framework::l10n::Catalog& catalog, SettingsTab current) {
  std::vector<ws::NavItem> items;
  items.reserve(pairs.size());
  for (const auto& [action, tab] : pairs) {
    const std::uint8_t index = tab_index(tab);
    // Must precede the next statement, which uses the index to read two tables.
    QUON_CHECK(index < SETTINGS_TAB_COUNT, "settings tab kind must be 0 to 6");
    items.push_back(ws::NavItem{catalog.text(ws::navigation::SETTINGS_TAB_KEYS[index]), action,
                                SETTINGS_TAB_ICONS[index], tab == current});
  }
  return items;
}

}  // namespace quon_call_ui::settings
