/*
 * Builds a list tile from a consumed builder: a panel holding a row of optional leading entity,
 * text column and optional trailing entity. Spawning works from the inside out, since each
 * container is given the entities of its children. Density picks the measurements, while selection
 * and fill pick the colours. An interactive tile also gets a button on its root panel, and the
 * root carries components that record the selection and the colours it was built from.
 */
#include "vorla_framework/widgets/list/tile.hpp"

#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::list::tile {

using theme::ThemeColor;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowLength;

namespace {

// Fill of a tile that is neither filled nor selected.
constexpr ThemeColor TRANSPARENT = ThemeColor::linear(0, 0, 0, 0);

// Measurements that change with density; `title_delta` is added to the font size of the
// `FieldText` step.
struct Density {
  float min_height, padding_y, gap, title_delta;
};

}  // namespace

ListTileBuilder::ListTileBuilder(std::string title_text, world::flow::SourceLocation at)
    : title(std::move(title_text)), created_at(at) {}

// Setters take the builder as an rvalue and hand it on by move, so calls chain on a temporary and
// end in `spawn`, which consumes it. A named builder has to be moved in and assigned back.
#define VORLA_LIST_TILE_SETTER(name, type, field) \
  ListTileBuilder ListTileBuilder::name(type v) && {  \
    field = std::move(v);                          \
    return std::move(*this);                       \
  }
VORLA_LIST_TILE_SETTER(set_subtitle, std::string, subtitle)
VORLA_LIST_TILE_SETTER(set_leading, ecs::Entity, leading)
VORLA_LIST_TILE_SETTER(set_trailing, ecs::Entity, trailing)
VORLA_LIST_TILE_SETTER(set_target, ecs::Entity, target)
VORLA_LIST_TILE_SETTER(set_interactive, bool, interactive)
VORLA_LIST_TILE_SETTER(set_selected, bool, selected)
VORLA_LIST_TILE_SETTER(set_compact, bool, compact)
VORLA_LIST_TILE_SETTER(set_dense, bool, dense)
VORLA_LIST_TILE_SETTER(set_filled, bool, filled)
#undef VORLA_LIST_TILE_SETTER

ecs::Entity ListTileBuilder::spawn(ecs::Commands& commands, const theme::Theme& theme) && {
  using C = world::node::SceneComponents;
  const auto& tokens = theme.list_tile;
  // Dense wins when both flags are set. For a `FieldText` size of 16 the title becomes 14 when
  // dense, 15 when compact and 17 otherwise.
  const Density density = dense     ? Density{tokens.dense_height, 2.0F, 8.0F, -2.0F}
                          : compact ? Density{tokens.compact_height, 4.0F, 12.0F, -1.0F}
                                    : Density{tokens.regular_height, 8.0F, 16.0F, 1.0F};
  const theme::TypeStep& field_text = theme.style(theme::TextStyle::FieldText);
  const ThemeColor text_color = selected ? theme.selected_content : theme.content;

  std::vector<ecs::Entity> lines;
  // Kept apart from `lines` because `ListTileVisual` refers to the title by its entity.
  const ecs::Entity title_label =
      world::text::apply_theme_font_family(
          typography::apply_typography_step(text::default_text_style(title, created_at), field_text, theme), theme)
          .set_font_size(field_text.size + density.title_delta)
          .set_color(world::panel::linear_color(text_color))
          .spawn(commands);
  lines.push_back(title_label);
  // Tests whether a subtitle was set, not its text, so an empty string still adds a second line.
  if (subtitle) {
    lines.push_back(world::text::apply_theme_font_family(
                        typography::apply_typography_step(text::default_text_style(*subtitle, created_at),
                                                          theme.style(theme::TextStyle::LabelCaption), theme),
                        theme)
                        .set_font_size(compact ? 11.0F : 12.0F)
                        .set_color(world::panel::linear_color(theme.muted))
                        .spawn(commands));
  }
  // The growth lets the text take the width left in the row, which pushes a trailing entity to the
  // far edge.
  world::flow::FlowBuilder column = world::flow::new_column(created_at).set_gap(2.0F).set_growth(1.0F);
  column.children = std::move(lines);
  const ecs::Entity text_column = world::flow::spawn_flow_node<C>(std::move(column), commands);

  world::flow::FlowBuilder row = world::flow::new_row(created_at).set_gap(density.gap);
  row.flow.width = FlowLength::percent(1.0F);
  row.flow.align_items = FlowAlign::Center;
  // The order of these pushes is the order in the row: leading, text, trailing.
  if (leading) row.children.push_back(*leading);
  row.children.push_back(text_column);
  if (trailing) row.children.push_back(*trailing);
  const ecs::Entity row_entity = world::flow::spawn_flow_node<C>(std::move(row), commands);

  // `background` is the colour of the unselected tile and `fill` the one shown now. They are kept
  // apart because the visual component stores the former even when the tile starts selected.
  const ThemeColor background = filled ? theme.surface_container : TRANSPARENT;
  const ThemeColor fill = selected ? theme.selected_container : background;
  world::panel::NativePanel root = world::panel::new_panel(created_at)
                                       .set_width_fraction(1.0F)
                                       .set_min_height(density.min_height)
                                       .set_axis_padding(tokens.padding_x, density.padding_y)
                                       .set_corner_smoothing(theme.corner_smoothing);
  if (filled) root = std::move(root).set_corner_radius(theme.shape_radius);
  root = world::panel::set_fill_color(std::move(root), world::panel::linear_color(fill)).set_child(row_entity);
  if (interactive) {
    world::button::WorldButton wb;
    wb.label = title;
    wb.target = target;
    wb.idle_color = world::panel::linear_color(fill);
    // Hover and press mix 8% and 12% of the text colour into the fill. Both inputs follow the
    // selection, so a selected tile gets its feedback from its own pair of colours.
    wb.hovered_color = world::panel::linear_color(interaction::mix(fill, text_color, 0.08F));
    wb.pressed_color = world::panel::linear_color(interaction::mix(fill, text_color, 0.12F));
    // A disabled tile keeps its idle look; the button colours do not set it apart.
    wb.disabled_color = wb.idle_color;
    wb.focusable = true;
    root = std::move(root).set_button(std::move(wb));
  }
  const ecs::Entity tile = std::move(root).spawn(commands);
  // Holds the container and content colours for both selection states, with the title's entity, so
  // a later change of selection can be coloured without the theme or this builder.
  commands.entity(tile).insert(ListTile{}, ListTileSelected{selected},
                               ListTileVisual{title_label, background, theme.selected_container, theme.content,
                                              theme.selected_content});
  return tile;
}

}  // namespace vorla_framework::widgets::list::tile
