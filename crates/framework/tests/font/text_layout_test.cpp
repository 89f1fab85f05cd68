/*
 * Checks shaping, line wrapping, truncation and glyph placement on real fonts, from
 * `detail::shape_text` up to `layout_text`. Expected values come either from hb-shape and ICU, run
 * on the same text, or from DejaVu advances and byte offsets worked out by hand. Clusters and line
 * starts are byte offsets into the UTF-8 text, so a letter outside ASCII moves the next offset by
 * more than one. The tests share one font database, filled before the first of them runs. A test
 * that lacks its tool or an emoji font skips instead of failing.
 */
#include "vorla_framework/font/text_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <unicode/ubrk.h>

#include "base/utf8.hpp"
#include "font/shaping.hpp"
#include "oracle.hpp"

namespace vorla_framework::font {
namespace {

class TextLayoutTest : public ::testing::Test {
 protected:
  // DejaVu Serif is loaded by path since the serif shaping cases and the fallback test ask for
  // that family by name. Each assertion returns from this function on failure, so a short fallback
  // list leaves the serif unloaded.
  static void SetUpTestSuite() {
    fonts_ = new FontDatabase();
    ASSERT_GE(fonts_->load_system_fallbacks(), 4u);
    ASSERT_TRUE(fonts_->load_file(testing::DEJAVU_SERIF));
  }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }

  static std::vector<TextRun> runs(const std::string& text, const std::string& family = "DejaVu Sans", float size = 16) {
    TextRun run{text, {}};
    run.style.family = family;
    run.style.font_size = size;
    return {run};
  }

  // The byte offset at which each line begins. Comparing only these pins every break without
  // depending on glyph positions.
  static std::vector<uint32_t> line_starts(const TextLayout& layout) {
    std::vector<uint32_t> starts;
    for (const auto& line : layout.lines) starts.push_back(line.start);
    return starts;
  }

  static FontDatabase* fonts_;
};
FontDatabase* TextLayoutTest::fonts_ = nullptr;

// Every item of a one-direction, one-font text, put together, is exactly
// what hb-shape gives for the same font file.
TEST_F(TextLayoutTest, ShapingMatchesHbShape) {
  struct Case {
    const char* name;
    std::string text;
    const char* family;
    const char* file;
  };
  const Case cases[] = {
      {"kerning", "AVA To", "DejaVu Sans", testing::DEJAVU_SANS},
      {"ligature", "office", "DejaVu Sans", testing::DEJAVU_SANS},
      {"arabic joining", "\u0633\u0644\u0627\u0645", "DejaVu Sans", testing::DEJAVU_SANS},
      {"hebrew", "\u05D0\u05D1\u05D2 \u05D3", "DejaVu Sans", testing::DEJAVU_SANS},
      {"combining accent", "e\u0301", "DejaVu Sans", testing::DEJAVU_SANS},
      {"serif", "AVA To", "DejaVu Serif", testing::DEJAVU_SERIF},
  };
  for (const Case& c : cases) {
    auto expected = testing::hb_shape(c.file, c.text);
    // The skip returns from the whole test, so the remaining cases do not run either.
    if (!expected) GTEST_SKIP() << "hb-shape is not installed";
    auto shaped = detail::shape_text(*fonts_, runs(c.text, c.family), 0.0f);
    std::vector<testing::HbGlyph> got;
    // Glyphs of all items are joined in item order and compared as integers in font units, with no
    // scaling to pixels that could hide a difference.
    for (const auto& item : shaped.items)
      for (const auto& g : item.glyphs) got.push_back({g.glyph, g.cluster, g.x_offset, g.y_offset, g.x_advance});
    EXPECT_EQ(got, *expected) << c.name;
    ASSERT_FALSE(shaped.items.empty()) << c.name;
    // Joining the items would hide a text split in two at a place where no kerning or ligature is
    // lost, so the count is checked on its own.
    EXPECT_EQ(shaped.items.size(), 1u) << c.name;
  }
}

// Text below the first combining mark finds its clusters without ICU; they
// must be ICU's, CR LF and the controls included. The second text takes
// ICU's own path (a combining mark) as the reference for the first.
TEST_F(TextLayoutTest, GraphemesBelowCombiningMarksEqualIcus) {
  std::string text;
  // Starts at 1 to leave out the zero character and ends just before U+0300, the first combining
  // mark. The pairs added below differ on purpose: CR LF is one cluster, while LF CR is two. After
  // code point 77 both follow, giving "M", CR LF, LF, CR.
  for (char32_t cp = 1; cp < 0x300; ++cp) {
    base::utf8::append(text, cp);
    if (cp % 7 == 0) text += "\r\n";
    if (cp % 11 == 0) text += "\n\r";
  }
  for (const std::string& sample : {text, text + "e\u0301"}) {
    const detail::ShapedText shaped = detail::shape_text(*fonts_, runs(sample), 0.0F);
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(shaped.utf16.data()),
                                   static_cast<int32_t>(shaped.utf16.size()), &err);
    ASSERT_TRUE(U_SUCCESS(err));
    std::vector<uint32_t> expected;
    // ICU counts in UTF-16 units, so each boundary goes through `to_utf8` to become a byte offset.
    // The walk yields 0 first and the text's end last, so `to_utf8` needs an entry for the end and
    // `graphemes` must contain both.
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it))
      expected.push_back(static_cast<uint32_t>(shaped.to_utf8[static_cast<std::size_t>(b)]));
    ubrk_close(it);
    EXPECT_EQ(shaped.graphemes, expected);
  }
}

