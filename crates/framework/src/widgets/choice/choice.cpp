/*
 * Builds the parts of a picker that offers visual previews: a clickable choice with a caption
 * under its preview, a row that holds such choices, and a gradient swatch that can serve as a
 * preview. A choice is spawned from the inside out, since each container needs the entity of its
 * child: outline, grid stack, clipped frame, caption, column, then the button root, and last the
 * focus ring, which needs the root. Selection is read once at spawn and baked into colours and
 * border width.
 */
#include "vorla_framework/widgets/choice/choice.hpp"

#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/grid/grid_node.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::choice {

namespace {

namespace rs = reactive_render::surface;
namespace flow = world::flow;
namespace panel = world::panel;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::FlowDisplay;

// Copies the four channels unchanged into the colour type that gradient stops take; no colour
// space conversion happens here, so callers pass linear colours.
rs::ReactiveColor reactive(const ecs::std_plugins::Color& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

// The preview must already be an entity when the builder is made, since the spawn function only
// inserts a depth on it and places it in a grid.
PreviewChoiceBuilder::PreviewChoiceBuilder(std::string caption, ecs::Entity preview_content,
                                           world::flow::SourceLocation at)
    : label(std::move(caption)), preview(preview_content), created_at(at) {}

// Callable only on a temporary or a moved builder, which it hands on by move, so calls chain
// without copying the caption. A named builder must be assigned from the result.
PreviewChoiceBuilder PreviewChoiceBuilder::set_owner(ecs::Entity e) && {
  owner = e;
  return std::move(*this);
}
PreviewChoiceBuilder PreviewChoiceBuilder::set_selected(bool on) && {
  selected = on;
  return std::move(*this);
}

// Returns the root entity, which carries the button and the PreviewChoice component. Nothing here
// watches for later changes, so a different selected state or theme needs a new spawn or an update
// from elsewhere.
ecs::Entity spawn_preview_choice(PreviewChoiceBuilder b, ecs::Commands& commands, const theme::Theme& theme) {
  const float r = theme.screens.choice_radius;
  // The panel builder checks the radius under "corner radius".
  panel::NativePanel outline = panel::new_panel(b.created_at).set_corner_radius(r);
  // The theme's own outline wins when it is set, the screens outline is the fallback. A selected
  // choice uses neither, as the accent colour replaces both.
  const theme::ThemeColor outline_role = theme.outline.value_or(theme.screens.outline);
  const ecs::std_plugins::Color line = panel::linear_color(b.selected ? theme.accent : outline_role);
  outline = std::move(outline).set_border(b.selected ? 2.0F : 1.0F, line);
  // Panels at one depth draw in no promised order: the preview sits one
  // step in front of the chip (a card's fill at the chip's depth could cover
  // it), and the outline one in front of the preview.
  commands.entity(b.preview).insert(world::ui_layout::UiDepth::relative(1.0F));
  const ecs::Entity outline_entity = std::move(outline).set_depth(2.0F).spawn(commands);

  // Both items get the same placement numbers, so preview and outline overlap in the grid's single
  // cell. The cell has automatic tracks and the outline stretches, so it takes on the size that
  // the preview gives the cell.
  world::grid::GridItem{b.preview, int16_t{1}, 1, int16_t{1}, 1, 255, 255}.spawn(commands);
  world::grid::GridItem{outline_entity, int16_t{1}, 1, int16_t{1}, 1, static_cast<uint8_t>(FlowAlign::Stretch),
                        static_cast<uint8_t>(FlowAlign::Stretch)}
      .spawn(commands);
  world::grid::GridNode stack;
  stack.flow.display = FlowDisplay::Grid;
  stack.flow.columns = {FlowLength::auto_length()};
  stack.flow.rows = {FlowLength::auto_length()};
  stack.children = {b.preview, outline_entity};
  const ecs::Entity stack_entity = world::grid::spawn_grid_node(std::move(stack), commands);

  // Clipping with the same radius as the outline keeps square preview corners from showing outside
  // the rounded border.
  const ecs::Entity frame =
      panel::new_panel(b.created_at).set_corner_radius(r).set_clip(true).set_child(stack_entity).spawn(commands);

  const ecs::std_plugins::Color transparent{0, 0, 0, 0};
  const theme::ThemeColor clear = theme::ThemeColor::linear(0, 0, 0, 0);
  // The idle and disabled states paint nothing; hover and press start from clear and mix in the
  // content colour by the theme's opacities, so the feedback follows the theme.
  const ecs::std_plugins::Color hovered = panel::linear_color(interaction::mix(clear, theme.content, theme.hover_opacity));
  const ecs::std_plugins::Color pressed =
      panel::linear_color(interaction::mix(clear, theme.content, theme.pressed_opacity));

  world::text::NativeLabel caption = text::default_text_style(b.label, b.created_at);
  // The index needs a type scale of at least seven steps.
  caption = typography::apply_typography_step(std::move(caption), theme.type_scale[6], theme);
  caption = std::move(caption).set_color(panel::linear_color(b.selected ? theme.content : theme.muted));
  caption = world::text::apply_theme_font_family(std::move(caption), theme);
  const ecs::Entity caption_entity = std::move(caption).spawn(commands);

  flow::FlowBuilder column = flow::new_column(b.created_at).set_gap(4.0F);
  column.flow.justify_content = FlowJustify::Center;
  column = std::move(column).push_child(frame).push_child(caption_entity);
  const ecs::Entity column_entity = flow::spawn_flow_node<world::node::SceneComponents>(std::move(column), commands);

  world::button::WorldButton button;
  // The caption was made from the label without moving it, so the text is still whole here and
  // names the button too.
  button.label = b.label;
  button.idle_color = transparent;
  button.hovered_color = hovered;
  button.pressed_color = pressed;
  button.disabled_color = transparent;
  button.target = b.owner;
  button.focusable = true;
  const ecs::Entity root = panel::new_panel(b.created_at)
                               .set_corner_radius(r)
                               .set_child(column_entity)
                               .set_button(std::move(button))
                               .spawn(commands);
  // Round the preview and its caption, in front of both.
  const ecs::Entity ring =
      panel::spawn_focus_ring_layer(commands, root, interaction::focus_ring_shadow(theme), r, 1.0F);
  // The ring is made a child of the root it surrounds, which is why this comes after both have
  // been spawned.
  commands.entity(root).insert(PreviewChoice{}).add_child(ring);
  return root;
}

// Keeps the order of the vector from first to last. The chips must be spawned beforehand; an empty
// vector gives an empty row.
ecs::Entity spawn_choice_row(ecs::Commands& commands, const std::vector<ecs::Entity>& chips,
                             world::flow::SourceLocation at) {
  flow::FlowBuilder row = flow::new_row(at).set_gap(10.0F);
  for (const ecs::Entity chip : chips) row = std::move(row).push_child(chip);
  return flow::spawn_flow_node<world::node::SceneComponents>(std::move(row), commands);
}

ecs::Entity spawn_preview_swatch(ecs::Commands& commands, const theme::Theme& theme, const theme::ThemeColor& start,
                                 const theme::ThemeColor& end) {
  panel::NativePanel swatch = panel::new_panel().set_width(72.0F).set_height(44.0F);
  swatch = std::move(swatch).set_corner_radius(theme.shape_radius);
  const ecs::std_plugins::Color a = panel::linear_color(start);
  const ecs::std_plugins::Color z = panel::linear_color(end);
  // The two points are relative to the panel, so the gradient runs from one corner to the opposite
  // one whatever the size: start colour at stop 0, end colour at stop 1.
  swatch.surface.fills = {rs::ReactivePaint(rs::paint::LinearRelative{
      {0, 0}, {1, 1}, {rs::ReactiveGradientStop{reactive(a), 0.0F}, rs::ReactiveGradientStop{reactive(z), 1.0F}}})};
  return std::move(swatch).spawn(commands);
}

}  // namespace vorla_framework::widgets::choice
