#include "vorla_framework/font/editable_text.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::font {
namespace {

using namespace edit;

struct MemoryClipboard : TextClipboard {
  std::optional<std::string> text;
  std::optional<std::string> read_text() override { return text; }
  void write_text(const std::string& t) override { text = t; }
};

class EditableTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fonts_ = new FontDatabase();
    ASSERT_GE(fonts_->load_system_fallbacks(), 4u);
  }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  static EditableText make(const std::string& text) {
    EditableText e(text);
    e.style.family = "DejaVu Sans";
    return e;
  }
  static bool run(EditableText& e, Action a) {
    e.push(std::move(a));
    return e.apply(*fonts_);
  }
  static FontDatabase* fonts_;
};
FontDatabase* EditableTextTest::fonts_ = nullptr;

// Carets step over whole graphemes: accented letters, emoji with a skin
// tone, and Arabic letters in a mixed line.
TEST_F(EditableTextTest, CaretMovesByGrapheme) {
  struct Case {
    std::string text;
    std::vector<uint32_t> stops;  // forward from 0
  };
  const std::vector<Case> cases = {
      {"h\u00e9llo w\u00f6rld", {0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}},
      {"he\u0301", {0, 1, 4}},
      {"a\U0001F44D\U0001F3FDb", {0, 1, 9, 10}},
      {"ab \u0633\u0644 c", {0, 1, 2, 3, 5, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    EditableText e = make(c.text);
    run(e, Move{Unit::TextEdge, false, false});
    std::vector<uint32_t> stops{e.focus()};
    while (run(e, Move{Unit::Grapheme, true, false})) stops.push_back(e.focus());
    EXPECT_EQ(stops, c.stops) << c.text;
    std::vector<uint32_t> back{e.focus()};
    while (run(e, Move{Unit::Grapheme, false, false})) back.push_back(e.focus());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, c.stops) << c.text;
  }
}

TEST_F(EditableTextTest, WordsShiftAndPlacement) {
  EditableText e = make("h\u00e9llo w\u00f6rld");
  run(e, Move{Unit::TextEdge, false, false});
  run(e, Move{Unit::Word, true, false});
  EXPECT_EQ(e.focus(), 6u);  // after "héllo"
  run(e, Move{Unit::Word, true, true});
  EXPECT_EQ(e.anchor(), 6u);
  EXPECT_EQ(e.focus(), 13u);
  run(e, Move{Unit::Grapheme, false, true});  // Shift+Left shrinks the selection
  EXPECT_EQ(e.focus(), 12u);
  run(e, Move{Unit::Word, false, false});
  EXPECT_EQ(e.focus(), 7u);

  // Pointer: place in "wörld", select the word there, extend back to the start.
  const EditLayout l = e.layout(*fonts_);
  const float y = l.text.lines[0].top + 4;
  float x_w = 0;
  for (const auto& g : l.text.glyphs)
    if (g.cluster == 7) x_w = g.x + g.advance * 0.9F;  // right half of "w"
  run(e, PlaceAt{x_w, y});
  EXPECT_EQ(e.focus(), 8u);
  EXPECT_EQ(e.anchor(), 8u);
  run(e, SelectWordAt{x_w, y});
  EXPECT_EQ(std::pair(e.anchor(), e.focus()), std::pair(7u, 13u));
  run(e, ExtendTo{-5, y});
  EXPECT_EQ(std::pair(e.anchor(), e.focus()), std::pair(7u, 0u));
  ASSERT_EQ(e.layout(*fonts_).selection.size(), 1u);
  EXPECT_FALSE(e.layout(*fonts_).caret);
  run(e, SelectAll{});
  EXPECT_EQ(std::pair(e.anchor(), e.focus()), std::pair(0u, 13u));
}

TEST_F(EditableTextTest, TypingDeletionFilterAndGeneration) {
  EditableText e = make("ab");
  const uint64_t g0 = e.generation();
  EXPECT_FALSE(run(e, Move{Unit::Grapheme, true, false}));  // already at the end
  EXPECT_EQ(e.generation(), g0);
  EXPECT_TRUE(run(e, Insert{"c\nd"}));  // no new lines accepted
  EXPECT_EQ(e.text(), "abcd");
  EXPECT_EQ(e.generation(), g0 + 1);
  e.filter = [](char32_t cp) { return cp < '0' || cp > '9'; };
  EXPECT_TRUE(run(e, Insert{"x1y2"}));
  EXPECT_EQ(e.text(), "abcdxy");
  EXPECT_FALSE(run(e, Insert{"42"}));  // all refused: nothing changes
  EXPECT_EQ(e.generation(), g0 + 2);
  e.accepts_newlines = true;
  run(e, Insert{"\n"});
  EXPECT_EQ(e.text(), "abcdxy\n");
  run(e, Delete{Unit::Grapheme, false});
  run(e, Delete{Unit::Word, false});
  EXPECT_EQ(e.text(), "");
  EXPECT_FALSE(run(e, Delete{Unit::Grapheme, false}));

  EditableText emoji = make("a\U0001F44D\U0001F3FDb");
  run(emoji, Move{Unit::Grapheme, false, false});
  run(emoji, Delete{Unit::Grapheme, false});  // the whole thumb, tone included
  EXPECT_EQ(emoji.text(), "ab");
}

// Typed and pasted text is cut to the characters left under the limit, on
// a character boundary; a replaced selection gives its characters back.
TEST_F(EditableTextTest, MaxCharsCutsTypedAndPastedText) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t max;
    bool select_word;  // select the first word before the edit
    bool paste;        // the clipboard holds the new text
    const char* typed;
    const char* expected;
  };
  const Case cases[] = {
      {"typed text fits", "ab", 5, false, false, "cd", "abcd"},
      {"typed text is cut", "ab", 5, false, false, "cdefg", "abcde"},
      {"pasted text is cut", "ab", 4, false, true, "xyz", "abxy"},
      {"cut between characters, not inside one", "ab", 4, false, false, "\u00e9\u00e8\u00ea", "ab\u00e9\u00e8"},
      {"four-byte characters count one each", "", 2, false, true, "\U0001F600\U0001F601\U0001F602",
       "\U0001F600\U0001F601"},
      {"a full text takes nothing", "abc", 3, false, false, "d", "abc"},
      {"a replaced selection frees its characters", "abc def", 8, true, false, "wxyz", "wxyz def"},
      {"a text longer than the limit takes nothing", "abcdef", 3, false, false, "g", "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryClipboard clip;
    EditableText e = make(c.text);
    e.clipboard = &clip;
    e.max_chars = c.max;
    if (c.select_word) {
      run(e, Move{Unit::TextEdge, false, false});
      run(e, Move{Unit::Word, true, true});
    }
    if (c.paste) {
      clip.text = c.typed;
      run(e, Paste{});
    } else {
      run(e, Insert{c.typed});
    }
    EXPECT_EQ(e.text(), c.expected);
  }
}

