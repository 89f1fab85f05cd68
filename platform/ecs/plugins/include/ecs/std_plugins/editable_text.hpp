#pragma once
// The engine's editable text, as far as keyboard handling outside the
// editor needs it: its edit mode. (The editor itself comes with the text
// fields.)

#include <cstdint>

namespace ecs::std_plugins {

enum class TextEditMode : uint8_t { Editable = 0, ReadOnly = 1, Disabled = 2 };

struct EditableText {
  TextEditMode mode = TextEditMode::Editable;
};

}  // namespace ecs::std_plugins
