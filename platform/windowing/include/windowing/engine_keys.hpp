#pragma once
// The layer's key events as the engine's keyboard input. Pure functions:
// the layer's key codes and named keys list the engine's names in the
// engine's order, so a named key converts by position; unidentified keys
// keep their native code.

#include "ecs/std_plugins/input.hpp"
#include "windowing/keyboard.hpp"

namespace windowing {

ecs::std_plugins::KeyCode to_engine_key_code(const PhysicalKey& key);
ecs::std_plugins::Key to_engine_logical_key(const LogicalKey& key);
// The key's location is dropped: the engine's value has no such field.
ecs::std_plugins::KeyboardInput to_engine_keyboard_input(const KeyEvent& event, ecs::Entity window);

}  // namespace windowing
