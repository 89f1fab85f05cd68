#pragma once
// Internals of the markdown parser: the block tree built line by line, the
// inline tree of one paragraph or heading, the reference map and the
// character scanners they share.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorla_framework/widgets/markdown/parser.hpp"

namespace vorla_framework::widgets::markdown::detail {

constexpr int32_t NONE = -1;

enum class BlockType : uint8_t {
  Document,
  BlockQuote,
  List,
  Item,
  Paragraph,
  Heading,
  CodeBlock,
  HtmlBlock,
  ThematicBreak,
  // A paragraph that held only link reference definitions: it makes no
  // events but stays in the tree, where it counts as content (an item
  // holding it is not empty; a blank line before it loosens the list).
  References,
};

// One line of a leaf block: its text in the block's content and where it
// came from. For code and HTML lines the content may start with spaces that
// a partly consumed tab stood for.
struct LeafLine {
  uint32_t content_start = 0;
  uint32_t content_len = 0;
  uint64_t source_start = 0;  // first source byte of the line's text
  uint64_t source_text_end = 0;  // end of the text, before the line ending
  uint64_t source_end = 0;    // after the line ending
};

struct ListData {
  bool ordered = false;
  char bullet = 0;      // '-', '+' or '*' for bullet lists
  char delimiter = 0;   // '.' or ')' for ordered lists
  uint64_t start = 1;
  uint32_t marker_offset = 0;
  uint32_t padding = 0;
  bool tight = true;
};

struct Block {
  BlockType type = BlockType::Document;
  bool open = true;
  bool fenced = false;
  bool setext = false;
  uint8_t level = 0;         // heading
  uint8_t html_type = 0;     // HTML block kind 1..7
  char fence_char = 0;
  uint32_t fence_length = 0;
  uint32_t fence_offset = 0;
  int32_t parent = NONE;
  int32_t first_child = NONE;
  int32_t last_child = NONE;
  int32_t prev = NONE;
  int32_t next = NONE;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  ListData list;
  std::string content;  // leaves: the lines' text
  std::vector<LeafLine> lines;
  uint32_t content_begin = 0;  // paragraph: after reference definitions
  std::string info;            // fenced code
};

enum class InlineType : uint8_t {
  Text,
  SoftBreak,
  HardBreak,
  Code,
  Html,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

// A node of one leaf's inline tree. Positions are in the leaf's content.
struct Inline {
  InlineType type = InlineType::Text;
  uint32_t start = 0;
  uint32_t end = 0;
  std::string_view text;
  std::string_view destination;
  std::string_view title;
  int32_t parent = NONE;
  int32_t first_child = NONE;
  int32_t last_child = NONE;
  int32_t prev = NONE;
  int32_t next = NONE;
};

struct Reference {
  std::string destination;
  std::string title;
};

struct Document {
  std::string_view source;
  std::vector<Block> blocks;
  std::unordered_map<std::string, Reference> references;
  std::deque<std::string> strings;  // decoded texts that events point into

  // The walk over the block tree.
  int32_t walk_node = 0;
  bool walk_entering = true;
  bool walk_started = false;
  std::vector<MarkdownEvent> pending;
  size_t pending_next = 0;

  std::string_view keep(std::string text) {
    strings.push_back(std::move(text));
    return strings.back();
  }
};

// Reads the block structure of the document into doc.blocks (index 0 is the
// document) and the reference definitions into doc.references.
void parse_blocks(Document& doc);

// Parses the inline content of a paragraph or heading and appends its
// events (without the block's own start and end) to out.
void parse_inlines(Document& doc, const Block& leaf, uint32_t begin, uint32_t end,
                   std::vector<MarkdownEvent>& out);

// Reads a reference definition at s[pos..]; on success records it (the
// first definition of a label wins) and returns the bytes it used, else 0.
size_t parse_reference(Document& doc, std::string_view s, size_t pos);

// --- scanners shared by blocks and inlines (scan.cpp) ---

// A named or numeric character reference at s[pos] ("&...;"): its length,
// with the decoded text appended to out; 0 when there is none.
size_t scan_entity(std::string_view s, size_t pos, std::string& out);
// Resolves backslash escapes and character references.
std::string unescape(std::string_view s);
bool is_escapable(unsigned char c);
// The label normalised for matching: whitespace runs collapsed, trimmed and
// case folded.
std::string normalize_label(std::string_view label);
// The code point at s[pos] (U+FFFD for a malformed sequence) and its length.
char32_t decode_utf8(std::string_view s, size_t pos, size_t& length);
// The code point that ends before s[pos].
char32_t decode_utf8_before(std::string_view s, size_t pos);
bool is_unicode_whitespace(char32_t c);
bool is_unicode_punctuation(char32_t c);
// Where the closers of comments, processing instructions, CDATA sections
// and declarations were last found, so that a paragraph full of unclosed
// openers is searched once, not once per opener. Valid for one text with
// positions that only move forward.
struct HtmlScanMemo {
  static constexpr size_t UNSET = static_cast<size_t>(-1);
  size_t from[4] = {UNSET, UNSET, UNSET, UNSET};
  size_t found[4] = {0, 0, 0, 0};
};

// An HTML tag, comment, processing instruction, declaration or CDATA
// section at s[pos]: its length, else 0.
size_t scan_html_tag(std::string_view s, size_t pos, HtmlScanMemo& memo);
// Only an open or closing tag (for HTML blocks of the seventh kind).
size_t scan_open_or_closing_tag(std::string_view s, size_t pos);
// The HTML block kind (1..7) that the line opens, or 0. Kind 7 is reported
// only when allow_seven.
int html_block_start(std::string_view line, bool allow_seven);
// Whether the line holds the end condition of an HTML block of kinds 1..5.
bool html_block_ends(std::string_view line, int kind);
size_t scan_autolink_uri(std::string_view s, size_t pos);
size_t scan_autolink_email(std::string_view s, size_t pos);

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vorla_framework::widgets::markdown::detail
