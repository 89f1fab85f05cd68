/*
 * Translates SDL key events into the layer's own key types, answering three separate questions
 * about a stroke. The scancode gives the physical key and its place on the board (left, right,
 * numpad or standard), while the keycode, helped by the typed text, gives the meaning. Lookup
 * tables in the anonymous namespace return an empty result for keys they do not know, and the
 * public functions turn that into the next attempt or an unidentified key. Nothing is remembered
 * between calls, so the three functions can be called in any order.
 */
#include "sdl_keys.hpp"

#include "base/utf8.hpp"

namespace windowing::detail {

namespace {

// Consecutive runs are mapped by offset and the rest by the switch. The offset form needs the
// enumerators of KeyCode to stay consecutive and in SDL's order within each run: for
// SDL_SCANCODE_C the offset is 2, so the result is the enumerator two after KeyA. Inserting or
// reordering enumerators inside a run would shift keys without a compile error.
std::optional<KeyCode> scancode_name(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (s - SDL_SCANCODE_A));
  }
  // Starts at 1 because SDL, like the USB usage table, orders the digit row 1 to 9 and then 0.
  // Zero would have offset 9, past Digit9, so the switch handles it.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit1) + (s - SDL_SCANCODE_1));
  }
  // Same order as the digit row: keypad 0 comes after keypad 9 and has its own case below.
  if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Numpad1) + (s - SDL_SCANCODE_KP_1));
  }
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (s - SDL_SCANCODE_F1));
  }
  // A second range is needed because SDL's function keys are not contiguous: F12 is 69 and F13 is
  // 104, with Print Screen, the navigation keys and the keypad among those between.
  if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F24) {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::F13) + (s - SDL_SCANCODE_F13));
  }
  switch (s) {
    case SDL_SCANCODE_0: return KeyCode::Digit0;
    case SDL_SCANCODE_RETURN: return KeyCode::Enter;
    case SDL_SCANCODE_ESCAPE: return KeyCode::Escape;
    case SDL_SCANCODE_BACKSPACE: return KeyCode::Backspace;
    case SDL_SCANCODE_TAB: return KeyCode::Tab;
    case SDL_SCANCODE_SPACE: return KeyCode::Space;
    case SDL_SCANCODE_MINUS: return KeyCode::Minus;
    case SDL_SCANCODE_EQUALS: return KeyCode::Equal;
    case SDL_SCANCODE_LEFTBRACKET: return KeyCode::BracketLeft;
    case SDL_SCANCODE_RIGHTBRACKET: return KeyCode::BracketRight;
    // The key beside Enter on ISO boards reports the US backslash's code.
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: return KeyCode::Backslash;
    case SDL_SCANCODE_SEMICOLON: return KeyCode::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return KeyCode::Quote;
    case SDL_SCANCODE_GRAVE: return KeyCode::Backquote;
    case SDL_SCANCODE_COMMA: return KeyCode::Comma;
    case SDL_SCANCODE_PERIOD: return KeyCode::Period;
    case SDL_SCANCODE_SLASH: return KeyCode::Slash;
    case SDL_SCANCODE_CAPSLOCK: return KeyCode::CapsLock;
    case SDL_SCANCODE_PRINTSCREEN: return KeyCode::PrintScreen;
    case SDL_SCANCODE_SCROLLLOCK: return KeyCode::ScrollLock;
    case SDL_SCANCODE_PAUSE: return KeyCode::Pause;
    case SDL_SCANCODE_INSERT: return KeyCode::Insert;
    case SDL_SCANCODE_HOME: return KeyCode::Home;
    case SDL_SCANCODE_PAGEUP: return KeyCode::PageUp;
    case SDL_SCANCODE_DELETE: return KeyCode::Delete;
    case SDL_SCANCODE_END: return KeyCode::End;
    case SDL_SCANCODE_PAGEDOWN: return KeyCode::PageDown;
    case SDL_SCANCODE_RIGHT: return KeyCode::ArrowRight;
    case SDL_SCANCODE_LEFT: return KeyCode::ArrowLeft;
    case SDL_SCANCODE_DOWN: return KeyCode::ArrowDown;
    case SDL_SCANCODE_UP: return KeyCode::ArrowUp;
    case SDL_SCANCODE_NUMLOCKCLEAR: return KeyCode::NumLock;
    case SDL_SCANCODE_KP_DIVIDE: return KeyCode::NumpadDivide;
    case SDL_SCANCODE_KP_MULTIPLY: return KeyCode::NumpadMultiply;
    case SDL_SCANCODE_KP_MINUS: return KeyCode::NumpadSubtract;
    case SDL_SCANCODE_KP_PLUS: return KeyCode::NumpadAdd;
    case SDL_SCANCODE_KP_ENTER: return KeyCode::NumpadEnter;
    case SDL_SCANCODE_KP_0: return KeyCode::Numpad0;
    case SDL_SCANCODE_KP_PERIOD: return KeyCode::NumpadDecimal;
    // The extra key ISO boards have beside the left Shift. It keeps a code of its own, unlike the
    // ISO key beside Enter, which shares Backslash.
    case SDL_SCANCODE_NONUSBACKSLASH: return KeyCode::IntlBackslash;
    // Two SDL codes share one result here and in several other cases, so the mapping cannot be
    // inverted to recover the scancode.
    case SDL_SCANCODE_APPLICATION: case SDL_SCANCODE_MENU: return KeyCode::ContextMenu;
    case SDL_SCANCODE_POWER: return KeyCode::Power;
    case SDL_SCANCODE_KP_EQUALS: case SDL_SCANCODE_KP_EQUALSAS400: return KeyCode::NumpadEqual;
    case SDL_SCANCODE_HELP: return KeyCode::Help;
    case SDL_SCANCODE_SELECT: return KeyCode::Select;
    case SDL_SCANCODE_STOP: return KeyCode::MediaStop;
    case SDL_SCANCODE_AGAIN: return KeyCode::Again;
    case SDL_SCANCODE_UNDO: return KeyCode::Undo;
    case SDL_SCANCODE_CUT: return KeyCode::Cut;
    case SDL_SCANCODE_COPY: return KeyCode::Copy;
    case SDL_SCANCODE_PASTE: return KeyCode::Paste;
    case SDL_SCANCODE_FIND: return KeyCode::Find;
    case SDL_SCANCODE_MUTE: case SDL_SCANCODE_AUDIOMUTE: return KeyCode::AudioVolumeMute;
    case SDL_SCANCODE_VOLUMEUP: return KeyCode::AudioVolumeUp;
    case SDL_SCANCODE_VOLUMEDOWN: return KeyCode::AudioVolumeDown;
    case SDL_SCANCODE_KP_COMMA: return KeyCode::NumpadComma;
    // The International codes are chiefly keys of Japanese boards, so each goes to the name of its
    // function there and not to a numbered name, as the Lang keys do.
    case SDL_SCANCODE_INTERNATIONAL1: return KeyCode::IntlRo;
    case SDL_SCANCODE_INTERNATIONAL2: return KeyCode::KanaMode;
    case SDL_SCANCODE_INTERNATIONAL3: return KeyCode::IntlYen;
    case SDL_SCANCODE_INTERNATIONAL4: return KeyCode::Convert;
    case SDL_SCANCODE_INTERNATIONAL5: return KeyCode::NonConvert;
    case SDL_SCANCODE_LANG1: return KeyCode::Lang1;
    case SDL_SCANCODE_LANG2: return KeyCode::Lang2;
    case SDL_SCANCODE_LANG3: return KeyCode::Lang3;
    case SDL_SCANCODE_LANG4: return KeyCode::Lang4;
    case SDL_SCANCODE_LANG5: return KeyCode::Lang5;
    case SDL_SCANCODE_KP_LEFTPAREN: return KeyCode::NumpadParenLeft;
    case SDL_SCANCODE_KP_RIGHTPAREN: return KeyCode::NumpadParenRight;
    case SDL_SCANCODE_KP_BACKSPACE: return KeyCode::NumpadBackspace;
    case SDL_SCANCODE_KP_HASH: return KeyCode::NumpadHash;
    case SDL_SCANCODE_KP_MEMSTORE: return KeyCode::NumpadMemoryStore;
    case SDL_SCANCODE_KP_MEMRECALL: return KeyCode::NumpadMemoryRecall;
    case SDL_SCANCODE_KP_MEMCLEAR: return KeyCode::NumpadMemoryClear;
    case SDL_SCANCODE_KP_MEMADD: return KeyCode::NumpadMemoryAdd;
    case SDL_SCANCODE_KP_MEMSUBTRACT: return KeyCode::NumpadMemorySubtract;
    case SDL_SCANCODE_KP_CLEAR: return KeyCode::NumpadClear;
    case SDL_SCANCODE_KP_CLEARENTRY: return KeyCode::NumpadClearEntry;
    // Left and right modifiers stay distinct as physical keys. The logical table merges each pair,
    // and key_location_from_sdl tells the sides apart.
    case SDL_SCANCODE_LCTRL: return KeyCode::ControlLeft;
    case SDL_SCANCODE_LSHIFT: return KeyCode::ShiftLeft;
    case SDL_SCANCODE_LALT: return KeyCode::AltLeft;
    case SDL_SCANCODE_LGUI: return KeyCode::SuperLeft;
    case SDL_SCANCODE_RCTRL: return KeyCode::ControlRight;
    case SDL_SCANCODE_RSHIFT: return KeyCode::ShiftRight;
    case SDL_SCANCODE_RALT: return KeyCode::AltRight;
    case SDL_SCANCODE_RGUI: return KeyCode::SuperRight;
    case SDL_SCANCODE_AUDIONEXT: return KeyCode::MediaTrackNext;
    case SDL_SCANCODE_AUDIOPREV: return KeyCode::MediaTrackPrevious;
    case SDL_SCANCODE_AUDIOSTOP: return KeyCode::MediaStop;
    case SDL_SCANCODE_AUDIOPLAY: return KeyCode::MediaPlayPause;
    case SDL_SCANCODE_MEDIASELECT: return KeyCode::MediaSelect;
    case SDL_SCANCODE_MAIL: return KeyCode::LaunchMail;
    // The numbers do not follow SDL's order: the calculator is 2 and the computer key is 1.
    // keycode_name pairs them the same way, so change both tables together.
    case SDL_SCANCODE_CALCULATOR: return KeyCode::LaunchApp2;
    case SDL_SCANCODE_COMPUTER: return KeyCode::LaunchApp1;
    case SDL_SCANCODE_AC_SEARCH: return KeyCode::BrowserSearch;
    case SDL_SCANCODE_AC_HOME: return KeyCode::BrowserHome;
    case SDL_SCANCODE_AC_BACK: return KeyCode::BrowserBack;
    case SDL_SCANCODE_AC_FORWARD: return KeyCode::BrowserForward;
    case SDL_SCANCODE_AC_STOP: return KeyCode::BrowserStop;
    case SDL_SCANCODE_AC_REFRESH: return KeyCode::BrowserRefresh;
    case SDL_SCANCODE_AC_BOOKMARKS: return KeyCode::BrowserFavorites;
    case SDL_SCANCODE_EJECT: return KeyCode::Eject;
    case SDL_SCANCODE_SLEEP: return KeyCode::Sleep;
    default: return std::nullopt;
  }
}

