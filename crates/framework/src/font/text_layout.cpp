/*
 * Turns styled runs into positioned glyphs and lines. The joined text is shaped once for the whole
 * paragraph, lines are then chosen by comparing prefix sums of the shaped advances, and each line
 * picks its glyphs out of the shaped items without shaping again. Byte offsets into the joined
 * text tie the steps together, with the UTF-16 maps used where ICU is asked. Glyphs are first
 * placed from a pen at 0 on each line; the alignment shift comes last, since it needs the width of
 * the widest line.
 */
#include "vorla_framework/font/text_layout.hpp"

#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "base/utf8.hpp"
#include "font/face_store.hpp"
#include "font/shaping.hpp"

namespace vorla_framework::font {
namespace {

using detail::ShapedItem;
using detail::ShapedText;

// Widths are compared with a little slack, so that a text measured at its own
// width lays out the same again.
constexpr float WIDTH_SLACK = 1e-3f;

// A byte offset where a line may end, or must end if `hard` is set.
struct Opportunity {
  uint32_t pos = 0;
  bool hard = false;
};

// Characters whose glyph is not drawn, though their advance still moves the pen.
bool is_line_end_char(char32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029 || cp == 0x0B || cp == 0x0C || cp == 0x85; }

// Answers width and trimming questions about byte ranges of one shaped text. It holds a reference,
// so the `ShapedText` must outlive it.
struct Breaker {
  const ShapedText& shaped;
  std::vector<uint32_t> chars;      // code point starts, then the end
  std::vector<uint32_t> graphemes;  // grapheme starts, then the end
  std::vector<float> prefix;        // prefix[i]: width of bytes [0, i)

  explicit Breaker(const ShapedText& s) : shaped(s) {
    const std::string_view text = s.text;
    chars.reserve(text.size() + 1);
    for (uint32_t i = 0; i < text.size();) {
      chars.push_back(i);
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      auto decoded = base::utf8::decode_first(text.substr(i));
      i += decoded ? static_cast<uint32_t>(decoded->length) : 1;
    }
    chars.push_back(static_cast<uint32_t>(text.size()));
    prefix.assign(text.size() + 1, 0.0f);
    for (std::size_t i = 0; i < text.size(); ++i) prefix[i + 1] = prefix[i] + s.advance[i];
  }

  // `byte` must be the start of a code point before the end of the text; offsets from `chars` and
  // glyph clusters are.
  char32_t cp_at(uint32_t byte) const {
    const auto first = static_cast<unsigned char>(shaped.text[byte]);
    if (first < 0x80) return first;
    auto decoded = base::utf8::decode_first(std::string_view(shaped.text).substr(byte));
    return decoded ? decoded->code_point : char32_t{0xFFFD};
  }

  // `end` moved back over trailing white space (line ends included).
  uint32_t trim(uint32_t start, uint32_t end) const {
    // `end` is itself an entry of `chars`, so the search lands on it and steps back from there.
    // For "ab \n", trim(0, 4) gives 2; a range of nothing but white space gives `start`.
    auto it = std::lower_bound(chars.begin(), chars.end(), end);
    while (it != chars.begin()) {
      auto prev = it - 1;
      if (*prev < start || !base::utf8::is_white_space(cp_at(*prev))) break;
      it = prev;
    }
    return std::max(start, *it);
  }