TEST_F(EditableTextTest, InputMethodComposition) {
  EditableText e = make("ab");
  run(e, Move{Unit::Grapheme, false, false});
  const uint64_t g = e.generation();
  run(e, Preedit{"ni"});
  EXPECT_TRUE(e.composing());
  EXPECT_EQ(e.text(), "ab");
  EXPECT_EQ(e.generation(), g);
  const EditLayout l = e.layout(*fonts_);
  ASSERT_EQ(l.preedit.size(), 1u);
  EXPECT_GT(l.preedit[0].x1 - l.preedit[0].x0, 8.0F);
  EXPECT_EQ(l.ime_area, l.preedit[0]);
  EXPECT_EQ(l.text.text, "anib");
  run(e, Commit{"\u4F60"});
  EXPECT_FALSE(e.composing());
  EXPECT_EQ(e.text(), "a\u4F60b");
  EXPECT_EQ(e.focus(), 4u);
  EXPECT_EQ(e.generation(), g + 1);
  run(e, Preedit{"x"});
  run(e, Preedit{""});  // cancel
  EXPECT_FALSE(e.composing());
  EXPECT_EQ(e.text(), "a\u4F60b");
}

// While a pre-edit is shown, pointer hits and line moves read the layout of
// the shown text (the pre-edit inserted at the caret) but store positions in
// the text: each lands inside the text, and the text lays out afterwards.
// The long pre-edit wraps over several visual lines of its own.
TEST_F(EditableTextTest, PointerAndLineMovesWhileComposingStayInTheText) {
  struct Case {
    const char* what;
    Action action;
    int line;  // the visual line the pointer points at, from the top
  };
  const std::vector<Case> cases = {
      {"click", PlaceAt{}, 1},
      {"drag", ExtendTo{}, 2},
      {"double-click", SelectWordAt{}, 1},
      {"Home", Move{Unit::LineEdge, false, false}, 0},
      {"End", Move{Unit::LineEdge, true, false}, 0},
      {"Shift+End", Move{Unit::LineEdge, true, true}, 0},
      {"ArrowDown", Move{Unit::VisualLine, true, false}, 0},
      {"ArrowUp", Move{Unit::VisualLine, false, false}, 0},
  };
  for (const std::string preedit : {"xyz", "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " with pre-edit " + preedit);
      EditableText e = make("ab cd");
      e.params.max_width = 90.0F;
      run(e, Move{Unit::TextEdge, false, false});
      run(e, Move{Unit::Grapheme, true, false});
      run(e, Move{Unit::Grapheme, true, false});
      run(e, Preedit{preedit});
      const EditLayout before = e.layout(*fonts_);
      const int lines = static_cast<int>(before.text.lines.size());
      const TextLine& line = before.text.lines[static_cast<std::size_t>(std::min(c.line, lines - 1))];
      Action action = c.action;
      const float x = line.x + line.width * 0.6F, y = line.top + 2.0F;
      if (auto* a = std::get_if<PlaceAt>(&action)) *a = PlaceAt{x, y};
      if (auto* a = std::get_if<ExtendTo>(&action)) *a = ExtendTo{x, y};
      if (auto* a = std::get_if<SelectWordAt>(&action)) *a = SelectWordAt{x, y};
      run(e, action);
      // A second move from there: ArrowUp after ArrowDown and the like.
      run(e, Move{Unit::VisualLine, c.line == 0, false});
      EXPECT_EQ(e.text(), "ab cd");
      EXPECT_LE(e.focus(), e.text().size());
      EXPECT_LE(e.anchor(), e.text().size());
      EXPECT_NO_THROW((void)e.layout(*fonts_));
    }
  }
}

