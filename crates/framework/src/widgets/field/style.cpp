/*
 * Turns the theme's field tokens and a field's own options into one set of sizes, colours and text
 * styles. ResolvedFieldStyle::resolve is the entry point: it builds the text styles from theme
 * roles, then settles colours, heights, padding and outline widths. editor_cursor_style converts
 * the resolved caret and selection colours for the editor. Nothing here touches the world, so
 * spawning a field and re-theming it later share the same results.
 */
#include <algorithm>

#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::field {
namespace {

using theme::TextStyle;
using theme::TypeStep;

// An out-of-range, unset or empty slot falls back to slot 0, then to a generic family, so the
// result is not empty.
std::string family_of(const theme::Theme& theme, uint8_t slot) {
  const auto& families = theme.font_families;
  if (slot < families.size() && families[slot] && !families[slot]->empty()) return *families[slot];
  if (families[0] && !families[0]->empty()) return *families[0];
  return "sans-serif";
}

FieldTextStyle from_role(const theme::Theme& theme, const TypeStep& role, float size, ThemeColor color) {
  FieldTextStyle s;
  s.family = family_of(theme, role.family_slot);
  s.size = size;
  // A ratio, not a length: a line height of 20 at size 16 gives 1.25. A role without both values
  // gets 1.0.
  s.line_height = role.line_height > 0.0F && role.size > 0.0F ? role.line_height / role.size : 1.0F;
  // Logical units in the role, multiples of the font size in the label.
  s.letter_spacing = size > 0.0F ? role.letter_spacing / size : 0.0F;
  s.weight = role.weight;
  s.color = color;
  return s;
}

}  // namespace

ResolvedFieldStyle ResolvedFieldStyle::resolve(const theme::Theme& theme, const FieldStyleOptions& options) {
  const theme::FieldTokens& f = theme.field;
  const float s = options.font_size.value_or(f.text_size);
  const TypeStep& text_role = theme.style(TextStyle::FieldText);
  const TypeStep& label_role = theme.style(TextStyle::FieldLabel);
  const TypeStep& support_role = theme.style(TextStyle::LabelCaption);
  const ThemeColor secondary = theme.muted;

  ResolvedFieldStyle r;
  r.family = family_of(theme, text_role.family_slot);
  r.label = from_role(theme, label_role, label_role.size, secondary);
  // Carries the placeholder colour because the hint is drawn with this style; typed text gets its
  // colour separately.
  r.editor = from_role(theme, text_role, s, f.placeholder.value_or(secondary));
  r.prefix = from_role(theme, text_role, text_role.size, secondary);
  r.suffix = r.prefix;
  r.support = from_role(theme, support_role, support_role.size, secondary);
  r.counter = r.support;
  r.editor_colors = FieldEditorColors{f.editor_caret, f.editor_selection, f.editor_unfocused_selection,
                                      f.editor_selected_text};
  if (!options.plain) {
    r.container = f.container.value_or(theme.surface_container);
    r.outline = f.outline.value_or(theme.outline.value_or(theme.muted));
    r.focus = f.focus.value_or(theme.accent);
  }
  // Relative to the font size: a width of 2 at size 16 gives 0.125. The floor of 1 keeps a zero
  // size from dividing by zero.
  r.caret_factor = f.caret_width / std::max(s, 1.0F);
  r.line_height = 1.2F * s;
  // The theme's explicit height is for fields that are not compact; a compact one takes the
  // smaller of the two control heights. With neither, base_height keeps its initial value.
  if (!options.compact && f.height) {
    r.base_height = *f.height;
  } else if (f.control_height > 0.0F) {
    r.base_height = options.compact ? std::min(f.compact_control_height, f.control_height) : f.control_height;
  }
  r.padding_x = options.plain ? 0.0F : f.padding_x.value_or(12.0F);
  r.padding_y = options.plain ? 0.0F : f.padding_y.value_or(6.0F);
  r.corner_radius = options.corner_radius.value_or(f.corner_radius.value_or(theme.shape_radius));
  r.rest_outline = options.plain ? 0.0F : f.rest_outline;
  r.focused_outline = options.plain ? 0.0F : f.focused_outline;
  return r;
}

world::editor::EditorCursorStyle editor_cursor_style(const FieldEditorColors& colors) {
  world::editor::EditorCursorStyle style;
  if (colors.caret) style.caret = world::panel::linear_color(*colors.caret);
  if (colors.selection) style.selection = world::panel::linear_color(*colors.selection);
  if (colors.unfocused_selection) style.unfocused_selection = world::panel::linear_color(*colors.unfocused_selection);
  if (colors.selected_text) style.selected_text = world::panel::linear_color(*colors.selected_text);
  style.selection_roundness = 0.0F;
  return style;
}

}  // namespace vorla_framework::widgets::field
