#include "font/shaping.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>

#include "base/check.hpp"
#include "base/utf8.hpp"
#include "font/face_store.hpp"

namespace vorla_framework::font::detail {
namespace {

struct BreakDeleter {
  void operator()(UBreakIterator* it) const noexcept { ubrk_close(it); }
};

struct BufferDeleter {
  void operator()(hb_buffer_t* buffer) const noexcept { hb_buffer_destroy(buffer); }
};

// Characters that take no glyph of their own and so never decide the face of
// a cluster: joiners, variation selectors, emoji modifiers' companions. The
// first default-ignorable code point is U+00AD, so text below it never asks
// ICU.
bool ignorable_for_fallback(char32_t cp) {
  if (cp < 0xAD) return false;
  return cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
         cp == 0x20E3 || (cp >= 0xE0020 && cp <= 0xE007F) || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool face_covers(const FontDatabase& fonts, FaceId face, std::string_view text, uint32_t start, uint32_t end) {
  for (uint32_t i = start; i < end;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // ASCII: no decoding, never ignorable
      ++i;
      if (byte >= 0x20 && fonts.glyph_index(face, byte) == 0) return false;
      continue;
    }
    auto decoded = base::utf8::decode_first(text.substr(i));
    const char32_t cp = decoded ? decoded->code_point : char32_t{0xFFFD};
    i += decoded ? static_cast<uint32_t>(decoded->length) : 1;
    if (cp < 0x20 || ignorable_for_fallback(cp)) continue;
    if (fonts.glyph_index(face, cp) == 0) return false;
  }
  return true;
}

// The first right-to-left character (the Hebrew block); every bidi control
// comes later too.
constexpr char32_t FIRST_RTL_OR_BIDI_CONTROL = 0x0590;

// The first code point with Emoji_Presentation (U+231A WATCH).
constexpr char32_t FIRST_EMOJI_PRESENTATION = 0x231A;

// A cluster shown as emoji by default (Emoji_Presentation) or asked to be
// (VS16).
bool wants_emoji(std::string_view text, uint32_t start, uint32_t end) {
  for (uint32_t i = start; i < end;) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    auto decoded = base::utf8::decode_first(text.substr(i));
    const char32_t cp = decoded ? decoded->code_point : char32_t{0xFFFD};
    i += decoded ? static_cast<uint32_t>(decoded->length) : 1;
    if (cp < FIRST_EMOJI_PRESENTATION) continue;
    if (cp == 0xFE0F || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI_PRESENTATION)) return true;
  }
  return false;
}

void shape_into(const FontDatabase& fonts, ShapedItem& item, std::string_view text, hb_script_t script,
                float font_size) {
  const Face& face = fonts.impl().face(item.face);
  item.scale = font_size / static_cast<float>(face.info.units_per_em);
  // One buffer per thread, cleared and reused: it keeps the capacity a
  // paragraph needed instead of growing again for every item.
  thread_local std::unique_ptr<hb_buffer_t, BufferDeleter> reused{hb_buffer_create()};
  hb_buffer_t* buffer = reused.get();
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), item.start,
                     static_cast<int>(item.end - item.start));
  hb_buffer_set_direction(buffer, item.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, script);
  hb_buffer_set_language(buffer, hb_language_get_default());
  hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
  hb_shape(face.hb_font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  item.glyphs.reserve(count);
  for (unsigned i = 0; i < count; ++i)
    item.glyphs.push_back(ShapedGlyph{infos[i].codepoint, infos[i].cluster, positions[i].x_advance,
                                      positions[i].x_offset, positions[i].y_offset});
  hb_buffer_clear_contents(buffer);
}

// The code points of a text, by UTF-8 start (continuation bytes unused),
// kept for the script and grapheme passes.
struct CodePoints {
  std::vector<char32_t> values;
  std::vector<uint8_t> lengths;
  char32_t max = 0;
};

