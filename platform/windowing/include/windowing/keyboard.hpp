#pragma once
// Key events as the windowing layer reports them: the physical key (where
// the key sits, by its position on a US layout), the logical key (what it
// means under the current layout), the text it produces and its state.
//
// The layer's key codes and named keys list the same names in the same
// order as the engine's (one X-macro list for both), so the bridge converts
// by position.

#include <cstdint>
#include <optional>
#include <string>

#include "ecs/std_plugins/key_tables.hpp"

namespace windowing {

enum class KeyCode : uint16_t {
#define QUON_ENUM_ITEM(n) n,
  QUON_KEY_CODES(QUON_ENUM_ITEM)
#undef QUON_ENUM_ITEM
};
inline constexpr size_t KEY_CODE_COUNT = 194;

enum class NamedKey : uint16_t {
#define QUON_ENUM_ITEM(n) n,
  QUON_NAMED_KEYS(QUON_ENUM_ITEM)
#undef QUON_ENUM_ITEM
};
inline constexpr size_t NAMED_KEY_COUNT = 306;

// A platform's own code for a physical key the layer has no name for.
struct NativeKeyCode {
  enum class Kind : uint8_t { Unidentified, Android, MacOS, Windows, Xkb };
  Kind kind = Kind::Unidentified;
  uint32_t code = 0;
  friend bool operator==(const NativeKeyCode&, const NativeKeyCode&) = default;
};

struct PhysicalKey {
  // Set for a named key; absent for an unidentified one (see `native`).
  std::optional<KeyCode> code;
  NativeKeyCode native;
  static PhysicalKey of(KeyCode c) { return {c, {}}; }
  static PhysicalKey unidentified(NativeKeyCode n) { return {std::nullopt, n}; }
  friend bool operator==(const PhysicalKey&, const PhysicalKey&) = default;
};

// A platform's own code for a logical key the layer has no name for.
struct NativeKey {
  enum class Kind : uint8_t { Unidentified, Android, MacOS, Windows, Xkb, Web };
  Kind kind = Kind::Unidentified;
  uint32_t code = 0;
  std::string web;  // Web kind only
  friend bool operator==(const NativeKey&, const NativeKey&) = default;
};

struct LogicalKey {
  enum class Kind : uint8_t { Named, Character, Unidentified, Dead };
  Kind kind = Kind::Unidentified;
  NamedKey named = NamedKey::Alt;   // Named
  std::string text;                 // Character
  NativeKey native;                 // Unidentified
  std::optional<char32_t> dead;     // Dead: the character it combines to, when known

  static LogicalKey of(NamedKey n) { return {Kind::Named, n, {}, {}, {}}; }
  static LogicalKey character(std::string t) { return {Kind::Character, NamedKey::Alt, std::move(t), {}, {}}; }
  static LogicalKey unidentified(NativeKey n) { return {Kind::Unidentified, NamedKey::Alt, {}, std::move(n), {}}; }
  static LogicalKey dead_key(std::optional<char32_t> c) { return {Kind::Dead, NamedKey::Alt, {}, {}, c}; }
  friend bool operator==(const LogicalKey&, const LogicalKey&) = default;
};

enum class KeyLocation : uint8_t { Standard, Left, Right, Numpad };
enum class ElementState : uint8_t { Pressed, Released };

struct KeyEvent {
  PhysicalKey physical_key;
  LogicalKey logical_key;
  // The text the stroke produces, if any.
  std::optional<std::string> text;
  KeyLocation location = KeyLocation::Standard;
  ElementState state = ElementState::Pressed;
  bool repeat = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Held modifier keys, as a bit set.
struct Modifiers {
  enum : uint8_t { SHIFT = 1, CONTROL = 2, ALT = 4, SUPER = 8 };
  uint8_t bits = 0;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

}  // namespace windowing
