#pragma once
// The settings header row with its circular control, and the footer
// status line.

#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::settings::header {

inline constexpr float HEADER_CONTROL_SIZE = 34.0F;

// The title grows and may shrink to nothing; the control, when given,
// follows it and never shrinks.
ecs::Entity spawn_header_row(ecs::Commands& commands, ecs::Entity title, std::optional<ecs::Entity> control);

// A 34 × 34 button with the theme's round ratio times 34 as radius, filled
// with `surface`, its icon in `label`, showing the item's glyph and carrying
// its text (as accessible label) and action; named
// "vorla_settings_header_control". A radius that is negative or not finite
// stops the program with "native button radius must be finite and
// non-negative".
ecs::Entity spawn_header_control(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                                 const NavItem& item);

struct FooterParts {
  ecs::Entity row;
  ecs::Entity label;
};
// A 6 wide status dot and the status text, in a 34 high row; the text is
// an accessible label of the same words.
FooterParts spawn_settings_footer(ecs::Commands& commands, const theme::Theme& theme, const std::string& status);

}  // namespace vorla_framework::widgets::settings::header