  // A cluster's whole advance sits on its first byte. Advances 7, 0, 0, 5 give the prefix 0, 7, 7,
  // 7, 12, so width(0, 1) is 7 and width(1, 3) is 0.
  float width(uint32_t start, uint32_t end) const { return prefix[end] - prefix[start]; }
};

// Break positions of the text as ascending byte offsets; `hard`, if given, gets one flag per
// position and makes sense only for UBRK_LINE.
std::vector<uint32_t> boundaries(const ShapedText& shaped, UBreakIteratorType type, std::vector<bool>* hard) {
  std::vector<uint32_t> out;
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = detail::break_iterator(type);
  // The iterator is shared by the whole thread and may still hold another text, so it is set anew
  // on each call.
  ubrk_setText(it, reinterpret_cast<const UChar*>(shaped.utf16.data()), static_cast<int32_t>(shaped.utf16.size()), &err);
  QUON_CHECK(U_SUCCESS(err), "break iterator could not be set");
  ubrk_first(it);
  // Position 0 is skipped: the offsets serve as line ends, and the last one is the end of the
  // text.
  for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
    out.push_back(static_cast<uint32_t>(shaped.to_utf8[static_cast<std::size_t>(b)]));
    if (hard != nullptr) {
      const int32_t status = ubrk_getRuleStatus(it);
      hard->push_back(status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT);
    }
  }
  return out;
}

struct LineRange {
  uint32_t start, end;
};

// Greedy line breaking. The returned ranges are contiguous and cover the text, trailing white
// space included, and there is at least one even for empty text.
std::vector<LineRange> break_lines(const ShapedText& shaped, const Breaker& breaker, const LayoutParams& params) {
  const auto size = static_cast<uint32_t>(shaped.text.size());
  std::vector<LineRange> lines;
  if (size == 0) return {LineRange{0, 0}};

  std::vector<bool> hard_flags;
  const std::vector<uint32_t> line_breaks = boundaries(shaped, UBRK_LINE, &hard_flags);
  const std::vector<uint32_t> grapheme_breaks(shaped.graphemes.begin() + (shaped.graphemes.empty() ? 0 : 1),
                                              shaped.graphemes.end());
  std::vector<Opportunity> ops;
  if (params.wrap == Wrap::Glyph) {
    // Every grapheme end may end a line; the hard breaks are then marked on the matching entries.
    // In "a\r\nb" the ends are 1, 3 and 4, and the one at 3 becomes hard.
    for (uint32_t g : grapheme_breaks) ops.push_back({g, false});
    for (std::size_t i = 0; i < line_breaks.size(); ++i)
      if (hard_flags[i]) {
        auto it = std::lower_bound(ops.begin(), ops.end(), line_breaks[i], [](const Opportunity& o, uint32_t p) { return o.pos < p; });
        if (it != ops.end() && it->pos == line_breaks[i]) it->hard = true;
      }
  } else {
    // Without wrapping only hard breaks and the end of the text remain.
    for (std::size_t i = 0; i < line_breaks.size(); ++i)
      if (params.wrap != Wrap::None || hard_flags[i] || line_breaks[i] == size) ops.push_back({line_breaks[i], hard_flags[i]});
  }

  const float max_width = params.wrap == Wrap::None || !std::isfinite(params.max_width)
                              ? std::numeric_limits<float>::infinity()
                              : std::max(params.max_width, 0.0f) + WIDTH_SLACK;
  // White space at the end of a line is not measured, so it may hang past the edge without forcing
  // a break.
  auto fits = [&](uint32_t start, uint32_t end) { return breaker.width(start, breaker.trim(start, end)) <= max_width; };

  // `accepted` is the last opportunity that went onto the current line, and so the place to break
  // when the next one does not fit. With 10 units per character and a limit of 35, "ab cd ef" has
  // opportunities 3, 6 and 8 and becomes [0, 3), [3, 6), [6, 8).
  uint32_t line_start = 0, accepted = 0;
  bool ended_hard = false;
  for (const Opportunity& op : ops) {
    ended_hard = false;
    if (!fits(line_start, op.pos)) {
      if (accepted > line_start) {
        lines.push_back({line_start, accepted});
        line_start = accepted;
      }
      if (!fits(line_start, op.pos) && params.wrap == Wrap::WordOrGlyph) {
        // A word wider than the line: cut it at graphemes, at least one per line.
        while (!fits(line_start, op.pos)) {
          // `cut` starts at the first grapheme end after `line_start`, even if that is too wide,
          // so each turn moves forward and the loop ends. Five graphemes of 10 units under a limit
          // of 25 are cut at 2 and 4; the fifth stays on the open line, where later words may join
          // it.
          auto g = std::upper_bound(grapheme_breaks.begin(), grapheme_breaks.end(), line_start);
          uint32_t cut = *g;
          for (; g != grapheme_breaks.end() && *g < op.pos && breaker.width(line_start, *g) <= max_width; ++g) cut = *g;
          lines.push_back({line_start, cut});
          line_start = cut;
        }
      }
    }
    accepted = op.pos;
    if (op.hard) {
      lines.push_back({line_start, op.pos});
      line_start = accepted = op.pos;
      ended_hard = true;
    }
  }
  // Text that ends in a hard break gets an empty last line: "a\n" gives [0, 2) and [2, 2).
  if (line_start < size || lines.empty() || ended_hard) lines.push_back({line_start, size});
  return lines;
}

struct Metrics {
  float line_height, ascender, descender;
};

// The first run's style sets the metrics of every line, so all lines are equally high whatever
// sizes the other runs have.
Metrics metrics_of(const FontDatabase& fonts, std::span<const TextRun> runs, const LayoutParams& params) {
  const TextStyle fallback_style;
  const TextStyle& style = runs.empty() ? fallback_style : runs.front().style;
  const FaceId face = *fonts.resolve(style.family, style.weight, style.slant);
  const FaceInfo& info = fonts.info(face);
  const float scale = style.font_size / static_cast<float>(info.units_per_em);
  return {style.font_size * params.line_height, static_cast<float>(info.ascender) * scale,
          static_cast<float>(info.descender) * scale};
}

}  // namespace