// Names keys by meaning, so several keycodes may fold into one name. The function key offsets work
// as in scancode_name, because SDL builds these keycodes by setting one high bit on the scancode:
// SDLK_F5 - SDLK_F1 is still 4. NamedKey therefore needs F1 to F12 and F13 to F24 in consecutive
// order.
std::optional<NamedKey> keycode_name(SDL_Keycode k) {
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (k - SDLK_F1));
  if (k >= SDLK_F13 && k <= SDLK_F24) return static_cast<NamedKey>(static_cast<int>(NamedKey::F13) + (k - SDLK_F13));
  switch (k) {
    // The keypad's Enter means the same as the main one. Callers that must separate them use the
    // physical key or the location.
    case SDLK_RETURN: case SDLK_RETURN2: case SDLK_KP_ENTER: return NamedKey::Enter;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_BACKSPACE: case SDLK_KP_BACKSPACE: return NamedKey::Backspace;
    case SDLK_TAB: case SDLK_KP_TAB: return NamedKey::Tab;
    // Space is a named key although its keycode, 0x20, would also pass the character test in
    // logical_key_from_sdl.
    case SDLK_SPACE: case SDLK_KP_SPACE: return NamedKey::Space;
    case SDLK_DELETE: return NamedKey::Delete;
    case SDLK_CAPSLOCK: return NamedKey::CapsLock;
    case SDLK_PRINTSCREEN: return NamedKey::PrintScreen;
    case SDLK_SCROLLLOCK: return NamedKey::ScrollLock;
    case SDLK_PAUSE: return NamedKey::Pause;
    case SDLK_INSERT: return NamedKey::Insert;
    case SDLK_HOME: return NamedKey::Home;
    case SDLK_PAGEUP: return NamedKey::PageUp;
    case SDLK_END: return NamedKey::End;
    case SDLK_PAGEDOWN: return NamedKey::PageDown;
    case SDLK_RIGHT: return NamedKey::ArrowRight;
    case SDLK_LEFT: return NamedKey::ArrowLeft;
    case SDLK_DOWN: return NamedKey::ArrowDown;
    case SDLK_UP: return NamedKey::ArrowUp;
    case SDLK_NUMLOCKCLEAR: return NamedKey::NumLock;
    case SDLK_APPLICATION: case SDLK_MENU: return NamedKey::ContextMenu;
    case SDLK_POWER: return NamedKey::Power;
    case SDLK_EXECUTE: return NamedKey::Execute;
    case SDLK_HELP: return NamedKey::Help;
    case SDLK_SELECT: return NamedKey::Select;
    case SDLK_STOP: case SDLK_AUDIOSTOP: return NamedKey::MediaStop;
    case SDLK_AGAIN: return NamedKey::Again;
    case SDLK_UNDO: return NamedKey::Undo;
    case SDLK_CUT: return NamedKey::Cut;
    case SDLK_COPY: return NamedKey::Copy;
    case SDLK_PASTE: return NamedKey::Paste;
    case SDLK_FIND: return NamedKey::Find;
    case SDLK_MUTE: case SDLK_AUDIOMUTE: return NamedKey::AudioVolumeMute;
    case SDLK_VOLUMEUP: return NamedKey::AudioVolumeUp;
    case SDLK_VOLUMEDOWN: return NamedKey::AudioVolumeDown;
    case SDLK_CANCEL: return NamedKey::Cancel;
    case SDLK_CLEAR: case SDLK_KP_CLEAR: return NamedKey::Clear;
    case SDLK_CRSEL: return NamedKey::CrSel;
    case SDLK_EXSEL: return NamedKey::ExSel;
    // The side is dropped on purpose of meaning only: either Control key gives Control.
    case SDLK_LCTRL: case SDLK_RCTRL: return NamedKey::Control;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return NamedKey::Shift;
    case SDLK_LALT: case SDLK_RALT: return NamedKey::Alt;
    case SDLK_LGUI: case SDLK_RGUI: return NamedKey::Super;
    // AltGraph comes only from SDL's mode keycode. A right Alt key reported as SDLK_RALT is plain
    // Alt.
    case SDLK_MODE: return NamedKey::AltGraph;
    case SDLK_AUDIONEXT: return NamedKey::MediaTrackNext;
    case SDLK_AUDIOPREV: return NamedKey::MediaTrackPrevious;
    case SDLK_AUDIOPLAY: return NamedKey::MediaPlayPause;
    case SDLK_AUDIOREWIND: return NamedKey::MediaRewind;
    case SDLK_AUDIOFASTFORWARD: return NamedKey::MediaFastForward;
    case SDLK_MEDIASELECT: return NamedKey::LaunchMediaPlayer;
    case SDLK_MAIL: return NamedKey::LaunchMail;
    case SDLK_CALCULATOR: return NamedKey::LaunchApplication2;
    case SDLK_COMPUTER: return NamedKey::LaunchApplication1;
    case SDLK_AC_SEARCH: return NamedKey::BrowserSearch;
    case SDLK_AC_HOME: return NamedKey::BrowserHome;
    case SDLK_AC_BACK: return NamedKey::BrowserBack;
    case SDLK_AC_FORWARD: return NamedKey::BrowserForward;
    case SDLK_AC_STOP: return NamedKey::BrowserStop;
    case SDLK_AC_REFRESH: return NamedKey::BrowserRefresh;
    case SDLK_AC_BOOKMARKS: return NamedKey::BrowserFavorites;
    case SDLK_BRIGHTNESSDOWN: return NamedKey::BrightnessDown;
    case SDLK_BRIGHTNESSUP: return NamedKey::BrightnessUp;
    case SDLK_EJECT: return NamedKey::Eject;
    // The one key is called Sleep in the physical table and Standby here.
    case SDLK_SLEEP: return NamedKey::Standby;
    // An empty result is no error: letters, digits and keypad characters end here and are resolved
    // by the caller's later steps.
    default: return std::nullopt;
  }
}

