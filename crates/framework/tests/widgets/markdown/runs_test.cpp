// Composer markdown read into runs: styles, markup delimiters, tokens,
// links and blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "range_check.hpp"
#include "vorla_framework/widgets/markdown/runs.hpp"

namespace vorla_framework::widgets::markdown {
namespace {

// The other flags keep their defaults, so comparing with this style also demands that no further
// style was set.
RunStyle level(uint8_t l) {
  RunStyle s;
  s.heading_level = l;
  return s;
}

// Arguments come in pairs of start and end: outer, opening, closing. An absent part is passed as
// an empty range at the offset where the parser is expected to put it.
MarkupRange heading_markup(uint64_t os, uint64_t oe, uint64_t as, uint64_t ae, uint64_t cs, uint64_t ce, uint8_t l) {
  MarkupRange m;
  m.outer_start = os;
  m.outer_end = oe;
  m.opening_start = as;
  m.opening_end = ae;
  m.closing_start = cs;
  m.closing_end = ce;
  m.heading_level = l;
  return m;
}

// In the default form the asterisks stay part of the text: the style covers only [2,6), and no
// markup entry asks for them to be dropped.
TEST(MarkdownRuns, StrongTextKeepsItsAsterisksAndHasNoMarkup) {
  const MarkdownRuns runs = parse_markdown_runs("**word**");
  RunStyle strong;
  strong.strong = true;
  EXPECT_EQ(runs.styles, (std::vector<StyleRun>{{2, 6, strong}}));
  EXPECT_TRUE(runs.markup.empty());
}

// Derives both delimiters from the outer range and their width n: (0, 8, 2) gives the opening
// [0,2) and the closing [6,8). The flag is compared by content through string_view, not by
// pointer, and an unknown name would set no flag.
MarkupRange delimiters(uint64_t os, uint64_t oe, uint64_t n, const char* flag) {
  MarkupRange m;
  m.outer_start = os;
  m.outer_end = oe;
  m.opening_start = os;
  m.opening_end = os + n;
  m.closing_start = oe - n;
  m.closing_end = oe;
  m.strong = flag == std::string_view("strong");
  m.emphasis = flag == std::string_view("emphasis");
  m.strikethrough = flag == std::string_view("strikethrough");
  return m;
}

TEST(MarkdownRuns, HiddenEmphasisDelimitersAreMarkup) {
  struct Case {
    std::string text;
    std::vector<MarkupRange> markup;
  };
  // Entries are listed by outer start, with the enclosing one first when they nest. Asterisks
  // inside inline code and escaped ones yield no entry, nor do single tildes.
  const std::vector<Case> cases = {
      {"**word** rest", {delimiters(0, 8, 2, "strong")}},
      {"a _b_", {delimiters(2, 5, 1, "emphasis")}},
      {"~~a~~", {delimiters(0, 5, 2, "strikethrough")}},
      {"~a~", {}},
      // Emphasis around strong: the outer takes one asterisk a side.
      {"***a***", {delimiters(0, 7, 1, "emphasis"), delimiters(1, 6, 2, "strong")}},
      {"__a__*b*", {delimiters(0, 5, 2, "strong"), delimiters(5, 8, 1, "emphasis")}},
      // Across the lines of a quote the delimiters stay where they were typed.
      {"> *a\n> b*", {delimiters(2, 9, 1, "emphasis")}},
      {"# **a**", {heading_markup(0, 7, 0, 4, 5, 7, 1), delimiters(2, 7, 2, "strong")}},
      // A heading's closing covers the inline code ending its title.
      {"## a `b`", {heading_markup(0, 8, 0, 3, 5, 8, 2)}},
      {"`*a*` \\*b\\*", {}},
      // The closing of the underline starts where the emphasis closes.
      {"*b*\n===", {delimiters(0, 3, 1, "emphasis"), heading_markup(1, 7, 1, 1, 2, 7, 1)}},
  };
  for (const Case& c : cases) {
    MarkdownRuns runs;
    std::vector<CodeRange> code;
    collect_markdown_runs(c.text, runs, code, EmphasisDelimiters::Hidden);
    // The cases list emphasis and heading markup only. Left in, the backticks of "## a `b`" would
    // add an entry that its expected list does not name.
    std::erase_if(runs.markup, [](const MarkupRange& m) { return m.code; });
    EXPECT_EQ(runs.markup, c.markup) << c.text;
    // The styles are those of the default form.
    EXPECT_EQ(runs.styles, parse_markdown_runs(c.text).styles) << c.text;
    // Parsed afresh because the list above has lost its code entries. The checker consults those
    // to excuse a heading whose closing covers inline code.
    EXPECT_EQ(testing::check_run_ranges(c.text, parse_markdown_runs(c.text, EmphasisDelimiters::Hidden)), "")
        << c.text;
  }
}

TEST(MarkdownRuns, InlineCodeRecordsItsBackticksAsMarkup) {
  MarkdownRuns runs;
  std::vector<CodeRange> code;
  collect_markdown_runs("`abcd` x", runs, code);
  MarkupRange m;
  // The starts left unset are expected to be 0: outer [0,6), opening [0,1), closing [5,6).
  m.outer_end = 6;
  m.opening_end = 1;
  m.closing_start = 5;
  m.closing_end = 6;
  m.code = true;
  EXPECT_EQ(runs.markup, std::vector<MarkupRange>{m});
  RunStyle c;
  c.code = true;
  EXPECT_EQ(runs.styles, (std::vector<StyleRun>{{1, 5, c}}));
  // The style covers the code's content [1,5), while the code range takes in the backticks as
  // well, [0,6). ASSERT stops the test before code[0] is read from an empty list.
  ASSERT_EQ(code.size(), 1U);
  EXPECT_EQ(code[0].start, 0U);
  EXPECT_EQ(code[0].end, 6U);

  // Two adjacent backticks form one run of two with nothing to close it, so this is plain text and
  // not empty code.
  const MarkdownRuns empty = parse_markdown_runs("``");
  EXPECT_TRUE(empty.markup.empty());
  EXPECT_TRUE(empty.styles.empty());
}

TEST(MarkdownRuns, HeadingMarkupCoversItsMarkersOnly) {
  struct Case {
    const char* text;
    MarkupRange markup;
    std::vector<StyleRun> styles;
  };
  // The spaces next to the markers belong to the delimiters: "## word ##" opens with [0,3) and
  // closes with [7,10), leaving [3,7) styled. A line ending stays outside the closing, so "#
  // A\r\n" closes with the empty range [3,3). In the last case the tildes at 4 and 6 are left out
  // of the styles, which splits the title into three runs.
  const std::vector<Case> cases = {
      {"## word ##", heading_markup(0, 10, 0, 3, 7, 10, 2), {{3, 7, level(2)}}},
      {"# A\r\n", heading_markup(0, 3, 0, 2, 3, 3, 1), {{2, 3, level(1)}}},
      // Underlined: no opening; the closing is the underline without the
      // line break before it.
      {"Title\n---\n", heading_markup(0, 9, 0, 0, 6, 9, 2), {{0, 5, level(2)}}},
      {"Title\r\n===", heading_markup(0, 10, 0, 0, 7, 10, 1), {{0, 5, level(1)}}},
      // A single-tilde strikethrough inside a heading leaves the heading
      // open over the rest of its title.
      {"# a ~b~ c", heading_markup(0, 9, 0, 2, 9, 9, 1), {{2, 4, level(1)}, {5, 6, level(1)}, {7, 9, level(1)}}},
  };
  for (const Case& c : cases) {
    const MarkdownRuns runs = parse_markdown_runs(c.text);
    // Comparing with a list of one also fails if the parser records any second entry, such as one
    // for the single tildes.
    EXPECT_EQ(runs.markup, std::vector<MarkupRange>{c.markup}) << c.text;
    EXPECT_EQ(runs.styles, c.styles) << c.text;
  }
}

TEST(MarkdownRuns, OnlyDoubleTildesStrikeThrough) {
  EXPECT_TRUE(parse_markdown_runs("~a~").styles.empty());
  RunStyle s;
  s.strikethrough = true;
  EXPECT_EQ(parse_markdown_runs("~~a~~").styles, (std::vector<StyleRun>{{2, 3, s}}));
}

TEST(MarkdownRuns, LinksNeedTextAndImagesAreBlocks) {
  EXPECT_TRUE(parse_markdown_runs("[](/x)").links.empty());
  const MarkdownRuns link = parse_markdown_runs("see [the *docs*](https://a.b/c) now");
  ASSERT_EQ(link.links.size(), 1U);
  // The link's text ends at 14, right after "docs". The emphasis asterisk at 14 and the bracket at
  // 15 are outside it, though inside the outer range [4,31).
  EXPECT_EQ(link.links[0], (MarkdownLink{"https://a.b/c", 4, 31, 5, 14}));

  const MarkdownRuns bare = parse_markdown_runs("![](/i.png)");
  ASSERT_EQ(bare.blocks.size(), 1U);
  // With no alternative text the content range is [0,0), which still lies inside the outer range
  // here because the image starts at 0.
  EXPECT_EQ(bare.blocks[0], (MarkdownBlock{"/i.png", std::nullopt, 0, 11, 0, 0, BlockKind::Image}));

  const MarkdownRuns titled = parse_markdown_runs("x ![cat](/c.png \"Tom\")");
  ASSERT_EQ(titled.blocks.size(), 1U);
  // The content range is the alternative text "cat" at [4,7), while the quoted title becomes the
  // second field.
  EXPECT_EQ(titled.blocks[0], (MarkdownBlock{"/c.png", "Tom", 2, 22, 4, 7, BlockKind::Image}));
}

TEST(MarkdownRuns, DestinationsAreKeptAsWritten) {
  // Backslash escapes are resolved and the mail autolink gains "mailto:", but no scheme is
  // filtered out and the space in "my file.txt" is not percent-encoded. Code that uses a
  // destination has to expect such values. The reference [r] resolves although its definition
  // comes later.
  const MarkdownRuns runs =
      parse_markdown_runs("[a](javascript:alert\\(1\\)) [b][r] <a@b.c> <ab:y>\n\n[r]: <my file.txt>");
  ASSERT_EQ(runs.links.size(), 4U);
  EXPECT_EQ(runs.links[0].destination, "javascript:alert(1)");
  EXPECT_EQ(runs.links[1].destination, "my file.txt");
  EXPECT_EQ(runs.links[2], (MarkdownLink{"mailto:a@b.c", 34, 41, 35, 40}));
  EXPECT_EQ(runs.links[3].destination, "ab:y");
}

TEST(MarkdownRuns, FencesOfBlockKindsBecomeBlocks) {
  const std::string text = "```quon:file\npayload\n```\n";
  const MarkdownRuns runs = parse_markdown_runs(text);
  ASSERT_EQ(runs.blocks.size(), 1U);
  // The content [13,21) keeps the line break after "payload", and the outer range runs to 25, past
  // the line break that follows the closing fence.
  EXPECT_EQ(runs.blocks[0], (MarkdownBlock{std::nullopt, std::nullopt, 0, 25, 13, 21, BlockKind::File}));

  // Other fences record nothing and their text is scanned for tokens; a
  // recognised fence hides its tokens.
  const MarkdownRuns other = parse_markdown_runs("```js\n:smile:\n```\n~~~ ansi \n:smile:\n~~~\n");
  ASSERT_EQ(other.blocks.size(), 1U);
  EXPECT_EQ(other.blocks[0].kind, BlockKind::AnsiArt);
  ASSERT_EQ(other.tokens.size(), 1U);
  // Offset 6 follows "```js\n", so the surviving token is the one in the js fence and not its twin
  // in the ansi fence.
  EXPECT_EQ(other.tokens[0].token_start, 6U);

  // An empty recognised fence yields no block; fences inside containers do.
  EXPECT_TRUE(parse_markdown_runs("```quon:reply\n```\n").blocks.empty());
  const MarkdownRuns nested = parse_markdown_runs("> ```quon:quote\n> hi\n> ```\n- ```ascii\n  art\n  ```\n");
  ASSERT_EQ(nested.blocks.size(), 2U);
  EXPECT_EQ(nested.blocks[0].kind, BlockKind::Quote);
  // The first line takes 16 bytes and the quote marker "> " two more, so the content starts at
  // "hi" and not at the marker.
  EXPECT_EQ(nested.blocks[0].content_start, 18U);
  EXPECT_EQ(nested.blocks[1].kind, BlockKind::AsciiArt);
}

TEST(MarkdownRuns, BlockKindsByInfoString) {
  // Surrounding blanks are trimmed, but the rest must match in full and in case: " ansi\t" is
  // recognised, while "Quon:file" and "quon:file x" are not.
  const std::vector<std::pair<const char*, std::optional<BlockKind>>> cases = {
      {"quon:image", BlockKind::Image},   {"quon:file", BlockKind::File},     {"quon:video", BlockKind::Video},
      {"quon:audio", BlockKind::Audio},   {"quon:ansi", BlockKind::AnsiArt},  {" ansi\t", BlockKind::AnsiArt},
      {"quon:ascii", BlockKind::AsciiArt}, {"ascii", BlockKind::AsciiArt},    {"quon:reply", BlockKind::Reply},
      {"quon:quote", BlockKind::Quote},   {"quon:forwarded", BlockKind::Forwarded},
      {"quon:command", BlockKind::Command}, {"Quon:file", std::nullopt},    {"", std::nullopt},
      {"quon:file x", std::nullopt},
  };
  for (const auto& [info, kind] : cases) EXPECT_EQ(block_kind_for_info(info), kind) << info;
}

TEST(MarkdownRuns, InlineTokens) {
  // Names are accepted up to 64 characters and labels up to 128; the cases below try each limit
  // and one past it.
  const std::string name64(64, 'a');
  const std::string name65(65, 'a');
  struct Case {
    std::string text;
    std::vector<InlineToken> tokens;
  };
  // The fields are the label flag, then the label, token and name ranges, then the kind. "hi
  // <@alice|Alice>" has its label at [11,16), token at [3,17) and name at [5,10). An empty label
  // clears the flag but keeps its position, [8,8). Braces around an emoji name are left out of the
  // name, so ":{tada}:" at [8,16) is named by [10,14). A token inside a link's text is recorded
  // too, as the last case shows.
  const std::vector<Case> cases = {
      {"hi <@alice|Alice>", {{true, 11, 16, 3, 17, 5, 10, InlineTokenKind::User}}},
      {"<@alice|>", {{false, 8, 8, 0, 9, 2, 7, InlineTokenKind::User}}},
      {"<#general>", {{false, 0, 0, 0, 10, 2, 9, InlineTokenKind::Channel}}},
      {"<@al ice> <@> <@a|x\ny>", {}},
      {":smile: :{tada}:", {{false, 0, 0, 0, 7, 1, 6, InlineTokenKind::Emoji},
                            {false, 0, 0, 8, 16, 10, 14, InlineTokenKind::Emoji}}},
      {"::x: `:no:` :a b:", {{false, 0, 0, 1, 4, 2, 3, InlineTokenKind::Emoji}}},
      {":" + name64 + ":", {{false, 0, 0, 0, 66, 1, 65, InlineTokenKind::Emoji}}},
      {":" + name65 + ": <@" + name65 + ">", {}},
      {"<@a|" + std::string(128, 'x') + ">", {{true, 4, 132, 0, 133, 2, 3, InlineTokenKind::User}}},
      {"<@a|" + std::string(129, 'x') + ">", {}},
      {"# :wave: [<@bob>](/u)", {{false, 0, 0, 2, 8, 3, 7, InlineTokenKind::Emoji},
                                 {false, 0, 0, 10, 16, 12, 15, InlineTokenKind::User}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_markdown_runs(c.text).tokens, c.tokens) << c.text;
}

TEST(MarkdownRuns, RangesHoldOnMixedComposerText) {
  // Mixes CRLF, multi-byte characters, and a fence and an image inside containers, where an offset
  // that drifts by a byte would split a character or leave its outer range.
  const std::string text =
      "# Plan 🗓️\r\n\r\nHi <@ann|Ann>, **see** ~~old~~ `x:y:` and [the doc](https://d.e/f \"t\").\r\n"
      "> ```quon:reply\r\n> ünïcode :heart:\r\n> ```\r\n- item *é*\r\n  ![pic](/p.png)\r\n";
  const MarkdownRuns runs = parse_markdown_runs(text);
  EXPECT_EQ(testing::check_run_ranges(text, runs), "");
  EXPECT_EQ(testing::check_run_ranges(text, parse_markdown_runs(text, EmphasisDelimiters::Hidden)), "");
  EXPECT_EQ(runs.links.size(), 1U);
  EXPECT_EQ(runs.blocks.size(), 2U);
  // Just the user token counts: ":y:" sits in inline code and ":heart:" in a recognised fence,
  // which both hide tokens.
  EXPECT_EQ(runs.tokens.size(), 1U);
}

// Parsing into lists that a longer text filled before gives what a fresh
// parse gives: every list is emptied first, spans included.
TEST(MarkdownRuns, ReusedListsHoldOnlyTheLatestText) {
  const std::string longer =
      "# **a** _b_ ~~c~~ `d` <@1|x> :smile: [l](/u) ![p](/p.png)\n\n```quon:reply\n{}\n```\n";
  MarkdownRuns runs;
  std::vector<CodeRange> code;
  std::vector<MarkdownSpan> spans;
  // The explicit std::string values give the braced list a single element type, which the loop
  // needs to deduce it.
  for (const std::string& text : {longer, std::string("*e* <#2|y>"), std::string("plain"), std::string()}) {
    for (const EmphasisDelimiters d : {EmphasisDelimiters::Kept, EmphasisDelimiters::Hidden}) {
      // Refilled on each pass. Otherwise the empty text would follow "plain", and entries left
      // over from a longer text could go unnoticed.
      parse_markdown_runs(longer, runs, code, d);
      map_runs_to_spans(longer, runs, spans);
      parse_markdown_runs(text, runs, code, d);
      map_runs_to_spans(text, runs, spans);
      const MarkdownRuns fresh = parse_markdown_runs(text, d);
      EXPECT_EQ(runs.styles, fresh.styles) << text;
      EXPECT_EQ(runs.markup, fresh.markup) << text;
      EXPECT_EQ(runs.tokens, fresh.tokens) << text;
      EXPECT_EQ(runs.links, fresh.links) << text;
      EXPECT_EQ(runs.blocks, fresh.blocks) << text;
      // Only the counts are compared, since spans point into the lists they were made from and
      // those differ between runs and fresh.
      EXPECT_EQ(spans.size(), map_runs_to_spans(text, fresh).size()) << text;
    }
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::markdown
