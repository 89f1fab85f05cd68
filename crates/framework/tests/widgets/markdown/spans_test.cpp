// Runs turned into spans, against the position-by-position reading of the
// lists that the cursor walk replaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorla_framework/widgets/markdown/runs.hpp"

namespace vorla_framework::widgets::markdown {
namespace {

// The plain reading: at every character position, scan each list for an
// entry that starts there.
std::vector<MarkdownSpan> spans_by_scanning(std::string_view text, const MarkdownRuns& runs) {
  std::vector<MarkdownSpan> out;
  // Start of the text not yet emitted. The scan position h runs ahead of it until something starts
  // there, and pending then emits [f,h).
  uint64_t f = 0;
  const uint64_t end = text.size();
  auto pending = [&](uint64_t h) {
    if (f < h) {
      MarkdownSpan s;
      s.start = f;
      s.end = h;
      // The whole stretch takes the style at its first byte. In "**x <@a> y**" the text "**x "
      // starts on an asterisk and so comes out plain, while " y**" after the token comes out
      // strong.
      s.style = style_at(runs, f);
      out.push_back(s);
    }
  };
  while (f < end) {
    uint64_t h = f;
    bool jumped = false;
    while (!jumped) {
      for (const MarkdownBlock& b : runs.blocks) {
        if (b.outer_start == h) {
          pending(h);
          MarkdownSpan s;
          s.kind = MarkdownSpanKind::Block;
          // Points into runs, so the spans are usable only while those lists live and stay
          // unchanged.
          s.block = &b;
          out.push_back(s);
          // Jumps past the whole block, so links, delimiters and tokens inside it produce no
          // spans. Blocks are tried first, then links, delimiters and tokens, which decides
          // between entries with the same start.
          f = b.outer_end;
          jumped = true;
          break;
        }
      }
      if (jumped) break;
      for (const MarkdownLink& l : runs.links) {
        if (l.outer_start == h) {
          pending(h);
          MarkdownSpan s;
          s.kind = MarkdownSpanKind::Link;
          s.link = &l;
          out.push_back(s);
          f = l.outer_end;
          jumped = true;
          break;
        }
      }
      if (jumped) break;
      const MarkupRange* delimiter = nullptr;
      uint64_t delimiter_end = 0;
      for (const MarkupRange& m : runs.markup) {
        // Empty delimiters must be ignored: f would stay at h and the outer loop would find the
        // same entry for ever. Openings of all entries are tried before any closing.
        if (m.opening_end > m.opening_start && m.opening_start == h) {
          delimiter = &m;
          delimiter_end = m.opening_end;
          break;
        }
      }
      if (delimiter == nullptr) {
        for (const MarkupRange& m : runs.markup) {
          if (m.closing_end > m.closing_start && m.closing_start == h) {
            delimiter = &m;
            delimiter_end = m.closing_end;
            break;
          }
        }
      }
      if (delimiter != nullptr) {
        pending(h);
        // Moves past the delimiter without adding a span, which is how it disappears from the
        // output. The break leaves the scan loop, and the outer loop restarts at the new f.
        f = delimiter_end;
        break;
      }
      for (const InlineToken& t : runs.tokens) {
        if (t.token_start == h) {
          pending(h);
          MarkdownSpan s;
          s.kind = MarkdownSpanKind::Token;
          s.token = &t;
          out.push_back(s);
          f = t.token_end;
          jumped = true;
          break;
        }
      }
      if (jumped) break;
      // Steps over a whole character, skipping UTF-8 continuation bytes, so h never stops inside
      // one.
      ++h;
      while (h < end && (static_cast<unsigned char>(text[h]) & 0xC0) == 0x80) ++h;
      if (h >= end) {
        // Nothing further starts before the end, so the remaining text becomes the last span.
        pending(end);
        return out;
      }
    }
  }
  // Reached for empty text, or when the last jump landed on the end and left no text behind.
  return out;
}

// Spans other than text are equal when they point at the same list entry, so both sides must come
// from the same runs object. Their start and end are not compared, as the scan leaves them unset.
bool same(const MarkdownSpan& a, const MarkdownSpan& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == MarkdownSpanKind::Text) return a.start == b.start && a.end == b.end && a.style == b.style;
  return a.token == b.token && a.link == b.link && a.block == b.block;
}

// Only text spans show their content and style; the other kinds give just their name, so the
// expected strings check order and kind.
std::string describe(std::string_view text, const std::vector<MarkdownSpan>& spans) {
  std::string out;
  for (const MarkdownSpan& s : spans) {
    switch (s.kind) {
      case MarkdownSpanKind::Text:
        out += "text '" + std::string(text.substr(s.start, s.end - s.start)) + "'";
        if (s.style.strong) out += " strong";
        if (s.style.emphasis) out += " em";
        if (s.style.code) out += " code";
        if (s.style.strikethrough) out += " del";
        if (s.style.heading_level > 0) out += " h" + std::to_string(s.style.heading_level);
        break;
      case MarkdownSpanKind::Token:
        out += "token";
        break;
      case MarkdownSpanKind::Link:
        out += "link";
        break;
      case MarkdownSpanKind::Block:
        out += "block";
        break;
    }
    out += "; ";
  }
  return out;
}

TEST(MarkdownSpans, EdgeCases) {
  struct Case {
    std::string text;
    std::string spans;
  };
  // "Title\n---" keeps its line break: the closing starts at 6, and the style found at 0 is
  // applied to all of [0,6) although its run ends at 5. A block's range includes the line break
  // after its fence, so the text that follows is "b" alone.
  const std::vector<Case> cases = {
      {"# ab `c` defgh", "text 'ab ' h1; text 'c' code h1; text ' defgh' h1; "},
      {"[x](/u)", "link; "},
      {"hi <@bob>", "text 'hi '; token; "},
      {"a\n```quon:file\np\n```\nb", "text 'a\n'; block; text 'b'; "},
      {"**bold**", "text '**bold**'; "},
      {"Title\n---", "text 'Title\n' h2; "},
      {"**x <@a> y**", "text '**x '; token; text ' y**' strong; "},
      {"", ""},
  };
  for (const Case& c : cases) {
    const MarkdownRuns runs = parse_markdown_runs(c.text);
    std::string got = describe(c.text, map_runs_to_spans(c.text, runs));
    EXPECT_EQ(got, c.spans) << c.text;
  }
}

TEST(MarkdownSpans, StyleAtCombinesEveryRunAtThePosition) {
  MarkdownRuns runs;
  RunStyle a;
  a.strong = true;
  a.heading_level = 1;
  RunStyle b;
  b.emphasis = true;
  b.heading_level = 3;
  // Runs are half-open: at 5 both apply, and at 8 the second has already ended. Flags add up,
  // while the two heading levels 1 and 3 give 3.
  runs.styles = {{0, 10, a}, {5, 8, b}};
  RunStyle both = a;
  both.emphasis = true;
  both.heading_level = 3;
  EXPECT_EQ(style_at(runs, 4), a);
  EXPECT_EQ(style_at(runs, 5), both);
  EXPECT_EQ(style_at(runs, 8), a);
  EXPECT_EQ(style_at(runs, 10), RunStyle{});
}

TEST(MarkdownSpans, CursorWalkMatchesScanningEveryList) {
  const std::vector<std::string> texts = {
      "# Heading `code` :wave:\nText with **bold <@u|User>** and _em_ ~~gone~~ [link](/l) ![img](/i).\n",
      "Line 1\n===\n\n```quon:command\n/call <#room>\n```\n\n> quote `a` `b` <@x>\n\n- `one`\n- ~~two~~ :+1:\n",
      "é `ü` :smile: 😀 [ß](/s) <@é> <#r|Räume> ``` `` ``` x",
      "`a``b` `` c `` ` d",
      "## ` ` ##\n:a::b: <@a|<@b>>",
  };
  for (const std::string& text : texts) {
    const MarkdownRuns runs = parse_markdown_runs(text);
    const std::vector<MarkdownSpan> got = map_runs_to_spans(text, runs);
    const std::vector<MarkdownSpan> want = spans_by_scanning(text, runs);
    // Equal sizes must hold before the loop, which indexes both lists by the same i.
    ASSERT_EQ(got.size(), want.size()) << text << "\n" << describe(text, got) << "\n" << describe(text, want);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << text << " span " << i;
  }
}

TEST(MarkdownSpans, OverlappingRunsFromACallerStillMapInOrder) {
  // Runs built by hand, with a markup range whose closing precedes a later
  // range's opening and a token inside a link (skipped with the link).
  const std::string text = "0123456789abcdef";
  MarkdownRuns runs;
  MarkupRange outer;
  outer.outer_start = 0;
  outer.outer_end = 12;
  outer.opening_start = 0;
  outer.opening_end = 1;
  outer.closing_start = 10;
  outer.closing_end = 12;
  MarkupRange inner;
  inner.outer_start = 3;
  inner.outer_end = 6;
  inner.opening_start = 3;
  inner.opening_end = 4;
  inner.closing_start = 5;
  inner.closing_end = 6;
  // The inner range closes at 5, before the outer one at 10, so closings do not follow the order
  // of the list. The walk should give text [1,3), [4,5), the link, text [9,10), [12,13), the late
  // token and text [15,16).
  runs.markup = {outer, inner};
  runs.links = {{"/x", 6, 9, 7, 8}};
  InlineToken t;
  // Lies inside the link [6,9). The jump to 9 passes it, and a walk with cursors has to move
  // beyond it to reach the late token at 13.
  t.token_start = 7;
  t.token_end = 8;
  InlineToken late;
  late.token_start = 13;
  late.token_end = 15;
  runs.tokens = {t, late};
  const std::vector<MarkdownSpan> got = map_runs_to_spans(text, runs);
  const std::vector<MarkdownSpan> want = spans_by_scanning(text, runs);
  ASSERT_EQ(got.size(), want.size()) << describe(text, got) << "\n" << describe(text, want);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << i;
}

}  // namespace
}  // namespace vorla_framework::widgets::markdown