TEST_F(EditableTextTest, ModesAndClipboard) {
  MemoryClipboard clip;
  EditableText e = make("hello world");
  e.clipboard = &clip;
  e.mode = EditMode::ReadOnly;
  EXPECT_TRUE(run(e, SelectAll{}));
  run(e, Copy{});
  EXPECT_EQ(clip.text, "hello world");
  clip.text = "pasted";
  for (Action refused : std::vector<Action>{Insert{"x"}, Delete{Unit::Grapheme, false}, Cut{}, Paste{}, Preedit{"p"}, Commit{"c"}})
    EXPECT_FALSE(run(e, refused));
  EXPECT_EQ(e.text(), "hello world");
  EXPECT_FALSE(e.composing());
  EXPECT_TRUE(run(e, Move{Unit::TextEdge, false, false}));  // moves still work

  e.mode = EditMode::Inert;
  EXPECT_FALSE(run(e, SelectAll{}));
  EXPECT_EQ(e.focus(), 0u);

  e.mode = EditMode::Editable;
  run(e, Move{Unit::Word, true, true});  // select "hello"
  run(e, Cut{});
  EXPECT_EQ(clip.text, "hello");
  run(e, Paste{});
  run(e, Paste{});
  EXPECT_EQ(e.text(), "hellohello world");
}

TEST_F(EditableTextTest, SteadyTypingCreatesNoImage) {
  GlyphPages pages(512);
  EditableText e = make("");
  e.pages = &pages;
  e.scale = 1.5F;
  run(e, Insert{"ab "});
  const EditLayout first = e.layout(*fonts_);
  ASSERT_EQ(first.placements.size(), first.text.glyphs.size());
  EXPECT_TRUE(first.placements[0]);
  EXPECT_FALSE(first.placements[2]);  // the space has no ink
  const uint64_t revision = pages.page_revision(0);
  for (int i = 0; i < 40; ++i) {
    run(e, Insert{"ba "});
    (void)e.layout(*fonts_);
  }
  EXPECT_EQ(pages.page_count(), 1u);
  EXPECT_EQ(pages.page_revision(0), revision);
}

