#pragma once
// The ten theme presets of the call application, in menu order, and the
// builders behind them.
//
// Every builder takes no argument, keeps no state and returns a new,
// complete `Theme` on every call. "Vorla" is the framework's default
// record; "Quon" is built on its own (quon.hpp); the other eight start from
// the default, take their type scale through `apply_type_scale_to`, set a
// colour scheme through `apply_scheme` and then overwrite chosen tokens.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::theme_menu {

namespace th = vorla_framework::widgets::theme;

th::Theme vorla_theme();
th::Theme material_theme();
th::Theme material_dark_theme();
th::Theme ios_theme();
th::Theme ios_dark_theme();
th::Theme quon_theme();
th::Theme glass_theme();
th::Theme glass_dark_theme();
th::Theme cyberpunk_theme();
th::Theme minecraft_theme();

struct Preset {
  std::string_view name;  // shown as is, never looked up in a catalogue
  th::Theme (*build)();
};

inline constexpr std::array<Preset, 10> PRESETS{{
    {"Vorla", &vorla_theme},
    {"Material", &material_theme},
    {"Material Dark", &material_dark_theme},
    {"iOS", &ios_theme},
    {"iOS Dark", &ios_dark_theme},
    {"Quon", &quon_theme},
    {"Glass", &glass_theme},
    {"Glass Dark", &glass_dark_theme},
    {"Cyberpunk", &cyberpunk_theme},
    {"Minecraft", &minecraft_theme},
}};

// The optional widget colour overrides of a theme (an absent one means the
// widget derives the colour from the scheme), each with its field path.
// `Theme::outline` is not among them: it carries the scheme's outline role.
struct ColourOverride {
  std::string_view name;
  const std::optional<th::ThemeColor>* value;
};
std::vector<ColourOverride> colour_overrides(const th::Theme& theme);

// The overrides the "Quon" preset leaves absent.
inline constexpr std::array<std::string_view, 8> QUON_ABSENT_OVERRIDES{
    "elevation_color",          "nav.icon_color",       "nav.label_color",         "field.editor_selection",
    "field.editor_unfocused_selection", "field.editor_selected_text", "field.markdown_emphasis",
    "field.markdown_code",
};

}  // namespace quon_call_ui::theme_menu
