#pragma once
// The in-call control bar: microphone and camera combo buttons (their
// disclosures open quick device menus), share, layout menu, theme menu, record,
// captions, settings and leave, centred in a padded row. The bar shows the
// state only through how it is built: the refresh builds a new bar when a
// value it shows changes and never patches it.
//
// `control_specs` is the bar's content as data (glyph, colour role, action
// code and text per control, in bar order); `spawn_control_bar` builds it.
//
// build.cpp builds the bar, project.cpp holds its content and colours. The
// bar has no actions of its own: its controls act through the in-call
// screen's action entities and menu observers (screens/incall).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "screens/incall/menu.hpp"
#include "screens/incall/view.hpp"
#include "vorla_framework/l10n/catalog.hpp"

namespace quon_call_ui::control {

enum class ControlRole : std::uint8_t { Surface, Error };
enum class ControlKind : std::uint8_t { Combo, Button, Layout, Theme };

struct ControlSpec {
  ControlKind kind = ControlKind::Button;
  std::uint32_t glyph = 0;
  ControlRole role = ControlRole::Surface;
  std::optional<active::ActionCode> action;  // none: the button is its own action (Layout, Theme)
  std::string text;                          // a message key
  std::optional<std::uint8_t> device_kind;   // combos: the quick menu's device kind
};
std::vector<ControlSpec> control_specs(const active::InCallState& state);

// The icons' colour on a control's fill: none where the theme names an
// icon colour of its own (the buttons take it), else the content colour
// that belongs to the fill, the theme's content on `surface` and its danger
// content on `error` (the buttons' default, the primary content, is meant
// for the primary fill and may vanish on these).
std::optional<vorla_framework::widgets::theme::ThemeColor> control_icon_color(
    const vorla_framework::widgets::theme::Theme& theme, ControlRole role);

// An icon button of extent 36, radius `control_radius`, icon size 20 with
// `text` as its accessible label and tooltip, acting through `action`.
// `icon` is its icons' colour, none for the button's own.
ecs::Entity control_button(ecs::Commands& commands, const active::Presentation& p, std::uint32_t glyph,
                           const vorla_framework::widgets::theme::ThemeColor& color,
                           const std::optional<vorla_framework::widgets::theme::ThemeColor>& icon,
                           const std::string& text, ecs::Entity action);

// The quick device menu of a combo's disclosure, anchored at `disclosure`
// and tied to its action entity.
void spawn_quick_device_menu(ecs::Commands& commands, const active::Presentation& p,
                             const vorla_framework::l10n::Catalog& catalog, ecs::Entity disclosure,
                             ecs::Entity disclosure_action, std::uint8_t kind, const active::DeviceRecords& records);

ecs::Entity spawn_control_bar(ecs::Commands& commands, const active::Presentation& p,
                              const vorla_framework::l10n::Catalog& catalog, ecs::Entity root,
                              const active::InCallState& state, const active::DeviceRecords& records);

}  // namespace quon_call_ui::control
