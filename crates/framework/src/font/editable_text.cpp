/*
 * Keeps an editor's text, selection and pre-edit, and turns queued edit actions into changes and
 * layouts. `apply` drains the queue into `run`, which finds positions with `hit` and `moved` and
 * edits through `replace_selection` or a direct erase. Both position finders may call `layout`,
 * which inserts the pre-edit at the caret and has `layout_paragraphs` lay the result out one
 * paragraph at a time. Caret, anchor and family ranges are byte offsets into valid UTF-8 and must
 * be carried along with each edit. The paragraph cache is shared state that even the const methods
 * rewrite.
 */
#include "vorla_framework/font/editable_text.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include "base/check.hpp"
#include "base/utf8.hpp"
#include "font/shaping.hpp"

namespace vorla_framework::font {
namespace {

struct TextDeleter {
  void operator()(UText* t) const noexcept { utext_close(t); }
};

// Break positions (byte offsets, 0 and the end included) of `type` over
// UTF-8 text; for words, whether the segment ending at each is a word.
std::vector<uint32_t> breaks(std::string_view text, UBreakIteratorType type, std::vector<bool>* word_end = nullptr) {
  std::vector<uint32_t> out{0};
  if (word_end != nullptr) word_end->assign(1, false);
  if (text.empty()) return out;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UText, TextDeleter> ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &err));
  // Not closed here: the iterator stays with `detail`, and this call merely points it at new text.
  // `ut` has to outlive the loop below, since the iterator reads through it.
  UBreakIterator* it = detail::break_iterator(type);
  ubrk_setUText(it, ut.get(), &err);
  if (U_FAILURE(err)) return {0, static_cast<uint32_t>(text.size())};
  ubrk_first(it);
  for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
    // Over a UTF-8 UText the iterator reports byte offsets, so no conversion from UTF-16 units is
    // needed.
    out.push_back(static_cast<uint32_t>(b));
    // Spaces and punctuation have the status UBRK_WORD_NONE. For "hi you" the breaks are 0, 2, 3,
    // 6 and the flags false, true, false, true. Both vectors stay the same length, so one index
    // serves both.
    if (word_end != nullptr) word_end->push_back(ubrk_getRuleStatus(it) != UBRK_WORD_NONE);
  }
  return out;
}

// The grapheme boundary after `at` (forward) or before it, found locally;
// `at` itself when `at_or` and it is a boundary.
uint32_t grapheme_step(std::string_view text, uint32_t at, bool forward, bool at_or) {
  if (text.empty()) return 0;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UText, TextDeleter> ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &err));
  UBreakIterator* it = detail::break_iterator(UBRK_CHARACTER);
  ubrk_setUText(it, ut.get(), &err);
  if (U_FAILURE(err)) return at;
  // Clamped, so an offset past the end acts as the end.
  const auto pos = static_cast<int32_t>(std::min<std::size_t>(at, text.size()));
  if (at_or && ubrk_isBoundary(it, pos)) return static_cast<uint32_t>(pos);
  const int32_t b = forward ? ubrk_following(it, pos) : ubrk_preceding(it, pos);
  // No boundary is left on that side, so the answer is the text's own edge. For an "e" followed by
  // a two-byte combining mark, stepping forward from 0 gives 3, not 1.
  if (b == UBRK_DONE) return forward ? static_cast<uint32_t>(text.size()) : 0;
  return static_cast<uint32_t>(b);
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Positions between the text and the shown text, which holds the pre-edit
// of `size` bytes at the caret `at`. A text position at or after the caret
// moves past the pre-edit; a shown position inside the pre-edit is the
// caret's. Every layout read (lines, glyph clusters) is in shown positions,
// every caret and anchor in text positions: they meet only here.
struct ShownText {
  uint32_t at = 0;
  uint32_t size = 0;
  // With `at` 2 and `size` 3, text offset 1 stays 1 and 2 becomes 5, behind the pre-edit. An empty
  // pre-edit leaves offsets as they are.
  uint32_t shown(uint32_t b) const { return size > 0 && b >= at ? b + size : b; }
  // The way back, with the same numbers: shown 4 lies inside the pre-edit and gives the caret, 2;
  // shown 5 also gives 2, and shown 6 gives 3.
  uint32_t text(uint32_t s) const {
    if (size == 0 || s <= at) return s;
    return s < at + size ? at : s - size;
  }
};

