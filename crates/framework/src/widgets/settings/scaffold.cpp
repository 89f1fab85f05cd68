/*
 * Assembles a whole settings page from parts that are already spawned: header, body, footer and
 * navigation. Header, body and footer form a main column with hairlines between them. In compact
 * form the navigation sits in a strip above that column; otherwise it stands in a rail beside it,
 * behind a thin divider. The result is wrapped in a panel that fills the space it is given.
 */
#include "vorla_framework/widgets/settings/scaffold.hpp"

#include <cmath>

#include "../screens/build.hpp"
#include "base/check.hpp"

namespace vorla_framework::widgets::settings::scaffold {

namespace {
using namespace screens;  // NOLINT(google-build-using-namespace)
}  // namespace

ecs::Entity spawn_settings_scaffold(ecs::Commands& commands, const theme::Theme& theme, const HairlineBuilder& hairline,
                                    const ScaffoldParts& parts, bool compact, float rail_width, float header_height) {
  // The compact layout never uses rail_width, so it is checked only for the wide one. The finite
  // test also rejects an infinite width, which the comparison with zero would let through.
  if (!compact) QUON_CHECK(std::isfinite(rail_width) && rail_width > 0.0F, "settings rail width must be finite and positive");
  QUON_CHECK(std::isfinite(header_height) && header_height > 0.0F, "settings header height must be finite and positive");
  if (!hairline) missing_builder("hairline");
  const ecs::Entity rule_a = hairline(commands, theme);
  const ecs::Entity rule_b = hairline(commands, theme);

  flow::FlowBuilder bar = flow::new_row().set_height(header_height).set_axis_padding(10.0F, 0.0F);
  full_width(bar.flow);
  // Fixed parts keep their sizes; only the body gives way when its natural
  // height exceeds the room left.
  bar.flow.shrink = 0.0F;
  const ecs::Entity header_bar = spawn_flow(std::move(bar).push_child(parts.header), commands);

  // The body takes the spare height while the other parts stay fixed. On a page 600 high with a
  // header of 56 and a footer of 34, it gets 510 less the two hairlines.
  flow::FlowItem{parts.body, 1.0F, std::nullopt}.spawn(commands);
  flow::FlowItem{rule_a, 0.0F, 0.0F}.spawn(commands);
  flow::FlowItem{rule_b, 0.0F, 0.0F}.spawn(commands);
  flow::FlowItem{parts.footer, 0.0F, 0.0F}.spawn(commands);

  flow::FlowBuilder main = flow::new_column();
  main.flow.align_items = FlowAlign::Stretch;
  // The column fills the axis across its parent and grows along the other: full width inside the
  // compact stack, full height beside the rail.
  if (compact) {
    full_width(main.flow);
  } else {
    full_height(main.flow);
  }
  main = std::move(main).set_growth(1.0F);
  // Push order is the order from top to bottom, so each hairline has to stay between the two parts
  // it separates.
  main = std::move(main).push_child(header_bar).push_child(rule_a).push_child(parts.body).push_child(rule_b).push_child(
      parts.footer);
  const ecs::Entity main_column = spawn_flow(std::move(main), commands);

  // Only a starting value: both branches below replace it before the root panel takes it as its
  // child.
  ecs::Entity layout = ecs::Entity::PLACEHOLDER;
  if (compact) {
    panel::NativePanel strip = panel::new_panel().set_width_fraction(1.0F).set_edge_padding(10.0F, 10.0F, 6.0F, 6.0F);
    const ecs::Entity strip_entity = std::move(strip).set_child(parts.navigation).spawn(commands);
    // Only the compact form needs a third hairline, below the navigation; the wide form uses the
    // vertical divider instead.
    const ecs::Entity rule_c = hairline(commands, theme);
    flow::FlowBuilder stack = flow::new_column();
    full_width(stack.flow);
    full_height(stack.flow);
    layout = spawn_flow(std::move(stack).push_child(strip_entity).push_child(rule_c).push_child(main_column), commands);
  } else {
    // The rail and its divider keep their widths: the content column,
    // whose natural width can exceed what is left, gives way instead.
    flow::FlowBuilder rail = flow::new_column().set_width(rail_width);
    rail.flow.shrink = 0.0F;
    full_height(rail.flow);
    const ecs::Entity rail_column = spawn_flow(std::move(rail).push_child(parts.navigation), commands);
    panel::NativePanel divider = panel::new_panel().set_width(1.0F);
    full_height(divider.flow);
    divider.flow.shrink = 0.0F;
    divider = panel::set_fill_color(std::move(divider), linear(outline_role(theme)));
    const ecs::Entity divider_entity = std::move(divider).spawn(commands);
    flow::FlowBuilder across = flow::new_row();
    full_width(across.flow);
    full_height(across.flow);
    layout = spawn_flow(std::move(across).push_child(rail_column).push_child(divider_entity).push_child(main_column),
                        commands);
  }
  panel::NativePanel root = panel::new_panel().set_width_fraction(1.0F);
  full_height(root.flow);
  return std::move(root).set_child(layout).spawn(commands);
}

}  // namespace vorla_framework::widgets::settings::scaffold
