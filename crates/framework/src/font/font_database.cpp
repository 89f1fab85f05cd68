/*
 * Loads font bytes into a growing list of faces and answers lookups on it by family, weight, slant
 * and code point. Loading copies the bytes once, opens the faces with FreeType and HarfBuzz over
 * that one copy, and fills in the names, style and metrics that the lookups read later. A face's
 * id is its index in the list; nothing here removes or reorders faces, so an id stays valid for
 * the life of the database.
 */
#include "vorla_framework/font/font_database.hpp"

#include "font/face_store.hpp"
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/check.hpp"
#include "base/utf8.hpp"

namespace vorla_framework::font {
namespace {

// Folds only A to Z, so the other bytes of a UTF-8 name must match exactly. The size test also
// keeps `b[i]` in range.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A name-table string as UTF-8: UTF-16BE for the Unicode and Windows
// platforms, single bytes (ASCII range kept) for the Macintosh one.
std::string decode_name(const FT_SfntName& name) {
  std::string out;
  if (name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
    // Needs two bytes per unit, so an odd byte at the end is dropped.
    for (FT_UInt i = 0; i + 1 < name.string_len; i += 2) {
      char32_t unit = static_cast<char32_t>((name.string[i] << 8) | name.string[i + 1]);
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < name.string_len) {
        char32_t low = static_cast<char32_t>((name.string[i + 2] << 8) | name.string[i + 3]);
        if (low >= 0xDC00 && low < 0xE000) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          base::utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          // With the loop's own step of 2 this passes all four bytes of the pair.
          i += 2;
          continue;
        }
      }
      base::utf8::append(out, unit);
    }
  } else {
    for (FT_UInt i = 0; i < name.string_len; ++i)
      base::utf8::append(out, name.string[i] < 0x80 ? name.string[i] : char32_t{0xFFFD});
  }
  return out;
}

// Families by name id: 16 (typographic) before 1 (legacy); Windows English
// names first, then any other record.
std::vector<std::string> read_families(FT_Face face) {
  std::vector<std::string> families;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UShort id : {FT_UShort{TT_NAME_ID_TYPOGRAPHIC_FAMILY}, FT_UShort{TT_NAME_ID_FONT_FAMILY}}) {
    std::string best;
    int best_rank = -1;
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName name{};
      if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id) continue;
      // Starting from -1, any record can win; the strict comparison below keeps the first of equal
      // rank and saves decoding the rest.
      int rank = name.platform_id == TT_PLATFORM_MICROSOFT ? (name.language_id == 0x0409 ? 3 : 2) : 1;
      if (rank > best_rank) {
        std::string decoded = decode_name(name);
        // An empty name leaves `best_rank` alone, so a lower-ranked record that has text can still
        // win.
        if (decoded.empty()) continue;
        best = std::move(decoded);
        best_rank = rank;
      }
    }
    // Fonts often give the same name under both ids; it is then listed once.
    if (best_rank >= 0 &&
        std::none_of(families.begin(), families.end(), [&](const std::string& f) { return f == best; }))
      families.push_back(std::move(best));
  }
  if (families.empty() && face->family_name != nullptr) families.emplace_back(face->family_name);
  return families;
}

}  // namespace

const char* to_string(FontError error) noexcept {
  switch (error) {
    case FontError::Empty: return "font data is empty";
    case FontError::TooLarge: return "font data is too large";
    case FontError::NotAFont: return "font data is not a font";
    case FontError::Unreadable: return "font file cannot be read";
  }
  // Reached only by a value outside the enumerators. With no default label, the compiler can warn
  // when a new error lacks a text.
  return "font error";
}

FontDatabase::Impl::Impl() {
  QUON_CHECK(FT_Init_FreeType(&library) == 0, "freetype could not be initialised");
}

FontDatabase::Impl::~Impl() {
  // Each HarfBuzz object holds a reference to the one it was made from, so they are released in
  // reverse order of creation. The faces must go before the library that owns them.
  for (auto& face : faces) {
    hb_font_destroy(face->hb_font);
    hb_face_destroy(face->hb_face);
    hb_blob_destroy(face->blob);
    FT_Done_Face(face->ft);
  }
  FT_Done_FreeType(library);
}