TEST_F(EditableTextTest, VisualLinesAndLayoutBox) {
  EditableText e = make("first line\nsecond line here");
  e.accepts_newlines = true;
  e.scale = 2.0F;
  e.visible_lines = 3.0F;
  const EditLayout l = e.layout(*fonts_);
  EXPECT_EQ(l.text.lines.size(), 2u);
  EXPECT_FLOAT_EQ(l.text.height, 3 * 32.0F);  // 16 px at scale 2
  ASSERT_TRUE(l.caret);
  EXPECT_FLOAT_EQ(l.caret->y0, 32.0F);
  run(e, Move{Unit::VisualLine, false, false});
  EXPECT_LE(e.focus(), 10u);  // on the first line
  run(e, Move{Unit::LineEdge, true, false});
  EXPECT_EQ(e.focus(), 10u);  // its end, before the line break
  run(e, Move{Unit::VisualLine, true, false});
  EXPECT_GT(e.focus(), 11u);
}

// Laid out paragraph by paragraph (and cached), the text comes out as the
// whole text laid out at once, before and after an edit in one paragraph.
TEST_F(EditableTextTest, ParagraphLayoutMatchesWholeText) {
  for (float align : {0.0F, 0.5F}) {
    EditableText e = make("first line\nsecond line is longer here\n\n\u05D0\u05D1 x");
    e.accepts_newlines = true;
    e.params.align = align;
    e.params.max_width = 120.0F;
    for (int round = 0; round < 2; ++round) {
      TextRun run{e.text(), e.style};
      const TextLayout whole = layout_text(*fonts_, std::span<const TextRun>(&run, 1), e.params);
      const TextLayout parts = e.layout(*fonts_).text;
      ASSERT_EQ(parts.lines.size(), whole.lines.size());
      for (std::size_t i = 0; i < whole.lines.size(); ++i) {
        EXPECT_EQ(parts.lines[i].start, whole.lines[i].start);
        EXPECT_EQ(parts.lines[i].end, whole.lines[i].end);
        EXPECT_NEAR(parts.lines[i].x, whole.lines[i].x, 1e-3F);
      }
      ASSERT_EQ(parts.glyphs.size(), whole.glyphs.size());
      for (std::size_t i = 0; i < whole.glyphs.size(); ++i) {
        EXPECT_EQ(parts.glyphs[i].cluster, whole.glyphs[i].cluster);
        EXPECT_NEAR(parts.glyphs[i].x, whole.glyphs[i].x, 1e-3F);
        EXPECT_NEAR(parts.glyphs[i].y, whole.glyphs[i].y, 1e-3F);
      }
      EXPECT_FLOAT_EQ(parts.height, whole.height);
      e.push(Move{Unit::TextEdge, false, false});
      e.push(Move{Unit::Word, true, false});
      e.push(Insert{"er"});
      e.apply(*fonts_);
    }
  }
}