TEST_F(TextLayoutTest, MixedDirectionsComeOutInVisualOrder) {
  // "abc אבג 123" in a left-to-right paragraph: the numbers after the Hebrew
  // join its right-to-left run, so the line reads "abc 123 גבא".
  const auto layout = layout_text(*fonts_, runs("abc \u05D0\u05D1\u05D2 123"), {});
  // Byte offsets: "abc" is 0 to 2, the space 3, the Hebrew letters 4, 6 and 8 at two bytes each,
  // the second space 10, and the digits 11 to 13. Read from left to right, the digits keep their
  // rising order while the space and the letters run backwards.
  std::vector<uint32_t> clusters;
  for (const auto& g : layout.glyphs) clusters.push_back(g.cluster);
  EXPECT_EQ(clusters, (std::vector<uint32_t>{0, 1, 2, 3, 11, 12, 13, 10, 8, 6, 4}));
  for (std::size_t i = 1; i < layout.glyphs.size(); ++i) EXPECT_GT(layout.glyphs[i].x, layout.glyphs[i - 1].x);
  EXPECT_FALSE(layout.lines[0].rtl);

  const auto hebrew = layout_text(*fonts_, runs("\u05D0\u05D1 ab"), {});
  EXPECT_TRUE(hebrew.lines[0].rtl);
  ASSERT_EQ(hebrew.glyphs.size(), 5u);
  EXPECT_EQ(hebrew.glyphs.front().cluster, 5u);  // "ab" on the left
  EXPECT_EQ(hebrew.glyphs.back().cluster, 0u);   // aleph at the right end
}

TEST_F(TextLayoutTest, MissingGlyphsFallBackPerCluster) {
  // Serif has Latin but no Hebrew: the Hebrew clusters come from DejaVu Sans.
  const auto serif = *fonts_->query("DejaVu Serif", 400, Slant::Upright);
  const auto sans = *fonts_->query("DejaVu Sans", 400, Slant::Upright);
  const auto layout = layout_text(*fonts_, runs("a\u05D0b", "DejaVu Serif"), {});
  ASSERT_EQ(layout.glyphs.size(), 3u);
  EXPECT_EQ(layout.glyphs[0].face, serif);
  EXPECT_EQ(layout.glyphs[1].face, sans);
  // Glyph 0 is the font's missing-glyph box, so a nonzero index shows that the fallback face
  // really has the letter.
  EXPECT_NE(layout.glyphs[1].glyph, 0u);
  EXPECT_EQ(layout.glyphs[2].face, serif);
}

