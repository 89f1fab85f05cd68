#pragma once
// The font size of a 3D text entity, as the text mesh layer reads it.
// Media queries write absolute pixel sizes here.

#include <cstdint>

namespace vorla_framework::world::text {

enum class FontSizeUnit : uint8_t { Pixels, Em };

// Component.
struct TextFont {
  static constexpr bool tracks_column_changes = true;
  FontSizeUnit unit = FontSizeUnit::Pixels;
  float size = 16.0f;
  friend bool operator==(const TextFont&, const TextFont&) = default;
};

}  // namespace vorla_framework::world::text
