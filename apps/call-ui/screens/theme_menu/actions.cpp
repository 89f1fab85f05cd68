// The theme menu's observers: an entry installs its preset as the `Theme`
// and closes the menu; the "Theme" button opens and closes it.

#include "screens/theme_menu/view.hpp"

#include "base/check.hpp"
#include "screens/theme_menu/presets.hpp"

namespace quon_call_ui::theme_menu {

namespace {

namespace button = vorla_framework::widgets::button;
namespace popover = vorla_framework::world::popover;

}  // namespace

void select(ecs::On<button::ButtonActivated> event, ecs::Query<const ThemeChoice&> choices, ecs::Commands commands) {
  const auto choice = choices.get(event->entity);
  if (!choice) return;
  const ThemeChoice c = *choice;
  if (c.index >= PRESETS.size()) base::fatal("a theme choice indexes the ten presets");
  commands.insert_resource(PRESETS[c.index].build());
  popover::SetAnchoredPanelOpen close;
  close.target = c.menu_button;
  close.open = false;
  commands.trigger(close);
}

void toggle(ecs::On<button::ButtonActivated> event, ecs::Query<const popover::AnchoredPanel&> panels,
            ecs::Commands commands) {
  const auto panel = panels.get(event->entity);
  if (!panel) return;
  popover::SetAnchoredPanelOpen flip;
  flip.target = event->entity;
  flip.open = !(*panel).open;
  commands.trigger(flip);
}

}  // namespace quon_call_ui::theme_menu
