/*
 * Assembles one split button out of two flat native buttons, a main half and a disclosure half,
 * set side by side in a rounded panel. The setters gather options on a ComboButton, and
 * build_combo_button consumes it, filling gaps from the theme. Children are spawned before their
 * parents, because each parent is handed its children's entities. A frame holding the outline and
 * the divider is hung over the halves at the end. The returned parts name the root and both
 * halves.
 */
#include "vorla_framework/widgets/button/combo.hpp"

#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/tooltip/tooltip.hpp"

namespace vorla_framework::widgets::button {
namespace {

using world::ui_layout::flow::FlowLength;

// The theme's outline colour (content when it has none) at alpha 0.45.
ThemeColor frame_color(const theme::Theme& theme) {
  ThemeColor c = theme.outline.value_or(theme.content);
  c.a = 0.45F;
  return c;
}

}  // namespace

ComboButton::ComboButton(std::string text, uint32_t glyph, SourceLocation at)
    : label(std::move(text)), icon(glyph), created_at(at) {}

ComboButton ComboButton::set_combo_extent(float x) && {
  // The extent is the height of the whole button and also the width of the main half. The bound is
  // strict, so 1.0 itself is refused along with NaN and infinity.
  if (!(std::isfinite(x) && x > 1.0F)) base::fatal("combo button extent must be finite and greater than its divider");
  extent = x;
  return std::move(*this);
}
ComboButton ComboButton::set_disclosure_width(float x) && {
  if (!(std::isfinite(x) && x > 0.0F)) base::fatal("combo button disclosure width must be finite and positive");
  disclosure_width = x;
  return std::move(*this);
}
ComboButton ComboButton::set_combo_radius(float x) && {
  // Zero is allowed here, unlike for the sizes, and gives square corners.
  if (!(std::isfinite(x) && x >= 0.0F)) base::fatal("combo button radius must be finite and non-negative");
  radius = x;
  return std::move(*this);
}
ComboButton ComboButton::set_combo_icon_size(float x) && {
  if (!(std::isfinite(x) && x > 0.0F)) base::fatal("combo button icon size must be finite and positive");
  icon_size = x;
  return std::move(*this);
}
ComboButton ComboButton::set_disclosure_label(std::string text) && {
  disclosure_label = std::move(text);
  return std::move(*this);
}
ComboButton ComboButton::set_action_target(ecs::Entity e) && {
  action_target = e;
  return std::move(*this);
}
ComboButton ComboButton::set_disclosure_action_target(ecs::Entity e) && {
  disclosure_action_target = e;
  return std::move(*this);
}
ComboButton ComboButton::set_main_color(ThemeColor c) && {
  main_color = c;
  return std::move(*this);
}
ComboButton ComboButton::set_disclosure_color(ThemeColor c) && {
  disclosure_color = c;
  return std::move(*this);
}
ComboButton ComboButton::set_content_color(ThemeColor c) && {
  content_color = c;
  return std::move(*this);
}

ComboButtonParts build_combo_button(ComboButton combo, ecs::Commands& commands, const NativeButtonContext& context) {
  using C = world::node::SceneComponents;
  const theme::Theme& theme = context.theme;
  const float r = combo.radius.value_or(theme.metrics.button_radius);
  const float e = combo.extent;
  const float w = combo.disclosure_width;
  const ThemeColor main = combo.main_color.value_or(theme.surface_container);
  // Falls back to the resolved main colour, not to the theme, so setting only the main colour
  // tints both halves.
  const ThemeColor disclosure = combo.disclosure_color.value_or(main);
  // With no label of its own, the disclosure half is named after the main one: "Share" gives
  // "Share menu".
  std::string disclosure_label = combo.disclosure_label.value_or(combo.label + " menu");
  const ThemeColor clear = ThemeColor::linear(0, 0, 0, 0);

  // The visible text stays empty so the half resolves as icon-only, and the label is passed on as
  // the accessible name instead. The clear zero-width border is not redundant: an explicit border
  // keeps resolve_native_style from adding the theme's own, which would draw a line along the
  // seam. Radii run top left, top right, bottom right, bottom left, so only the outer left corners
  // are rounded.
  NativeButton main_half = NativeButton("", combo.created_at)
                               .set_icon(combo.icon)
                               .set_width(e)
                               .set_horizontal_padding(0.0F)
                               .set_container_color(main)
                               .set_border(clear, 0.0F)
                               .set_elevation(NativeButtonElevation::Flat)
                               .set_accessible_label(combo.label)
                               .set_corner_radii(r, 0.0F, 0.0F, r);
  main_half.style.height = e;
  if (combo.action_target) main_half = std::move(main_half).set_action_target(*combo.action_target);
  if (combo.icon_size) main_half = std::move(main_half).set_icon_size(*combo.icon_size);
  if (combo.content_color) main_half = std::move(main_half).set_content_color(*combo.content_color);
  const ecs::Entity main_root = spawn_native_button(std::move(main_half), commands, context);
  // The main half shows only a glyph, so the tooltip is where its label can be read on screen.
  commands.entity(main_root).insert(world::tooltip::CommandTooltip{combo.label});

  NativeButton disclosure_half = NativeButton("", combo.created_at)
                                     .set_icon(DISCLOSURE_GLYPH)
                                     .set_width(w)
                                     .set_horizontal_padding(theme.spacing_xs)
                                     .set_container_color(disclosure)
                                     .set_border(clear, 0.0F)
                                     .set_elevation(NativeButtonElevation::Flat)
                                     .set_accessible_label(std::move(disclosure_label))
                                     .set_corner_radii(0.0F, r, r, 0.0F);
  // Written straight to the style because set_extent would also replace the width w with e.
  // Without it the half would take the theme's button height and no longer match its neighbour.
  disclosure_half.style.height = e;
  if (combo.disclosure_action_target) {
    disclosure_half = std::move(disclosure_half).set_action_target(*combo.disclosure_action_target);
  }
  if (combo.icon_size) disclosure_half = std::move(disclosure_half).set_icon_size(*combo.icon_size);
  if (combo.content_color) disclosure_half = std::move(disclosure_half).set_content_color(*combo.content_color);
  const ecs::Entity disclosure_root = spawn_native_button(std::move(disclosure_half), commands, context);

  // The divider is centred on the seam at x = e and vertically in the button. With e = 50 it is 23
  // high, starts at x = 49.5 and sits 13.5 from the top.
  const ecs::Entity divider = world::panel::set_fill_color(world::panel::new_panel(combo.created_at)
                                                               .set_width(1.0F)
                                                               .set_height(0.46F * e)
                                                               .set_absolute(e - 0.5F, (e - 0.46F * e) * 0.5F),
                                                           world::panel::linear_color(frame_color(theme)))
                                  .spawn(commands);

  // The outline is a panel of its own because the halves sit in front of the root and would paint
  // over a border placed there.
  world::panel::NativePanel frame = world::panel::new_panel(combo.created_at)
                                        .set_absolute(0.0F, 0.0F)
                                        .set_border(1.0F, world::panel::linear_color(frame_color(theme)))
                                        .set_corner_radius(r)
                                        .set_corner_smoothing(theme.corner_smoothing)
                                        .set_depth(2.0F)  // over the halves, which lie one step up
                                        .set_child(divider);
  // Relative lengths let the frame follow whatever size the root ends up with.
  frame.flow.width = FlowLength::percent(1.0F);
  frame.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity frame_entity = std::move(frame).spawn(commands);

  world::flow::FlowBuilder row = world::flow::new_row(combo.created_at);
  // The setters check each term alone, but two large finite floats can still add up to infinity,
  // so the sum is checked before it is used as a length.
  world::flow::require_flow_length(e + w, "minimum width");
  row.flow.min_width = FlowLength::px(e + w);
  row.flow.height = FlowLength::px(e);
  // The order must stay main first: the rounded corners of each half and the divider's position at
  // e both assume it.
  row = std::move(row).push_child(main_root).push_child(disclosure_root);
  const ecs::Entity row_entity = world::flow::spawn_flow_node<C>(std::move(row), commands);

  world::panel::NativePanel root = world::panel::new_panel(combo.created_at)
                                       .set_width(e + w)
                                       .set_height(e)
                                       .set_min_height(e)
                                       .set_corner_radius(r)
                                       .set_corner_smoothing(theme.corner_smoothing)
                                       .set_child(row_entity);
  root.flow.min_width = FlowLength::px(e + w);
  root = world::panel::set_fill_color(std::move(root), world::panel::linear_color(main));
  const ecs::Entity root_entity = std::move(root).spawn(commands);
  // The root's own child is the row, which takes part in its layout. The frame is added as a
  // second child and is absolutely placed, so it takes no room from the row.
  commands.entity(root_entity).add_child(frame_entity);
  return ComboButtonParts{root_entity, main_root, disclosure_root};
}

}  // namespace vorla_framework::widgets::button
