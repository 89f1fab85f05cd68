#pragma once
// The options of the settings dialog's dropdown rows and the items of its
// navigation rail, built from the call's device list, fixed option tables
// and the message catalogue. Plain functions; nothing is kept between
// calls. Keys the catalogue lacks show as the key itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/entity.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "screens/settings/tab.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"

namespace quon_call_ui::settings {

namespace ws = vorla_framework::widgets::settings;
using quon_call_engine::state::setting::Device;

// The value of a device dropdown row: the device id.
struct DeviceSelection {
  std::string id;
  friend bool operator==(const DeviceSelection&, const DeviceSelection&) = default;
};

// Collects the pieces of a device option's label.
class LabelSink {
 public:
  void push(std::string_view piece) { text_.append(piece); }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};
using DeviceLabel = void (*)(const Device& device, LabelSink& sink);

// One option per device of `kind`, in list order, valued by its id and
// labelled by what `label` hands the sink.
std::vector<ws::DropdownOption<DeviceSelection>> collect_device_options(const std::vector<Device>& devices,
                                                                        uint8_t kind, DeviceLabel label);

// A label source: a catalogue key, or a literal text shown as it is.
struct CatalogKey {
  std::string key;
};
struct LiteralText {
  std::string text;
};
template <class T>
struct OptionSource {
  T value;
  std::variant<CatalogKey, LiteralText> label;
};

template <class T>
std::vector<ws::DropdownOption<T>> collect_enum_options(const std::vector<OptionSource<T>>& sources,
                                                        const vorla_framework::l10n::Catalog& catalog) {
  std::vector<ws::DropdownOption<T>> out;
  out.reserve(sources.size());
  for (const OptionSource<T>& source : sources) {
    std::string label = std::holds_alternative<LiteralText>(source.label)
                            ? std::get<LiteralText>(source.label).text
                            : catalog.text(std::get<CatalogKey>(source.label).key);
    out.push_back(ws::DropdownOption<T>{source.value, std::move(label), std::nullopt, true});
  }
  return out;
}

// The icon glyph of each settings tab, by `tab_index`.
inline constexpr uint32_t SETTINGS_TAB_ICONS[7] = {0xE04B, 0xE0E2, 0xE029, 0xE837, 0xE048, 0xE897, 0xE85C};

// One navigation item per (action, tab) pair, in order; only the item of
// `current` is selected. A tab past Stats is a programming error
// ("settings tab kind must be 0 to 6").
std::vector<ws::NavItem> settings_rail_items(std::vector<std::pair<ecs::Entity, SettingsTab>> pairs,
                                             const vorla_framework::l10n::Catalog& catalog, SettingsTab current);

}  // namespace quon_call_ui::settings
