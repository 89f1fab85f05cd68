/*
 * Turns key and mouse button messages into the pressed, just-pressed and just-released state kept
 * in ButtonInput resources, and maps key enums to their names. Both input systems first clear the
 * previous update's transitions and then apply the new messages in order. They run in
 * InputSystems::Input, the set that focus and picking order themselves after.
 */
#include "ecs/std_plugins/input.hpp"

#include <array>

#include "ecs/app/app.hpp"

namespace ecs::std_plugins {

namespace {
// Stringizes the key list into a table that is indexed by enumerator value, so list order and enum
// order must agree.
constexpr std::array<std::string_view, KEY_CODE_COUNT> KEY_CODE_NAMES = {
#define QUON_NAME_ITEM(n) #n,
    QUON_KEY_CODES(QUON_NAME_ITEM)
#undef QUON_NAME_ITEM
};
constexpr std::array<std::string_view, NAMED_KEY_COUNT> NAMED_KEY_NAMES = {
#define QUON_NAME_ITEM(n) #n,
    QUON_NAMED_KEYS(QUON_NAME_ITEM)
#undef QUON_NAME_ITEM
};
// Fails the build if F35 stops being the last enumerator or the count drifts, either of which
// would shift or cut the tables.
static_assert(static_cast<size_t>(KeyCode::F35) + 1 == KEY_CODE_COUNT, "194 physical key codes");
static_assert(static_cast<size_t>(NamedKey::F35) + 1 == NAMED_KEY_COUNT, "306 named logical keys");
}  // namespace

std::string_view key_code_name(KeyCode k) {
  const auto v = static_cast<uint64_t>(k);
  return v < KEY_CODE_COUNT ? KEY_CODE_NAMES[v] : std::string_view("Unidentified");
}

std::string_view named_key_name(NamedKey k) { return NAMED_KEY_NAMES[static_cast<size_t>(k)]; }

void keyboard_input_system(ResMut<ButtonInput<KeyCode>> codes, ResMut<ButtonInput<Key>> keys,
                           MessageReader<KeyboardInput> input, MessageReader<KeyboardFocusLost> focus_lost) {
  // Writes only when something happens, so idle updates leave both
  // resources unchanged for their readers.
  if (!codes.get().get_just_pressed().empty() || !codes.get().get_just_released().empty()) codes->clear();
  if (!keys.get().get_just_pressed().empty() || !keys.get().get_just_released().empty()) keys->clear();
  input.for_each([&](const KeyboardInput& k) {
    if (k.state == ButtonState::Pressed) {
      // The check drops auto-repeat presses, so a held key is not pressed anew.
      if (!codes.get().pressed(k.key_code)) codes->press(k.key_code);
      if (!keys.get().pressed(k.logical_key)) keys->press(k.logical_key);
    } else {
      if (codes.get().pressed(k.key_code)) codes->release(k.key_code);
      if (keys.get().pressed(k.logical_key)) keys->release(k.logical_key);
    }
  });
  // The release of a key may go to another window once focus is lost, so it would stay down here.
  // Handled after the key events, so presses from the same batch are let go as well.
  if (!focus_lost.is_empty()) {
    focus_lost.clear();
    codes->release_all();
    keys->release_all();
  }
}

void mouse_button_input_system(ResMut<ButtonInput<MouseButton>> buttons, MessageReader<MouseButtonInput> input) {
  // Cleared only when there is something to clear, so that idle updates do not mark the resource
  // as changed.
  if (!buttons.get().get_just_pressed().empty() || !buttons.get().get_just_released().empty()) buttons->clear();
  input.for_each([&](const MouseButtonInput& m) {
    if (m.state == ButtonState::Pressed) {
      if (!buttons.get().pressed(m.button)) buttons->press(m.button);
    } else if (buttons.get().pressed(m.button)) {
      buttons->release(m.button);
    }
  });
}

void InputPlugin::build(App& app) {
  app.add_message<KeyboardInput>().add_message<KeyboardFocusLost>().add_message<MouseButtonInput>();
  app.add_message<MouseMotion>().add_message<MouseWheel>().add_message<TouchInput>();
  app.add_message<PinchGesture>().add_message<RotationGesture>().add_message<DoubleTapGesture>();
  app.add_message<PanGesture>();
  app.init_resource<ButtonInput<KeyCode>>().init_resource<ButtonInput<Key>>();
  app.init_resource<ButtonInput<MouseButton>>();
  app.add_systems(PreUpdate, system<&keyboard_input_system>().in_set(InputSystems::Input));
  app.add_systems(PreUpdate, system<&mouse_button_input_system>().in_set(InputSystems::Input));
}

}  // namespace ecs::std_plugins
