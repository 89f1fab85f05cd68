#pragma once
// Inside the font library: the faces behind `FontDatabase`, with their
// HarfBuzz and FreeType objects. Not for use outside src/font.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vorla_framework/font/font_database.hpp"

namespace vorla_framework::font {

struct Face {
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // kept alive for FreeType and HarfBuzz
  FT_Face ft = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;  // scale = units per em: advances come out in font units
  FaceInfo info;
  // The nominal glyphs of ASCII, looked up once at load: coverage checks of
  // Latin text ask for them per character.
  std::array<uint32_t, 128> ascii_glyphs{};
};

struct FontDatabase::Impl {
  FT_Library library = nullptr;
  std::vector<std::unique_ptr<Face>> faces;

  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const Face& face(FaceId id) const;
};

}  // namespace vorla_framework::font
