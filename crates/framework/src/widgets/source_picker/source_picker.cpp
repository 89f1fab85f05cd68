/*
 * Builds the entity trees of a source picker: a scrolling masonry grid, the cells to show in it,
 * and the pane that stacks heading, selector, grid and action row. Each function only spawns
 * through commands and keeps no state, so the caller joins the results: the viewport from the grid
 * function goes into the pane as its grid, next to a selector and a confirm button the caller has
 * spawned.
 */
#include "vorla_framework/widgets/source_picker/source_picker.hpp"

#include "../screens/build.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"

namespace vorla_framework::widgets::source_picker {

namespace {

using namespace screens;  // NOLINT(google-build-using-namespace)
namespace rs = reactive_render::surface;

}  // namespace

// Returns the scrolling viewport, not the content column inside it, since the viewport is what
// takes a place in a surrounding layout. The masonry is attached to both: it needs the viewport to
// know what is in view and the content to place the items.
ecs::Entity spawn_source_grid(ecs::Commands& commands, std::vector<world::masonry::MasonryItem> items) {
  flow::FlowBuilder content = flow::new_column();
  full_width(content.flow);
  const ecs::Entity content_entity = spawn_flow(std::move(content), commands);

  world::scroll::CommandScroll area = world::scroll::CommandScroll::new_area(world::scroll::ScrollAxis::Vertical);
  full_width(area.flow);
  full_height(area.flow);
  // Zero minimums let the area be smaller than its content; otherwise a long list could push the
  // pane taller instead of scrolling.
  area.flow.min_width = FlowLength::px(0.0F);
  area.flow.min_height = FlowLength::px(0.0F);
  area.content = content_entity;
  const ecs::Entity viewport = std::move(area).spawn(commands);

  // The masonry leaves out (and logs) items with a bad ratio or height and
  // repeated keys; the settings below are constants and always pass.
  world::masonry::MasonryLayout layout =
      world::masonry::MasonryLayout::new_layout(std::move(items), GRID_MAX_CELL_WIDTH);
  layout = world::masonry::set_masonry_gaps(std::move(layout), GRID_GAP, GRID_GAP);
  // The overscan keeps items beyond the visible edge laid out, so that scrolling does not run into
  // empty space at once.
  layout.overscan = GRID_OVERSCAN;
  layout.row_height.reset();
  layout.top_inset = layout.bottom_inset = 0.0F;
  world::masonry::attach_masonry(commands, viewport, content_entity, std::move(layout));
  return viewport;
}

// Spawns from the inside out, since each container takes its children as entities that exist
// already. The preview is returned beside the cell so that the caller can reach that surface
// without searching the tree.
SourceCellParts spawn_source_cell(ecs::Commands& commands, const theme::Theme& theme, const std::string& title,
                                  std::optional<ecs::std_plugins::Handle<ecs::std_plugins::Image>> thumbnail,
                                  bool selected) {
  panel::NativePanel frame = panel::new_panel().set_width_fraction(1.0F).set_corner_radius(theme.screens.card_radius);
  // The preview takes the height the title bar leaves. In a cell 200 high that is 200 - 34 for the
  // bar - 6 for the gap = 160. The zero minimums let it shrink in a small cell.
  frame.flow.grow = 1.0F;
  frame.flow.min_width = frame.flow.min_height = FlowLength::px(0.0F);
  // The border is 2 wide whether selected or not, so selecting a cell changes its colour but not
  // the size of the preview.
  frame = std::move(frame).set_border(2.0F, linear(selected ? theme.accent : outline_role(theme)));
  if (thumbnail) {
    // The white tint leaves the picture's colours as they are. Without a thumbnail a plain surface
    // colour fills the frame.
    frame.surface.fills = {rs::ReactivePaint(rs::paint::ImageFill{*thumbnail, {1, 1, 1, 1}})};
  } else {
    frame = panel::set_fill_color(std::move(frame), linear(theme.screens.surface_variant));
  }
  const ecs::Entity preview = std::move(frame).spawn(commands);

  world::text::NativeLabel label = content_label(title, theme);
  full_width(label.flow);
  // A long title has to give way to the cell: with no minimum width and one line it is cut with an
  // ellipsis instead of widening the column.
  label.flow.min_width = FlowLength::px(0.0F);
  label = std::move(label).set_parent_width_fraction(1.0F).set_max_lines(1).set_ellipsis(true);
  const ecs::Entity title_label = std::move(label).spawn(commands);

  panel::NativePanel bar = panel::new_panel().set_width_fraction(1.0F).set_height(34.0F).set_axis_padding(10.0F, 6.0F);
  // The bar neither grows nor shrinks, so titles keep the same height whatever the preview does.
  bar.flow.grow = 0.0F;
  bar.flow.shrink = 0.0F;
  const ecs::Entity title_bar = std::move(bar).set_child(title_label).spawn(commands);

  flow::FlowBuilder column = flow::new_column().set_gap(6.0F);
  full_width(column.flow);
  full_height(column.flow);
  const ecs::Entity column_entity = spawn_flow(std::move(column).push_child(preview).push_child(title_bar), commands);

  const theme::ThemeColor clear = theme::ThemeColor::linear(0, 0, 0, 0);
  world::button::WorldButton button;
  button.label = title;
  // At rest the button paints nothing of its own. Hover and press mix the content colour into
  // clear by the theme's opacities, which gives a light veil rather than a solid fill.
  button.idle_color = button.disabled_color = ecs::std_plugins::Color{0, 0, 0, 0};
  button.hovered_color = linear(interaction::mix(clear, theme.content, theme.hover_opacity));
  button.pressed_color = linear(interaction::mix(clear, theme.content, theme.pressed_opacity));
  button.focusable = true;
  panel::NativePanel cell = panel::new_panel().set_width_fraction(1.0F);
  full_height(cell.flow);
  const ecs::Entity cell_entity =
      std::move(cell).set_child(column_entity).set_button(std::move(button)).spawn(commands);
  // The cell takes the focus by Tab; its ring rounds the preview and the
  // title, in front of both.
  commands.entity(cell_entity)
      .add_child(panel::spawn_focus_ring_layer(commands, cell_entity, interaction::focus_ring_shadow(theme),
                                               theme.screens.card_radius, 1.0F));
  // A Tab stop that an assistive tool sees and presses as a button named by
  // the source's title, as a pointer click picks it.
  ecs::std_plugins::AccessibilityNode node;
  node.role = ecs::std_plugins::Role::Button;
  node.label = title;
  commands.entity(cell_entity).insert(std::move(node));
  return SourceCellParts{cell_entity, preview};
}

// The selector, grid and confirm entities are spawned by the caller and become children here, so
// they should not already have another parent. Returns the padded pane around the column.
ecs::Entity spawn_picker_chrome(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                                const std::string& title, const std::string& cancel_label, ecs::Entity selector,
                                ecs::Entity grid, std::optional<ecs::Entity> cancel_action, ecs::Entity confirm) {
  world::text::NativeLabel heading = step_label(title, theme, 3, theme.content);
  // The heading and the action row keep their own height, so that a change in the pane's height
  // falls to the grid.
  heading.flow.grow = 0.0F;
  heading.flow.shrink = 0.0F;
  const ecs::Entity title_label = std::move(heading).spawn(commands);

  flow::FlowItem{selector, 0.0F, 0.0F}.spawn(commands);

  button::NativeButton cancel = button::NativeButton(cancel_label)
                                    .set_variant(button::NativeButtonVariant::Plain)
                                    .set_elevation(button::NativeButtonElevation::ThemeDefault);
  // Without a cancel_action the button is still shown, but no action target is set on it here.
  if (cancel_action) cancel = std::move(cancel).set_action_target(*cancel_action);
  const ecs::Entity cancel_button =
      button::spawn_native_button(std::move(cancel), commands, button::NativeButtonContext{theme, &icons, {}});

  flow::FlowBuilder actions = flow::new_row().set_gap(12.0F);
  full_width(actions.flow);
  actions.flow.align_items = FlowAlign::Center;
  // Both buttons sit at the end of the row, cancel first and confirm outermost, following the
  // order in which they are pushed.
  actions.flow.justify_content = FlowJustify::End;
  actions.flow.grow = 0.0F;
  actions.flow.shrink = 0.0F;
  const ecs::Entity action_row = spawn_flow(std::move(actions).push_child(cancel_button).push_child(confirm), commands);

  flow::FlowBuilder column = flow::new_column().set_gap(16.0F);
  full_width(column.flow);
  full_height(column.flow);
  // The order of the pushes is the order from top to bottom, with a gap of 16 between neighbours.
  column = std::move(column).push_child(title_label).push_child(selector).push_child(grid).push_child(action_row);
  return world::dialog::spawn_padded_pane(commands, spawn_flow(std::move(column), commands));
}

}  // namespace vorla_framework::widgets::source_picker