TEST_F(TextLayoutTest, ColourEmojiComesFromTheEmojiFace) {
  const auto layout = layout_text(*fonts_, runs("a\U0001F44D\U0001F3FDb"), {});
  // The thumb starts at byte 1, right after "a". The pointer stays null if no glyph carries that
  // cluster, and the test then skips.
  const FaceInfo* emoji = nullptr;
  for (const auto& g : layout.glyphs)
    if (g.cluster == 1) emoji = &fonts_->info(g.face);
  if (emoji == nullptr || !emoji->color) GTEST_SKIP() << "no colour emoji font installed";
  EXPECT_EQ(layout.glyphs.size(), 3u);  // the skin tone joins the thumb
}

// Break positions against ICU's line breaks (python3-icu) and the advances
// of hb-shape, fitted greedily by the test itself.
TEST_F(TextLayoutTest, WordWrapBreaksWhereIcuAllows) {
  // Plain ASCII, so ICU's UTF-16 offsets, the clusters from hb-shape and the indices into `text`
  // are all the same numbers.
  const std::string text =
      "The quick brown fox, jumps over the lazy dog; internationalisation-friendly text (wraps) here.\nNext line";
  auto breaks = testing::icu_line_breaks(text);
  auto glyphs = testing::hb_shape_lines(testing::DEJAVU_SANS, text);
  if (!breaks || !glyphs) GTEST_SKIP() << "python3-icu or hb-shape is not installed";
  std::vector<double> advance(text.size() + 1, 0.0);
  // Font units to pixels at size 16 with 2048 units per em: an advance of 1401 becomes 10.95.
  // Advances are added up because several glyphs may share a cluster.
  for (const auto& g : *glyphs) advance[g.cluster] += g.ax * 16.0 / 2048.0;
  // Width of the bytes from `a` up to `b`, without the spaces and line ends at the tail: a space
  // that hangs over the edge must not force a break.
  auto width = [&](uint32_t a, uint32_t b) {
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\n')) --b;
    double w = 0;
    for (uint32_t i = a; i < b; ++i) w += advance[i];
    return w;
  };
  for (Wrap wrap : {Wrap::Word, Wrap::WordOrGlyph}) {
    for (float max_width : {60.0f, 100.0f, 150.0f, 250.0f, 1000.0f}) {
      std::vector<uint32_t> expected{0};
      // `start` is where the current line begins and `accepted` the last break opportunity passed.
      // When the text up to the next one is too wide, the line ends at `accepted`; if that is
      // still `start`, a single word is too wide and, in word mode, stays whole.
      uint32_t start = 0, accepted = 0;
      for (const auto& b : *breaks) {
        if (width(start, b.pos) > max_width + 1e-3 && accepted > start) expected.push_back(start = accepted);
        if (wrap == Wrap::WordOrGlyph)
          while (width(start, b.pos) > max_width + 1e-3) {
            // A line takes at least one character, even one wider than `max_width`; otherwise
            // `start` would not move and the loop would not end.
            uint32_t cut = start + 1;
            while (cut + 1 < b.pos && width(start, cut + 1) <= max_width + 1e-3) ++cut;
            expected.push_back(start = cut);
          }
        accepted = b.pos;
        // A hard break starts a line however much room is left, and moving `accepted` along keeps
        // a later overflow from going back before it.
        if (b.hard) expected.push_back(start = accepted = b.pos);
      }
      LayoutParams params;
      params.wrap = wrap;
      params.max_width = max_width;
      const auto layout = layout_text(*fonts_, runs(text), params);
      EXPECT_EQ(line_starts(layout), expected) << "wrap " << int(wrap) << " at " << max_width;
      // Only this mode keeps every line within the limit; in word mode a long word may overflow.
      if (wrap == Wrap::WordOrGlyph) {
        for (const auto& line : layout.lines) EXPECT_LE(line.width, max_width + 1e-3f);
      }
    }
  }
}

