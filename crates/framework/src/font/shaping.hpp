#pragma once
// Inside the font library: itemizing and shaping a joined text (the first
// half of `layout_text`), kept apart so that tests can compare items with
// HarfBuzz's own output.

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vorla_framework/font/text_layout.hpp"

namespace vorla_framework::font::detail {

struct ShapedGlyph {
  uint32_t glyph = 0;
  uint32_t cluster = 0;  // byte offset into the joined text
  int32_t x_advance = 0;  // font units
  int32_t x_offset = 0;
  int32_t y_offset = 0;
};

// One HarfBuzz call: one face, one direction, one script, one run.
struct ShapedItem {
  uint32_t start = 0;  // byte range
  uint32_t end = 0;
  uint32_t run = 0;
  FaceId face = 0;
  bool rtl = false;
  float scale = 1.0f;  // layout units per font unit
  std::vector<ShapedGlyph> glyphs;  // HarfBuzz's order (visual within the item)
};

struct BidiDeleter {
  void operator()(UBiDi* bidi) const noexcept { ubidi_close(bidi); }
};

struct ShapedText {
  std::string text;
  std::vector<uint32_t> run_starts;  // byte offset of each run, plus the end
  std::vector<char16_t> utf16;
  std::vector<int32_t> to_utf16;  // per byte (and the end): UTF-16 index
  std::vector<int32_t> to_utf8;   // per UTF-16 unit (and the end): byte offset
  std::unique_ptr<UBiDi, BidiDeleter> bidi;  // none: every level is 0 (left to right)
  std::vector<ShapedItem> items;  // logical order
  std::vector<float> advance;     // per byte: advance of the cluster starting there, letter spacing included
  std::vector<uint32_t> graphemes;  // grapheme boundaries (byte offsets), 0 and the end included

  uint32_t run_at(uint32_t byte) const;
};

// A break iterator of `type` kept per thread and reused (opening one costs
// more than laying out a short label); the caller sets its text.
UBreakIterator* break_iterator(UBreakIteratorType type);

ShapedText shape_text(const FontDatabase& fonts, std::span<const TextRun> runs, float letter_spacing);

// Shapes `text` alone with one face and the first run's style, for the
// ellipsis mark.
ShapedItem shape_mark(const FontDatabase& fonts, std::string_view text, const TextStyle& style, uint32_t run);

}  // namespace vorla_framework::font::detail