// `at` within `text` and on a character boundary (moved back to one).
uint32_t fit_to(std::string_view text, uint32_t at) {
  // UTF-8 continuation bytes have the top bits 10. In a two-byte character at 0, offset 1 moves
  // back to 0; the end of the text is accepted as it is.
  uint32_t i = std::min<uint32_t>(at, static_cast<uint32_t>(text.size()));
  while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) --i;
  return i;
}

// The caret's x on `line` for byte offset `b` of the laid-out text. The
// glyphs come line by line, each line's clusters inside its byte range (in
// either direction, and with no ellipsis in an editor), so the line's glyphs
// are found by bisection.
float caret_x(const TextLayout& layout, const TextLine& line, uint32_t b) {
  const PositionedGlyph* at = nullptr;
  const PositionedGlyph* before = nullptr;
  const auto first = std::partition_point(layout.glyphs.begin(), layout.glyphs.end(),
                                          [&](const PositionedGlyph& g) { return g.cluster < line.start; });
  const auto last =
      std::partition_point(first, layout.glyphs.end(), [&](const PositionedGlyph& g) { return g.cluster < line.end; });
  for (const auto& g : std::span<const PositionedGlyph>(first, last)) {
    if (g.ellipsis || g.cluster < line.start || g.cluster >= line.end) continue;
    // Several glyphs can share a cluster, such as a letter and its mark. The one furthest towards
    // the reading start wins: leftmost for left-to-right, rightmost for right-to-left.
    if (g.cluster == b && (at == nullptr || (g.rtl ? g.x > at->x : g.x < at->x))) at = &g;
    // The fallback is the glyph with the nearest cluster before `b`, and among equals the one
    // furthest along in reading direction.
    if (g.cluster < b && (before == nullptr || g.cluster > before->cluster ||
                          (g.cluster == before->cluster && (g.rtl ? g.x < before->x : g.x > before->x))))
      before = &g;
  }
  // The caret stands on the leading edge of the glyph it precedes: its left side, or its right
  // side when the glyph runs right to left.
  if (at != nullptr) return at->rtl ? at->x + at->advance : at->x;
  // Reached at the end of a line or inside a cluster such as a ligature, where no glyph starts at
  // `b`: the caret takes the trailing edge of the glyph before.
  if (before != nullptr) return before->rtl ? before->x : before->x + before->advance;
  // A line with no glyph at or before `b`, such as an empty one, puts the caret at the line's own
  // reading start.
  return line.rtl ? line.x + line.width : line.x;
}

std::size_t line_of(const TextLayout& layout, uint32_t b) {
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const TextLine& l = layout.lines[i];
    const bool last = i + 1 == layout.lines.size();
    if (b >= l.start && (b < l.end || last)) return i;
    // A caret just before a line end stays on its line.
    if (b == l.end && b > l.start && is_line_end(layout.text[b - 1]) == false && !last &&
        layout.lines[i + 1].start != b)
      return i;
  }
  return layout.lines.empty() ? 0 : layout.lines.size() - 1;
}

}  // namespace

EditableText::EditableText(std::string text) { set_text(std::move(text)); }

// Invalid UTF-8 is repaired first, because later steps decode the text and rely on character
// starts. The caret goes to the end, and the family ranges are dropped since their offsets
// belonged to the old text.
void EditableText::set_text(std::string text) {
  text_ = base::utf8::valid(text) ? std::move(text) : base::utf8::to_valid_lossy(text);
  anchor_ = focus_ = static_cast<uint32_t>(text_.size());
  preedit_.clear();
  families.clear();
  ++generation_;
}

// Raises the generation itself, unlike `select`, which `run` uses and for which `apply` does the
// counting.
bool EditableText::set_selection(uint32_t anchor, uint32_t focus) {
  if (!select(anchor, focus)) return false;
  ++generation_;
  return true;
}

bool EditableText::select(uint32_t anchor, uint32_t focus) {
  // Whatever computed them, the stored ends lie on characters of the text.
  anchor = fit_to(text_, anchor);
  focus = fit_to(text_, focus);
  // Compared after fitting, so a request past the end is no change when the caret already stands
  // there.
  if (anchor == anchor_ && focus == focus_) return false;
  anchor_ = anchor;
  focus_ = focus;
  return true;
}

