#pragma once
// Settings pages: sections (a title above a group card) stacked in a
// scroll area filling the parent; and the preset row, a row with a tab bar
// of four presets above a caption that describes the selected one.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/l10n/catalog.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::settings::composition {

struct Section {
  std::string title;
  ecs::Entity content;
};

// Everything a settings page builds with besides the commands.
struct SettingsContext {
  const theme::Theme& theme;
  const icon::IconFamily& icons;
  direction::LayoutDirection direction = direction::LayoutDirection::LeftToRight;
  const l10n::Catalog& catalog;
  TabBarBuilder tab_bar;
};

ecs::Entity spawn_settings_page(ecs::Commands& commands, const theme::Theme& theme, const std::vector<Section>& sections);
ecs::Entity spawn_settings_page(ecs::Commands& commands, const theme::Theme& theme, const Section& section);
ecs::Entity spawn_settings_page(ecs::Commands& commands, const theme::Theme& theme, const std::array<Section, 3>& sections);

struct PresetEntry {
  std::string label_key;
  std::string description_key;
  uint16_t value = 0;
  friend bool operator==(const PresetEntry&, const PresetEntry&) = default;
};

// On the preset row's tab bar, for the owning page to follow the selection
// and swap the caption.
struct TierBinding {
  std::array<PresetEntry, 4> presets;
  uint8_t count = 4;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  ecs::Entity caption = ecs::Entity::PLACEHOLDER;
  uint8_t tag = 0;
};

// The first preset whose value equals `current` is selected and its
// description is the caption; with no match nothing is selected and the
// caption is "settings.custom". Keys are looked up in the context's
// catalogue. Returns a section stack of the row and the caption row.
ecs::Entity spawn_preset_row(ecs::Commands& commands, const SettingsContext& context, const std::string& label_key,
                             const std::array<PresetEntry, 4>& presets, uint16_t current, uint8_t tag);

}  // namespace vorla_framework::widgets::settings::composition
