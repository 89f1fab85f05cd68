/*
 * Gives each host with a command tooltip a popover of its own and opens or closes it as its
 * TooltipState changes. The first pass over a host builds label, panel and tooltip entity and
 * stores their ids on the host; later passes find that record and replace just the text. The state
 * itself is written by the pointer and timer code, which finds the tooltip through the TooltipHost
 * put on the host here.
 */
#include "vorla_framework/widgets/overlay/command_tooltip.hpp"

#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/popover/popover.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::overlay {

namespace popover = world::popover;

namespace {

constexpr float PADDING_X = 8.0F;
constexpr float PADDING_Y = 4.0F;
constexpr float GAP = 6.0F;
constexpr float MARGIN = 8.0F;

popover::AnchoredPanelConfig tooltip_config() {
  popover::AnchoredPanelConfig c;
  c.gap = GAP;
  c.margin = MARGIN;
  c.depth = COMMAND_TOOLTIP_DEPTH;
  c.side = popover::AnchorSide::Below;
  c.align = popover::AnchorAlign::Center;
  return c;
}

// Builds the parts from the inside out: label, panel around it, then a separate tooltip entity
// that carries the state and is tied to the panel. The returned view is what marks the host as
// built.
CommandTooltipView build(ecs::Commands& commands, ecs::Entity host, const std::string& text, const theme::Theme& theme,
                         const theme::ThemeSurfacePattern* pattern, direction::LayoutDirection direction) {
  const ecs::Entity label = world::text::apply_theme_font_family(world::text::NativeLabel(text), theme)
                                .set_font_size(COMMAND_TOOLTIP_FONT_SIZE)
                                .set_wrap(0)
                                .set_color(world::panel::linear_color(theme.content))
                                .spawn(commands);
  // Without a theme outline the border keeps its width and is merely transparent.
  const world::panel::Color outline =
      theme.outline ? world::panel::linear_color(*theme.outline) : world::panel::Color{0, 0, 0, 0};
  const ecs::Entity panel =
      world::panel::new_surface_panel(theme, pattern, world::panel::linear_color(theme.raised_surface))
          .set_corner_radius(theme.panel_radius_small)
          .set_border(theme.border_width, outline)
          .set_axis_padding(PADDING_X, PADDING_Y)
          .set_child(label)
          .spawn(commands);
  const ecs::Entity tooltip = commands.spawn(TooltipState{}, CommandTooltipPopover{}).id();
  popover::attach_command_anchored_panel(commands, theme, pattern, direction, tooltip, panel, tooltip_config());
  // A tooltip never takes the pointer: under it, it would end the hover
  // that shows it.
  commands.entity(panel).insert(ecs::std_plugins::Pickable{false, false});
  // Commands apply in the order they were queued, so the tooltip has its anchored panel by the
  // time the target is set.
  commands.trigger(popover::SetAnchoredPanelTarget{{tooltip}, host});
  commands.entity(tooltip).insert(world::owner::OwnedBy(host));
  commands.entity(host).insert(TooltipHost{tooltip, COMMAND_TOOLTIP_DELAY});
  return CommandTooltipView{tooltip, label};
}

}  // namespace

void attach_command_tooltips(CommandTooltipQuery tooltips, ecs::Option<ecs::Res<theme::Theme>> theme,
                             ecs::Option<ecs::Res<theme::ThemeSurfacePattern>> pattern,
                             ecs::Option<ecs::Res<direction::Directionality>> direction, ecs::Commands commands) {
  // Without a theme there are no colours or fonts to build with, so this run does nothing.
  if (!theme) return;
  const direction::LayoutDirection dir = direction ? (**direction).value : direction::LayoutDirection::LeftToRight;
  tooltips.for_each([&](ecs::Entity host, const world::tooltip::CommandTooltip& tip, const auto& view) {
    // The popover is kept and its state is left alone, so a tooltip that is open stays open while
    // its text changes.
    if (view) {
      ecs::EntityCommands label = commands.entity(view->label);
      world::text::SetLabel{tip.text}.apply(label);
      return;
    }
    commands.entity(host).insert(build(commands, host, tip.text, **theme, pattern ? &**pattern : nullptr, dir));
  });
}

void project_command_tooltips(
    ecs::Query<ecs::Entity, const TooltipState&, ecs::With<CommandTooltipPopover>, ecs::Changed<TooltipState>> changed,
    ecs::Commands commands) {
  changed.for_each([&](ecs::Entity tooltip, const TooltipState& state) {
    // Any value other than VISIBLE closes the popover. A write of the same value also counts as a
    // change, so an open event can reach a popover that is open already.
    commands.trigger(popover::SetAnchoredPanelOpen{{tooltip}, state.value == TooltipState::VISIBLE});
  });
}

}  // namespace vorla_framework::widgets::overlay
