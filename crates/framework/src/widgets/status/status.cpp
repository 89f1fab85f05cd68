#include "vorla_framework/widgets/status/status.hpp"

#include <cmath>

#include "base/check.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::status {

StatusDot new_status_dot(world::flow::SourceLocation at) { return StatusDot{at}; }

StatusDot StatusDot::set_size(float side) && {
  if (!(std::isfinite(side) && side > 0.0F)) base::fatal("status indicator size must be finite and positive");
  size = side;
  return std::move(*this);
}

StatusDot StatusDot::set_status(uint8_t value) && {
  status = value;
  return std::move(*this);
}

theme::ThemeColor status_color(const theme::Theme& theme, uint8_t status) {
  switch (status) {
    case 0:
      return theme.accent;
    case 1:
      return theme.error;
    case 2:
      return theme.success;
    case 3:
      return theme.warning;
    default:
      return theme.muted;
  }
}

ecs::Entity StatusDot::spawn(ecs::Commands& commands, const theme::Theme& theme) && {
  // A dot sits on a card or bar of its own fill: drawn one step over it, as
  // at the same depth the two draws' order is not the tree's.
  world::panel::NativePanel panel =
      world::panel::new_panel(created_at).set_width(size).set_height(size).set_depth(1.0F);
  panel = std::move(panel).set_corner_radius(size * 0.5F);
  panel = world::panel::set_fill_color(std::move(panel), world::panel::linear_color(status_color(theme, status)));
  const ecs::Entity e = std::move(panel).spawn(commands);
  commands.entity(e).insert(StatusIndicatorState{status});
  return e;
}

}  // namespace vorla_framework::widgets::status