TEST_F(TextLayoutTest, GlyphAndNoWrap) {
  LayoutParams params;
  params.max_width = 30.0f;
  params.wrap = Wrap::Glyph;
  // 16 px DejaVu Sans: "a" is 9.8 wide, three of them do not fit in 30.
  const auto glyph = layout_text(*fonts_, runs("aaaa aa"), params);
  // Three letters take 29.4 of the 30 and a fourth would make 39.2. The second line holds "a a",
  // bytes 3 to 5, since the space counts as a glyph like the others.
  EXPECT_EQ(line_starts(glyph), (std::vector<uint32_t>{0, 3, 6}));
  params.wrap = Wrap::None;
  const auto none = layout_text(*fonts_, runs("aaaa aa\nb"), params);
  // `max_width` is still 30 but has no effect here; only the line end at byte 7 starts a new line,
  // at 8.
  EXPECT_EQ(line_starts(none), (std::vector<uint32_t>{0, 8}));
  EXPECT_GT(none.width, 30.0f);
  // A word that fits no line: mode 2 lets it overflow, mode 3 cuts it.
  params.wrap = Wrap::Word;
  EXPECT_EQ(line_starts(layout_text(*fonts_, runs("aaaaaaa b"), params)), (std::vector<uint32_t>{0, 8}));
  params.wrap = Wrap::WordOrGlyph;
  EXPECT_EQ(line_starts(layout_text(*fonts_, runs("aaaaaaa b"), params)), (std::vector<uint32_t>{0, 3, 6}));
}

TEST_F(TextLayoutTest, MaxLinesWithAndWithoutEllipsis) {
  const std::string text = "one two three four five six seven eight nine ten";
  LayoutParams params;
  params.max_width = 60.0f;
  params.max_lines = 2;
  const auto plain = layout_text(*fonts_, runs(text), params);
  ASSERT_EQ(plain.lines.size(), 2u);
  EXPECT_TRUE(plain.truncated);
  for (const auto& g : plain.glyphs) EXPECT_FALSE(g.ellipsis);
  EXPECT_FLOAT_EQ(plain.height, 32.0f);

  params.ellipsis = true;
  const auto cut = layout_text(*fonts_, runs(text), params);
  ASSERT_EQ(cut.lines.size(), 2u);
  ASSERT_FALSE(cut.glyphs.empty());
  EXPECT_TRUE(cut.glyphs.back().ellipsis);
  EXPECT_EQ(cut.glyphs.back().glyph, fonts_->glyph_index(cut.glyphs.back().face, U'\u2026'));
  // The mark's own advance counts towards the line, so text must give way until both fit.
  EXPECT_LE(cut.lines[1].width, 60.0f + 1e-3f);
  for (std::size_t i = 0; i + 1 < cut.glyphs.size(); ++i) EXPECT_FALSE(cut.glyphs[i].ellipsis);

  // Text that fits draws no mark.
  params.max_lines = 20;
  for (const auto& g : layout_text(*fonts_, runs(text), params).glyphs) EXPECT_FALSE(g.ellipsis);
}