bool EditableText::replace_selection(std::string_view with, bool keep_line_ends) {
  std::string clean;
  for (std::size_t i = 0; i < with.size();) {
    auto d = base::utf8::decode_first(with.substr(i));
    // An undecodable byte becomes U+FFFD and the loop moves on by one byte, so `clean` is valid
    // UTF-8 whatever came in.
    const char32_t cp = d ? d->code_point : char32_t{0xFFFD};
    i += d ? d->length : 1;
    // Line ends, including U+2028 and U+2029, are dropped from single-line input unless the caller
    // keeps them. Those that stay still have to pass `filter`.
    if (!accepts_newlines && !keep_line_ends && (cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029)) continue;
    if (filter && !filter(cp)) continue;
    base::utf8::append(clean, cp);
  }
  // Input the editor refuses whole (Enter in a single-line editor, a letter
  // in a digits-only one) leaves the selection as it was.
  if (clean.empty() && !with.empty()) return false;
  const uint32_t lo = std::min(anchor_, focus_), hi = std::max(anchor_, focus_);
  if (max_chars) {
    const auto chars = [](std::string_view t) {
      std::size_t n = 0;
      for (std::size_t i = 0; i < t.size(); ++n) {
        const auto d = base::utf8::decode_first(t.substr(i));
        i += d ? d->length : 1;
      }
      return n;
    };
    // The limit counts code points, not bytes or graphemes, and selected text frees its room. With
    // a limit of 10, a text of 9 and 2 selected, 7 are kept and 3 fit, so a paste of 5 inserts its
    // first 3.
    const std::size_t kept = chars(text_) - chars(std::string_view(text_).substr(lo, hi - lo));
    std::size_t room = kept < *max_chars ? *max_chars - kept : 0;
    // `clean` holds whole encoded characters: cut after `room` of them.
    std::size_t cut = 0;
    for (; room > 0 && cut < clean.size(); --room) cut += base::utf8::decode_first(std::string_view(clean).substr(cut))->length;
    clean.resize(cut);
  }
  // Nothing to insert and nothing selected is no change. With a selection the edit goes on and
  // erases it, even when the limit left no room for the new text.
  if (clean.empty() && lo == hi) return false;
  text_.replace(lo, hi - lo, clean);
  // Takes the old bounds with the new size, so it must get the same `lo` and `hi` as the replace
  // above.
  carry_families(lo, hi, static_cast<uint32_t>(clean.size()));
  anchor_ = focus_ = lo + static_cast<uint32_t>(clean.size());
  // A join may merge graphemes (a combining mark typed after a letter).
  anchor_ = focus_ = grapheme_step(text_, focus_, true, true);
  return true;
}

void EditableText::carry_families(uint32_t lo, uint32_t hi, uint32_t size) {
  if (families.empty()) return;
  // Text typed at a stretch's edge stays outside it; a stretch wholly
  // replaced goes.
  const auto after = [&](uint32_t b) { return b + size - (hi - lo); };
  // Ends inside the replaced bytes are pulled out of them: a start moves behind the new text, an
  // end back to `lo`. Replacing 3..5 with 4 bytes turns a stretch 2..8 into 2..10. Replacing 3..6
  // with 2 bytes turns 4..5 into start 5 and end 3, so it is erased.
  std::erase_if(families, [&](FamilyRange& r) {
    r.start = r.start < lo ? r.start : r.start >= hi ? after(r.start) : lo + size;
    r.end = r.end <= lo ? r.end : r.end >= hi ? after(r.end) : lo;
    return r.end <= r.start;
  });
}

