/*
 * Builds the top and bottom strips of a settings dialog: a title row with an optional control, the
 * round icon button that can serve as that control, and a status footer. Each function spawns its
 * children first and then the row that holds them. The footer also returns its label entity, so a
 * caller can reach the status text later.
 */
#include "vorla_framework/widgets/settings/header.hpp"

#include "../screens/build.hpp"
#include "ecs/std_plugins/name.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/stat/stat.hpp"
#include "vorla_framework/widgets/status/status.hpp"

namespace vorla_framework::widgets::settings::header {

namespace {
using namespace screens;  // NOLINT(google-build-using-namespace)
}  // namespace

ecs::Entity spawn_header_row(ecs::Commands& commands, ecs::Entity title, std::optional<ecs::Entity> control) {
  flow::FlowBuilder row = flow::new_row().set_gap(12.0F);
  full_width(row.flow);
  row.flow.align_items = FlowAlign::Center;
  // The title takes the spare width, which pushes the control to the far end of the row; the
  // control itself neither grows nor shrinks.
  flow::FlowItem{title, 1.0F, std::nullopt}.spawn(commands);
  row = std::move(row).push_child(title);
  if (control) {
    flow::FlowItem{*control, 0.0F, 0.0F}.spawn(commands);
    row = std::move(row).push_child(*control);
  }
  return spawn_flow(std::move(row), commands);
}

ecs::Entity spawn_header_control(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                                 const NavItem& item) {
  // The radius scales with the button: a round_ratio of 0.5 gives half of HEADER_CONTROL_SIZE. An
  // icon shows no text, so the item's text becomes the accessible label.
  button::NativeButton b = button::new_icon_button(item.icon)
                               .set_extent(HEADER_CONTROL_SIZE)
                               .set_radius(theme.screens.round_ratio * HEADER_CONTROL_SIZE)
                               .set_container_color(theme.screens.surface)
                               .set_content_color(theme.screens.label)
                               .set_accessible_label(item.text);
  // Without an action the button still spawns, but with no action target set on it.
  if (item.action) b = std::move(b).set_action_target(*item.action);
  const ecs::Entity root = button::spawn_native_button(std::move(b), commands, button::NativeButtonContext{theme, &icons, {}});
  commands.entity(root).insert(ecs::std_plugins::Name("vorla_settings_header_control"));
  return root;
}

FooterParts spawn_settings_footer(ecs::Commands& commands, const theme::Theme& theme, const std::string& status) {
  const ecs::Entity dot = status::new_status_dot().set_size(6.0F).spawn(commands, theme);
  world::text::NativeLabel text = plain_label(status, theme);
  // The label is kept in a variable because it is used three times: published as a figure, pushed
  // into the row and returned.
  const ecs::Entity label = std::move(text).set_color(linear(theme.muted)).spawn(commands);
  // The status is read out as a label: what the dialog's page sends or does.
  stat::publish_figure(commands, label, {}, status);
  flow::FlowBuilder row = flow::new_row().set_gap(10.0F).set_height(34.0F).set_axis_padding(24.0F, 0.0F);
  row.flow.align_items = FlowAlign::Center;
  return FooterParts{spawn_flow(std::move(row).push_child(dot).push_child(label), commands), label};
}

}  // namespace vorla_framework::widgets::settings::header
