#pragma once
// The "Quon" theme preset: near-black background, green accent, the Quon
// type scale in Sofia Sans.

#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::theme_menu {

// A new, complete theme on every call.
vorla_framework::widgets::theme::Theme quon_theme();

}  // namespace quon_call_ui::theme_menu
