#pragma once
// The font database: faces parsed from memory with FreeType and HarfBuzz,
// found by family name, weight and slant.
//
// Families come from each face's name table, the typographic family first and
// the legacy family second; both match, case-insensitively. The generic name
// "sans-serif" and any family the database does not hold resolve to DejaVu
// Sans. Missing glyphs fall back, per cluster, to DejaVu Sans and then to the
// colour emoji face when one is loaded (`load_system_fallbacks`). There is no
// fontconfig: the fallback files are read from their Debian paths.
//
// Thread: one thread at a time (the owner's); faces are never removed, so a
// `FaceId` stays valid for the life of the database.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vorla_framework::font {

using FaceId = uint32_t;

enum class Slant : uint8_t { Upright = 0, Italic = 1, Oblique = 2 };

struct FaceInfo {
  std::vector<std::string> families;  // typographic family first when present
  uint16_t weight = 400;              // OS/2 weight class, 100-900
  Slant slant = Slant::Upright;
  uint16_t units_per_em = 1000;
  int32_t ascender = 0;   // font units, y up
  int32_t descender = 0;  // font units, y up (negative below the baseline)
  int32_t line_gap = 0;
  bool color = false;     // colour bitmaps or layers (emoji)
};

enum class FontError : uint8_t {
  Empty,      // no bytes
  TooLarge,   // more than `MAX_FONT_BYTES`
  NotAFont,   // FreeType refused the data
  Unreadable  // a file could not be read
};
const char* to_string(FontError error) noexcept;

// Fonts bigger than this are refused: the largest shipped face (colour
// emoji) is about 10 MiB.
inline constexpr std::size_t MAX_FONT_BYTES = std::size_t{64} << 20;

inline constexpr const char* DEJAVU_SANS_DIR = "/usr/share/fonts/truetype/dejavu/";
inline constexpr const char* NOTO_COLOR_EMOJI = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
inline constexpr const char* FALLBACK_FAMILY = "DejaVu Sans";

class FontDatabase {
 public:
  FontDatabase();
  ~FontDatabase();
  FontDatabase(const FontDatabase&) = delete;
  FontDatabase& operator=(const FontDatabase&) = delete;

  // Copies `bytes` and adds every face of the font (or font collection).
  base::Result<std::vector<FaceId>, FontError> load(std::span<const uint8_t> bytes);
  base::Result<std::vector<FaceId>, FontError> load_file(const std::string& path);

  // DejaVu Sans (regular, bold, oblique, bold oblique) and, when installed,
  // Noto Color Emoji. Missing files are skipped; returns how many loaded.
  std::size_t load_system_fallbacks();

  std::size_t face_count() const noexcept;
  const FaceInfo& info(FaceId face) const;

  // The face of `family` nearest to (weight, slant): slant first (italic and
  // oblique stand in for each other, then upright), then the nearest weight,
  // heavier on a tie above 500 and lighter otherwise. Nullopt when no face
  // has that family.
  std::optional<FaceId> query(std::string_view family, uint16_t weight, Slant slant) const;

  // `query`, falling back to DejaVu Sans, then to the first face loaded.
  // Nullopt only when the database is empty.
  std::optional<FaceId> resolve(std::string_view family, uint16_t weight, Slant slant) const;

  // Faces tried, in order, for a cluster the resolved face cannot draw.
  std::vector<FaceId> fallback_chain(FaceId primary) const;

  // The face's glyph for `cp`, or 0 (.notdef).
  uint32_t glyph_index(FaceId face, char32_t cp) const;

  struct Impl;
  Impl& impl() noexcept { return *impl_; }
  const Impl& impl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorla_framework::font