EditLayout EditableText::layout(const FontDatabase& fonts) const {
  EditLayout out;
  // The shown text: the pre-edit sits at the caret.
  std::string shown = text_;
  // Goes into a copy: `text_` takes up composed text on a commit, not before.
  shown.insert(focus_, preedit_);
  out.text = layout_paragraphs(fonts, shown);
  const float line_height = style.font_size * scale * params.line_height;
  const ShownText map{focus_, static_cast<uint32_t>(preedit_.size())};
  const auto shift = [&](uint32_t b) { return map.shown(b); };

  // Adds at most one rect per line, from the leftmost to the rightmost glyph in the range. On a
  // line of mixed directions it therefore also covers what lies between them.
  auto ranges = [&](uint32_t lo, uint32_t hi, std::vector<Rect>& rects) {
    for (const auto& line : out.text.lines) {
      const uint32_t a = std::max(lo, line.start), b = std::min(hi, line.end);
      if (a >= b) continue;
      // The bounds start inverted, so a line with no glyph in the range, such as an empty one,
      // fails the later test and gets no rect.
      float x0 = std::numeric_limits<float>::max(), x1 = std::numeric_limits<float>::lowest();
      for (const auto& g : out.text.glyphs)
        if (!g.ellipsis && g.cluster >= a && g.cluster < b && g.cluster >= line.start && g.cluster < line.end) {
          x0 = std::min(x0, g.x);
          x1 = std::max(x1, g.x + g.advance);
        }
      if (x0 <= x1) rects.push_back(Rect{x0, line.top, x1, line.top + line_height});
    }
  };
  const uint32_t lo = std::min(anchor_, focus_), hi = std::max(anchor_, focus_);
  // A selection isn't drawn while a pre-edit is shown.
  if (lo != hi && preedit_.empty()) ranges(shift(lo), shift(hi), out.selection);
  if (!preedit_.empty()) ranges(focus_, focus_ + static_cast<uint32_t>(preedit_.size()), out.preedit);

  // Already a shown position: the caret is drawn behind the pre-edit, so it must not go through
  // `map` again.
  const uint32_t caret = focus_ + static_cast<uint32_t>(preedit_.size());
  const TextLine& line = out.text.lines[line_of(out.text, caret)];
  const float x = caret_x(out.text, line, caret);
  // The width is at least one pixel. A factor of 0.1 with font size 20 and scale 2 gives 4; a
  // zero, negative or non-finite factor falls back to the rounded scale.
  const float width = caret_width_factor > 0.0F && std::isfinite(caret_width_factor)
                          ? std::max(1.0F, caret_width_factor * style.font_size * scale)
                          : std::max(1.0F, std::round(scale));
  Rect r{x, line.top, x + width, line.top + line_height};
  if (caret_style == CaretStyle::Block || caret_style == CaretStyle::Underline) {
    // Half the font size stands in where no glyph starts at the caret, as at the end of the text.
    float advance = style.font_size * scale * 0.5F;
    for (const auto& g : out.text.glyphs)
      if (g.cluster == caret) advance = g.advance;
    r.x1 = x + advance;
    // An underline keeps the block's width but just the bottom strip of it, twice the bar caret's
    // width in height.
    if (caret_style == CaretStyle::Underline) r.y0 = r.y1 - 2.0F * width;
  }
  // A plain selection hides the caret; a pre-edit shows it again.
  if (lo == hi || !preedit_.empty()) out.caret = r;
  // Spans from the first pre-edit rect to the last, or is the caret's rect when the pre-edit has
  // none. It is set even when the caret itself is hidden.
  out.ime_area = out.preedit.empty() ? r : Rect{out.preedit.front().x0, out.preedit.front().y0, out.preedit.back().x1, out.preedit.back().y1};
  if (pages != nullptr) {
    // Placements run parallel to the glyphs: entry i belongs to glyph i.
    out.placements.reserve(out.text.glyphs.size());
    for (const auto& g : out.text.glyphs) out.placements.push_back(pages->place(fonts, g.face, g.glyph, g.font_size));
  }
  // A fixed line count replaces the measured height alone; the lines and glyphs beyond it stay in
  // the layout.
  if (visible_lines && std::isfinite(*visible_lines)) out.text.height = std::max(0.0F, *visible_lines) * line_height;
  return out;
}

