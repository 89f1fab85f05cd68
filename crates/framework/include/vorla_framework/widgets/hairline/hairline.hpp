#pragma once
// The hairline rule: a horizontal groove across the width of its parent,
// a line of the theme's `elevation_shadow` colour over a line of its
// `elevation_highlight` colour, each `hairline_thickness` logical pixels
// tall. The root is a column flow node named "vorla_hairline" that fills
// its parent's width; its two children are painted panels named
// "vorla_hairline_shadow" and "vorla_hairline_light", in that order.
// Nothing of it takes the pointer.

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::hairline {

// Queues the rule and returns its root entity.
ecs::Entity spawn_hairline(ecs::Commands& commands, const theme::Theme& theme);

}  // namespace vorla_framework::widgets::hairline
