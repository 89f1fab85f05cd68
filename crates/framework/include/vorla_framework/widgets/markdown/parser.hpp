#pragma once
// A CommonMark pull parser that reports where each element stands in the
// source. The grammar is CommonMark 0.31 with one extension: strikethrough
// written as a run of one or two tildes closed by a run of the same length.
//
// Every event carries one half-open byte range [start, end) of the caller's
// text; the start and end events of one element carry the same range:
// - blocks cover their first marker or character through their last line,
//   including that line's line ending (headings and fenced code blocks
//   therefore include their line end; a fenced block covers both fences);
// - emphasis, strong emphasis and strikethrough cover their delimiters;
// - inline code covers its backticks; links and images cover the brackets
//   and the destination or reference after them;
// - text events cover the source bytes they were read from (an escape or
//   an entity covers its whole source form, a code line in a container
//   starts after the container's markers).
// Ranges are on UTF-8 character boundaries, inside the text, and the start
// ranges come in source order.
//
// The parser reads the block structure once when constructed, then parses
// the inline content of each paragraph or heading when the walk reaches it.
// Nesting is kept on explicit stacks and links between nodes, never on the
// call stack, so deeply nested input (100,000 ">" or "[") costs memory in
// proportion to its size and nothing more.
//
// Views in an event (text, info string, destination, title) stay valid as
// long as the parser lives. Not thread-safe; one parser per text.

#include <cstdint>
#include <memory>
#include <string_view>

namespace vorla_framework::widgets::markdown {

enum class MarkdownEventKind : uint8_t {
  Start,      // an element opens (tag below)
  End,        // the element opens last closes
  Text,       // literal text (decoded: escapes and entities resolved)
  Code,       // inline code; text is its content
  Html,       // raw HTML: one line of an HTML block, or an inline tag
  SoftBreak,  // a line ending inside a paragraph
  HardBreak,  // a line ending after two spaces or a backslash
  Rule,       // a thematic break
};

enum class MarkdownTag : uint8_t {
  None,
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

struct MarkdownEvent {
  MarkdownEventKind kind = MarkdownEventKind::Text;
  MarkdownTag tag = MarkdownTag::None;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string_view text;         // Text, Code, Html
  std::string_view info;         // fenced CodeBlock: the info string, decoded and trimmed
  std::string_view destination;  // Link, Image: decoded, otherwise as written
  std::string_view title;        // Link, Image: decoded; empty when none
  uint64_t list_start = 1;       // ordered List: the first number
  uint8_t heading_level = 0;     // Heading: 1 to 6
  bool fenced = false;           // CodeBlock written between fences
  bool ordered = false;          // List
  bool tight = false;            // List
};

namespace detail {
struct Document;
}

class MarkdownParser {
 public:
  explicit MarkdownParser(std::string_view text);
  ~MarkdownParser();
  MarkdownParser(const MarkdownParser&) = delete;
  MarkdownParser& operator=(const MarkdownParser&) = delete;

  // The next event, or false once the document is done.
  bool next(MarkdownEvent& event);

 private:
  std::unique_ptr<detail::Document> doc_;
};

}  // namespace vorla_framework::widgets::markdown
