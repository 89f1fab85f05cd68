/*
 * Turns a menu definition into spawned entities: one floating panel per layer, holding a column of
 * rows, rules and titles. build_menu_layer derives a look from the theme, spawns the layer panel,
 * then walks the items and calls itself for submenus. The shared state is the MenuLayerBuild
 * passed by reference: its commands receive the spawns, while its layers and rows lists grow
 * during the walk. Within a layer, children are spawned before the row or column that takes them,
 * because a container is built from their entity ids. Layers start hidden, and rows carry
 * components holding their key, owner and linked entities.
 */
#include "vorla_framework/widgets/menu/anchored/view.hpp"

#include <algorithm>
#include <utility>

#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::menu::anchored {

namespace sp = ecs::std_plugins;
using theme::ThemeColor;
using world::panel::linear_color;
using C = world::node::SceneComponents;

namespace {

constexpr float ICON_SIZE = 18.0F;
constexpr float CHECK_SLOT = 18.0F;
constexpr float ROW_GAP = 8.0F;
constexpr float ROW_PADDING_X = 12.0F;
constexpr float ROW_PADDING_Y = 7.0F;
// Used for rows with a supporting line. At 5 instead of 7 on both top and bottom, such a row grows
// by 4 less than the height of the extra text.
constexpr float ROW_PADDING_Y_SUPPORTING = 5.0F;
constexpr float DISABLED_OPACITY = 0.28F;

// Replaces the alpha rather than scaling it. The color is taken by value, so the caller's look or
// theme keeps its own alpha.
ThemeColor with_alpha(ThemeColor c, float a) {
  c.a = a;
  return c;
}

world::text::NativeLabel styled_label(const std::string& text, const theme::TypeStep& step, ThemeColor color,
                                      const theme::Theme& theme) {
  world::text::NativeLabel label =
      typography::apply_typography_step(world::text::NativeLabel(text), step, theme);
  // The color is set after the typography step, so the caller's color is the one the label ends up
  // with.
  return std::move(label).set_color(linear_color(color));
}

ecs::Entity icon_label(MenuLayerBuild& b, uint32_t glyph, ThemeColor color) {
  // Fallback for a context without an icon family. It is static, so it is built on first use and
  // shared by later calls.
  static const icon::IconFamily NO_FAMILY{std::make_shared<const std::string>("")};
  icon::IconDescription d;
  d.code_point = glyph;
  d.size = ICON_SIZE;
  d.color = linear_color(color);
  icon::IconLabel l = icon::spawn_icon_label(d, b.context.theme, b.context.icon_family ? *b.context.icon_family : NO_FAMILY);
  const ecs::Entity e = std::move(l.label).spawn(b.commands);
  b.commands.entity(e).insert(icon::IconGlyph{});
  return e;
}

// build_menu_layer fills this by position, so reordering or inserting a field means updating both
// initializers there. The glyph fields use NO_GLYPH for "no icon", which leaves that icon out of
// the row entirely.
struct RowContent {
  std::string label;
  std::optional<std::string> supporting;
  uint32_t leading = NO_GLYPH;
  uint32_t trailing = NO_GLYPH;
  std::optional<ecs::Entity> indicator;
  std::optional<ThemeColor> tint;
  bool enabled = true;
  bool alternate_tone = false;
  bool check_slot = false;
  bool checked = false;
};

// Lays out one row as check slot, leading icon, text column, trailing icon, skipping the optional
// pieces that are absent. The returned parts record the entities so that the caller can attach
// them to the row panel. The key is only used to tag the check mark.
AnchoredMenuRowParts build_row_content(MenuLayerBuild& b, const MenuLook& look, const RowContent& r, MenuRowKey key) {
  const ThemeColor color = row_color(look, r.enabled, r.alternate_tone);
  AnchoredMenuRowParts parts;
  world::flow::FlowBuilder content = world::flow::new_row().set_gap(ROW_GAP);
  content.flow.width = world::ui_layout::flow::FlowLength::percent(1.0F);
  content.flow.align_items = world::ui_layout::flow::FlowAlign::Center;
  if (r.check_slot) {
    const ecs::Entity check = icon_label(b, CHECK_GLYPH, color);
    // The check glyph is spawned for unchecked rows too, just hidden, so changing the choice needs
    // only a visibility change. Tagging it with the row key ties the glyph to its row.
    b.commands.entity(check).insert(AnchoredMenuCheckView{key},
                                    r.checked ? sp::Visibility::inherited() : sp::Visibility::hidden());
    // The slot has a fixed width whether or not the mark shows, so labels in a layer with a check
    // column start at the same offset.
    world::flow::FlowBuilder slot = world::flow::new_row().set_width(CHECK_SLOT).push_child(check);
    content = std::move(content).push_child(world::flow::spawn_flow_node<C>(std::move(slot), b.commands));
    parts.check = check;
  }
  if (r.leading != NO_GLYPH) {
    // A custom tint applies to the leading icon alone, and only while the row is enabled. A
    // disabled row falls back to the dimmed row color so that the icon fades with its label.
    const ThemeColor tint = (r.enabled && r.tint) ? *r.tint : color;
    content = std::move(content).push_child(icon_label(b, r.leading, tint));
  }
  world::flow::FlowBuilder text = world::flow::new_column();
  text.flow.width = world::ui_layout::flow::FlowLength::percent(1.0F);
  parts.label = styled_label(r.label, look.label, color, b.context.theme).spawn(b.commands);
  text = std::move(text).push_child(parts.label);
  if (r.supporting) {
    // Supporting text is secondary on enabled rows, even with the alternate tone. On a disabled
    // row it shares the label's dimmed color.
    const ThemeColor sc = r.enabled ? look.secondary_text : color;
    parts.supporting_label = styled_label(*r.supporting, look.secondary_label, sc, b.context.theme).spawn(b.commands);
    text = std::move(text).push_child(*parts.supporting_label);
  }
  content = std::move(content).push_child(world::flow::spawn_flow_node<C>(std::move(text), b.commands));
  if (r.trailing != NO_GLYPH) {
    const ecs::Entity trailing = icon_label(b, r.trailing, color);
    // With an indicator, the trailing icon starts hidden and carries the indicator entity it
    // belongs to. An indicator has no effect on a row that has no trailing glyph.
    if (r.indicator) {
      b.commands.entity(trailing).insert(sp::Visibility::hidden(), AnchoredMenuIndicatorView{*r.indicator});
    }
    content = std::move(content).push_child(trailing);
    parts.trailing = trailing;
  }
  parts.content = world::flow::spawn_flow_node<C>(std::move(content), b.commands);
  return parts;
}

// Wraps finished row content in a full-width button panel. The four button colors share the normal
// text color and differ only in alpha: idle and disabled are fully transparent, so the layer
// surface shows through until the row is hovered or pressed.
ecs::Entity build_row_panel(MenuLayerBuild& b, const MenuLook& look, const std::string& label, bool supporting,
                            bool enabled, ecs::Entity content) {
  const float v = supporting ? ROW_PADDING_Y_SUPPORTING : ROW_PADDING_Y;
  world::button::WorldButton button;
  button.label = label;
  button.idle_color = linear_color(with_alpha(look.normal_text, 0.0F));
  button.hovered_color = linear_color(with_alpha(look.normal_text, look.hover_opacity));
  button.pressed_color = linear_color(with_alpha(look.normal_text, look.press_opacity));
  button.disabled_color = linear_color(with_alpha(look.normal_text, 0.0F));
  button.disabled = !enabled;
  return world::panel::new_panel()
      .set_width_fraction(1.0F)
      .set_edge_padding(ROW_PADDING_X, ROW_PADDING_X, v, v)
      .set_corner_radius(look.row_radius)
      .set_child(content)
      .set_button(std::move(button))
      .spawn(b.commands);
}

// A full-width line one unit high, drawn at half the menu border's alpha: a border at 0.4 gives a
// rule at 0.2. It carries the owner and layer but no row key, as rules are not rows.
ecs::Entity build_rule(MenuLayerBuild& b, const MenuLook& look, ecs::Entity layer) {
  const ecs::Entity rule = world::panel::set_fill_color(world::panel::new_panel().set_width_fraction(1.0F).set_height(1.0F),
                                                        linear_color(with_alpha(look.menu_border, look.menu_border.a * 0.5F)))
                               .spawn(b.commands);
  b.commands.entity(rule).insert(AnchoredMenuRuleView{b.owner, layer});
  return rule;
}

// Uses the same horizontal padding as the rows, so the title lines up with their content edge. It
// is a plain flow node without a button, and takes no row number.
ecs::Entity build_title(MenuLayerBuild& b, const MenuLook& look, const std::string& title, ecs::Entity layer) {
  const ecs::Entity label = styled_label(title, look.secondary_label, look.secondary_text, b.context.theme).spawn(b.commands);
  world::flow::FlowBuilder flow =
      world::flow::new_row().set_axis_padding(ROW_PADDING_X, ROW_PADDING_Y).push_child(label);
  flow.flow.width = world::ui_layout::flow::FlowLength::percent(1.0F);
  const ecs::Entity e = world::flow::spawn_flow_node<C>(std::move(flow), b.commands);
  b.commands.entity(e).insert(C::name(title), AnchoredMenuTitleView{b.owner, layer});
  return e;
}

}  // namespace