// The list holds pointers, so the returned reference survives later loads even when the vector
// reallocates.
const Face& FontDatabase::Impl::face(FaceId id) const {
  QUON_CHECK(id < faces.size(), "font face id out of range");
  return *faces[id];
}

FontDatabase::FontDatabase() : impl_(std::make_unique<Impl>()) {}
FontDatabase::~FontDatabase() = default;

// Adds the usable faces of one font or collection and returns their ids. Size limits are tested
// before the copy is made. Faces that fail to open are skipped, and only when none is left is the
// data reported as not a font.
base::Result<std::vector<FaceId>, FontError> FontDatabase::load(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return base::Err(FontError::Empty);
  if (bytes.size() > MAX_FONT_BYTES) return base::Err(FontError::TooLarge);
  auto data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());

  FT_Face probe = nullptr;
  if (FT_New_Memory_Face(impl_->library, data->data(), static_cast<FT_Long>(data->size()), 0, &probe) != 0)
    return base::Err(FontError::NotAFont);
  // The probe serves only to read the face count, which is held to 1..256 so that a bad header
  // cannot drive the loop.
  const FT_Long face_count = std::clamp<FT_Long>(probe->num_faces, 1, 256);
  FT_Done_Face(probe);

  std::vector<FaceId> ids;
  for (FT_Long index = 0; index < face_count; ++index) {
    auto face = std::make_unique<Face>();
    face->bytes = data;
    if (FT_New_Memory_Face(impl_->library, data->data(), static_cast<FT_Long>(data->size()), index, &face->ft) != 0)
      continue;
    // Names, OS/2 and the HarfBuzz face all rest on SFNT tables, so other formats are left out.
    if (!FT_IS_SFNT(face->ft)) {
      FT_Done_Face(face->ft);
      continue;
    }
    // The blob points into `data` without copying and has no destroy callback; `Face::bytes` is
    // what keeps the memory alive.
    face->blob = hb_blob_create(reinterpret_cast<const char*>(data->data()), static_cast<unsigned>(data->size()),
                                HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face->hb_face = hb_face_create(face->blob, static_cast<unsigned>(index));
    face->hb_font = hb_font_create(face->hb_face);

    FaceInfo& info = face->info;
    info.families = read_families(face->ft);
    info.units_per_em = static_cast<uint16_t>(std::max<unsigned>(hb_face_get_upem(face->hb_face), 1));
    hb_font_set_scale(face->hb_font, info.units_per_em, info.units_per_em);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->ft, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF; the style flags then stand in.
    if (os2 != nullptr && os2->version != 0xFFFF) {
      info.weight = static_cast<uint16_t>(std::clamp<unsigned>(os2->usWeightClass, 1, 1000));
      if (os2->fsSelection & (1u << 9)) info.slant = Slant::Oblique;
      // Tested after the oblique bit, so a face with both bits set counts as italic.
      if (os2->fsSelection & 1u) info.slant = Slant::Italic;
    } else {
      info.weight = (face->ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
      if (face->ft->style_flags & FT_STYLE_FLAG_ITALIC) info.slant = Slant::Italic;
    }
    hb_font_extents_t extents{};
    hb_font_get_h_extents(face->hb_font, &extents);
    info.ascender = extents.ascender;
    info.descender = extents.descender;
    info.line_gap = extents.line_gap;
    if (info.ascender <= info.descender) {  // a face without usable metrics
      // At 1000 units per em this gives 800 above and 200 below the baseline.
      info.ascender = info.units_per_em * 4 / 5;
      info.descender = -static_cast<int32_t>(info.units_per_em) / 5;
    }
    info.color = FT_HAS_COLOR(face->ft);

    // The id is the index the face gets from the push_back below, so nothing may be added to the
    // list in between.
    ids.push_back(static_cast<FaceId>(impl_->faces.size()));
    for (char32_t cp = 0; cp < face->ascii_glyphs.size(); ++cp) {
      hb_codepoint_t glyph = 0;
      face->ascii_glyphs[cp] = hb_font_get_nominal_glyph(face->hb_font, cp, &glyph) ? glyph : 0;
    }
    impl_->faces.push_back(std::move(face));
  }
  if (ids.empty()) return base::Err(FontError::NotAFont);
  return ids;
}

// Finds the size by seeking to the end, so an oversized file is refused before any memory is taken
// for it. An empty file passes through and gets `Empty` from load().
base::Result<std::vector<FaceId>, FontError> FontDatabase::load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Err(FontError::Unreadable);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size < 0) return base::Err(FontError::Unreadable);
  if (static_cast<std::size_t>(size) > MAX_FONT_BYTES) return base::Err(FontError::TooLarge);
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return base::Err(FontError::Unreadable);
  return load(bytes);
}

