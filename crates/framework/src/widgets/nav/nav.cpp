/*
 * Spawns the entity tree of one navigation tile: a button panel holding a row of icon box,
 * optional extra, label, stretching spacer and optional trailing icon. Chained setters gather the
 * options on a temporary builder, and spawn consumes it. Children are spawned before their
 * parents, because each container is handed the ids of entities that exist already. The colours
 * for the idle, hovered and pressed states are worked out once and kept in two forms on the root,
 * as button colours and as surface paints.
 */
#include "vorla_framework/widgets/nav/nav.hpp"

#include <utility>

#include "ecs/std_plugins/accessibility.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::nav {

namespace rs = reactive_render::surface;
using theme::ThemeColor;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;

namespace {

// The fill of an unselected tile. Its hovered and pressed colours are mixed from this value too,
// so such a tile gets its background from the state layer alone.
constexpr ThemeColor TRANSPARENT = ThemeColor::linear(0, 0, 0, 0);

// Panels, labels and the button take an engine colour, while NavTileVisual takes a reactive paint;
// these two helpers turn one theme colour into either form.
Color engine(const ThemeColor& c) { return world::panel::linear_color(c); }
rs::ReactivePaint solid(const ThemeColor& c) { return rs::paint::Solid{interaction::to_linear(c)}; }

// Spawns a glyph through the icon family and marks it with IconGlyph afterwards, since the label
// builder does the spawning and hands back just the entity.
ecs::Entity icon_label(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                       uint32_t glyph, float size, const ThemeColor& color, world::flow::SourceLocation at) {
  icon::IconDescription d;
  d.color = engine(color);
  d.code_point = glyph;
  d.size = size;
  d.created_at = at;
  const ecs::Entity e = icon::spawn_icon_label(d, theme, icons).label.spawn(commands);
  commands.entity(e).insert(icon::IconGlyph{});
  return e;
}

}  // namespace

NavTileBuilder::NavTileBuilder(std::string label, uint32_t icon_glyph, world::flow::SourceLocation at)
    : text(std::move(label)), icon(icon_glyph), created_at(at) {}

// The setters can be called only on a temporary or a moved builder and hand the builder back by
// value, so a caller who keeps one in a variable has to assign the result back to it.
NavTileBuilder NavTileBuilder::set_glyph_text(std::string glyph) && {
  glyph_text = std::move(glyph);
  return std::move(*this);
}
NavTileBuilder NavTileBuilder::set_trailing_icon(uint32_t glyph) && {
  trailing_icon = glyph;
  return std::move(*this);
}
// The entity must exist already; spawn places it between the icon box and the label.
NavTileBuilder NavTileBuilder::set_extra(ecs::Entity e) && {
  extra = e;
  return std::move(*this);
}
NavTileBuilder NavTileBuilder::set_target(ecs::Entity e) && {
  target = e;
  return std::move(*this);
}
NavTileBuilder NavTileBuilder::set_selected(bool on) && {
  selected = on;
  return std::move(*this);
}
NavTileBuilder NavTileBuilder::set_compact(bool on) && {
  compact = on;
  return std::move(*this);
}

