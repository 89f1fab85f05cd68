/*
 * Spreads the colours of a theme's scheme over the many separate colour fields that widgets and
 * screens read. The scheme is only read, while the target fields are overwritten without a check,
 * so a colour set by hand on one of them must be assigned after this call to survive.
 */
#include "vorla_framework/widgets/theme/scheme.hpp"

#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::theme {

void apply_scheme(Theme& t) {
  const ColorScheme& s = t.scheme;
  t.accent = t.primary = t.primary_container = s.primary;
  t.colors.button_fill = t.colors.switch_track_on = t.colors.tab_indicator = s.primary;
  t.on_primary = t.primary_content = t.colors.button_text = s.on_primary;
  t.control_thumb = s.handle;
  t.secondary_container = s.secondary_container;
  t.secondary_content = s.on_secondary_container;
  t.surface_container = t.colors.menu_fill = t.colors.popover_fill = s.surface_container;
  t.screens.surface_variant = t.control_track = s.surface_variant;
  // Switched-off tracks, slider tracks and field fills share one scheme colour, so a change to it
  // moves them together.
  t.colors.switch_track_off = t.colors.slider_track = t.colors.field_fill = s.surface_variant;
  t.raised_surface = t.screens.surface = s.surface;
  t.background = s.background;
  t.screens.surface_dim = s.surface_dim;
  t.outline = s.outline;
  t.screens.outline = s.outline;
  t.colors.dialog_scrim = s.scrim;
  t.selected_container = s.primary_translucent;
  t.content = t.plain_content = t.colors.field_text = t.colors.cursor = s.on_surface;
  t.screens.label = s.label;
  t.muted = t.colors.field_placeholder = s.muted;
  t.disabled_tint = s.disabled;
  t.success = s.success;
  t.warning = s.warning;
  t.error = t.danger = t.danger_container = s.error;
  t.danger_content = s.on_error;
}

}  // namespace vorla_framework::widgets::theme