// Keypad keys whose SDL code is not a character although they type one.
const char* keypad_character(SDL_Keycode k) {
  // SDLK_KP_7 - SDLK_KP_1 is 6, which selects "7". The strings have static storage, so the
  // returned pointer stays valid and must not be freed.
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) {
    static const char* digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    return digits[k - SDLK_KP_1];
  }
  switch (k) {
    case SDLK_KP_0: return "0";
    case SDLK_KP_PERIOD: return ".";
    case SDLK_KP_DIVIDE: return "/";
    case SDLK_KP_MULTIPLY: return "*";
    case SDLK_KP_MINUS: return "-";
    case SDLK_KP_PLUS: return "+";
    case SDLK_KP_EQUALS: return "=";
    case SDLK_KP_COMMA: return ",";
    // Null means the key is not one of these, and the caller goes on to the plain character test.
    default: return nullptr;
  }
}

std::string utf8(char32_t c) {
  std::string out;
  base::utf8::append(out, c);
  return out;
}

}  // namespace

PhysicalKey physical_key_from_sdl(SDL_Scancode scancode) {
  // The code depends on the scancode alone, so a change of keyboard layout does not alter it.
  if (auto code = scancode_name(scancode)) return PhysicalKey::of(*code);
  return PhysicalKey::unidentified({NativeKeyCode::Kind::Unidentified, static_cast<uint32_t>(scancode)});
}

