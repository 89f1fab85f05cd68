/*
 * Spawns a full-width tile holding a badge with a glyph, a column with two text lines and a row of
 * up to three buttons, and returns the entities in a PermissionTileParts. The tile is built from
 * the leaves up, because each container takes its children as entities that are already spawned.
 * Labels, panels and flow nodes have their own builders, which are moved through each step and end
 * in a spawn on the shared commands.
 */
#include "vorla_framework/widgets/permission_tile/permission_tile.hpp"

#include <algorithm>
#include <cmath>

#include "../screens/build.hpp"
#include "vorla_framework/widgets/button/native.hpp"

namespace vorla_framework::widgets::permission_tile {

namespace {

using namespace screens;  // NOLINT(google-build-using-namespace)

// The `first` flag gives the button its glyph and normal size; without it the button is compact
// and has no glyph. An action without a target still gets its button, just with no target set.
ecs::Entity spawn_action(const PermissionAction& a, bool first, ecs::Commands& commands, const theme::Theme& theme,
                         const icon::IconFamily& icon_family) {
  button::NativeButton b = button::NativeButton(a.label)
                               .set_variant(button::NativeButtonVariant::Secondary)
                               .set_compact(!first);
  if (first) b = std::move(b).set_icon(FIRST_ACTION_GLYPH);
  if (a.action) b = std::move(b).set_action_target(*a.action);
  return button::spawn_native_button(std::move(b), commands, button::NativeButtonContext{theme, &icon_family, {}});
}

}  // namespace

PermissionTileParts PermissionTile::spawn(ecs::Commands& commands, const theme::Theme& theme,
                                          const icon::IconFamily& icon_family) const {
  const theme::ThemeColor secondary = theme.muted;

  icon::IconDescription glyph_desc;
  glyph_desc.code_point = icon;
  glyph_desc.size = 20.0F;
  glyph_desc.color = linear(secondary);
  const ecs::Entity glyph = icon::spawn_icon_label(glyph_desc, theme, icon_family).label.spawn(commands);
  commands.entity(glyph).insert(icon::IconGlyph{});

  // A NaN radius loses the comparison and the cap, 10, is kept.
  const float radius = std::min(10.0F, theme.shape_radius);
  // A theme radius of 4 gives corners of 4, while one of 16 is cut to 10.
  panel::NativePanel badge_panel = panel::new_panel().set_width(36.0F).set_height(36.0F).set_corner_radius(radius);
  badge_panel = panel::set_fill_color(std::move(badge_panel), linear(theme.surface_container));
  badge_panel.flow.align_items = FlowAlign::Center;
  badge_panel.flow.justify_content = FlowJustify::Center;
  const ecs::Entity badge = std::move(badge_panel).set_child(glyph).spawn(commands);

  // Both lines get the full width of the column. The colour comes last, after the type step and
  // the font family, so the one passed in is the one that stands.
  auto text_line = [&](const std::string& text, theme::TextStyle style, const theme::ThemeColor& color) {
    world::text::NativeLabel label = widgets::text::default_text_style(text);
    label = typography::apply_typography_step(std::move(label), theme.style(style), theme);
    label = world::text::apply_theme_font_family(std::move(label), theme);
    label.flow.width = FlowLength::percent(1.0F);
    return std::move(label).set_color(linear(color)).set_parent_width_fraction(1.0F).spawn(commands);
  };
  const ecs::Entity title_label = text_line(title, theme::TextStyle::LabelTitle, theme.content);
  const ecs::Entity status_label = text_line(status, theme::TextStyle::LabelCaption, secondary);

  // The text gives way to the buttons: its column may narrow below its
  // text, which then wraps, while the buttons keep their full width.
  flow::FlowBuilder column = flow::new_column().set_gap(4.0F).set_growth(1.0F);
  column.flow.min_width = FlowLength::px(0.0F);
  const ecs::Entity text_column = spawn_flow(std::move(column).push_child(title_label).push_child(status_label), commands);

  // The root stays a placeholder until the end, since its panel needs the finished main row as its
  // child.
  PermissionTileParts parts{ecs::Entity::PLACEHOLDER, glyph, badge, title_label, status_label, {}, {}, {}};
  if (first) parts.first = spawn_action(*first, true, commands, theme, icon_family);
  if (second) parts.second = spawn_action(*second, false, commands, theme, icon_family);
  if (third) parts.third = spawn_action(*third, false, commands, theme, icon_family);
  flow::FlowBuilder buttons = flow::new_row().set_gap(4.0F);
  // Buttons stand in the order third, first, second, whatever order they were spawned in. A
  // missing one is skipped: with only the first two actions the row reads first, second.
  for (const std::optional<ecs::Entity>& b : {parts.third, parts.first, parts.second}) {
    if (b) buttons = std::move(buttons).push_child(*b);
  }
  buttons.flow.shrink = 0.0F;
  // The row is spawned even when no action is set, so the main row has three children in every
  // case.
  const ecs::Entity button_row = spawn_flow(std::move(buttons), commands);

  flow::FlowBuilder main = flow::new_row().set_gap(12.0F);
  full_width(main.flow);
  main.flow.align_items = FlowAlign::Center;
  main = std::move(main).push_child(badge).push_child(text_column).push_child(button_row);
  const ecs::Entity main_row = spawn_flow(std::move(main), commands);

  panel::NativePanel root = panel::new_panel().set_width_fraction(1.0F);
  root = std::move(root).set_axis_padding(theme.screens.list_tile_padding_x, 12.0F);
  // All four channels are zero, so the tile paints no fill of its own.
  root = panel::set_fill_color(std::move(root), ecs::std_plugins::Color{0, 0, 0, 0});
  parts.root = std::move(root).set_child(main_row).spawn(commands);
  return parts;
}

}  // namespace vorla_framework::widgets::permission_tile