TextLayout layout_text(const FontDatabase& fonts, std::span<const TextRun> runs, const LayoutParams& params) {
  ShapedText shaped = detail::shape_text(fonts, runs, params.letter_spacing);
  Breaker breaker(shaped);
  std::vector<LineRange> ranges = break_lines(shaped, breaker, params);

  TextLayout out;
  // A `max_lines` of 0 means no limit.
  if (params.max_lines > 0 && ranges.size() > params.max_lines) {
    ranges.resize(params.max_lines);
    out.truncated = true;
  }

  std::size_t glyph_count = 0;
  for (const ShapedItem& item : shaped.items) glyph_count += item.glyphs.size();
  out.glyphs.reserve(glyph_count + 1);  // + an ellipsis

  const Metrics metrics = metrics_of(fonts, runs, params);
  const float ink_height = metrics.ascender - metrics.descender;
  const std::string_view text = shaped.text;

  struct Placed {
    TextLine line;
    std::size_t first_glyph, glyph_end;
    float trailing;  // white space beyond `width` on the paragraph's end side
  };
  std::vector<Placed> placed;

  for (std::size_t l = 0; l < ranges.size(); ++l) {
    const LineRange range = ranges[l];
    TextLine line;
    line.start = range.start;
    line.end = range.end;
    line.top = static_cast<float>(l) * metrics.line_height;
    // Centres the ascender-to-descender span in the line. With a line height of 24, ascender 12.8
    // and descender -3.2, the span is 16, 4 units lie above it, and the baseline is at 16.8.
    line.baseline = line.top + (metrics.line_height - ink_height) * 0.5f + metrics.ascender;
    const int32_t s16 = shaped.to_utf16[range.start], e16 = shaped.to_utf16[range.end];
    UErrorCode err = U_ZERO_ERROR;
    UBiDiLevel para_level = 0;
    // An empty last line starts one past the last UTF-16 unit, so the index is clamped and the
    // line takes the direction of the paragraph before it.
    if (shaped.bidi && !shaped.utf16.empty())
      ubidi_getParagraph(shaped.bidi.get(), std::min(s16, static_cast<int32_t>(shaped.utf16.size()) - 1), nullptr,
                         nullptr, &para_level, &err);
    line.rtl = (para_level & 1) != 0;

    const bool with_ellipsis = out.truncated && params.ellipsis && l + 1 == ranges.size();
    uint32_t content_end = breaker.trim(range.start, range.end);
    ShapedItem mark;
    float mark_width = 0.0f;
    if (with_ellipsis) {
      const uint32_t run = range.end > 0 ? shaped.run_at(range.end - 1) : 0;
      const TextStyle default_style;
      mark = detail::shape_mark(fonts, "\u2026", runs.empty() ? default_style : runs[run].style, run);
      for (const auto& g : mark.glyphs) mark_width += static_cast<float>(g.x_advance) * mark.scale;
      const float limit = std::isfinite(params.max_width) ? params.max_width + WIDTH_SLACK : std::numeric_limits<float>::infinity();
      // Drops code points from the end, and white space before them, until the mark fits. Removing
      // a combining mark alone frees no width, so its base goes too. If nothing fits, the mark
      // stands alone. A finite `max_width` counts here even with Wrap::None.
      while (content_end > range.start && breaker.width(range.start, content_end) + mark_width > limit) {
        auto g = std::lower_bound(breaker.chars.begin(), breaker.chars.end(), content_end);
        content_end = breaker.trim(range.start, *(g - 1));
      }
    }
    line.width = breaker.width(range.start, content_end) + mark_width;
    const float trailing = with_ellipsis ? 0.0f : breaker.width(content_end, range.end);

    Placed p{line, out.glyphs.size(), 0, trailing};
    float pen = 0.0f;
    auto emit_mark = [&] {
      for (const auto& g : mark.glyphs) {
        out.glyphs.push_back(PositionedGlyph{mark.face, g.glyph, pen + static_cast<float>(g.x_offset) * mark.scale,
                                             line.baseline - static_cast<float>(g.y_offset) * mark.scale,
                                             mark.scale * static_cast<float>(fonts.info(mark.face).units_per_em),
                                             static_cast<float>(g.x_advance) * mark.scale, content_end, mark.run, true, false});
        pen += static_cast<float>(g.x_advance) * mark.scale;
      }
    };
    // The mark belongs at the reading end, which is the left on a right-to-left line, so it is
    // placed before the text there and after it otherwise.
    if (with_ellipsis && line.rtl) emit_mark();

    const uint32_t visible_end = with_ellipsis ? content_end : range.end;
    if (visible_end > range.start) {
      // All left-to-right text (most of it) is one visual run per line and
      // needs no line reordering.
      const bool all_ltr = !shaped.bidi || ubidi_getDirection(shaped.bidi.get()) == UBIDI_LTR;
      UBiDi* line_bidi = nullptr;
      int32_t run_count = 1;
      if (!all_ltr) {
        line_bidi = ubidi_openSized(e16 - s16, 0, &err);
        // The line object refers to the paragraph's data in `shaped.bidi`. If ICU reports an error
        // the run count is 0 and no text glyphs are placed.
        ubidi_setLine(shaped.bidi.get(), s16, shaped.to_utf16[visible_end], line_bidi, &err);
        run_count = U_SUCCESS(err) ? ubidi_countRuns(line_bidi, &err) : 0;
      }
      for (int32_t r = 0; r < run_count; ++r) {
        int32_t logical = 0, length = shaped.to_utf16[visible_end] - s16;
        const UBiDiDirection dir = all_ltr ? UBIDI_LTR : ubidi_getVisualRun(line_bidi, r, &logical, &length);
        // ICU counts a visual run from the start of the line, hence `s16` is added before mapping
        // back to bytes.
        const auto rs = static_cast<uint32_t>(shaped.to_utf8[static_cast<std::size_t>(s16 + logical)]);
        const auto re = static_cast<uint32_t>(shaped.to_utf8[static_cast<std::size_t>(s16 + logical + length)]);
        auto visit = [&](const ShapedItem& item) {
          // An item can span several lines, so each line takes only the part inside [rs, re).
          if (item.end <= rs || item.start >= re) return;
          const float spacing = params.letter_spacing * runs[item.run].style.font_size;
          const float size = runs[item.run].style.font_size;
          // Clusters rise along a left-to-right item and fall along a
          // right-to-left one: find the glyphs of [rs, re) by bisection.
          const auto& gs = item.glyphs;
          // For right-to-left clusters 8, 6, 4, 2 and the range [4, 8), `first` is 1 and `last` is
          // 3, which selects 6 and 4.
          const auto first = item.rtl ? std::partition_point(gs.begin(), gs.end(), [&](const auto& g) { return g.cluster >= re; })
                                      : std::partition_point(gs.begin(), gs.end(), [&](const auto& g) { return g.cluster < rs; });
          const auto last = item.rtl ? std::partition_point(gs.begin(), gs.end(), [&](const auto& g) { return g.cluster >= rs; })
                                     : std::partition_point(gs.begin(), gs.end(), [&](const auto& g) { return g.cluster < re; });
          for (auto gi = static_cast<std::size_t>(first - gs.begin()); gi < static_cast<std::size_t>(last - gs.begin()); ++gi) {
            const auto& g = item.glyphs[gi];
            if (g.cluster < rs || g.cluster >= re) continue;
            if (!is_line_end_char(breaker.cp_at(g.cluster)))
              out.glyphs.push_back(PositionedGlyph{item.face, g.glyph, pen + static_cast<float>(g.x_offset) * item.scale,
                                                   line.baseline - static_cast<float>(g.y_offset) * item.scale, size,
                                                   static_cast<float>(g.x_advance) * item.scale, g.cluster, item.run, false,
                                                   item.rtl});
            // The pen moves for undrawn line ends too, which keeps it in step with the widths from
            // `prefix`.
            pen += static_cast<float>(g.x_advance) * item.scale;
            // Letter spacing is added once, after the last glyph of a cluster, to match the single
            // addition in `shape_items`.
            const bool cluster_ends = gi + 1 == item.glyphs.size() || item.glyphs[gi + 1].cluster != g.cluster;
            if (cluster_ends) pen += spacing;
          }
        };
        // Items are in logical order while their glyphs are already in visual order, so a
        // right-to-left run needs only the items reversed.
        if (dir == UBIDI_RTL)
          for (auto it = shaped.items.rbegin(); it != shaped.items.rend(); ++it) visit(*it);
        else
          for (const auto& item : shaped.items) visit(item);
      }
      if (line_bidi != nullptr) ubidi_close(line_bidi);
    }
    if (with_ellipsis && !line.rtl) emit_mark();
    p.glyph_end = out.glyphs.size();
    placed.push_back(p);
  }

  // Lines are aligned within the widest line, not within `max_width`.
  for (const Placed& p : placed) out.width = std::max(out.width, p.line.width);
  for (Placed& p : placed) {
    const float frac = std::clamp(params.align, 0.0f, 1.0f);
    const float free = out.width - p.line.width;
    // An `align` of 0 is the line's own start side. With 40 units free and 0.25, a left-to-right
    // line gets x = 10 and a right-to-left one x = 30.
    p.line.x = p.line.rtl ? free * (1.0f - frac) : free * frac;
    // Right-to-left lines start (visually) with their trailing white space.
    const float shift = p.line.x - (p.line.rtl ? p.trailing : 0.0f);
    for (std::size_t i = p.first_glyph; i < p.glyph_end; ++i) out.glyphs[i].x += shift;
    out.lines.push_back(p.line);
  }
  out.height = static_cast<float>(out.lines.size()) * metrics.line_height;
  // There is always a first line: `break_lines` returns at least one range and truncation keeps at
  // least one.
  out.first_baseline = out.lines.front().baseline;
  // Moved only now, because `breaker` and `text` read the string up to this point.
  out.text = std::move(shaped.text);
  (void)text;
  return out;
}

}  // namespace vorla_framework::font
