#pragma once
// Statistics cards and rows: a tile with one headline figure under a label
// chip, a row spreading up to four tiles, a labelled value line, a titled
// card holding lines in one or two columns, and a bordered note. Each
// builder spawns its parts once; the builders that show a value also return
// the value's label so the caller can replace its text in place.
//
// Theme: `screens.stat_*` for tiles, `screens.card_radius` for cards and
// notes, `corner_smoothing`. A radius or padding read from the theme that is
// negative or not finite stops the program with "native panel {} must be
// finite and non-negative" ("corner radius", "horizontal padding",
// "vertical padding"); a smoothing outside -1..1 with "native panel corner
// smoothing must be finite and between -1 and 1".

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "vorla_framework/widgets/settings/controls.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::stat {

struct StatValueParts {
  ecs::Entity root;
  ecs::Entity value_label;
};

// A figure's value label carries an accessibility node: role label, named
// by the figure's text, described by the figure's own label ("Bitrate";
// no description when it is empty, as for a status line).
// The builders below publish it; whoever replaces the figure's text keeps
// the name in step with `set_figure_text` (a no-op for an equal text).
void publish_figure(ecs::Commands& commands, ecs::Entity value_label, const std::string& label,
                    const std::string& value);
void set_figure_text(ecs::Mut<ecs::std_plugins::AccessibilityNode>& node, const std::string& text);

// The tile card: width 100 %, `surface_dim`, the statistics card radius and
// paddings, content centred, `child` inside.
ecs::Entity stat_card(ecs::Commands& commands, const theme::Theme& theme, ecs::Entity child);

StatValueParts spawn_stat_tile(ecs::Commands& commands, const theme::Theme& theme, const std::string& label,
                               const std::string& value);

// The items up to the first absent one share the row's width equally.
ecs::Entity spawn_stat_row(ecs::Commands& commands, const std::array<std::optional<ecs::Entity>, 4>& items);

// A list tile titled `label` whose trailing part is the value label.
StatValueParts spawn_stat_value(ecs::Commands& commands, const theme::Theme& theme,
                                const settings::ListTileBuilder& list_tile, const std::string& label,
                                const std::string& value);

// Items up to the first absent one; with `columns` 2 or more, even items
// on the left and odd items on the right.
ecs::Entity spawn_stat_card(ecs::Commands& commands, const theme::Theme& theme, const std::string& title,
                            const std::string& subtitle, const std::vector<std::optional<ecs::Entity>>& items,
                            uint32_t columns);

ecs::Entity spawn_stat_badge(ecs::Commands& commands, const theme::Theme& theme, const std::string& text);

}  // namespace vorla_framework::widgets::stat
