#pragma once
// Input: button state and the raw input messages.
//
// `ButtonInput<T>` keeps what is pressed, what was just pressed and what was
// just released. The input systems (PreUpdate, `InputSystems`) clear the
// `just_*` sets at the start of each update, then apply that update's
// messages in order. A repeat press of a held key changes nothing.
// Iteration order of the sets is the order of pressing (deterministic).
//
// `keyboard_input_system` keeps `ButtonInput<KeyCode>` and
// `ButtonInput<Key>`; on `KeyboardFocusLost` it releases every key (each
// held key becomes just released). Its type identity is stable:
// `TypeId::of_value<&keyboard_input_system>()`.
//
// Key codes: the 194 physical codes of key_tables.hpp, plus unidentified
// native codes (`KeyCode` values built by `unidentified_key_code`).
// Logical keys: one of 306 named keys, a character, a dead key, or an
// unidentified native key.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/fwd.hpp"
#include "ecs/label.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/key_tables.hpp"
#include "ecs/std_plugins/math.hpp"

namespace ecs::std_plugins {

// -------------------------------------------------------------------- buttons

template <class T>
class ButtonInput {
 public:
  void press(const T& v) {
    if (contains(pressed_, v)) return;
    pressed_.push_back(v);
    just_pressed_.push_back(v);
  }
  void release(const T& v) {
    if (!erase(pressed_, v)) return;
    just_released_.push_back(v);
  }
  void release_all() {
    for (const T& v : pressed_) {
      if (!contains(just_released_, v)) just_released_.push_back(v);
    }
    pressed_.clear();
  }
  bool pressed(const T& v) const { return contains(pressed_, v); }
  bool just_pressed(const T& v) const { return contains(just_pressed_, v); }
  bool just_released(const T& v) const { return contains(just_released_, v); }
  template <class... U>
  bool any_pressed(const U&... v) const {
    return (pressed(T(v)) || ...);
  }
  template <class... U>
  bool any_just_pressed(const U&... v) const {
    return (just_pressed(T(v)) || ...);
  }
  const std::vector<T>& get_pressed() const { return pressed_; }
  const std::vector<T>& get_just_pressed() const { return just_pressed_; }
  const std::vector<T>& get_just_released() const { return just_released_; }
  // Clears just_pressed and just_released (start of each update).
  void clear() {
    just_pressed_.clear();
    just_released_.clear();
  }
  void reset_all() {
    pressed_.clear();
    clear();
  }

 private:
  static bool contains(const std::vector<T>& s, const T& v) { return std::find(s.begin(), s.end(), v) != s.end(); }
  static bool erase(std::vector<T>& s, const T& v) {
    auto it = std::find(s.begin(), s.end(), v);
    if (it == s.end()) return false;
    s.erase(it);
    return true;
  }
  std::vector<T> pressed_;
  std::vector<T> just_pressed_;
  std::vector<T> just_released_;
};

// ----------------------------------------------------------------- key codes

// A platform's own code for a key we have no name for.
struct NativeKeyCode {
  enum class Kind : uint8_t { Unidentified, Android, MacOS, Windows, Xkb };
  Kind kind = Kind::Unidentified;
  uint32_t code = 0;
  friend constexpr bool operator==(NativeKeyCode, NativeKeyCode) = default;
};

// A physical key. Named codes are 0..193; an unidentified key carries its
// native code in the upper bits (see `unidentified_key_code`).
enum class KeyCode : uint64_t {
#define QUON_ENUM_ITEM(n) n,
  QUON_KEY_CODES(QUON_ENUM_ITEM)
#undef QUON_ENUM_ITEM
};

inline constexpr size_t KEY_CODE_COUNT = 194;

constexpr KeyCode unidentified_key_code(NativeKeyCode n) {
  return static_cast<KeyCode>((uint64_t(static_cast<uint8_t>(n.kind)) + 1) << 32 | n.code);
}
constexpr std::optional<NativeKeyCode> native_key_code(KeyCode k) {
  const uint64_t v = static_cast<uint64_t>(k);
  if (v < KEY_CODE_COUNT) return std::nullopt;
  return NativeKeyCode{static_cast<NativeKeyCode::Kind>((v >> 32) - 1), static_cast<uint32_t>(v)};
}
// "KeyA", ...; "Unidentified" for native codes.
std::string_view key_code_name(KeyCode k);

// --------------------------------------------------------------- logical keys

enum class NamedKey : uint16_t {
#define QUON_ENUM_ITEM(n) n,
  QUON_NAMED_KEYS(QUON_ENUM_ITEM)
#undef QUON_ENUM_ITEM
};

inline constexpr size_t NAMED_KEY_COUNT = 306;
std::string_view named_key_name(NamedKey k);

// A platform's own code for a logical key we have no name for.
struct NativeKey {
  enum class Kind : uint8_t { Unidentified, Android, MacOS, Windows, Xkb, Web };
  Kind kind = Kind::Unidentified;
  uint32_t code = 0;
  std::string web;  // Web kind only
  friend bool operator==(const NativeKey&, const NativeKey&) = default;
};

// The meaning of a key press under the current layout.
class Key {
 public:
  enum class Kind : uint8_t { Named, Character, Dead, Unidentified };

