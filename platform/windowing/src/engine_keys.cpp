#include "windowing/engine_keys.hpp"

namespace windowing {

namespace engine = ecs::std_plugins;

static_assert(KEY_CODE_COUNT == engine::KEY_CODE_COUNT);
static_assert(NAMED_KEY_COUNT == engine::NAMED_KEY_COUNT);
static_assert(static_cast<size_t>(KeyCode::F35) + 1 == KEY_CODE_COUNT);
static_assert(static_cast<size_t>(NamedKey::F35) + 1 == NAMED_KEY_COUNT);
// The native kinds convert by value as well.
static_assert(static_cast<int>(NativeKeyCode::Kind::Xkb) == static_cast<int>(engine::NativeKeyCode::Kind::Xkb));
static_assert(static_cast<int>(NativeKey::Kind::Web) == static_cast<int>(engine::NativeKey::Kind::Web));

engine::KeyCode to_engine_key_code(const PhysicalKey& key) {
  if (key.code) return static_cast<engine::KeyCode>(static_cast<uint64_t>(*key.code));
  return engine::unidentified_key_code(
      engine::NativeKeyCode{static_cast<engine::NativeKeyCode::Kind>(key.native.kind), key.native.code});
}

engine::Key to_engine_logical_key(const LogicalKey& key) {
  switch (key.kind) {
    case LogicalKey::Kind::Named:
      return engine::Key(static_cast<engine::NamedKey>(static_cast<uint16_t>(key.named)));
    case LogicalKey::Kind::Character:
      return engine::Key::character(key.text);
    case LogicalKey::Kind::Dead:
      return engine::Key::dead(key.dead);
    case LogicalKey::Kind::Unidentified:
      break;
  }
  return engine::Key::unidentified(
      engine::NativeKey{static_cast<engine::NativeKey::Kind>(key.native.kind), key.native.code, key.native.web});
}

engine::KeyboardInput to_engine_keyboard_input(const KeyEvent& event, ecs::Entity window) {
  engine::KeyboardInput out;
  out.key_code = to_engine_key_code(event.physical_key);
  out.logical_key = to_engine_logical_key(event.logical_key);
  out.state = event.state == ElementState::Pressed ? engine::ButtonState::Pressed : engine::ButtonState::Released;
  out.text = event.text;
  out.repeat = event.repeat;
  out.window = window;
  return out;
}

}  // namespace windowing
