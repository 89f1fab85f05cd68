/*
 * Turns clicks, Enter or Space presses and assistive requests on button entities into Activate
 * events, and keeps the Pressed marker in step with the pointer. Disabled buttons are never
 * activated, and all changes go through Commands.
 */
#include "ecs/std_plugins/widgets.hpp"

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/picking.hpp"

namespace ecs::std_plugins {

namespace {

using ButtonQuery = Query<Entity, Has<InteractionDisabled>, With<Button>>;

void button_on_click(On<Click> ev, ButtonQuery buttons, Commands commands) {
  if (ev->button != PointerButton::Primary) return;
  auto b = buttons.get(ev.entity());
  if (!b) return;
  // Stopping propagation comes before the disabled test on purpose: a disabled button still
  // consumes the click, so no ancestor reacts to it.
  ev.propagate(false);
  if (std::get<1>(*b)) return;
  commands.trigger(Activate{{ev.entity()}});
}

void button_on_key(On<FocusedInput<KeyboardInput>> ev, ButtonQuery buttons, Commands commands) {
  const KeyboardInput& k = ev->input;
  // Ignoring repeats means that holding the key down activates the button once.
  if (k.state != ButtonState::Pressed || k.repeat) return;
  if (k.logical_key != Key(NamedKey::Enter) && k.logical_key != Key(NamedKey::Space)) return;
  auto b = buttons.get(ev.entity());
  if (!b) return;
  // As with clicks, a disabled button consumes the key too.
  ev.propagate(false);
  if (std::get<1>(*b)) return;
  commands.trigger(Activate{{ev.entity()}});
}

// An assistive technology's click activates a button as a pointer click does.
void button_on_accessible_click(MessageReader<ActionRequest> requests, ButtonQuery buttons, Commands commands) {
  for (const ActionRequest* r : requests.read()) {
    if (r->action != Action::Click) continue;
    auto b = buttons.get(r->target);
    if (!b || std::get<1>(*b)) continue;
    commands.trigger(Activate{{r->target}});
  }
}

void button_on_press(On<Press> ev, ButtonQuery buttons, Commands commands) {
  if (ev->button != PointerButton::Primary) return;
  auto b = buttons.get(ev.entity());
  if (!b || std::get<1>(*b)) return;
  commands.entity(ev.entity()).try_insert(Pressed{});
}

// Unlike the press handler, this does not test for disabled, so a button disabled while held down
// still loses its Pressed marker.
void button_on_release(On<Release> ev, ButtonQuery buttons, Commands commands) {
  if (ev->button != PointerButton::Primary || !buttons.get(ev.entity())) return;
  commands.entity(ev.entity()).try_remove<Pressed>();
}

// A cancelled pointer may bring no release, so the marker is removed here too, for any pointer
// button.
void button_on_cancel(On<Cancel> ev, ButtonQuery buttons, Commands commands) {
  if (!buttons.get(ev.entity())) return;
  commands.entity(ev.entity()).try_remove<Pressed>();
}

}  // namespace

void HeadlessWidgetsPlugin::build(App& app) {
  app.add_observer<&button_on_click>().add_observer<&button_on_key>().add_observer<&button_on_press>();
  app.add_observer<&button_on_release>().add_observer<&button_on_cancel>();
  app.add_message<ActionRequest>();
  // After the windowing side has delivered this update's requests.
  app.add_systems(PostUpdate, system<&button_on_accessible_click>().after(AccessibilitySystems::Update));
}

}  // namespace ecs::std_plugins