TEST_F(TextLayoutTest, MetricsAlignmentAndEmptyText) {
  // DejaVu Sans: 2048 units per em, ascender 1901, descender -483.
  const float ascender = 1901.0f * 16 / 2048, descender = -483.0f * 16 / 2048;
  LayoutParams params;
  params.line_height = 1.5f;
  const auto one = layout_text(*fonts_, runs("Ag"), params);
  EXPECT_FLOAT_EQ(one.height, 24.0f);
  // The glyphs need 14.85 + 3.77 = 18.63 of the 24 px line. Half of the spare 5.38 goes above
  // them, which puts the baseline at 2.69 + 14.85 = 17.54.
  EXPECT_NEAR(one.first_baseline, (24.0f - (ascender - descender)) / 2 + ascender, 1e-4f);
  EXPECT_NEAR(one.width, (1401 + 1300) * 16.0f / 2048, 1e-3f);  // "A" and "g" advances

  params = {};
  params.align = 0.5f;
  params.max_width = 80.0f;
  const auto centred = layout_text(*fonts_, runs("a long line here x"), params);
  ASSERT_GE(centred.lines.size(), 2u);
  for (const auto& line : centred.lines) {
    // Lines are centred within the layout's own width, not within `max_width`.
    EXPECT_NEAR(line.x, (centred.width - line.width) / 2, 1e-4f);
    for (const auto& g : centred.glyphs) {  // each line's first glyph starts its box
      if (g.cluster == line.start) {
        EXPECT_NEAR(g.x, line.x, 1e-4f);
      }
    }
  }
  // Without this, the checks above would also pass if every line were equally wide and began at 0.
  EXPECT_GT(centred.lines.back().x, 1.0f);

  params.letter_spacing = 0.25f;
  params.max_width = 1000.0f;
  const auto spaced = layout_text(*fonts_, runs("ab"), params);
  const auto tight = layout_text(*fonts_, runs("ab"), {});
  // Spacing is a fraction of the font size, 0.25 * 16 = 4 px, and follows the last letter too: two
  // letters add 8 px.
  EXPECT_NEAR(spaced.width - tight.width, 2 * 0.25f * 16, 1e-3f);

  for (const char* empty : {"", "\n"}) {
    const auto layout = layout_text(*fonts_, runs(empty), {});
    EXPECT_EQ(layout.width, 0.0f) << "'" << empty << "'";
    EXPECT_TRUE(layout.glyphs.empty());
  }
  // Empty text still has one line of 16 px, and a lone line end has two. A list without runs also
  // gets a line, though no run sets a size.
  EXPECT_FLOAT_EQ(layout_text(*fonts_, runs(""), {}).height, 16.0f);
  EXPECT_FLOAT_EQ(layout_text(*fonts_, runs("\n"), {}).height, 32.0f);
  EXPECT_FLOAT_EQ(layout_text(*fonts_, std::vector<TextRun>{}, {}).height, 16.0f);
}

TEST_F(TextLayoutTest, StyledRunsKeepTheirSizes) {
  auto two = runs("ab");
  two.push_back(two.front());
  two[1].text = "cd";
  two[1].style.font_size = 32.0f;
  const auto layout = layout_text(*fonts_, two, {});
  ASSERT_EQ(layout.glyphs.size(), 4u);
  EXPECT_EQ(layout.glyphs[1].run, 0u);
  EXPECT_EQ(layout.glyphs[2].run, 1u);
  // Clusters count through the joined text of all runs: "c" is byte 0 of its own run but 2 here.
  EXPECT_EQ(layout.glyphs[2].cluster, 2u);
  EXPECT_FLOAT_EQ(layout.glyphs[2].font_size, 32.0f);
}

// Outside text never stops the layout: broken UTF-8, unassigned and private
// code points, lone surrogates in UTF-8 form, control characters and random
// bytes all lay out, with every cluster inside the repaired text.
TEST_F(TextLayoutTest, HostileTextLaysOut) {
  // The space after \xfe is needed: "abc" are hex digits and would otherwise be read as part of
  // the escape.
  std::vector<std::string> texts = {"\xff\xfe abc", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xcc", "\U000E0001\U0010FFFD",
                                    "\u0378\u05D0\u0301\u0301\u0301", "\r\n\r\n\t\v", "\u202E\u2066abc\u2069"};
  // The fixed seed repeats the same texts on every run. The parameters below draw from the same
  // generator, so adding a random text changes those of every case.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string t(rng() % 40, '\0');
    for (char& c : t) c = static_cast<char>(rng());
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    LayoutParams params;
    // The ranges include the extremes: a width of 0, each of the four wrap modes, and a line limit
    // from 0 to 2.
    params.max_width = static_cast<float>(rng() % 80);
    params.wrap = static_cast<Wrap>(rng() % 4);
    params.max_lines = rng() % 3;
    params.ellipsis = true;
    const auto layout = layout_text(*fonts_, runs(t), params);
    ASSERT_FALSE(layout.lines.empty());
    for (const auto& g : layout.glyphs) {
      // Measured against the repaired `layout.text`, not `t`, whose length may differ once broken
      // bytes are replaced.
      ASSERT_LE(g.cluster, layout.text.size());
      ASSERT_TRUE(std::isfinite(g.x) && std::isfinite(g.y));
    }
  }
}

}  // namespace
}  // namespace vorla_framework::font
