// Source ranges of the parser's events, element by element, and the range
// guarantees over every CommonMark example and deeply nested input.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "range_check.hpp"
#include "vorla_framework/widgets/markdown/parser.hpp"

namespace vorla_framework::widgets::markdown {
namespace {

// Short names for the expected event lists; "?" stands for a value that the switch does not list.
const char* tag_name(MarkdownTag t) {
  switch (t) {
    case MarkdownTag::Paragraph: return "p";
    case MarkdownTag::Heading: return "h";
    case MarkdownTag::BlockQuote: return "quote";
    case MarkdownTag::CodeBlock: return "code";
    case MarkdownTag::HtmlBlock: return "html";
    case MarkdownTag::List: return "list";
    case MarkdownTag::Item: return "item";
    case MarkdownTag::Emphasis: return "em";
    case MarkdownTag::Strong: return "strong";
    case MarkdownTag::Strikethrough: return "del";
    case MarkdownTag::Link: return "a";
    case MarkdownTag::Image: return "img";
    case MarkdownTag::None: return "";
  }
  return "?";
}

// One line per event: "+tag s-e" for a start, "-tag" for an end,
// "text s-e" and so on for the others.
std::vector<std::string> dump(std::string_view text) {
  MarkdownParser parser(text);
  MarkdownEvent e;
  std::vector<std::string> out;
  while (parser.next(e)) {
    // Offsets count bytes and the end is exclusive: in "## Hi ##" the text Hi is 3-5.
    const std::string range = std::to_string(e.start) + "-" + std::to_string(e.end);
    switch (e.kind) {
      case MarkdownEventKind::Start:
        out.push_back("+" + std::string(tag_name(e.tag)) + " " + range);
        break;
      case MarkdownEventKind::End:
        // End events are written without a range, so the expected lists say nothing about their
        // offsets.
        out.push_back("-" + std::string(tag_name(e.tag)));
        break;
      case MarkdownEventKind::Text:
        // The text is what the parser delivers, which can differ from the source it covers: an
        // escaped star covers two bytes and reads as one.
        out.push_back("text " + range + " " + std::string(e.text));
        break;
      case MarkdownEventKind::Code:
        out.push_back("code " + range + " " + std::string(e.text));
        break;
      case MarkdownEventKind::Html:
        // Only the range is written for HTML, so its text is not compared.
        out.push_back("html " + range);
        break;
      case MarkdownEventKind::SoftBreak:
        out.push_back("soft " + range);
        break;
      case MarkdownEventKind::HardBreak:
        out.push_back("hard " + range);
        break;
      case MarkdownEventKind::Rule:
        out.push_back("rule " + range);
        break;
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

struct RangeCase {
  const char* name;
  std::string text;
  Lines events;
};

// Compares whole event lists, so a missing, extra or reordered event fails as well as a wrong
// offset.
TEST(MarkdownEventRanges, EachElementCoversItsSource) {
  // Some ranges need care. The two bytes of é put the opening star of the multi-byte case at 3. In
  // the tab case the text starts with two spaces that are the rest of expanded tabs, while its
  // range 2-4 covers one tab and x. The unclosed fence gets a line end in its text that its range
  // 4-5 does not cover.
  const std::vector<RangeCase> cases = {
      {"atx heading with its line end and closing run", "## Hi ##\nx",
       {"+h 0-9", "text 3-5 Hi", "-h", "+p 9-10", "text 9-10 x", "-p"}},
      {"underlined heading over both lines", "Title\n===\n", {"+h 0-10", "text 0-5 Title", "-h"}},
      {"crlf line ends", "# A\r\nb\r\nc\r\n",
       {"+h 0-5", "text 2-3 A", "-h", "+p 5-11", "text 5-6 b", "soft 6-8", "text 8-9 c", "-p"}},
      {"emphasis, strong and strikethrough with their delimiters", "*a* **b** ~~c~~",
       {"+p 0-15", "+em 0-3", "text 1-2 a", "-em", "text 3-4  ", "+strong 4-9", "text 6-7 b", "-strong",
        "text 9-10  ", "+del 10-15", "text 12-13 c", "-del", "-p"}},
      {"inline code with its backticks", "a `` b` `` c",
       {"+p 0-12", "text 0-2 a ", "code 2-10 b`", "text 10-12  c", "-p"}},
      {"inline link and image", "[x](/u \"t\") ![y](/i)",
       {"+p 0-20", "+a 0-11", "text 1-2 x", "-a", "text 11-12  ", "+img 12-20", "text 14-15 y", "-img", "-p"}},
      {"reference link; its definition makes no events", "[r]: /x\n[a][r]",
       {"+p 8-14", "+a 8-14", "text 9-10 a", "-a", "-p"}},
      {"autolink, inline html, escape and entity", "<http://a.b> <b> \\* &amp;",
       {"+p 0-25", "+a 0-12", "text 1-11 http://a.b", "-a", "text 12-13  ", "html 13-16", "text 16-17  ",
        "text 17-19 *", "text 19-20  ", "text 20-25 &", "-p"}},
      {"hard breaks by spaces and by backslash", "a  \nb\\\nc",
       {"+p 0-8", "text 0-1 a", "hard 1-4", "text 4-5 b", "hard 5-7", "text 7-8 c", "-p"}},
      {"thematic break and html block", "***\n<div>\nx\n</div>\n",
       {"rule 0-4", "+html 4-19", "html 4-10", "html 10-12", "html 12-19", "-html"}},
      {"fenced block covers both fences", "```quon:file\npayload\n```\nafter",
       {"+code 0-25", "text 13-21 payload\n", "-code", "+p 25-30", "text 25-30 after", "-p"}},
      {"fence inside a list item", "- ```\n  code\n  ```\n",
       {"+list 0-19", "+item 0-19", "+code 2-19", "text 8-13 code\n", "-code", "-item", "-list"}},
      {"fence inside a block quote", "> ~~~ ascii\n> art\n> ~~~\n",
       {"+quote 0-24", "+code 2-24", "text 14-18 art\n", "-code", "-quote"}},
      {"indented code line after a container", ">     x\n", {"+quote 0-8", "+code 6-8", "text 6-8 x\n", "-code", "-quote"}},
      {"tab partly used by the container", ">\t\tx", {"+quote 0-4", "+code 2-4", "text 2-4   x\n", "-code", "-quote"}},
      {"multi-byte text", "é *ü* 😀",
       {"+p 0-12", "text 0-3 é ", "+em 3-7", "text 4-6 ü", "-em", "text 7-12  😀", "-p"}},
      {"unclosed fence runs to the end", "```\nx", {"+code 0-5", "text 4-5 x\n", "-code"}},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(dump(c.text), c.events) << c.name;
    // The exact list is not enough on its own: this also applies the general range rules, and an
    // empty string means that no fault was found.
    EXPECT_EQ(testing::check_event_ranges(c.text), "") << c.name;
  }
}

// Reads the first event only, since the shape is known at the list's start. The blank line between
// the items makes it loose, the first number gives 3, and the range covers all 11 bytes.
TEST(MarkdownEventRanges, ListsReportTheirShape) {
  MarkdownParser parser("3. a\n\n4. b\n");
  MarkdownEvent e;
  ASSERT_TRUE(parser.next(e));
  EXPECT_EQ(e.tag, MarkdownTag::List);
  EXPECT_TRUE(e.ordered);
  EXPECT_FALSE(e.tight);
  EXPECT_EQ(e.list_start, 3U);
  EXPECT_EQ(e.start, 0U);
  EXPECT_EQ(e.end, 11U);
}

TEST(MarkdownEventRanges, StrikethroughNeedsEqualRunsOfOneOrTwo) {
  struct Case {
    const char* text;
    Lines events;
  };
  // Two tildes do not pair with one, and runs of three stay text, while a single pair may nest in
  // a double one. In the last case the first run is followed by a space and cannot open, so the
  // second has nothing to close.
  const std::vector<Case> cases = {
      {"~a~", {"+p 0-3", "+del 0-3", "text 1-2 a", "-del", "-p"}},
      {"~~a~", {"+p 0-4", "text 0-2 ~~", "text 2-3 a", "text 3-4 ~", "-p"}},
      {"x ~~~a~~~", {"+p 0-9", "text 0-2 x ", "text 2-5 ~~~", "text 5-6 a", "text 6-9 ~~~", "-p"}},
      {"~~a ~b~ c~~", {"+p 0-11", "+del 0-11", "text 2-4 a ", "+del 4-7", "text 5-6 b", "-del", "text 7-9  c",
                       "-del", "-p"}},
      {"a~~ b~~", {"+p 0-7", "text 0-1 a", "text 1-3 ~~", "text 3-5  b", "text 5-7 ~~", "-p"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.text), c.events) << c.text;
}

// Emphasis flanking looks at the characters around a delimiter run: an
// ill-formed sequence there (an overlong space, a surrogate) is U+FFFD, not
// the white space its bits would spell, while a real no-break space is.
TEST(MarkdownEventRanges, IllFormedUtf8BesideADelimiterIsNotWhiteSpace) {
  struct Case {
    const char* text;
    bool emphasis;
  };
  // The payload bits of C0 A0 spell 0x20 and those of E0 82 A0 spell 0xA0, so a decoder that skips
  // the overlong check would see white space and find no emphasis. The letter x is not a hex
  // digit; an a in its place would be read as part of the escape before it.
  const std::vector<Case> cases = {
      {"*\xC0\xA0x*", true},      // overlong U+0020
      {"*\xE0\x82\xA0x*", true},  // overlong U+00A0
      {"*\xC2\xA0x*", false},     // U+00A0
      {"*x\xC2\xA0*", false},
  };
  for (const Case& c : cases) {
    const Lines events = dump(c.text);
    // Matches by prefix, because the range that follows the tag differs from case to case.
    const bool found = std::find_if(events.begin(), events.end(),
                                    [](const std::string& e) { return e.rfind("+em", 0) == 0; }) != events.end();
    // PrintToString shows the ill-formed bytes as escapes in the failure message. The leading ::
    // is needed because this namespace has a testing of its own.
    EXPECT_EQ(found, c.emphasis) << ::testing::PrintToString(std::string(c.text));
  }
}

// Runs work on a thread with a 512 KiB stack.
void on_small_stack(const std::function<void()>& work) {
  // The stack size is a property of the attributes and must be set before the thread is created
  // with them.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  // pthread_create takes a plain void pointer, so the const is cast away here and the thread casts
  // back to the same type. The pointer stays valid because the join below comes before the return.
  auto* arg = const_cast<std::function<void()>*>(&work);
  // A failed assertion returns from this helper only, not from the test that called it.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  (*static_cast<std::function<void()>*>(p))();
                  return nullptr;
                },
                arg),
            0);
  // Waiting here lets the work capture the caller's locals by reference and lets the caller read
  // the results afterwards.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Covers block quotes, brackets with and without a link target, emphasis runs, images and nested
// lists.
TEST(MarkdownEventRanges, DeepNestingUsesNoCallStack) {
  // Run on a thread with a small stack: recursion per level would
  // overflow it long before 100,000 levels.
  const std::vector<std::string> texts = {
      std::string(100000, '>') + " a\nb",
      std::string(100000, '[') + "a" + std::string(100000, ']'),
      std::string(100000, '[') + "a](/u)" + std::string(50000, ']'),
      std::string(50000, '*') + "a" + std::string(50000, '*'),
      std::string(30000, '!') + std::string(30000, '[') + "a" + std::string(30000, ']'),
      [] {
        std::string s;
        // The indent grows by two spaces per line up to 78 and then falls back to 0, so lists 40
        // levels deep are opened and closed 500 times.
        for (int i = 0; i < 20000; ++i) s += std::string(static_cast<size_t>(i % 40) * 2, ' ') + "- a\n";
        return s;
      }(),
  };
  for (const std::string& text : texts) {
    // Results leave the thread through these two variables, and the expectations run on the test's
    // own thread.
    size_t events = 0;
    std::string fault;
    on_small_stack([&] {
      MarkdownParser parser(text);
      MarkdownEvent e;
      while (parser.next(e)) ++events;
      // The range check runs on the small stack too, so it is held to the same limit as the
      // parser.
      fault = testing::check_event_ranges(text);
    });
    // Also fails if the thread could not be started, since the count then stays 0.
    EXPECT_GT(events, 0U);
    // Only the first 20 characters are shown, as the inputs run to 100,000 and more.
    EXPECT_EQ(fault, "") << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::markdown