// Returns how many of the five files loaded; missing ones are passed over.
std::size_t FontDatabase::load_system_fallbacks() {
  std::size_t loaded = 0;
  // The name is appended as it is, so the directory must end with a separator.
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"})
    if (load_file(std::string(DEJAVU_SANS_DIR) + file)) ++loaded;
  if (load_file(NOTO_COLOR_EMOJI)) ++loaded;
  return loaded;
}

std::size_t FontDatabase::face_count() const noexcept { return impl_->faces.size(); }

const FaceInfo& FontDatabase::info(FaceId face) const { return impl_->face(face).info; }

// Best face of exactly this family, or none. Slant decides first, with italic and oblique standing
// in for each other before upright does; then the nearest weight.
std::optional<FaceId> FontDatabase::query(std::string_view family, uint16_t weight, Slant slant) const {
  auto slant_rank = [&](Slant have) {
    if (have == slant) return 0;
    if (slant != Slant::Upright && have != Slant::Upright) return 1;
    return 2;
  };
  std::optional<FaceId> best;
  auto better = [&](const FaceInfo& a, const FaceInfo& b) {
    const int ra = slant_rank(a.slant), rb = slant_rank(b.slant);
    if (ra != rb) return ra < rb;
    const int da = std::abs(int{a.weight} - int{weight}), db = std::abs(int{b.weight} - int{weight});
    if (da != db) return da < db;
    // At equal distance, requests above 500 take the heavier face and others the lighter: 600
    // between 500 and 700 gives 700, 400 between 300 and 500 gives 300.
    return weight > 500 ? a.weight > b.weight : a.weight < b.weight;
  };
  for (FaceId id = 0; id < impl_->faces.size(); ++id) {
    const FaceInfo& info = impl_->faces[id]->info;
    const bool named = std::any_of(info.families.begin(), info.families.end(),
                                   [&](const std::string& f) { return equal_ascii_nocase(f, family); });
    if (!named) continue;
    // `better` is strict, so among equal faces the one loaded first stays.
    if (!best || better(info, impl_->faces[*best]->info)) best = id;
  }
  return best;
}

// Empty only when no face is loaded: after the family and the fallback family, face 0 is the last
// resort. The generic name skips the first query.
std::optional<FaceId> FontDatabase::resolve(std::string_view family, uint16_t weight, Slant slant) const {
  if (!equal_ascii_nocase(family, "sans-serif"))
    if (auto face = query(family, weight, slant)) return face;
  if (auto face = query(FALLBACK_FAMILY, weight, slant)) return face;
  if (impl_->faces.empty()) return std::nullopt;
  return FaceId{0};
}

// At most three distinct faces: the primary, the fallback family in the primary's weight and
// slant, and the first colour face not yet listed.
std::vector<FaceId> FontDatabase::fallback_chain(FaceId primary) const {
  const FaceInfo& info = impl_->face(primary).info;
  std::vector<FaceId> chain{primary};
  if (auto dejavu = query(FALLBACK_FAMILY, info.weight, info.slant); dejavu && *dejavu != primary)
    chain.push_back(*dejavu);
  for (FaceId id = 0; id < impl_->faces.size(); ++id)
    if (impl_->faces[id]->info.color && std::find(chain.begin(), chain.end(), id) == chain.end()) {
      chain.push_back(id);
      break;
    }
  return chain;
}

// Returns 0, the missing-glyph index, when the face does not map the code point. ASCII is answered
// from the table filled at load.
uint32_t FontDatabase::glyph_index(FaceId face, char32_t cp) const {
  const Face& f = impl_->face(face);
  if (cp < f.ascii_glyphs.size()) return f.ascii_glyphs[cp];
  hb_codepoint_t glyph = 0;
  if (!hb_font_get_nominal_glyph(f.hb_font, cp, &glyph)) return 0;
  return glyph;
}

}  // namespace vorla_framework::font