ecs::Entity NavTileBuilder::spawn(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons) && {
  using C = world::node::SceneComponents;
  // Compact picks one whole set of metrics, so icon size, box width, gap and label step change
  // together.
  const theme::NavMetrics& m = compact ? theme.nav.compact : theme.nav.regular;
  // The leading icon falls back in steps: the navigation icon colour, then the theme's icon
  // colour, then the content colour. The middle value keeps its own name because the trailing icon
  // starts from it and skips the navigation colour.
  const ThemeColor general_icon = theme.icon_color.value_or(theme.content);
  const ThemeColor icon_color = theme.nav.icon_color.value_or(general_icon);
  // A selected tile is filled with the accent: its glyph and label take the
  // content colour made for that fill (an accent glyph or the plain text
  // colour on it can vanish: light grey on a saturated green reads as
  // nothing).
  const ThemeColor selected_icon_color = theme.on_primary;
  const ThemeColor glyph_color = selected ? selected_icon_color : icon_color;
  const ThemeColor label_color = selected ? theme.on_primary : theme.nav.label_color.value_or(theme.content);

  ecs::Entity glyph;
  // A glyph text takes the place of the icon code point. It is drawn as ordinary text in the
  // theme's first font family, or sans-serif when that is unset, at the same size as an icon would
  // have.
  if (glyph_text) {
    glyph = world::text::NativeLabel(*glyph_text, created_at)
                .set_family(theme.font_families[0].value_or("sans-serif"))
                .set_font_size(m.icon_size)
                .set_color(engine(glyph_color))
                .spawn(commands);
  } else {
    glyph = icon_label(commands, theme, icons, icon, m.icon_size, glyph_color, created_at);
  }

  // The box has a fixed width and centres its glyph, so labels of stacked tiles start at the same
  // offset however wide their glyphs are.
  world::panel::NativePanel box = world::panel::new_panel(created_at).set_width(m.icon_box);
  box.flow.align_items = FlowAlign::Center;
  box.flow.justify_content = FlowJustify::Center;
  const ecs::Entity icon_box = std::move(box).set_child(glyph).spawn(commands);

  const ecs::Entity label =
      world::text::apply_theme_font_family(
          typography::apply_typography_step(text::default_text_style(text, created_at), m.label, theme), theme)
          .set_color(engine(label_color))
          .spawn(commands);

  // The spacer takes up the width left over in the row, which pushes a trailing icon to the far
  // end. With a minimum width of zero it can shrink away when the label needs the room.
  world::panel::NativePanel spacer_panel = world::panel::new_panel(created_at);
  spacer_panel.flow.grow = 1.0F;
  spacer_panel.flow.min_width = FlowLength::px(0.0F);
  const ecs::Entity spacer = std::move(spacer_panel).spawn(commands);

  world::flow::FlowBuilder row = world::flow::new_row(created_at).set_gap(m.gap);
  row.flow.width = FlowLength::percent(1.0F);
  row.flow.align_items = FlowAlign::Center;
  // The order of these calls is the order of the parts along the row.
  row.children.push_back(icon_box);
  if (extra) row.children.push_back(*extra);
  row.children.push_back(label);
  row.children.push_back(spacer);
  if (trailing_icon) {
    // The trailing icon takes the compact icon size in a regular tile as well.
    row.children.push_back(
        icon_label(commands, theme, icons, *trailing_icon, theme.nav.compact.icon_size, general_icon, created_at));
  }
  const ecs::Entity row_entity = world::flow::spawn_flow_node<C>(std::move(row), commands);

  // The state layers lie over the tile's own fill: a selected tile keeps its
  // accent under the pointer, where its on-accent label stays readable.
  const ThemeColor fill = selected ? theme.accent : TRANSPARENT;
  // Both state colours start from the tile's own fill and move towards the content colour by the
  // theme's fractions, so a selected and an unselected tile each get their own pair.
  const ThemeColor hovered = interaction::mix(fill, theme.content, theme.hover_opacity);
  const ThemeColor pressed = interaction::mix(fill, theme.content, theme.pressed_opacity);
  // A step in front of the rail or card it sits in, whose fill at its depth
  // could cover the tile's.
  world::panel::NativePanel root = world::panel::new_panel(created_at)
                                       .set_width_fraction(1.0F)
                                       .set_corner_radius(theme.nav.corner_radius)
                                       .set_border(theme.nav.border_width, Color{0, 0, 0, 0})
                                       .set_depth(1.0F);
  root = world::panel::set_fill_color(std::move(root), engine(fill));
  world::button::WorldButton wb;
  wb.label = text;
  wb.target = target;
  wb.idle_color = engine(fill);
  wb.hovered_color = engine(hovered);
  wb.pressed_color = engine(pressed);
  // A disabled tile keeps its idle background.
  wb.disabled_color = engine(fill);
  wb.focusable = true;
  const ecs::Entity tile = std::move(root).set_child(row_entity).set_button(std::move(wb)).spawn(commands);
  // Read as a tab of the rail: its text, selected or not.
  ecs::std_plugins::AccessibilityNode node;
  node.role = ecs::std_plugins::Role::Tab;
  node.label = text;
  node.selected = selected;
  // The selected flag, the accessibility node and the fill all come from the same value here, so
  // code that changes the selection later has to change them together. NavTileVisual holds what
  // that takes: the glyph entity, the glyph colours for unselected and selected (in that order,
  // whichever is in use now), and the three fills this tile was spawned with.
  commands.entity(tile).insert(
      std::move(node), NavTile{}, NavTileSelected{selected},
      NavTileVisual{glyph, icon_color, selected_icon_color, solid(fill), solid(hovered), solid(pressed)},
      world::button::FocusRing{interaction::focus_ring_shadow(theme)});
  return tile;
}

}  // namespace vorla_framework::widgets::nav
