/*
 * Builds the pieces of a statistics screen: tiles with a small chip over a large figure, rows of
 * tiles, list values, titled cards and a bordered note. Children are spawned before their parents,
 * since each builder takes finished entities, and the outermost piece is returned for the caller
 * to place. Functions that show a figure also hand back its label entity, so that the caller can
 * update the number later without rebuilding the tile. The figure is published to accessibility on
 * that same entity, apart from the text drawn on screen. Rows, cards and notes share one
 * transparent outer panel that sets the side margins.
 */
#include "vorla_framework/widgets/stat/stat.hpp"

#include "../screens/build.hpp"
#include "vorla_framework/widgets/status/status.hpp"

namespace vorla_framework::widgets::stat {

namespace {

using namespace screens;  // NOLINT(google-build-using-namespace)

// The margin between blocks is bottom padding alone, with 0 at the top, so stacked blocks do not
// add two gaps together. The sides are 24 for all, which lines the blocks up.
ecs::Entity transparent_outer(ecs::Commands& commands, ecs::Entity child, float bottom) {
  panel::NativePanel outer = panel::new_panel().set_width_fraction(1.0F).set_edge_padding(24.0F, 24.0F, 0.0F, bottom);
  return std::move(outer).set_child(child).spawn(commands);
}

// Works on a copy of step 4 of the type scale, so the theme stays as it is and whatever is not
// overridden here comes from that step.
theme::TypeStep sized_step(const theme::Theme& theme, float size, uint16_t weight) {
  theme::TypeStep step = theme.type_scale[4];
  step.size = size;
  step.line_height = 0;
  step.weight = weight;
  return step;
}

}  // namespace

// The value becomes the accessible name and the caption its description: for a tile "Speed"
// showing "1.50 Mbps", the name is "1.50 Mbps" and the description "Speed". An empty caption
// leaves the description unset. The entity must be the label returned to the caller, as later
// updates look for the node there.
void publish_figure(ecs::Commands& commands, ecs::Entity value_label, const std::string& label,
                    const std::string& value) {
  ecs::std_plugins::AccessibilityNode node;
  node.role = ecs::std_plugins::Role::Label;
  node.label = value;
  if (!label.empty()) node.description = label;
  commands.entity(value_label).insert(std::move(node));
}

// Compares through the read access first, so a figure refreshed with the same text does not take
// write access. The accessible name alone changes here; the drawn label has to be updated
// separately.
void set_figure_text(ecs::Mut<ecs::std_plugins::AccessibilityNode>& node, const std::string& text) {
  if (node.get().label != text) node.get_mut().label = text;
}

// Centres a single child in a full-width card. spawn_stat_tile passes a full-width column, so its
// own start alignment decides where the chip and figure sit.
ecs::Entity stat_card(ecs::Commands& commands, const theme::Theme& theme, ecs::Entity child) {
  const theme::ScreenTokens& t = theme.screens;
  panel::NativePanel card = panel::new_panel().set_width_fraction(1.0F).set_corner_radius(t.stat_card_radius);
  card = std::move(card).set_corner_smoothing(theme.corner_smoothing);
  card = std::move(card).set_axis_padding(t.stat_card_padding_x, t.stat_card_padding_y);
  card = panel::set_fill_color(std::move(card), linear(t.surface_dim));
  card.flow.align_items = FlowAlign::Center;
  card.flow.justify_content = FlowJustify::Center;
  return std::move(card).set_child(child).spawn(commands);
}

StatValueParts spawn_stat_tile(ecs::Commands& commands, const theme::Theme& theme, const std::string& label,
                               const std::string& value) {
  const theme::ScreenTokens& t = theme.screens;
  // The figure and the chip below are both built from the same base step, differing in size,
  // weight and colour.
  world::text::NativeLabel figure = widgets::text::default_text_style(value);
  figure = typography::apply_typography_step(std::move(figure),
                                             sized_step(theme, t.stat_value_size, t.stat_value_weight), theme);
  // Four tiles share a row: a figure wider than its tile ("1.50 Mbps" at the
  // figure size in a 131-wide tile) wraps at its words inside the tile
  // instead of running into the next one.
  const ecs::Entity value_label =
      std::move(figure).set_color(linear(theme.accent)).set_parent_width_fraction(1.0F).spawn(commands);
  publish_figure(commands, value_label, label, value);

  world::text::NativeLabel chip_text = widgets::text::default_text_style(label);
  chip_text = typography::apply_typography_step(std::move(chip_text),
                                                sized_step(theme, t.stat_label_size, t.stat_label_weight), theme);
  const ecs::Entity chip_label = std::move(chip_text).set_color(linear(theme.content)).spawn(commands);
  // One step over the card it sits on: at the card's depth the chip's fill
  // may be drawn before the card's and vanish under it.
  panel::NativePanel chip = panel::new_panel().set_corner_radius(t.stat_chip_radius).set_depth(1.0F);
  chip = std::move(chip).set_corner_smoothing(theme.corner_smoothing);
  chip = std::move(chip).set_axis_padding(t.stat_chip_padding_x, t.stat_chip_padding_y);
  chip = panel::set_fill_color(std::move(chip), linear(theme.surface_container));
  const ecs::Entity chip_entity = std::move(chip).set_child(chip_label).spawn(commands);

  // The column spans the tile, so the figure's wrap width is the tile's and
  // not the figure's own (which would narrow it a line at a time).
  flow::FlowBuilder column = flow::new_column().set_gap(9.0F);
  // The label's width is a fraction of its parent, so the parent needs a width that does not
  // depend on the label.
  full_width(column.flow);
  column.flow.align_items = FlowAlign::Start;
  column = std::move(column).push_child(chip_entity).push_child(value_label);
  const ecs::Entity column_entity = spawn_flow(std::move(column), commands);
  // The second member is the figure label, not the card: it carries the accessibility node that
  // set_figure_text edits.
  return StatValueParts{stat_card(commands, theme, column_entity), value_label};
}

// Takes up to four items, filled from the front.
ecs::Entity spawn_stat_row(ecs::Commands& commands, const std::array<std::optional<ecs::Entity>, 4>& items) {
  flow::FlowBuilder row = flow::new_row().set_gap(10.0F);
  full_width(row.flow);
  for (const std::optional<ecs::Entity>& item : items) {
    // The first empty slot ends the row, so {a, b, none, d} shows a and b and leaves d out.
    if (!item) break;
    flow::FlowItem{*item, 1.0F, std::nullopt}.spawn(commands);
    row = std::move(row).push_child(*item);
  }
  return transparent_outer(commands, spawn_flow(std::move(row), commands), 2.0F);
}

StatValueParts spawn_stat_value(ecs::Commands& commands, const theme::Theme& theme,
                                const settings::ListTileBuilder& list_tile, const std::string& label,
                                const std::string& value) {
  // An empty builder cannot be called, so this check comes before any entity is spawned.
  if (!list_tile) settings::missing_builder("list tile");
  const ecs::Entity value_label = step_label(value, theme, 7, theme.content).spawn(commands);
  publish_figure(commands, value_label, label, value);
  // The caption is drawn by the supplied list tile builder; this function makes just the value
  // label, which goes in as the tile's trailing argument.
  return StatValueParts{list_tile(commands, theme, label, value_label), value_label};
}

// Stacks a header, a spacer and a body in one card. The body takes the items up to the first empty
// one, in one column or two.
ecs::Entity spawn_stat_card(ecs::Commands& commands, const theme::Theme& theme, const std::string& title,
                            const std::string& subtitle, const std::vector<std::optional<ecs::Entity>>& items,
                            uint32_t columns) {
  const ecs::Entity title_label = content_label(title, theme).spawn(commands);
  world::text::NativeLabel sub = step_label(subtitle, theme, 6, theme.muted);
  // The subtitle takes the free width of the header, which pushes the status dot to the far end.
  sub.flow.grow = 1.0F;
  const ecs::Entity subtitle_label = std::move(sub).spawn(commands);
  // Status 0 maps to the theme accent in status_color, and a side of 8 gets a corner radius of 4,
  // hence a circle.
  const ecs::Entity dot = status::new_status_dot().set_size(8.0F).set_status(0).spawn(commands, theme);
  flow::FlowBuilder header = flow::new_row().set_gap(8.0F);
  full_width(header.flow);
  header.flow.align_items = FlowAlign::Center;
  header = std::move(header).push_child(title_label).push_child(subtitle_label).push_child(dot);
  const ecs::Entity header_entity = spawn_flow(std::move(header), commands);

  const ecs::Entity spacer = panel::new_panel().set_height(8.0F).spawn(commands);

  auto stretch_column = [] {
    flow::FlowBuilder c = flow::new_column();
    c.flow.align_items = FlowAlign::Stretch;
    return c;
  };
  // Counting stops at the first empty item, so the loops below can dereference each index under
  // this count without a check.
  size_t present = 0;
  while (present < items.size() && items[present]) ++present;
  ecs::Entity body = ecs::Entity::PLACEHOLDER;
  // Values 0 and 1 give one column and anything higher gives two: a request for 3 is still laid
  // out as 2.
  if (columns < 2) {
    flow::FlowBuilder c = stretch_column();
    for (size_t i = 0; i < present; ++i) c = std::move(c).push_child(*items[i]);
    body = spawn_flow(std::move(c), commands);
  } else {
    flow::FlowBuilder left = stretch_column();
    flow::FlowBuilder right = stretch_column();
    // Equal growth splits the row evenly, so the columns keep the same width whatever their
    // contents.
    left.flow.grow = right.flow.grow = 1.0F;
    for (size_t i = 0; i < present; ++i) {
      // Items alternate, so reading order runs across and then down. Five items put 0, 2 and 4 on
      // the left and 1 and 3 on the right; a lone item leaves the right column empty but still
      // taking its half.
      flow::FlowBuilder& side = i % 2 == 0 ? left : right;
      side = std::move(side).push_child(*items[i]);
    }
    flow::FlowBuilder row = flow::new_row().set_gap(24.0F);
    full_width(row.flow);
    row = std::move(row)
              .push_child(spawn_flow(std::move(left), commands))
              .push_child(spawn_flow(std::move(right), commands));
    body = spawn_flow(std::move(row), commands);
  }

  flow::FlowBuilder column = stretch_column().push_child(header_entity).push_child(spacer).push_child(body);
  const ecs::Entity column_entity = spawn_flow(std::move(column), commands);
  panel::NativePanel card = panel::new_panel().set_width_fraction(1.0F).set_corner_radius(theme.screens.card_radius);
  card = std::move(card).set_edge_padding(14.0F, 14.0F, 11.0F, 12.0F);
  card = panel::set_fill_color(std::move(card), linear(theme.screens.surface));
  const ecs::Entity card_entity = std::move(card).set_child(column_entity).spawn(commands);
  return transparent_outer(commands, card_entity, 10.0F);
}

// The label sits in a full-width row that centres it, inside a bordered panel with the same corner
// radius as the stat cards.
ecs::Entity spawn_stat_badge(ecs::Commands& commands, const theme::Theme& theme, const std::string& text) {
  const ecs::Entity label = content_label(text, theme).spawn(commands);
  flow::FlowBuilder row = flow::new_row();
  full_width(row.flow);
  row.flow.justify_content = FlowJustify::Center;
  const ecs::Entity row_entity = spawn_flow(std::move(row).push_child(label), commands);
  panel::NativePanel note = panel::new_panel().set_width_fraction(1.0F).set_corner_radius(theme.screens.card_radius);
  note = std::move(note).set_border(1.0F, linear(outline_role(theme)));
  note = std::move(note).set_axis_padding(14.0F, 18.0F);
  note = panel::set_fill_color(std::move(note), linear(theme.surface_container));
  const ecs::Entity note_entity = std::move(note).set_child(row_entity).spawn(commands);
  return transparent_outer(commands, note_entity, 10.0F);
}

}  // namespace vorla_framework::widgets::stat
