#pragma once
// Settings groups: a rounded card holding rows one below the other, and
// the plain stack sections are made of.
//
// The card's radius is the theme's `screens.group_radius`; a negative or
// non-finite one stops the program with "native panel corner radius must
// be finite and non-negative".

#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::settings::group {

// Marker of a group's card.
struct SettingsGroup {};

// A column stretching its children across, in list order; no gap, no
// padding.
ecs::Entity spawn_section_stack(const std::vector<ecs::Entity>& children, ecs::Commands& commands);

// The card: full width, `screens.surface`, padding 4 on every side.
ecs::Entity spawn_settings_group(const std::vector<ecs::Entity>& rows, ecs::Commands& commands,
                                 const theme::Theme& theme);

}  // namespace vorla_framework::widgets::settings::group