  Key(NamedKey n) : kind_(Kind::Named), named_(n) {}  // NOLINT(implicit): keys are named by value
  static Key character(std::string text) {
    Key k(NamedKey::Alt);
    k.kind_ = Kind::Character;
    k.text_ = std::move(text);
    return k;
  }
  // A dead key, with the character it combines to when known.
  static Key dead(std::optional<char32_t> c) {
    Key k(NamedKey::Alt);
    k.kind_ = Kind::Dead;
    k.dead_ = c;
    return k;
  }
  static Key unidentified(NativeKey n) {
    Key k(NamedKey::Alt);
    k.kind_ = Kind::Unidentified;
    k.native_ = std::move(n);
    return k;
  }

  Kind kind() const { return kind_; }
  std::optional<NamedKey> named() const { return kind_ == Kind::Named ? std::optional(named_) : std::nullopt; }
  const std::string& text() const { return text_; }
  std::optional<char32_t> dead_char() const { return dead_; }
  const NativeKey& native() const { return native_; }

  friend bool operator==(const Key& a, const Key& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case Kind::Named:
        return a.named_ == b.named_;
      case Kind::Character:
        return a.text_ == b.text_;
      case Kind::Dead:
        return a.dead_ == b.dead_;
      case Kind::Unidentified:
        return a.native_ == b.native_;
    }
    return false;
  }

 private:
  Kind kind_;
  NamedKey named_;
  std::string text_;
  std::optional<char32_t> dead_;
  NativeKey native_;
};

enum class ButtonState : uint8_t { Pressed, Released };

// --------------------------------------------------------------- messages

struct KeyboardInput {
  KeyCode key_code = unidentified_key_code({});
  Key logical_key = Key::unidentified({});
  ButtonState state = ButtonState::Pressed;
  std::optional<std::string> text;
  bool repeat = false;
  Entity window = Entity::PLACEHOLDER;
};

// Keyboard focus left every window of the application.
struct KeyboardFocusLost {};

enum class MouseButton : uint8_t { Left, Right, Middle, Back, Forward, Other };
struct MouseButtonInput {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Pressed;
  Entity window = Entity::PLACEHOLDER;
  // The input's own time on the device clock (not the engine clock: only
  // differences between such times mean anything); absent when unknown.
  std::optional<std::chrono::nanoseconds> time;
};

// Raw device motion (not the cursor position).
struct MouseMotion {
  Vec2 delta;
};

enum class MouseScrollUnit : uint8_t { Line, Pixel };
struct MouseWheel {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  float x = 0, y = 0;
  Entity window = Entity::PLACEHOLDER;
};

enum class TouchPhase : uint8_t { Started, Moved, Ended, Canceled };
struct TouchInput {
  TouchPhase phase = TouchPhase::Started;
  Vec2 position;
  Entity window = Entity::PLACEHOLDER;
  std::optional<float> force;
  uint64_t id = 0;
};

struct PinchGesture {
  float delta = 0;
};
struct RotationGesture {
  float delta = 0;
};
struct DoubleTapGesture {};
struct PanGesture {
  Vec2 delta;
};

ECS_LABEL_ENUM(InputSystems, Input)

void keyboard_input_system(ResMut<ButtonInput<KeyCode>> codes, ResMut<ButtonInput<Key>> keys,
                           MessageReader<KeyboardInput> input, MessageReader<KeyboardFocusLost> focus_lost);
void mouse_button_input_system(ResMut<ButtonInput<MouseButton>> buttons, MessageReader<MouseButtonInput> input);

struct InputPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
