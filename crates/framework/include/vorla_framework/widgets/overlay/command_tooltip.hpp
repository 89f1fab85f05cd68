#pragma once
// Command tooltips: the tooltip layer that shows a command widget's
// `world::tooltip::CommandTooltip`. Each entity that gains one becomes a
// `TooltipHost` whose tooltip is a small non-modal anchored popover holding
// the text on one line: centred below the host (above it when below
// overflows more), never pickable, and drawn at `COMMAND_TOOLTIP_DEPTH`,
// above the menus and dialogs. It shows `COMMAND_TOOLTIP_DELAY` seconds
// after the pointer enters the host (the tooltip timers wake the loop for
// it) and hides when the pointer leaves. A changed text is written to the
// label. The tooltip entity is owned by its host and goes with it.
//
// Nothing is built without a `Theme`; the popover shows only when
// `WorldPopoverPlugin` runs. Main thread.

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/widgets/overlay/tooltip.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/tooltip/tooltip.hpp"

namespace vorla_framework::widgets::overlay {

inline constexpr float COMMAND_TOOLTIP_DELAY = 0.5F;  // seconds
inline constexpr float COMMAND_TOOLTIP_DEPTH = 96.0F;
inline constexpr float COMMAND_TOOLTIP_FONT_SIZE = 12.0F;

// On the host: its tooltip entity and the label that shows the text.
struct CommandTooltipView {
  ecs::Entity tooltip = ecs::Entity::PLACEHOLDER;
  ecs::Entity label = ecs::Entity::PLACEHOLDER;
};

// On a command tooltip's tooltip entity, which owns its popover.
struct CommandTooltipPopover {};

using CommandTooltipQuery =
    ecs::Query<ecs::Entity, const world::tooltip::CommandTooltip&, ecs::Opt<const CommandTooltipView&>,
               ecs::Or<ecs::Added<world::tooltip::CommandTooltip>, ecs::Changed<world::tooltip::CommandTooltip>>>;

// Builds the tooltip of every new command tooltip and relabels changed ones.
void attach_command_tooltips(CommandTooltipQuery tooltips, ecs::Option<ecs::Res<theme::Theme>> theme,
                             ecs::Option<ecs::Res<theme::ThemeSurfacePattern>> pattern,
                             ecs::Option<ecs::Res<direction::Directionality>> direction, ecs::Commands commands);
// Opens or closes the popover of every command tooltip whose state changed.
void project_command_tooltips(
    ecs::Query<ecs::Entity, const TooltipState&, ecs::With<CommandTooltipPopover>, ecs::Changed<TooltipState>> changed,
    ecs::Commands commands);

}  // namespace vorla_framework::widgets::overlay
