/*
 * Builds two vertical containers for settings content: a plain column that stacks sections, and a
 * filled, rounded card around a column of rows. Both keep the order of the entities they are given
 * and queue their spawns through the command list.
 */
#include "vorla_framework/widgets/settings/group.hpp"

#include "../screens/build.hpp"

namespace vorla_framework::widgets::settings::group {

namespace {
using namespace screens;  // NOLINT(google-build-using-namespace)
}  // namespace

ecs::Entity spawn_section_stack(const std::vector<ecs::Entity>& children, ecs::Commands& commands) {
  flow::FlowBuilder stack = flow::new_column();
  stack.flow.align_items = FlowAlign::Stretch;
  // push_child consumes the builder, so its result is stored back before the next turn. An empty
  // list still spawns an empty column.
  for (const ecs::Entity child : children) stack = std::move(stack).push_child(child);
  return spawn_flow(std::move(stack), commands);
}

ecs::Entity spawn_settings_group(const std::vector<ecs::Entity>& rows, ecs::Commands& commands,
                                 const theme::Theme& theme) {
  flow::FlowBuilder column = flow::new_column();
  full_width(column.flow);
  for (const ecs::Entity row : rows) column = std::move(column).push_child(row);
  const ecs::Entity content = spawn_flow(std::move(column), commands);
  panel::NativePanel card = panel::new_panel().set_width_fraction(1.0F).set_corner_radius(theme.screens.group_radius);
  card = std::move(card).set_padding(4.0F);
  card = panel::set_fill_color(std::move(card), linear(theme.screens.surface));
  const ecs::Entity card_entity = std::move(card).set_child(content).spawn(commands);
  // The marker goes on the outer card, which is also the entity returned, not on the column
  // inside.
  commands.entity(card_entity).insert(SettingsGroup{});
  return card_entity;
}

}  // namespace vorla_framework::widgets::settings::group
