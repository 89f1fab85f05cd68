/*
 * Checks the key lookup tables and the held, just-pressed and just-released state that InputPlugin
 * keeps for physical key codes and for logical keys. The key helper builds one keyboard message.
 * The update test writes such messages into the world's queue, runs one update per table row and
 * then reads both ButtonInput resources. The rows share one app, so each starts from the state the
 * row before it left.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/input.hpp"

namespace ecs::std_plugins {
namespace {

KeyboardInput key(KeyCode code, Key logical, ButtonState s, bool repeat = false) {
  KeyboardInput k;
  k.key_code = code;
  k.logical_key = std::move(logical);
  k.state = s;
  k.repeat = repeat;
  return k;
}

TEST(KeyTables, NamesAndNativeCodes) {
  EXPECT_EQ(key_code_name(KeyCode::KeyA), "KeyA");
  EXPECT_EQ(key_code_name(KeyCode::F35), "F35");
  EXPECT_EQ(named_key_name(NamedKey::ZoomToggle), "ZoomToggle");
  // An unidentified key still gets a KeyCode of its own: the name lookup yields a generic text,
  // while native_key_code gives back the kind and number it was made from.
  const KeyCode native = unidentified_key_code({NativeKeyCode::Kind::Xkb, 0x1234});
  EXPECT_EQ(key_code_name(native), "Unidentified");
  ASSERT_TRUE(native_key_code(native).has_value());
  EXPECT_EQ(native_key_code(native)->code, 0x1234u);
  EXPECT_EQ(native_key_code(native)->kind, NativeKeyCode::Kind::Xkb);
  EXPECT_FALSE(native_key_code(KeyCode::F35).has_value());
  // Both sides carry the number 0, so only the kind can keep the two codes apart.
  EXPECT_NE(unidentified_key_code({NativeKeyCode::Kind::Xkb, 0}), unidentified_key_code({NativeKeyCode::Kind::Windows, 0}));
  EXPECT_EQ(Key::character("a"), Key::character("a"));
  EXPECT_NE(Key::character("a"), Key(NamedKey::Enter));
}

TEST(ButtonInputUpdates, JustPressedAndReleasedAcrossUpdates) {
  App app;
  app.add_plugins(InputPlugin{});
  ManualRunner runner(app);
  World& w = app.world();
  auto write = [&](KeyboardInput k) { w.resource<Messages<KeyboardInput>>().write(std::move(k)); };
  auto& codes = w.resource<ButtonInput<KeyCode>>();
  auto& keys = w.resource<ButtonInput<Key>>();

  struct Step {
    std::vector<KeyboardInput> input;
    bool focus_lost;
    bool pressed, just_pressed, just_released;
  };
  const Key a = Key::character("a");
  // Step 2 repeats a press on a held key and must not raise just_pressed again. Step 5 presses and
  // releases within one update, so the key ends up not pressed although both edges are reported.
  // Step 7 has no key message and relies on the focus loss to release the key.
  const std::vector<Step> steps = {
      {{key(KeyCode::KeyA, a, ButtonState::Pressed)}, false, true, true, false},
      {{}, false, true, false, false},
      {{key(KeyCode::KeyA, a, ButtonState::Pressed, true)}, false, true, false, false},
      {{key(KeyCode::KeyA, a, ButtonState::Released)}, false, false, false, true},
      {{}, false, false, false, false},
      {{key(KeyCode::KeyA, a, ButtonState::Pressed), key(KeyCode::KeyA, a, ButtonState::Released)}, false, false,
       true, true},
      {{key(KeyCode::KeyA, a, ButtonState::Pressed)}, false, true, true, false},
      {{}, true, false, false, true},
  };
  int i = 0;
  for (const Step& s : steps) {
    for (const auto& k : s.input) write(k);
    if (s.focus_lost) w.resource<Messages<KeyboardFocusLost>>().write({});
    runner.update();
    EXPECT_EQ(codes.pressed(KeyCode::KeyA), s.pressed) << "step " << i;
    EXPECT_EQ(codes.just_pressed(KeyCode::KeyA), s.just_pressed) << "step " << i;
    EXPECT_EQ(codes.just_released(KeyCode::KeyA), s.just_released) << "step " << i;
    EXPECT_EQ(keys.pressed(a), s.pressed) << "step " << i;
    EXPECT_EQ(keys.just_released(a), s.just_released) << "step " << i;
    ++i;
  }
}

}  // namespace
}  // namespace ecs::std_plugins
