#pragma once
// The theme menu of the control bar: a "Theme" icon button whose anchored
// menu lists the ten presets of `PRESETS` by name; picking one builds that
// preset and installs it as the `Theme` resource (replacing the record as a
// whole, so every themed widget re-projects), then closes the menu. The
// choice is not stored and no entry is marked as current.
//
// The control bar builds its fifth control as
//
//   const ecs::Entity button = button::spawn_native_button(theme_button(theme, "Theme"), commands, context);
//   attach_theme_menu(commands, context, pattern, direction, button);
//
// and the menu, its entries and their `ThemeChoice` go with the bar.
// `select` queues the `Theme` insert before the close event, so one command
// flush applies both, theme first. Main thread only.
//
// build.cpp builds the button and the menu; actions.cpp holds the entry
// and button observers. The menu projects nothing: the chosen `Theme`
// reaches its widgets through the framework's theme plugin, so the screen
// has no projection file. The presets are parts of their own: the table and
// its builders (presets.hpp, presets.cpp, derived.cpp, quon.hpp, quon.cpp),
// their literals (colour.hpp, schemes.hpp) and the blocky skin (skin.hpp,
// skin.cpp).

#include <cstdint>
#include <string>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "vorla_framework/direction/directionality.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/popover/popover.hpp"

namespace quon_call_ui::theme_menu {

// On each entry button of the menu.
struct ThemeChoice {
  ecs::Entity menu_button = ecs::Entity::PLACEHOLDER;  // the "Theme" button
  uint32_t index = 0;                                  // into `PRESETS`, below 10
};

inline constexpr uint32_t THEME_GLYPH = 0xE40A;

// The "Theme" button as the control bar's Layout button is built: glyph
// U+E40A, extent 36, icon size 20, corner radius `control_radius`, the
// theme's `surface` colour, the accessible label `label` (the catalogue's
// "Theme"), no tooltip and no action entity of its own.
vorla_framework::widgets::button::NativeButton theme_button(const vorla_framework::widgets::theme::Theme& theme,
                                                            std::string label);

// Builds the menu on `button` (a spawned "Theme" button): a column of width
// 220, padding 4 and gap 2 holding one menu-row text button per preset, in
// `PRESETS` order, each with its `ThemeChoice` and the `select` observer;
// the column in a closed anchored panel on `button`; the `toggle` observer
// on `button`. Returns the column.
ecs::Entity attach_theme_menu(ecs::Commands& commands, const vorla_framework::widgets::button::NativeButtonContext& context,
                              const vorla_framework::widgets::theme::ThemeSurfacePattern* pattern,
                              vorla_framework::direction::LayoutDirection direction, ecs::Entity button);

// Entry observer: builds the chosen preset, queues it as the `Theme`
// resource, then queues the close of the menu. An entity without
// `ThemeChoice` is ignored.
void select(ecs::On<vorla_framework::widgets::button::ButtonActivated> event, ecs::Query<const ThemeChoice&> choices,
            ecs::Commands commands);

// "Theme" button observer: queues the negation of its panel's open flag. An
// entity without `AnchoredPanel` is ignored.
void toggle(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
            ecs::Query<const vorla_framework::world::popover::AnchoredPanel&> panels, ecs::Commands commands);

}  // namespace quon_call_ui::theme_menu
