#pragma once
// The themed panel of an anchored popover: `build_native_panel` wraps the
// context's content in a surface panel (the theme's panel corner radius,
// its border width in its outline colour) and attaches it to the anchor as
// an anchored popover, whose attachment paints the panel with the theme's
// surface and its pointer. A content entity handed to
// `attach_command_anchored_panel` directly has no surface of its own, so
// nothing is drawn behind it.
//
// Validation: the radius and border width go through the panel builder's
// checks ("native panel corner radius must be finite and non-negative",
// "native panel border width must be finite and non-negative"), then the
// popover configuration through the attachment's.
//
// Thread: main thread, with the caller's commands (all deferred).

#include "ecs/commands.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/popover/popover.hpp"

namespace vorla_framework::world::panel {

struct PopoverContext {
  ecs::Entity anchor;   // the entity the popover belongs to
  ecs::Entity content;  // what the panel shows
  popover::AnchoredPanelConfig config;
};

// Returns the context's anchor.
ecs::Entity build_native_panel(const PopoverContext& context, ecs::Commands& commands,
                               const widgets::theme::Theme& theme, const widgets::theme::ThemeSurfacePattern* pattern,
                               direction::LayoutDirection direction);

}  // namespace vorla_framework::world::panel