// Collects the theme values the builders need, so they read one struct. The border falls back to
// the muted color when the theme has no outline. Row radius is panel radius minus padding, clamped
// at zero: radius 12 with padding 4 gives 8, while radius 4 with padding 8 gives 0 instead of -4.
MenuLook menu_look(const theme::Theme& t) {
  const ThemeColor border = t.outline.value_or(t.muted);
  MenuLook l{};
  l.padding = t.metrics.menu_padding;
  l.gap = t.metrics.menu_gap;
  l.menu_radius = t.metrics.menu_radius;
  l.dropdown_radius = t.metrics.field_radius;
  l.width = t.metrics.menu_min_width;
  l.border_width = t.border_width;
  // Rows sit inside the panel's padding: their corners follow the panel's.
  l.row_radius = std::max(t.metrics.menu_radius - t.metrics.menu_padding, 0.0F);
  l.corner_smoothing = t.corner_smoothing;
  l.menu_border = border;
  l.dropdown_border = border;
  l.menu_surface = t.colors.menu_fill;
  l.dropdown_fill = t.colors.field_fill;
  l.normal_text = t.content;
  l.alternate_text = t.accent;
  l.disabled_text = t.muted;
  l.secondary_text = t.muted;
  l.selection = t.accent;
  l.hover_opacity = t.hover_opacity;
  l.press_opacity = t.pressed_opacity;
  l.selected_opacity = t.focus_opacity;
  l.label = t.style(theme::TextStyle::MenuItem);
  l.secondary_label = t.style(theme::TextStyle::MenuShortcut);
  return l;
}

