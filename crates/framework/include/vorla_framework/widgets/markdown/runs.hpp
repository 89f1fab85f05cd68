#pragma once
// Composer markdown read into runs: sorted lists of byte ranges that say
// where text is styled, which characters are markup delimiters, where user
// mentions, channel mentions and emoji shortcodes stand, where links are,
// and which blocks (pictures and fenced blocks of the application's kinds)
// take the place of some of the text; and the runs turned into one ordered
// list of spans covering the text.
//
// Only headings, emphasis, strong emphasis, strikethrough written with two
// tildes, inline code, links, images and fenced blocks whose info string
// names a block kind are given meaning; every other construct stays typed
// text. All positions are byte offsets into the caller's UTF-8 text, on
// character boundaries; ranges are half-open. Nothing of the text is
// copied except link and image destinations and image titles. Destinations
// are kept as written (escapes and character references resolved): callers
// that open them must check the scheme themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla_framework::widgets::markdown {

struct RunStyle {
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
  uint8_t heading_level = 0;  // 0 for none, 1 to 6

  bool operator==(const RunStyle&) const = default;
};

struct StyleRun {
  uint64_t start = 0;
  uint64_t end = 0;
  RunStyle style;

  bool operator==(const StyleRun&) const = default;
};

// Delimiters that a reader does not see, around an outer range; either the
// opening or the closing range may be empty.
struct MarkupRange {
  uint64_t outer_start = 0;
  uint64_t outer_end = 0;
  uint64_t opening_start = 0;
  uint64_t opening_end = 0;
  uint64_t closing_start = 0;
  uint64_t closing_end = 0;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
  uint8_t heading_level = 0;

  bool operator==(const MarkupRange&) const = default;
};

enum class InlineTokenKind : uint8_t { User = 0, Channel = 1, Emoji = 2 };

struct InlineToken {
  bool has_label = false;
  uint64_t label_start = 0;
  uint64_t label_end = 0;
  uint64_t token_start = 0;  // the whole token, brackets included
  uint64_t token_end = 0;
  uint64_t name_start = 0;   // the identifier or shortcode name only
  uint64_t name_end = 0;
  InlineTokenKind kind = InlineTokenKind::User;

  bool operator==(const InlineToken&) const = default;
};

struct MarkdownLink {
  std::string destination;
  uint64_t outer_start = 0;
  uint64_t outer_end = 0;
  uint64_t text_start = 0;
  uint64_t text_end = 0;

  bool operator==(const MarkdownLink&) const = default;
};

enum class BlockKind : uint8_t {
  Image = 0,
  File = 1,
  Video = 2,
  Audio = 3,
  AnsiArt = 4,
  AsciiArt = 5,
  Reply = 6,
  Quote = 7,
  Forwarded = 8,
  Command = 9,
};

struct MarkdownBlock {
  std::optional<std::string> destination;
  std::optional<std::string> title;
  uint64_t outer_start = 0;
  uint64_t outer_end = 0;
  uint64_t content_start = 0;
  uint64_t content_end = 0;
  BlockKind kind = BlockKind::Image;

  bool operator==(const MarkdownBlock&) const = default;
};

struct CodeRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

// Each list sorted by its start (stably: entries with one start keep the
// order in which they were found); tokens in text order.
struct MarkdownRuns {
  std::vector<StyleRun> styles;
  std::vector<MarkupRange> markup;
  std::vector<InlineToken> tokens;
  std::vector<MarkdownLink> links;
  std::vector<MarkdownBlock> blocks;
};

// What becomes of the delimiters of emphasis, strong emphasis and
// strikethrough. Kept: they stay part of the text and no markup range
// records them, as a text being edited shows them. Hidden: each pair gets a
// markup range with the style's flag, so the spans of a message drop them.
enum class EmphasisDelimiters : uint8_t { Kept = 0, Hidden = 1 };

// The block kind a fence's info string selects (compared exactly after
// trimming white space), if any.
std::optional<BlockKind> block_kind_for_info(std::string_view info);

// Reads the text once: the event walk, then the scan for inline tokens
// outside code. Never fails for valid UTF-8; unusual markdown only yields
// fewer records.
MarkdownRuns parse_markdown_runs(std::string_view text, EmphasisDelimiters delimiters = EmphasisDelimiters::Kept);
// The same into `runs`, with the ranges of inline code and recorded fenced
// blocks into `code_ranges`; both are emptied first and keep their capacity,
// so a caller that reads text after text allocates only for a text that
// needs more room than those before it.
void parse_markdown_runs(std::string_view text, MarkdownRuns& runs, std::vector<CodeRange>& code_ranges,
                         EmphasisDelimiters delimiters);

// The event walk alone: fills runs (except tokens) and appends the ranges
// of inline code and of recorded fenced blocks to code_ranges; sorts every
// list it filled.
void collect_markdown_runs(std::string_view text, MarkdownRuns& runs, std::vector<CodeRange>& code_ranges,
                           EmphasisDelimiters delimiters = EmphasisDelimiters::Kept);

enum class MarkdownSpanKind : uint8_t { Text = 0, Token = 1, Link = 2, Block = 3 };

// One stretch of the text: plain text with a style, or a reference to the
// token, link or block of the runs that takes the place of its range. The
// references borrow from the runs, which must outlive the spans.
struct MarkdownSpan {
  MarkdownSpanKind kind = MarkdownSpanKind::Text;
  RunStyle style;          // Text
  uint64_t start = 0;      // Text
  uint64_t end = 0;        // Text
  const InlineToken* token = nullptr;
  const MarkdownLink* link = nullptr;
  const MarkdownBlock* block = nullptr;
};

// The style at a byte position: flags OR-ed and the heading level the
// maximum over every style run that contains it (the runs sorted by start,
// as parsing leaves them).
RunStyle style_at(const MarkdownRuns& runs, uint64_t position);

// The spans of a text in order, covering it without overlap; markup
// delimiters are dropped. Each text span takes the style of its first byte.
// An empty text gives no spans.
std::vector<MarkdownSpan> map_runs_to_spans(std::string_view text, const MarkdownRuns& runs);
// The same into `spans`, emptied first (its capacity kept).
void map_runs_to_spans(std::string_view text, const MarkdownRuns& runs, std::vector<MarkdownSpan>& spans);

}  // namespace vorla_framework::widgets::markdown