// Stretches in another family: their glyphs come from that face (all of one
// width in a monospaced one), the line keeps the editor's metrics, the
// caret walks through them glyph by glyph, edits carry them along, and a
// pre-edit inside one takes its family.
TEST_F(EditableTextTest, FamilyStretchesAreLaidOutInTheirFace) {
  ASSERT_TRUE(fonts_->load_file(std::string(DEJAVU_SANS_DIR) + "DejaVuSansMono.ttf"));
  const FaceId mono = *fonts_->query("DejaVu Sans Mono", 400, Slant::Upright);
  const FaceId body = *fonts_->resolve("DejaVu Sans", 400, Slant::Upright);
  ASSERT_NE(mono, body);
  const auto code = [](uint32_t start, uint32_t end) { return FamilyRange{start, end, "DejaVu Sans Mono"}; };
  const auto faces = [&](const EditLayout& l) {
    std::string out;  // one letter per glyph in cluster order: b(ody) or m(ono)
    std::vector<PositionedGlyph> gs = l.text.glyphs;
    std::sort(gs.begin(), gs.end(), [](const auto& a, const auto& b) { return a.cluster < b.cluster; });
    for (const PositionedGlyph& g : gs) out += g.face == body ? 'b' : 'm';
    return out;
  };

  EditableText e = make("ii `iiWW` ii");
  const EditLayout plain = e.layout(*fonts_);
  e.families = {code(3, 9)};
  const EditLayout l = e.layout(*fonts_);
  EXPECT_EQ(faces(l), "bbbmmmmmmbbb");
  std::vector<float> advances;
  for (const PositionedGlyph& g : l.text.glyphs)
    if (g.cluster >= 3 && g.cluster < 9) advances.push_back(g.advance);
  ASSERT_EQ(advances.size(), 6U);
  for (float a : advances) EXPECT_FLOAT_EQ(a, advances.front()) << "monospaced: \"i\" as wide as \"W\"";
  EXPECT_FLOAT_EQ(l.text.lines[0].baseline, plain.text.lines[0].baseline);
  EXPECT_FLOAT_EQ(l.text.height, plain.text.height);
  EXPECT_GT(l.text.width, plain.text.width) << "\"i\" is wider in the monospaced face";

  // The caret steps glyph by glyph through the stretch, one advance each.
  run(e, Move{Unit::TextEdge, false, false});
  std::vector<float> xs;
  do xs.push_back(e.layout(*fonts_).caret->x0);
  while (run(e, Move{Unit::Grapheme, true, false}));
  ASSERT_EQ(xs.size(), 13U);
  EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
  for (uint32_t b = 4; b <= 9; ++b) EXPECT_NEAR(xs[b] - xs[b - 1], advances.front(), 1e-3F) << b;

  // Edits carry the stretch: typed before it, inside it, at its end, and
  // deleting it whole.
  struct Step {
    uint32_t at;
    Action action;
    std::vector<FamilyRange> want;
  } steps[] = {
      {0, Insert{"x"}, {code(4, 10)}},
      {4, Insert{"y"}, {code(5, 11)}},  // at its start: outside
      {7, Insert{"z"}, {code(5, 12)}},
      {12, Insert{"w"}, {code(5, 12)}},  // at its end: outside
      {13, Delete{Unit::Grapheme, false}, {code(5, 12)}},
      {8, Delete{Unit::Grapheme, false}, {code(5, 11)}},
  };
  for (Step& s : steps) {
    e.set_selection(s.at, s.at);
    run(e, s.action);
    EXPECT_EQ(e.families, s.want) << e.text();
  }
  EXPECT_EQ(e.text(), "xii y`iiWW` ii");
  e.set_selection(4, 12);
  run(e, Delete{Unit::Grapheme, false});
  EXPECT_TRUE(e.families.empty()) << "a stretch deleted whole goes";

  // A pre-edit inside a stretch takes its family; one at its edge does not.
  e.set_text("a `bc` d");
  EXPECT_TRUE(e.families.empty());
  e.families = {code(2, 6)};
  e.set_selection(4, 4);
  run(e, Preedit{"WW"});
  EXPECT_EQ(faces(e.layout(*fonts_)), "bbmmmmmmbb");
  e.set_selection(6, 6);
  run(e, Preedit{"WW"});
  EXPECT_EQ(faces(e.layout(*fonts_)), "bbmmmmbbbb");
}

// A stretch over a line end (a fenced block) is laid out in its family on
// both lines; lines keep the editor's height, and a paragraph laid out again
// with other stretches is not taken from the cache.
TEST_F(EditableTextTest, FamilyStretchesAcrossParagraphs) {
  ASSERT_TRUE(fonts_->load_file(std::string(DEJAVU_SANS_DIR) + "DejaVuSansMono.ttf"));
  const FaceId body = *fonts_->resolve("DejaVu Sans", 400, Slant::Upright);
  EditableText e = make("ab\ncd\nef");
  e.accepts_newlines = true;
  const EditLayout plain = e.layout(*fonts_);
  e.families = {FamilyRange{1, 5, "DejaVu Sans Mono"}};
  const EditLayout l = e.layout(*fonts_);
  std::string seen;
  for (const PositionedGlyph& g : l.text.glyphs) seen += g.face == body ? 'b' : 'm';
  EXPECT_EQ(seen, "bmmmbb");
  ASSERT_EQ(l.text.lines.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(l.text.lines[i].baseline, plain.text.lines[i].baseline);
  e.families.clear();
  seen.clear();
  for (const PositionedGlyph& g : e.layout(*fonts_).text.glyphs) seen += g.face == body ? 'b' : 'm';
  EXPECT_EQ(seen, "bbbbbb");
}

}  // namespace
}  // namespace vorla_framework::font