// Disabled wins over the alternate tone. The fixed opacity replaces the muted color's own alpha,
// so a muted color at 0.5 becomes 0.28, not 0.14.
ThemeColor row_color(const MenuLook& look, bool enabled, bool alternate_tone) {
  if (!enabled) return with_alpha(look.disabled_text, DISABLED_OPACITY);
  return alternate_tone ? look.alternate_text : look.normal_text;
}

// Builds one layer and, recursively, the layers of its submenus, and returns the layer entity. An
// empty parent_row marks the root; otherwise it names the row that opens this layer. The dropdown
// look comes from the definition, so submenu layers share it.
ecs::Entity build_menu_layer(MenuLayerBuild& b, std::optional<MenuRowKey> parent_row, const std::vector<MenuItem>& items) {
  const MenuLook look = menu_look(b.context.theme);
  const bool dropdown = b.definition.dropdown_look;
  world::flow::FlowBuilder column =
      world::flow::new_column().set_padding(look.padding).set_gap(dropdown ? 0.0F : look.gap);
  column.flow.width = world::ui_layout::flow::FlowLength::percent(1.0F);

  world::panel::NativePanel panel =
      dropdown ? world::panel::set_fill_color(world::panel::new_panel(), linear_color(look.dropdown_fill))
               : world::panel::new_surface_panel(b.context.theme, b.context.pattern, linear_color(look.menu_surface));
  const float blur = dropdown ? 8.0F : 20.0F;
  const float dy = dropdown ? 2.0F : 6.0F;
  const float opacity = dropdown ? 0.18F : 0.28F;
  panel = std::move(panel)
              .set_corner_radius(dropdown ? look.dropdown_radius : look.menu_radius)
              .set_width(look.width)
              .set_corner_smoothing(look.corner_smoothing)
              .set_border(look.border_width, linear_color(dropdown ? look.dropdown_border : look.menu_border));
  panel.surface.shadows.push_back({{0.0F, dy}, blur, 0.0F, {0.0F, 0.0F, 0.0F, opacity}, 0});
  panel.picking = world::panel::PanelPicking{true, false};
  const ecs::Entity layer = std::move(panel).spawn(b.commands);
  b.commands.entity(layer).insert(C::name(dropdown ? "vorla_dropdown_drawer" : "vorla_anchored_menu_layer"),
                                  sp::Visibility::hidden(), world::owner::OwnedBy(b.owner));
  // Only the root layer of a dropdown gets this marker; its submenu layers do not.
  if (dropdown && !parent_row) b.commands.entity(layer).insert(DropdownMenuLayer{});
  // Submenu layers are also attached to the common host, not to the row that opens them. The link
  // between the two is kept in components instead.
  b.commands.entity(b.layer_host).add_child(layer);
  // Layers float over the host; placement moves them.
  world::overlay::OverlayLayer(layer).left(0).top(0).spawn(b.commands, b.right_to_left
                                                                           ? direction::LayoutDirection::RightToLeft
                                                                           : direction::LayoutDirection::LeftToRight);
  // Added before the items are walked, so a parent layer precedes its submenu layers in the list.
  b.layers.push_back(layer);

  // Counts entries and submenus only. For entry, rule, title, submenu the keys are 0 and 1, so a
  // row index is not an index into items.
  uint32_t row = 0;
  for (const MenuItem& item : items) {
    ecs::Entity child = ecs::Entity::PLACEHOLDER;
    if (const auto* entry = std::get_if<MenuEntry>(&item.value)) {
      RowContent rc{entry->label, entry->supporting_text, entry->leading_icon, entry->trailing_icon, entry->indicator,
                    entry->icon_tint, entry->enabled, entry->alternate_tone, b.definition.check_column,
                    b.definition.initial_row == row};
      const AnchoredMenuRowParts parts = build_row_content(b, look, rc, {layer, row});
      child = build_row_panel(b, look, entry->label, entry->supporting_text.has_value(), entry->enabled, parts.content);
      b.commands.entity(child).insert(AnchoredMenuRowView{layer, row, b.owner, entry->enabled, entry->alternate_tone},
                                      AnchoredMenuActionView{entry->action}, parts);
      b.rows.push_back(child);
      column = std::move(column).push_child(child);
      ++row;
    } else if (const auto* sub = std::get_if<MenuSubmenu>(&item.value)) {
      // A submenu row is always enabled, has no supporting text and never shows a check, but still
      // reserves the check slot to stay aligned. The chevron flips with the reading direction.
      RowContent rc{sub->label, std::nullopt, sub->leading_icon,
                    b.right_to_left ? CHEVRON_START : CHEVRON_END, std::nullopt, sub->icon_tint, true, false,
                    b.definition.check_column, false};
      const AnchoredMenuRowParts parts = build_row_content(b, look, rc, {layer, row});
      child = build_row_panel(b, look, sub->label, false, true, parts.content);
      b.commands.entity(child).insert(AnchoredMenuRowView{layer, row, b.owner, true, false}, parts);
      // Pushed before the recursive call, so rows come out depth first: a submenu's rows follow
      // their parent row and precede its next sibling.
      b.rows.push_back(child);
      column = std::move(column).push_child(child);
      // The link runs both ways: the new layer stores this row's key as its parent, and the row
      // then receives the layer entity.
      const ecs::Entity sub_layer = build_menu_layer(b, MenuRowKey{layer, row}, sub->items);
      b.commands.entity(child).insert(AnchoredMenuSubmenuView{sub_layer});
      ++row;
    } else if (std::holds_alternative<MenuRule>(item.value)) {
      column = std::move(column).push_child(build_rule(b, look, layer));
    } else {
      // Relies on a title being the only alternative left. A new item kind needs its own branch
      // above, or std::get throws here.
      column = std::move(column).push_child(build_title(b, look, std::get<MenuTitle>(item.value).text, layer));
    }
  }
  const ecs::Entity rows = world::flow::spawn_flow_node<C>(std::move(column), b.commands);
  // The layer view is inserted last because it records the column entity, which exists only once
  // all children have been collected.
  b.commands.entity(layer).add_child(rows).insert(AnchoredMenuLayerView{b.owner, rows, parent_row});
  return layer;
}

}  // namespace vorla_framework::widgets::menu::anchored
