#include "sdl_keys.hpp"

#include <gtest/gtest.h>

#include <map>

namespace windowing::detail {
namespace {

TEST(SdlKeys, ScancodesNameTheirPhysicalKeys) {
  const std::pair<SDL_Scancode, KeyCode> rows[] = {
      {SDL_SCANCODE_A, KeyCode::KeyA},           {SDL_SCANCODE_Z, KeyCode::KeyZ},
      {SDL_SCANCODE_1, KeyCode::Digit1},         {SDL_SCANCODE_0, KeyCode::Digit0},
      {SDL_SCANCODE_F1, KeyCode::F1},            {SDL_SCANCODE_F12, KeyCode::F12},
      {SDL_SCANCODE_F13, KeyCode::F13},          {SDL_SCANCODE_F24, KeyCode::F24},
      {SDL_SCANCODE_KP_0, KeyCode::Numpad0},     {SDL_SCANCODE_KP_9, KeyCode::Numpad9},
      {SDL_SCANCODE_KP_ENTER, KeyCode::NumpadEnter}, {SDL_SCANCODE_GRAVE, KeyCode::Backquote},
      {SDL_SCANCODE_APOSTROPHE, KeyCode::Quote}, {SDL_SCANCODE_LSHIFT, KeyCode::ShiftLeft},
      {SDL_SCANCODE_RSHIFT, KeyCode::ShiftRight}, {SDL_SCANCODE_RGUI, KeyCode::SuperRight},
      {SDL_SCANCODE_NONUSBACKSLASH, KeyCode::IntlBackslash}, {SDL_SCANCODE_INTERNATIONAL3, KeyCode::IntlYen},
      {SDL_SCANCODE_UP, KeyCode::ArrowUp},       {SDL_SCANCODE_AC_BACK, KeyCode::BrowserBack},
  };
  for (const auto& [scancode, code] : rows) {
    EXPECT_EQ(physical_key_from_sdl(scancode), PhysicalKey::of(code)) << SDL_GetScancodeName(scancode);
  }
}

// A hand-written table easily names two keys alike; only the pairs that
// name one key on purpose may share a code.
TEST(SdlKeys, DistinctScancodesGiveDistinctCodes) {
  const std::map<KeyCode, int> shared = {{KeyCode::Backslash, 2},  {KeyCode::ContextMenu, 2},
                                         {KeyCode::NumpadEqual, 2}, {KeyCode::AudioVolumeMute, 2},
                                         {KeyCode::MediaStop, 2}};
  std::map<KeyCode, int> seen;
  for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
    const PhysicalKey k = physical_key_from_sdl(static_cast<SDL_Scancode>(s));
    if (k.code) ++seen[*k.code];
  }
  for (const auto& [code, count] : seen) {
    auto it = shared.find(code);
    EXPECT_EQ(count, it == shared.end() ? 1 : it->second) << static_cast<int>(code);
  }
  // Unnamed scancodes stay distinct through their native code.
  EXPECT_EQ(physical_key_from_sdl(SDL_SCANCODE_KP_00),
            PhysicalKey::unidentified({NativeKeyCode::Kind::Unidentified, SDL_SCANCODE_KP_00}));
}

TEST(SdlKeys, LogicalKeysPreferTypedText) {
  EXPECT_EQ(logical_key_from_sdl(SDLK_a, "A"), LogicalKey::character("A"));
  EXPECT_EQ(logical_key_from_sdl(SDLK_a, std::nullopt), LogicalKey::character("a"));
  EXPECT_EQ(logical_key_from_sdl(SDLK_KP_5, std::nullopt), LogicalKey::character("5"));
  EXPECT_EQ(logical_key_from_sdl(0xE9, std::nullopt), LogicalKey::character("é"));
  EXPECT_EQ(logical_key_from_sdl(SDLK_RETURN, "\r"), LogicalKey::of(NamedKey::Enter));
  EXPECT_EQ(logical_key_from_sdl(SDLK_SPACE, " "), LogicalKey::of(NamedKey::Space));
  EXPECT_EQ(logical_key_from_sdl(SDLK_RSHIFT, std::nullopt), LogicalKey::of(NamedKey::Shift));
  EXPECT_EQ(logical_key_from_sdl(SDLK_F24, std::nullopt), LogicalKey::of(NamedKey::F24));
  EXPECT_EQ(logical_key_from_sdl(SDLK_KBDILLUMUP, std::nullopt).kind, LogicalKey::Kind::Unidentified);
  EXPECT_EQ(key_location_from_sdl(SDL_SCANCODE_RCTRL), KeyLocation::Right);
  EXPECT_EQ(key_location_from_sdl(SDL_SCANCODE_KP_7), KeyLocation::Numpad);
  EXPECT_EQ(key_location_from_sdl(SDL_SCANCODE_Q), KeyLocation::Standard);
}

}  // namespace
}  // namespace windowing::detail