// Joins the runs' text (made valid UTF-8) and notes where each run starts.
void join_runs(ShapedText& out, std::span<const TextRun> runs) {
  for (const TextRun& run : runs) {
    out.run_starts.push_back(static_cast<uint32_t>(out.text.size()));
    out.text += base::utf8::valid(run.text) ? run.text : base::utf8::to_valid_lossy(run.text);
  }
  out.run_starts.push_back(static_cast<uint32_t>(out.text.size()));
  if (runs.empty()) out.run_starts.insert(out.run_starts.begin(), 0);
}

// UTF-16 for ICU, with index maps both ways; returns the code points.
CodePoints map_utf16(ShapedText& out) {
  const std::string_view text = out.text;
  const auto size = static_cast<uint32_t>(text.size());
  out.to_utf16.assign(size + 1, 0);
  out.utf16.reserve(size);
  out.to_utf8.reserve(size + 1);
  CodePoints cps{std::vector<char32_t>(size), std::vector<uint8_t>(size, 1), 0};
  for (uint32_t i = 0; i < size;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.to_utf16[i] = static_cast<int32_t>(out.utf16.size());
      out.to_utf8.push_back(static_cast<int32_t>(i));
      out.utf16.push_back(static_cast<char16_t>(byte));
      cps.values[i] = byte;
      cps.max = std::max<char32_t>(cps.max, byte);
      ++i;
      continue;
    }
    auto decoded = base::utf8::decode_first(text.substr(i));
    const char32_t cp = decoded ? decoded->code_point : char32_t{0xFFFD};
    const auto length = decoded ? static_cast<uint32_t>(decoded->length) : 1u;
    cps.values[i] = cp;
    cps.lengths[i] = static_cast<uint8_t>(length);
    cps.max = std::max(cps.max, cp);
    for (uint32_t k = 0; k < length; ++k) out.to_utf16[i + k] = static_cast<int32_t>(out.utf16.size());
    out.to_utf8.push_back(static_cast<int32_t>(i));
    if (cp >= 0x10000) {
      out.utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.to_utf8.push_back(static_cast<int32_t>(i));
      out.utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.utf16.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  out.to_utf16[size] = static_cast<int32_t>(out.utf16.size());
  out.to_utf8.push_back(static_cast<int32_t>(size));
  return cps;
}

// The bidi level of every UTF-16 unit; none (every level 0) below U+0590,
// where there is no right-to-left character and no bidi control, so ICU's
// bidi pass is skipped.
const UBiDiLevel* bidi_levels(ShapedText& out, char32_t max_cp) {
  if (max_cp < FIRST_RTL_OR_BIDI_CONTROL) return nullptr;
  const auto length16 = static_cast<int32_t>(out.utf16.size());
  UErrorCode status = U_ZERO_ERROR;
  out.bidi.reset(ubidi_openSized(length16, 0, &status));
  QUON_CHECK(U_SUCCESS(status) && out.bidi, "bidi state could not be created");
  ubidi_setPara(out.bidi.get(), reinterpret_cast<const UChar*>(out.utf16.data()), length16, UBIDI_DEFAULT_LTR,
                nullptr, &status);
  QUON_CHECK(U_SUCCESS(status), "bidi levels could not be computed");
  const UBiDiLevel* levels = ubidi_getLevels(out.bidi.get(), &status);
  QUON_CHECK(U_SUCCESS(status) && levels != nullptr, "bidi levels could not be read");
  return levels;
}

// The script of every byte, with Common and Inherited taking the script
// before them (or the first one after, at the start).
std::vector<UScriptCode> resolve_scripts(const CodePoints& cps) {
  const auto size = static_cast<uint32_t>(cps.values.size());
  std::vector<UScriptCode> scripts(size, USCRIPT_COMMON);
  UScriptCode current = USCRIPT_COMMON;
  for (uint32_t i = 0; i < size;) {
    const char32_t cp = cps.values[i];
    const uint32_t length = cps.lengths[i];
    UScriptCode script = USCRIPT_COMMON;
    if (cp < 0x80) {  // ASCII: the letters are Latin, the rest Common
      if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') script = USCRIPT_LATIN;
    } else {
      UErrorCode err = U_ZERO_ERROR;
      script = uscript_getScript(static_cast<UChar32>(cp), &err);
      if (U_FAILURE(err)) script = USCRIPT_COMMON;
    }
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN) script = current;
    if (current == USCRIPT_COMMON && script != USCRIPT_COMMON)
      for (uint32_t k = 0; k < i; ++k) scripts[k] = script;  // leading neutrals
    current = script;
    for (uint32_t k = 0; k < length; ++k) scripts[i + k] = script;
    i += length;
  }
  return scripts;
}