// Tries the named keys, then the keypad, then plain characters, and the first match wins.
LogicalKey logical_key_from_sdl(SDL_Keycode keycode, const std::optional<std::string>& text) {
  // Must come first: a named key ignores `text`, so Space stays NamedKey::Space even when the
  // stroke typed a blank.
  if (auto named = keycode_name(keycode)) return LogicalKey::of(*named);
  // These keycodes carry SDL's scancode bit, so the character test below would reject them. The
  // typed text is preferred, which lets a layout's decimal comma replace the "." of the table.
  if (const char* c = keypad_character(keycode)) return LogicalKey::character(text.value_or(c));
  // Below the scancode mask an SDL key code is the Unicode character of the
  // key's unshifted meaning; the typed text (shifted, composed) wins.
  const bool character = keycode > 0 && keycode < SDLK_SCANCODE_MASK && keycode >= 0x20 && keycode != 0x7F &&
                         keycode <= 0x10FFFF;
  // With keycode 'a' and text "A" the result is "A". With no text, or empty text, the keycode
  // itself is encoded and gives "a".
  if (character) return LogicalKey::character(text && !text->empty() ? *text : utf8(static_cast<char32_t>(keycode)));
  // Reached by keycodes that have the scancode bit but no entry in either table, by control codes
  // without a name, and by SDLK_UNKNOWN, which is 0. The raw keycode is kept in the result.
  return LogicalKey::unidentified({NativeKey::Kind::Unidentified, static_cast<uint32_t>(keycode), {}});
}

