/*
 * Builds settings pages and preset rows out of smaller widgets. Child entities are spawned first,
 * because each container takes the ids of its finished children. A page is a vertical scroll area
 * around a stack of titled cards; a preset row joins a tab bar to a caption and leaves a binding
 * on the bar that ties them together.
 */
#include "vorla_framework/widgets/settings/composition.hpp"

#include "../screens/build.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"

namespace vorla_framework::widgets::settings::composition {

namespace {

using namespace screens;  // NOLINT(google-build-using-namespace)

// A template so that vectors and fixed arrays of sections share one body. An empty range still
// gives a scroll area, around an empty stack.
template <class Range>
ecs::Entity page_of(ecs::Commands& commands, const theme::Theme& theme, const Range& sections) {
  // Holds two entries per section, title then padded card, in display order.
  std::vector<ecs::Entity> children;
  for (const Section& section : sections) {
    children.push_back(row::spawn_section_title(commands, theme, section.title));
    const ecs::Entity card = group::spawn_settings_group({section.content}, commands, theme);
    children.push_back(panel::new_panel()
                           .set_width_fraction(1.0F)
                           .set_edge_padding(12.0F, 12.0F, 2.0F, 8.0F)
                           .set_child(card)
                           .spawn(commands));
  }
  const ecs::Entity stack = group::spawn_section_stack(children, commands);
  world::scroll::CommandScroll area = world::scroll::CommandScroll::new_area(world::scroll::ScrollAxis::Vertical);
  full_width(area.flow);
  full_height(area.flow);
  area.content = stack;
  // Spawning consumes the area, so it has to be fully set up before this line.
  return std::move(area).spawn(commands);
}

}  // namespace

ecs::Entity spawn_settings_page(ecs::Commands& commands, const theme::Theme& theme, const std::vector<Section>& sections) {
  return page_of(commands, theme, sections);
}
ecs::Entity spawn_settings_page(ecs::Commands& commands, const theme::Theme& theme, const Section& section) {
  return page_of(commands, theme, std::array<Section, 1>{section});
}
ecs::Entity spawn_settings_page(ecs::Commands& commands, const theme::Theme& theme,
                                const std::array<Section, 3>& sections) {
  return page_of(commands, theme, sections);
}

ecs::Entity spawn_preset_row(ecs::Commands& commands, const SettingsContext& context, const std::string& label_key,
                             const std::array<PresetEntry, 4>& presets, uint16_t current, uint8_t tag) {
  // Stays empty when no preset matches. With values 10, 20, 30 and 40, a current value of 25
  // selects no tab and shows the "settings.custom" caption, while 20 selects index 1. If values
  // repeat, the first match wins.
  std::optional<size_t> selected;
  for (size_t i = 0; i < presets.size(); ++i) {
    if (presets[i].value == current) {
      selected = i;
      break;
    }
  }
  navigation::TabBarConfig config;
  // Tabs follow preset order, so a tab index is also an index into `presets`.
  for (const PresetEntry& p : presets) config.tabs.push_back(TabItem{context.catalog.text(p.label_key), std::nullopt});
  config.selected = selected;
  const navigation::TabBarParts bar =
      navigation::spawn_settings_tab_bar(config, commands, context.theme, context.tab_bar);
  const std::string caption =
      context.catalog.text(selected ? presets[*selected].description_key : std::string("settings.custom"));
  const ecs::Entity label = row::spawn_row_label(commands, context.theme, context.catalog.text(label_key));
  const ecs::Entity preset_row = row::spawn_settings_row(commands, context.theme, label, bar.tab_bar, true, true);
  const row::CaptionRowParts caption_row = row::spawn_caption_row(commands, context.theme, caption);
  // Inserted last, since it needs both the bar's selection and the caption entity. The count 4
  // must agree with the length of the preset array.
  commands.entity(bar.tab_bar).insert(TierBinding{presets, 4, bar.selection, caption_row.caption, tag});
  return group::spawn_section_stack({preset_row, caption_row.row}, commands);
}

}  // namespace vorla_framework::widgets::settings::composition