// Grapheme clusters: their starts, then the end. Below U+0300 (the first
// combining mark) every code point is a cluster of its own but for CR LF,
// so such text never asks ICU.
void find_graphemes(ShapedText& out, char32_t max_cp) {
  std::vector<uint32_t>& graphemes = out.graphemes;
  const auto size = static_cast<uint32_t>(out.text.size());
  if (max_cp < 0x300) {
    graphemes.reserve(out.utf16.size() + 1);
    for (std::size_t k = 0; k < out.utf16.size(); ++k)
      if (k == 0 || out.utf16[k] != u'\n' || out.utf16[k - 1] != u'\r')
        graphemes.push_back(static_cast<uint32_t>(out.to_utf8[k]));
    graphemes.push_back(size);
    return;
  }
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = break_iterator(UBRK_CHARACTER);
  ubrk_setText(it, reinterpret_cast<const UChar*>(out.utf16.data()), static_cast<int32_t>(out.utf16.size()), &err);
  QUON_CHECK(U_SUCCESS(err), "grapheme iterator could not be set");
  for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it))
    graphemes.push_back(static_cast<uint32_t>(out.to_utf8[static_cast<std::size_t>(b)]));
}

// The face that draws the cluster [start, end) of a run: the primary face,
// else (for emoji presentation) a colour face of the chain, else the first
// face of the chain that covers it.
FaceId cluster_face(const FontDatabase& fonts, std::string_view text, uint32_t start, uint32_t end, FaceId primary,
                    const std::vector<FaceId>& chain) {
  // One ASCII character the primary face draws (a control needs no glyph):
  // no emoji, no fallback to look for.
  if (const auto byte = static_cast<unsigned char>(text[start]);
      end == start + 1 && byte < 0x80 && (byte < 0x20 || fonts.glyph_index(primary, byte) != 0))
    return primary;
  if (wants_emoji(text, start, end))  // emoji presentation: the colour face first
    for (FaceId candidate : chain)
      if (fonts.info(candidate).color && face_covers(fonts, candidate, text, start, end)) return candidate;
  for (FaceId candidate : chain)
    if (face_covers(fonts, candidate, text, start, end)) return candidate;
  return primary;
}

// Items: level x script x run, then split per cluster by the face that
// covers it.
void itemise(const FontDatabase& fonts, std::span<const TextRun> runs, const UBiDiLevel* levels,
             const std::vector<UScriptCode>& scripts, ShapedText& out) {
  const std::string_view text = out.text;
  const std::vector<uint32_t>& graphemes = out.graphemes;
  auto level_at = [&](uint32_t byte) -> UBiDiLevel { return levels != nullptr ? levels[out.to_utf16[byte]] : 0; };
  std::vector<std::vector<FaceId>> chains(runs.size());
  std::vector<FaceId> primaries(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    primaries[r] = *fonts.resolve(runs[r].style.family, runs[r].style.weight, runs[r].style.slant);
    chains[r] = fonts.fallback_chain(primaries[r]);
  }
  uint32_t run = 0;
  for (std::size_t g = 0; g + 1 < graphemes.size(); ++g) {
    const uint32_t start = graphemes[g], end = graphemes[g + 1];
    while (run + 1 < runs.size() && start >= out.run_starts[run + 1]) ++run;  // as `run_at`, in step
    const FaceId face = cluster_face(fonts, text, start, end, primaries[run], chains[run]);
    const bool rtl = (level_at(start) & 1) != 0;
    // A grapheme may straddle a level, script or run change only through
    // marks; it follows its base character.
    if (!out.items.empty()) {
      ShapedItem& last = out.items.back();
      if (last.end == start && last.face == face && last.rtl == rtl && last.run == run &&
          level_at(last.start) == level_at(start) && scripts[last.start] == scripts[start]) {
        last.end = end;
        continue;
      }
    }
    out.items.push_back(ShapedItem{start, end, run, face, rtl, 1.0f, {}});
  }
}

