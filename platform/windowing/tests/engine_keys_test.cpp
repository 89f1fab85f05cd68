/*
 * Checks the translation of the windowing layer's keys into the engine's own key types: named
 * keys, keys without a name, and whole keyboard events. Each test builds an input value, converts
 * it and compares the result on the engine side.
 */
#include "windowing/engine_keys.hpp"

#include <gtest/gtest.h>

namespace windowing {
namespace {

namespace engine = ecs::std_plugins;

TEST(EngineKeys, NamedCodesAndKeysConvertByName) {
  struct Row {
    KeyCode code;
    std::string_view name;
  };
  // Compared by name and not by number, so the test holds even if the two enums count differently,
  // and fails if one entry is shifted against the other. F35 is among the samples to catch a slip
  // late in the list.
  for (const Row& r : {Row{KeyCode::Backquote, "Backquote"}, Row{KeyCode::KeyA, "KeyA"},
                       Row{KeyCode::ShiftLeft, "ShiftLeft"}, Row{KeyCode::ShiftRight, "ShiftRight"},
                       Row{KeyCode::NumpadEnter, "NumpadEnter"}, Row{KeyCode::F35, "F35"}}) {
    EXPECT_EQ(engine::key_code_name(to_engine_key_code(PhysicalKey::of(r.code))), r.name);
  }
  EXPECT_EQ(engine::named_key_name(*to_engine_logical_key(LogicalKey::of(NamedKey::AltGraph)).named()), "AltGraph");
  EXPECT_EQ(engine::named_key_name(*to_engine_logical_key(LogicalKey::of(NamedKey::F35)).named()), "F35");
}

TEST(EngineKeys, UnidentifiedDeadAndCharacterKeys) {
  // A key without a name keeps its platform kind and raw code, so two unknown keys stay
  // distinguishable.
  const auto code = to_engine_key_code(PhysicalKey::unidentified({NativeKeyCode::Kind::Windows, 0xE05B}));
  EXPECT_EQ(engine::native_key_code(code), (engine::NativeKeyCode{engine::NativeKeyCode::Kind::Windows, 0xE05B}));

  EXPECT_EQ(to_engine_logical_key(LogicalKey::dead_key(std::nullopt)), engine::Key::dead(std::nullopt));
  // A dead key's accent is optional, and both forms must survive: none stays none, the acute
  // accent stays itself.
  EXPECT_EQ(to_engine_logical_key(LogicalKey::dead_key(U'\u00B4')), engine::Key::dead(U'\u00B4'));
  EXPECT_EQ(to_engine_logical_key(LogicalKey::character("é")), engine::Key::character("é"));
  EXPECT_EQ(to_engine_logical_key(LogicalKey::unidentified({NativeKey::Kind::Web, 0, "Unknown"})),
            engine::Key::unidentified({engine::NativeKey::Kind::Web, 0, "Unknown"}));
}

TEST(EngineKeys, KeyboardInputCarriesStateTextRepeatAndWindow) {
  KeyEvent e;
  e.physical_key = PhysicalKey::of(KeyCode::KeyQ);
  e.logical_key = LogicalKey::character("Q");
  e.text = "Q";
  e.state = ElementState::Pressed;
  e.repeat = true;
  e.location = KeyLocation::Left;
  // The event does not know its window; the caller passes the entity and the conversion copies it
  // into the result.
  const ecs::Entity window = ecs::Entity{7, 1};
  const auto in = to_engine_keyboard_input(e, window);
  EXPECT_EQ(in.key_code, engine::KeyCode::KeyQ);
  EXPECT_EQ(in.logical_key, engine::Key::character("Q"));
  EXPECT_EQ(in.text, "Q");
  EXPECT_TRUE(in.repeat);
  EXPECT_EQ(in.state, engine::ButtonState::Pressed);
  EXPECT_EQ(in.window, window);

  // The same event is reused as a release. Its missing text must come out as an empty optional,
  // not as an empty string.
  e.state = ElementState::Released;
  e.text.reset();
  e.repeat = false;
  const auto out = to_engine_keyboard_input(e, window);
  EXPECT_EQ(out.state, engine::ButtonState::Released);
  EXPECT_FALSE(out.text.has_value());
}

}  // namespace
}  // namespace windowing
