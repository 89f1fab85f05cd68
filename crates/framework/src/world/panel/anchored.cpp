/*
 * Wraps the content of a popover context in a themed surface panel and hands that panel to the
 * popover code, which hangs it on the context's anchor. The entity returned is the anchor, not the
 * new panel, which the caller can reach through the AnchoredPanel component put on the anchor.
 */
#include "vorla_framework/world/panel/anchored.hpp"

#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::world::panel {

ecs::Entity build_native_panel(const PopoverContext& context, ecs::Commands& commands,
                               const widgets::theme::Theme& theme, const widgets::theme::ThemeSurfacePattern* pattern,
                               direction::LayoutDirection direction) {
  // A theme without an outline still gets a border of the theme's width, only fully transparent.
  const Color outline = theme.outline ? linear_color(*theme.outline) : Color{0, 0, 0, 0};
  const ecs::Entity panel = new_surface_panel(theme, pattern, linear_color(theme.raised_surface))
                                .set_corner_radius(theme.panel_radius)
                                .set_border(theme.border_width, outline)
                                .set_child(context.content)
                                .spawn(commands);
  popover::attach_command_anchored_panel(commands, theme, pattern, direction, context.anchor, panel, context.config);
  return context.anchor;
}

}  // namespace vorla_framework::world::panel
