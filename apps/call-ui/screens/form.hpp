#pragma once
// What the two form screens, connect and pre-call, build with: the root
// they build in and their message lines.

#include <string>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace call::views {

// A full-size column that centres its content along and across.
ecs::Entity spawn_centred_root(ecs::Commands& commands);

// Makes `entity` shown while its own `DisplayValue` is, starting `shown`.
void bind_own_display(ecs::Commands& commands, ecs::Entity entity, bool shown);

// A message line in the theme's error colour, shown while its
// `DisplayValue` is.
ecs::Entity spawn_message_line(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                               std::string line, bool shown);

}  // namespace call::views
