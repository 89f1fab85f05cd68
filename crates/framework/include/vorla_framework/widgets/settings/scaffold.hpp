#pragma once
// The settings scaffold: navigation, header bar, body and footer separated
// by hairlines, in a wide form (a rail before the content, a 1 wide divider
// in `outline`) or a compact form (a tab strip across the top). The caller
// chooses the form; the scaffold never measures.
//
// In the wide form a rail width that is not finite and positive stops the
// program with "settings rail width must be finite and positive" (the
// compact form never looks at it); a header height that is not finite and
// positive with "settings header height must be finite and positive".

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::settings::scaffold {

struct ScaffoldParts {
  ecs::Entity navigation;
  ecs::Entity header;
  ecs::Entity body;
  ecs::Entity footer;
};

ecs::Entity spawn_settings_scaffold(ecs::Commands& commands, const theme::Theme& theme, const HairlineBuilder& hairline,
                                    const ScaffoldParts& parts, bool compact, float rail_width, float header_height);

}  // namespace vorla_framework::widgets::settings::scaffold