TextLayout EditableText::layout_paragraphs(const FontDatabase& fonts, const std::string& shown) const {
  TextStyle st = style;
  st.font_size = style.font_size * scale;
  LayoutParams p = params;
  // An unlimited width is left as it is, since scaling the largest float would overflow.
  if (std::isfinite(p.max_width) && p.max_width < std::numeric_limits<float>::max()) p.max_width *= scale;
  // An editor lays out its whole text: a cut or an ellipsis would leave offsets without a line or
  // glyph for the caret.
  p.max_lines = 0;
  p.ellipsis = false;
  const auto same_style = [](const TextStyle& a, const TextStyle& b) {
    return a.family == b.family && a.font_size == b.font_size && a.weight == b.weight && a.slant == b.slant &&
           std::equal(std::begin(a.color), std::end(a.color), std::begin(b.color));
  };
  const auto same_params = [](const LayoutParams& a, const LayoutParams& b) {
    return a.line_height == b.line_height && a.letter_spacing == b.letter_spacing && a.align == b.align &&
           a.max_width == b.max_width && a.wrap == b.wrap;
  };
  // Entries are keyed by text and families alone, so they hold for one style and one set of
  // params. A field that affects layout has to be part of the two comparisons above, or old
  // paragraphs would be reused after it changes.
  if (!same_style(cache_.style, st) || !same_params(cache_.params, p)) {
    cache_.entries.clear();
    cache_.style = st;
    cache_.params = p;
  }

  // The stretches in the shown text: a pre-edit strictly inside one widens it.
  std::vector<FamilyRange> shown_families;
  shown_families.reserve(families.size());
  const auto preedit_size = static_cast<uint32_t>(preedit_.size());
  // On character starts, in order and apart, whatever the owner gave.
  const auto fit = [&](uint32_t at) {
    uint32_t i = std::min<uint32_t>(at, static_cast<uint32_t>(shown.size()));
    while (i > 0 && i < shown.size() && (static_cast<unsigned char>(shown[i]) & 0xC0U) == 0x80U) --i;
    return i;
  };
  for (const FamilyRange& r : families) {
    FamilyRange s = r;
    if (preedit_size > 0) {
      // The start moves when the pre-edit sits exactly at it, the end does not, which keeps a
      // pre-edit at an edge outside. For a stretch 2..6 and 3 bytes: caret at 4 gives 2..9, at 6
      // gives 2..6, at 2 gives 5..9.
      if (s.start >= focus_) s.start += preedit_size;
      if (s.end > focus_) s.end += preedit_size;
    }
    // A stretch that overlaps the previous one loses the overlapping part, and one left empty is
    // dropped.
    s.start = std::max(fit(s.start), shown_families.empty() ? 0U : shown_families.back().end);
    s.end = fit(s.end);
    if (s.start < s.end) shown_families.push_back(std::move(s));
  }

  TextLayout out;
  out.text = shown;
  out.lines.reserve(cache_.entries.size());
  out.glyphs.reserve(shown.size());
  std::vector<ParagraphEntry> used;
  used.reserve(cache_.entries.size() + 1);
  std::vector<std::size_t> paragraph_first_line;
  std::vector<FamilyRange> own;  // the paragraph's stretches, relative to it
  std::size_t next_family = 0;
  float top = 0.0F;
  std::size_t start = 0;
  // One pass per paragraph, split at '\n'. A text ending in '\n' gets a last empty paragraph, so
  // "ab\n" gives "ab" and "" and the caret has a line to stand on.
  while (true) {
    const std::size_t nl = shown.find('\n', start);
    const std::size_t end = nl == std::string::npos ? shown.size() : nl;
    const std::string_view paragraph = std::string_view(shown).substr(start, end - start);
    own.clear();
    while (next_family < shown_families.size() && shown_families[next_family].end <= start) ++next_family;
    // `next_family` itself isn't moved here, because a stretch that crosses a line end must be
    // seen again by the next paragraph; each one takes its own part.
    for (std::size_t f = next_family; f < shown_families.size() && shown_families[f].start < end; ++f) {
      const FamilyRange& r = shown_families[f];
      const auto lo = static_cast<uint32_t>(std::max(r.start, static_cast<uint32_t>(start)) - start);
      const auto hi = static_cast<uint32_t>(std::min(r.end, static_cast<uint32_t>(end)) - start);
      if (lo < hi) own.push_back(FamilyRange{lo, hi, r.family});
    }
    const auto matches = [&](const ParagraphEntry& entry) { return entry.text == paragraph && entry.families == own; };
    // An edit changes one paragraph: the others are found at their own index
    // (before the edit) or one off (a paragraph added or removed).
    std::shared_ptr<const TextLayout> cached;
    const std::size_t index = used.size();
    // For index 0, `index - 1` wraps to a huge value and fails the size test.
    for (std::size_t probe : {index, index + 1, index - 1})
      if (!cached && probe < cache_.entries.size() && matches(cache_.entries[probe])) cached = cache_.entries[probe].layout;
    for (std::size_t i = 0; !cached && i < cache_.entries.size(); ++i)
      if (matches(cache_.entries[i])) cached = cache_.entries[i].layout;
    // Repeated paragraphs in the same text, such as several blank lines, share one layout.
    for (std::size_t i = 0; !cached && i < used.size(); ++i)
      if (matches(used[i])) cached = used[i].layout;
    if (!cached && own.empty()) {
      TextRun run{std::string(paragraph), st};
      cached = std::make_shared<const TextLayout>(layout_text(fonts, std::span<const TextRun>(&run, 1), p));
    } else if (!cached) {
      // The first run sets the line metrics: an empty one in the editor's
      // style keeps them the same whatever family the paragraph starts in.
      std::vector<TextRun> runs{TextRun{{}, st}};
      // The runs together cover the paragraph once, in order. "abcdef" with a stretch 2..4 becomes
      // the empty run, "ab", "cd" in its family, and "ef".
      uint32_t at = 0;
      for (const FamilyRange& r : own) {
        if (r.start > at) runs.push_back(TextRun{std::string(paragraph.substr(at, r.start - at)), st});
        TextStyle family_style = st;
        family_style.family = r.family;
        runs.push_back(TextRun{std::string(paragraph.substr(r.start, r.end - r.start)), std::move(family_style)});
        at = r.end;
      }
      if (at < paragraph.size()) runs.push_back(TextRun{std::string(paragraph.substr(at)), st});
      cached = std::make_shared<const TextLayout>(layout_text(fonts, runs, p));
    }
    const auto offset = static_cast<uint32_t>(start);
    paragraph_first_line.push_back(out.lines.size());
    // Lines are copied by value, since the cached layout is shared and must keep its
    // paragraph-relative offsets.
    for (TextLine line : cached->lines) {
      line.start += offset;
      line.end += offset;
      line.top += top;
      line.baseline += top;
      out.lines.push_back(line);
    }
    // For "ab\ncd" the lines become 0..3 and 3..5, so no offset falls between them. This relies on
    // `layout_text` giving at least one line even for an empty paragraph.
    if (nl != std::string::npos) out.lines.back().end += 1;  // the line end belongs to its paragraph
    // One bulk copy, then the paragraph's offsets in place.
    const std::size_t first_glyph = out.glyphs.size();
    out.glyphs.insert(out.glyphs.end(), cached->glyphs.begin(), cached->glyphs.end());
    for (auto g = out.glyphs.begin() + static_cast<std::ptrdiff_t>(first_glyph); g != out.glyphs.end(); ++g) {
      g->cluster += offset;
      g->y += top;
    }
    out.width = std::max(out.width, cached->width);
    top += cached->height;
    // Recorded once per paragraph, cached or new, so entry i describes paragraph i. The probes
    // above and the alignment below depend on that.
    used.push_back(ParagraphEntry{std::string(paragraph), own, std::move(cached)});
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The new list replaces the old one, so the cache holds the paragraphs of the latest shown text
  // and doesn't grow with each edit.
  cache_.entries = std::move(used);
  // Each paragraph was aligned in its own width; align it in the widest.
  const float frac = std::clamp(p.align, 0.0F, 1.0F);
  for (std::size_t pi = 0; pi < paragraph_first_line.size(); ++pi) {
    const std::size_t first = paragraph_first_line[pi];
    const std::size_t last = pi + 1 < paragraph_first_line.size() ? paragraph_first_line[pi + 1] : out.lines.size();
    const float own_width = cache_.entries[pi].layout->width;
    if (own_width == out.width) continue;
    for (std::size_t l = first; l < last; ++l) {
      TextLine& line = out.lines[l];
      // With a widest paragraph of 100, one of 60 and an align of 0.5, the lines move by 20.
      // Right-to-left lines count from the other side: align 0 moves them by the full 40, to the
      // right edge.
      const float shift = (out.width - own_width) * (line.rtl ? 1.0F - frac : frac);
      if (shift == 0.0F) continue;
      line.x += shift;
      for (auto& g : out.glyphs)
        if (g.cluster >= line.start && g.cluster < line.end) g.x += shift;
    }
  }
  out.height = top;
  out.first_baseline = out.lines.front().baseline;
  return out;
}

uint32_t EditableText::hit(const FontDatabase& fonts, float x, float y) const {
  const EditLayout l = layout(fonts);
  const float line_height = style.font_size * scale * params.line_height;
  std::size_t index = 0;
  // The last line whose top is at or above `y` wins, so a point above the text takes the first
  // line and one below it the last.
  for (std::size_t i = 0; i < l.text.lines.size(); ++i)
    if (y >= l.text.lines[i].top) index = i;
  (void)line_height;
  const TextLine& line = l.text.lines[index];
  const ShownText map{focus_, static_cast<uint32_t>(preedit_.size())};
  const std::string& shown = l.text.text;
  // Candidates are grapheme boundaries of the real text, so the answer can't fall inside a
  // character or the pre-edit.
  const auto graphemes = breaks(text_, UBRK_CHARACTER);
  // The caret belongs before a line's newline, not after it, so the line end is cut off, except on
  // the last line.
  uint32_t end = line.end;
  while (end > line.start && is_line_end(shown[end - 1]) && index + 1 < l.text.lines.size()) --end;
  // A line of pre-edit alone holds no text position: it answers the caret.
  uint32_t best = map.text(line.start);
  float best_d = std::numeric_limits<float>::max();
  for (uint32_t b : graphemes) {
    const uint32_t at = map.shown(b);
    if (at < line.start || at > end) continue;
    const float d = std::abs(caret_x(l.text, line, at) - x);
    // A strict comparison: at equal distance the earlier boundary stays.
    if (d < best_d) {
      best_d = d;
      best = b;
    }
  }
  return best;
}

// Computes a target without changing anything; `run` decides whether it becomes a caret, a
// selection end or the bound of a deletion.
uint32_t EditableText::moved(const FontDatabase& fonts, uint32_t from, const edit::Move& move) const {
  const auto size = static_cast<uint32_t>(text_.size());
  switch (move.unit) {
    case edit::Unit::Grapheme:
      if (move.forward) return from >= size ? size : grapheme_step(text_, from, true, false);
      return from == 0 ? 0 : grapheme_step(text_, from, false, false);
    case edit::Unit::Word: {
      std::vector<bool> word_end;
      const auto w = breaks(text_, UBRK_WORD, &word_end);
      if (move.forward) {
        // Forward stops at the end of the next word, skipping spaces and punctuation. In "one
        // two", with breaks 0, 3, 4, 7, a move from 3 gives 7.
        for (std::size_t i = 1; i < w.size(); ++i)
          if (w[i] > from && word_end[i]) return w[i];
        return size;
      }
      // Backward stops at the start of a word, which is the break before a flagged one: from 7 in
      // "one two" it gives 4, and from 4 it gives 0.
      for (std::size_t i = w.size(); i-- > 1;)
        if (w[i - 1] < from && word_end[i]) return w[i - 1];
      return 0;
    }
    case edit::Unit::VisualLine: {
      const EditLayout l = layout(fonts);
      const uint32_t at = ShownText{focus_, static_cast<uint32_t>(preedit_.size())}.shown(from);
      const std::size_t index = line_of(l.text, at);
      // With no line above, the move goes to the start of the text; below the last line it goes to
      // the end.
      if (!move.forward && index == 0) return 0;
      if (move.forward && index + 1 >= l.text.lines.size()) return size;
      const float x = caret_x(l.text, l.text.lines[index], at);
      const TextLine& target = l.text.lines[move.forward ? index + 1 : index - 1];
      // Half a unit below the top, so that `hit` picks the target line and not the one above it
      // through rounding.
      return hit(fonts, x, target.top + 0.5F);
    }
    case edit::Unit::LineEdge: {
      const EditLayout l = layout(fonts);
      const ShownText map{focus_, static_cast<uint32_t>(preedit_.size())};
      const TextLine& line = l.text.lines[line_of(l.text, map.shown(from))];
      if (!move.forward) return map.text(line.start);
      uint32_t end = line.end;
      while (end > line.start && is_line_end(l.text.text[end - 1])) --end;
      return map.text(end);
    }
    case edit::Unit::TextEdge:
      return move.forward ? size : 0;
  }
  return from;
}

// True means that the text or the selection changed. Editing actions are refused outside Editable
// mode, while moves, selection and copying still work.
bool EditableText::run(const FontDatabase& fonts, const edit::Action& action) {
  const bool editable = mode == EditMode::Editable;
  const uint32_t lo = std::min(anchor_, focus_), hi = std::max(anchor_, focus_);
  return std::visit(
      [&](const auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, edit::PlaceAt>) {
          const uint32_t at = hit(fonts, a.x, a.y);
          return select(at, at);
        } else if constexpr (std::is_same_v<A, edit::ExtendTo>) {
          return select(anchor_, hit(fonts, a.x, a.y));
        } else if constexpr (std::is_same_v<A, edit::SelectWordAt>) {
          const uint32_t at = hit(fonts, a.x, a.y);
          const auto w = breaks(text_, UBRK_WORD);
          // The first break after `at` ends the segment and the one before it starts it. Since the
          // breaks begin with 0, `it - 1` exists. At the end of the text both are the text size,
          // which gives a bare caret.
          auto it = std::upper_bound(w.begin(), w.end(), at);
          const uint32_t start = *(it - 1), end = it == w.end() ? static_cast<uint32_t>(text_.size()) : *it;
          return select(start, end);
        } else if constexpr (std::is_same_v<A, edit::SelectAll>) {
          return select(0, static_cast<uint32_t>(text_.size()));
        } else if constexpr (std::is_same_v<A, edit::Move>) {
          // Moves by other units ignore the old selection and start from the caret.
          if (!a.extend && lo != hi && (a.unit == edit::Unit::Grapheme)) {
            const uint32_t edge = a.forward ? hi : lo;  // a plain move collapses the selection first
            return select(edge, edge);
          }
          const uint32_t to = moved(fonts, focus_, a);
          return select(a.extend ? anchor_ : to, to);
        } else if constexpr (std::is_same_v<A, edit::Insert>) {
          // `line_break` lets an explicit line break through even when the editor doesn't accept
          // newlines from ordinary input.
          return editable && replace_selection(a.text, a.line_break);
        } else if constexpr (std::is_same_v<A, edit::Delete>) {
          if (!editable) return false;
          if (lo == hi) {
            // With no selection, the span from the caret to the move's target is selected and then
            // erased. At the edge of the text the target is the caret itself, and nothing happens.
            const uint32_t to = moved(fonts, focus_, edit::Move{a.unit, a.forward, false});
            if (to == focus_) return false;
            anchor_ = focus_;
            focus_ = to;
          }
          const uint32_t l = std::min(anchor_, focus_), h = std::max(anchor_, focus_);
          text_.erase(l, h - l);
          carry_families(l, h, 0);
          anchor_ = focus_ = l;
          return true;
        } else if constexpr (std::is_same_v<A, edit::Preedit>) {
          if (!editable || preedit_ == a.text) return false;
          preedit_ = base::utf8::valid(a.text) ? a.text : base::utf8::to_valid_lossy(a.text);
          return false;  // the pre-edit is not part of the text
        } else if constexpr (std::is_same_v<A, edit::Commit>) {
          if (!editable) return false;
          // Cleared before the insert, or the composed text would show twice.
          preedit_.clear();
          return replace_selection(a.text);
        } else if constexpr (std::is_same_v<A, edit::Copy>) {
          if (clipboard != nullptr && lo != hi) clipboard->write_text(text_.substr(lo, hi - lo));
          return false;
        } else if constexpr (std::is_same_v<A, edit::Cut>) {
          if (!editable || lo == hi) return false;
          // Without a clipboard the selection is still removed.
          if (clipboard != nullptr) clipboard->write_text(text_.substr(lo, hi - lo));
          return replace_selection("");
        } else {
          static_assert(std::is_same_v<A, edit::Paste>);
          if (!editable || clipboard == nullptr) return false;
          const auto pasted = clipboard->read_text();
          // Pasted text passes the same filter, newline rule and length limit as typed text; an
          // empty read changes nothing.
          return pasted && replace_selection(*pasted);
        }
      },
      action);
}

bool EditableText::apply(const FontDatabase& fonts) {
  // Taken out before the mode check, so actions queued while the editor is inert are discarded
  // rather than run later.
  std::vector<edit::Action> actions = std::exchange(queue_, {});
  if (mode == EditMode::Inert) return false;
  bool changed = false;
  for (const auto& action : actions)
    if (run(fonts, action)) {
      // Raised once per action that changed something, in queue order, and each action works on
      // the state the previous one left.
      ++generation_;
      changed = true;
    }
  return changed;
}

}  // namespace vorla_framework::font
