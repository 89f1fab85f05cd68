#pragma once
// Tab strips: a compact segmented control, a rounded track holding one
// equal-width tab per label, of which one may be shown as selected.
//
//   const ecs::Entity tabs = tab::spawn_tab_strip(
//       tab::new_tab_strip({"Create", "Join"}).set_selected(1).set_action(screen), commands, theme);
//
// Activating a tab (a tap, or Enter or Space on a focused tab) selects it,
// restyles the strip and triggers `TabStripChanged` on the strip's action
// entity; a tab may also forward its activation (`ButtonActivated`) to an
// item-action entity. Activating the tab that is already shown selected does
// nothing. An application may also write `TabSelection` and
// `TabSelectionPresent` itself; `present_tabs` then restyles the strip.
//
// Look of a tab: selected (the selection is shown and its index is
// `TabSelection`) tabs are filled with the theme's selected-tab container and
// labelled in its selected-tab label colour at weight 700; the others are
// transparent and labelled in the secondary text colour (`Theme::muted`) at
// weight 400. Hover and pressed colours are the container mixed 8 % and 14 %
// toward the label colour. Restyling writes only what differs.
//
// Accessibility: the row of tabs is a tab list, each tab a tab named by its
// label and selected while it is shown selected.
//
// Misuse stops the program: "a tab strip requires at least one tab",
// "selected tab {} is outside {} tabs", "a tab strip requires one item action
// per label", and the flow and panel builders' messages for bad theme
// numbers. Main thread.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::tab {

struct TabStripBuilder {
  std::vector<std::string> labels;
  std::optional<std::vector<ecs::Entity>> item_actions;
  size_t selected = 0;
  // None: the strip root receives `TabStripChanged`.
  std::optional<ecs::Entity> action;
  bool selection_shown = true;
  bool compact = false;
  world::flow::SourceLocation created_at;

  [[nodiscard]] TabStripBuilder set_item_actions(std::vector<ecs::Entity> actions) &&;
  [[nodiscard]] TabStripBuilder set_selected(size_t index) &&;
  [[nodiscard]] TabStripBuilder set_action(ecs::Entity entity) &&;
  [[nodiscard]] TabStripBuilder set_selection_shown(bool shown) &&;
  [[nodiscard]] TabStripBuilder set_compact(bool on) &&;
};

TabStripBuilder new_tab_strip(std::vector<std::string> labels,
                              world::flow::SourceLocation at = world::flow::SourceLocation::current());

// Strip root components.
struct TabSelection {
  static constexpr bool tracks_column_changes = true;
  size_t index = 0;
  friend constexpr bool operator==(TabSelection, TabSelection) = default;
};
struct TabSelectionPresent {
  static constexpr bool tracks_column_changes = true;
  bool value = true;
  friend constexpr bool operator==(TabSelectionPresent, TabSelectionPresent) = default;
};
// The tabs in order: (tab entity, its label entity).
struct TabVisuals {
  std::vector<std::pair<ecs::Entity, ecs::Entity>> tabs;
};
// The entity that receives `TabStripChanged`.
struct TabAction {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};
// Per tab, the entity its activation is forwarded to.
struct TabItemActions {
  std::vector<ecs::Entity> entities;
};
// On each tab: its strip and position.
struct TabChoice {
  ecs::Entity strip = ecs::Entity::PLACEHOLDER;
  size_t index = 0;
};

// Triggered on the strip's action entity (`entity`).
struct TabStripChanged : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  ecs::Entity strip = ecs::Entity::PLACEHOLDER;
  ecs::Entity tab = ecs::Entity::PLACEHOLDER;
  size_t index = 0;
};

// The colours of one tab: container, label, hover, pressed.
struct TabLook {
  theme::ThemeColor container;
  theme::ThemeColor label;
  theme::ThemeColor hovered;
  theme::ThemeColor pressed;
  uint16_t weight = 400;
};
TabLook tab_look(const theme::Theme& theme, bool selected);

ecs::Entity spawn_tab_strip(TabStripBuilder builder, ecs::Commands& commands, const theme::Theme& theme);

void select_tab(ecs::On<button::ButtonActivated> event, ecs::Query<const TabChoice&> choices,
                ecs::Query<ecs::Mut<TabSelection>, ecs::Mut<TabSelectionPresent>, const TabAction&,
                           ecs::Opt<const TabItemActions&>>
                    strips,
                ecs::Commands commands);

void present_tabs(ecs::Res<theme::Theme> theme,
                  ecs::Query<const TabSelection&, const TabSelectionPresent&, const TabVisuals&,
                             ecs::Or<ecs::Changed<TabSelection>, ecs::Changed<TabSelectionPresent>>>
                      strips,
                  ecs::Query<ecs::Mut<world::button::WorldButton>, ecs::Mut<reactive_render::surface::ReactiveSurface>,
                             ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>>
                      buttons,
                  ecs::Query<ecs::Mut<world::text::Text3dStyle>> labels);

// Finish, the first missing plugin stops start-up: "TabPlugin requires
// CorePlugin", "... WorldButtonPlugin", "... PaintPlugin", "... ThemePlugin".
struct TabPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::tab