// Shapes every item and adds its glyphs' advances, letter spacing once per
// cluster, to the cluster's first byte.
void shape_items(const FontDatabase& fonts, std::span<const TextRun> runs, const std::vector<UScriptCode>& scripts,
                 float letter_spacing, ShapedText& out) {
  for (ShapedItem& item : out.items) {
    const char* tag = uscript_getShortName(scripts[item.start]);
    const hb_script_t script = tag != nullptr ? hb_script_from_string(tag, -1) : HB_SCRIPT_COMMON;
    const TextStyle& style = runs[item.run].style;
    shape_into(fonts, item, out.text, script, style.font_size);
    const float spacing = letter_spacing * style.font_size;
    uint32_t last_cluster = UINT32_MAX;
    for (const ShapedGlyph& glyph : item.glyphs) {
      out.advance[glyph.cluster] += static_cast<float>(glyph.x_advance) * item.scale;
      if (glyph.cluster != last_cluster) out.advance[glyph.cluster] += spacing;
      last_cluster = glyph.cluster;
    }
  }
}

}  // namespace

UBreakIterator* break_iterator(UBreakIteratorType type) {
  thread_local std::unique_ptr<UBreakIterator, BreakDeleter> iterators[4];
  auto& slot = iterators[static_cast<int>(type) & 3];
  if (!slot) {
    UErrorCode err = U_ZERO_ERROR;
    slot.reset(ubrk_open(type, "", nullptr, 0, &err));
    QUON_CHECK(U_SUCCESS(err) && slot, "break iterator could not be created");
  }
  return slot.get();
}

uint32_t ShapedText::run_at(uint32_t byte) const {
  auto it = std::upper_bound(run_starts.begin(), run_starts.end() - 1, byte);
  return static_cast<uint32_t>(std::max<std::ptrdiff_t>(it - run_starts.begin() - 1, 0));
}

ShapedText shape_text(const FontDatabase& fonts, std::span<const TextRun> runs, float letter_spacing) {
  QUON_CHECK(fonts.face_count() > 0, "text layout needs at least one font");
  ShapedText out;
  join_runs(out, runs);
  const CodePoints cps = map_utf16(out);
  out.advance.assign(out.text.size() + 1, 0.0f);
  if (out.text.empty()) return out;
  const UBiDiLevel* levels = bidi_levels(out, cps.max);
  const std::vector<UScriptCode> scripts = resolve_scripts(cps);
  find_graphemes(out, cps.max);
  itemise(fonts, runs, levels, scripts, out);
  shape_items(fonts, runs, scripts, letter_spacing, out);
  return out;
}

ShapedItem shape_mark(const FontDatabase& fonts, std::string_view text, const TextStyle& style, uint32_t run) {
  const FaceId primary = *fonts.resolve(style.family, style.weight, style.slant);
  FaceId face = primary;
  for (FaceId candidate : fonts.fallback_chain(primary))
    if (face_covers(fonts, candidate, text, 0, static_cast<uint32_t>(text.size()))) {
      face = candidate;
      break;
    }
  ShapedItem item{0, static_cast<uint32_t>(text.size()), run, face, false, 1.0f, {}};
  shape_into(fonts, item, text, HB_SCRIPT_COMMON, style.font_size);
  return item;
}

}  // namespace vorla_framework::font::detail
