#pragma once
// Text layout: styled runs shaped and broken into lines.
//
// The pipeline: invalid UTF-8 is replaced by U+FFFD; ICU's bidirectional
// algorithm gives embedding levels (paragraph direction from the first strong
// character, left-to-right when there is none); the text is cut into items of
// one level, one script and one run; each grapheme cluster takes the first
// face of the fallback chain that has all its characters (the resolved face
// otherwise, which draws .notdef); HarfBuzz shapes each item; letter spacing
// is added after each cluster. Lines break at ICU's line-break opportunities
// (wrap 2), also inside a word that fits no line (3), at any grapheme (1) or
// only at hard breaks (0); `max_lines` cuts the rest, ending the last line in
// "…" when asked. Lines are reordered visually and aligned by the paragraph
// direction inside the widest line.
//
// Units: layout units (the font size's unit), x right, y down from the top of
// the first line. Glyph positions are pen origins on the baseline. Clusters
// are byte offsets into the runs' texts joined in order (after the UTF-8
// repair, which keeps valid text byte for byte).
//
// Outside text never stops the program: unknown scripts, unassigned code
// points and broken UTF-8 shape as fallback glyphs or .notdef.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "vorla_framework/font/font_database.hpp"

namespace vorla_framework::font {

struct TextStyle {
  std::string family = "sans-serif";
  float font_size = 16.0f;
  uint16_t weight = 400;
  Slant slant = Slant::Upright;
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // linear RGBA
};

struct TextRun {
  std::string text;
  TextStyle style;
};

enum class Wrap : uint8_t { None = 0, Glyph = 1, Word = 2, WordOrGlyph = 3 };

struct LayoutParams {
  float line_height = 1.0f;     // multiple of the first run's font size
  float letter_spacing = 0.0f;  // multiple of each run's font size
  float align = 0.0f;           // 0 start, 0.5 centre, 1 end of the paragraph direction
  float max_width = std::numeric_limits<float>::max();
  Wrap wrap = Wrap::WordOrGlyph;
  uint32_t max_lines = 0;  // 0: no limit
  bool ellipsis = false;
};

struct PositionedGlyph {
  FaceId face = 0;
  uint32_t glyph = 0;
  float x = 0.0f;  // pen origin on the baseline
  float y = 0.0f;
  float font_size = 0.0f;
  float advance = 0.0f;  // pen advance, letter spacing excluded
  uint32_t cluster = 0;  // byte offset; the ellipsis takes its line's end
  uint32_t run = 0;      // index of the styled run
  bool ellipsis = false;
  bool rtl = false;      // shaped right to left
};

struct TextLine {
  uint32_t start = 0;  // byte range of the text on this line
  uint32_t end = 0;
  float x = 0.0f;      // left edge of the line's ink advance box
  float width = 0.0f;  // trailing white space excluded
  float top = 0.0f;
  float baseline = 0.0f;
  bool rtl = false;    // paragraph direction
};

struct TextLayout {
  std::string text;  // the joined, repaired text that clusters index
  std::vector<PositionedGlyph> glyphs;  // line by line, each line in visual order
  std::vector<TextLine> lines;
  float width = 0.0f;  // widest line
  float height = 0.0f;
  float first_baseline = 0.0f;
  bool truncated = false;  // `max_lines` dropped text
};

// Empty text (or no runs) lays out as one empty line: 0 wide, one line high.
TextLayout layout_text(const FontDatabase& fonts, std::span<const TextRun> runs, const LayoutParams& params);

}  // namespace vorla_framework::font
