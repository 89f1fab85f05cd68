/*
 * Turns plain settings data into the entries that dropdowns and the settings rail display. Both
 * functions keep the input order and return new vectors.
 */
#include "quon_call_ui/settings/options.hpp"

#include "base/check.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"

namespace quon_call_ui::settings {

std::vector<ws::DropdownOption<DeviceSelection>> collect_device_options(const std::vector<Device>& devices,
                                                                        uint8_t kind, DeviceLabel label) {
  std::vector<ws::DropdownOption<DeviceSelection>> out;
  for (const Device& device : devices) {
    // Devices of another kind are skipped, so the result may be empty; duplicates are not merged.
    if (device.kind != kind) continue;
    LabelSink sink;
    // Without a label callback the option is still listed, with whatever an untouched sink yields.
    if (label) label(device, sink);
    out.push_back(ws::DropdownOption<DeviceSelection>{DeviceSelection{device.id}, sink.take(), std::nullopt, true});
  }
  return out;
}

std::vector<ws::NavItem> settings_rail_items(std::vector<std::pair<ecs::Entity, uint8_t>> pairs,
                                             const vorla_framework::l10n::Catalog& catalog, uint8_t current) {
  std::vector<ws::NavItem> items;
  items.reserve(pairs.size());
  for (const auto& [action, kind] : pairs) {
    // `kind` indexes both the key and the icon table below, so it is checked before either is
    // read.
    QUON_CHECK(kind < 7, "settings tab kind must be 0 to 6");
    items.push_back(ws::NavItem{catalog.text(ws::navigation::SETTINGS_TAB_KEYS[kind]), action,
                                SETTINGS_TAB_ICONS[kind], kind == current});
  }
  return items;
}

}  // namespace quon_call_ui::settings