// Works from the scancode, since the logical key no longer says which of two equal keys was
// pressed.
KeyLocation key_location_from_sdl(SDL_Scancode s) {
  switch (s) {
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_LALT: case SDL_SCANCODE_LGUI:
      return KeyLocation::Left;
    case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_RSHIFT: case SDL_SCANCODE_RALT: case SDL_SCANCODE_RGUI:
      return KeyLocation::Right;
    default:
      break;
  }
  // SDL's keypad codes lie in separate blocks. KP_EQUALS is tested alone because the codes between
  // it and KP_PERIOD belong to the ISO backslash, Application and Power keys. Num Lock sits just
  // before KP_DIVIDE and so counts as Standard. The last block includes keys such as KP_00 that
  // scancode_name does not know: they are unidentified yet still located on the numpad.
  if ((s >= SDL_SCANCODE_KP_DIVIDE && s <= SDL_SCANCODE_KP_PERIOD) || s == SDL_SCANCODE_KP_EQUALS ||
      (s >= SDL_SCANCODE_KP_COMMA && s <= SDL_SCANCODE_KP_EQUALSAS400) ||
      (s >= SDL_SCANCODE_KP_00 && s <= SDL_SCANCODE_KP_HEXADECIMAL)) {
    return KeyLocation::Numpad;
  }
  // Also the answer for unknown scancodes, so the function has a result for every input.
  return KeyLocation::Standard;
}

}  // namespace windowing::detail
