#pragma once
// The table the font build step generates (tools/app-fonts/embed_fonts.py).

#include <array>
#include <cstddef>
#include <cstdint>

namespace call::assets::detail {

struct EmbeddedFontData {
  const char* path;
  const uint8_t* bytes;
  std::size_t size;
};

extern const std::array<EmbeddedFontData, 5> EMBEDDED_FONTS;

}  // namespace call::assets::detail
