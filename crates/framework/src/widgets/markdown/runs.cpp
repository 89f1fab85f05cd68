// The event walk from parser events to runs, and the scan for inline
// tokens outside code.
#include <algorithm>
#include <array>

#include "vorla_framework/widgets/markdown/parser.hpp"
#include "vorla_framework/widgets/markdown/runs.hpp"

namespace vorla_framework::widgets::markdown {
namespace {

// Half-open byte offsets into the markdown text: end is one past the last byte.
struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
};

// Grows content to the smallest range covering both pieces, gaps included: 5 to 8 extended by 10
// to 12 becomes 5 to 12. An unset content takes the piece as it is.
void extend(std::optional<Range>& content, uint64_t l, uint64_t h) {
  if (!content) content = Range{l, h};
  else content = Range{std::min(content->start, l), std::max(content->end, h)};
}

// An open style. range is matched against the End event, own decides which markup is recorded on
// closing, and combined is what text inside receives. on_text fills content for headings alone.
struct StyleEntry {
  Range range;
  std::optional<Range> content;
  RunStyle own;
  RunStyle combined;  // this entry and everything below it
};

struct LinkEntry {
  Range range;
  std::optional<Range> content;
  std::string destination;
};

// An open image or a fenced block with a recognised info string. destination and title are set for
// images only.
struct BlockEntry {
  Range range;
  std::optional<Range> content;
  std::optional<std::string> destination;
  std::optional<std::string> title;
  BlockKind kind = BlockKind::Image;
};

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps stacks of open styles, links and blocks: a Start pushes, text widens the content of open
// entries, and an End pops and records the result. Results are therefore appended in closing
// order, with inner ranges ahead of outer ones, and collect_markdown_runs sorts them afterwards.
class RunWalk {
 public:
  RunWalk(std::string_view text, MarkdownRuns& runs, std::vector<CodeRange>& code, EmphasisDelimiters delimiters)
      : text_(text), runs_(runs), code_(code), delimiters_(delimiters) {}

  void run() {
    MarkdownParser parser(text_);
    MarkdownEvent e;
    while (parser.next(e)) handle(e);
  }

 private:
  RunStyle current() const { return styles_.empty() ? RunStyle{} : styles_.back().combined; }

  void push_style(const MarkdownEvent& e, RunStyle own) {
    StyleEntry entry;
    entry.range = {e.start, e.end};
    entry.own = own;
    // Merging with the enclosing style here lets current() read just the top entry. Strong text
    // inside a level 2 heading gets both strong and level 2.
    RunStyle c = current();
    c.strong = c.strong || own.strong;
    c.emphasis = c.emphasis || own.emphasis;
    c.strikethrough = c.strikethrough || own.strikethrough;
    c.heading_level = std::max(c.heading_level, own.heading_level);
    entry.combined = c;
    // The size before the push is the index the new entry will have, so this must come before
    // styles_.push_back.
    if (own.heading_level > 0) headings_.push_back(styles_.size());
    styles_.push_back(std::move(entry));
  }

  void handle(const MarkdownEvent& e) {
    switch (e.kind) {
      case MarkdownEventKind::Start:
        start(e);
        break;
      case MarkdownEventKind::End:
        end(e);
        break;
      case MarkdownEventKind::Text:
        on_text(e);
        break;
      case MarkdownEventKind::Code:
        on_code(e);
        break;
      default:
        break;
    }
  }

  void start(const MarkdownEvent& e) {
    switch (e.tag) {
      case MarkdownTag::Heading: {
        RunStyle s;
        s.heading_level = e.heading_level;
        push_style(e, s);
        break;
      }
      case MarkdownTag::Emphasis: {
        RunStyle s;
        s.emphasis = true;
        push_style(e, s);
        break;
      }
      case MarkdownTag::Strong: {
        RunStyle s;
        s.strong = true;
        push_style(e, s);
        break;
      }
      case MarkdownTag::Strikethrough:
        // Only the two-tilde form strikes through; a single tilde stays text.
        if (e.end - e.start >= 2 && text_.substr(e.start, 2) == "~~") {
          RunStyle s;
          s.strikethrough = true;
          push_style(e, s);
        }
        break;
      case MarkdownTag::CodeBlock:
        // Indented code and fences with an unknown info string push nothing, so their End must not
        // assume that an entry is waiting.
        if (e.fenced) {
          if (const auto kind = block_kind_for_info(e.info)) {
            BlockEntry b;
            b.range = {e.start, e.end};
            b.kind = *kind;
            blocks_.push_back(std::move(b));
          }
        }
        break;
      case MarkdownTag::Link: {
        LinkEntry l;
        l.range = {e.start, e.end};
        // The string owns its copy, so the finished link does not depend on the parser, which run
        // destroys when it returns.
        l.destination = std::string(e.destination);
        links_.push_back(std::move(l));
        break;
      }
      case MarkdownTag::Image: {
        BlockEntry b;
        b.range = {e.start, e.end};
        b.kind = BlockKind::Image;
        b.destination = std::string(e.destination);
        if (!e.title.empty()) b.title = std::string(e.title);
        blocks_.push_back(std::move(b));
        break;
      }
      default:
        break;
    }
  }

  // Text widens the innermost open heading, block and link independently, so the alt text of an
  // image inside a link counts for both. A style run is recorded only if some style applies; plain
  // text yields none.
  void on_text(const MarkdownEvent& e) {
    if (!headings_.empty()) extend(styles_[headings_.back()].content, e.start, e.end);
    if (!blocks_.empty()) extend(blocks_.back().content, e.start, e.end);
    if (!links_.empty()) extend(links_.back().content, e.start, e.end);
    const RunStyle s = current();
    if (s.strong || s.emphasis || s.strikethrough || s.heading_level > 0) {
      runs_.styles.push_back({e.start, e.end, s});
    }
  }

  void on_code(const MarkdownEvent& e) {
    uint64_t n = 0;
    while (e.start + n < e.end && text_[e.start + n] == '`') ++n;
    // Without backticks, or with nothing left between the two fences, no run is recorded.
    if (n == 0 || 2 * n >= e.end - e.start) return;
    // For "``a b``" at 10 to 17, n is 2: the opening is 10 to 12, the closing 15 to 17 and the
    // styled text 12 to 15.
    MarkupRange m;
    m.outer_start = e.start;
    m.outer_end = e.end;
    m.opening_start = e.start;
    m.opening_end = e.start + n;
    m.closing_start = e.end - n;
    m.closing_end = e.end;
    m.code = true;
    runs_.markup.push_back(m);
    RunStyle s = current();
    s.code = true;
    runs_.styles.push_back({e.start + n, e.end - n, s});
    // The recorded range includes the backticks, so scan_tokens jumps over the whole span.
    code_.push_back({e.start, e.end});
  }

  void end(const MarkdownEvent& e) {
    switch (e.tag) {
      case MarkdownTag::Heading:
      case MarkdownTag::Emphasis:
      case MarkdownTag::Strong:
      case MarkdownTag::Strikethrough:
        end_style(e);
        break;
      case MarkdownTag::CodeBlock: {
        if (blocks_.empty()) break;
        BlockEntry b = std::move(blocks_.back());
        blocks_.pop_back();
        // The entry has already been popped, so a range mismatch discards it. A recognised fence
        // without any text records neither a block nor a code range.
        if (b.range.start == e.start && b.range.end == e.end && b.content) {
          code_.push_back({e.start, e.end});
          runs_.blocks.push_back({std::nullopt, std::nullopt, e.start, e.end, b.content->start, b.content->end, b.kind});
        }
        break;
      }
      case MarkdownTag::Link: {
        if (links_.empty()) break;
        LinkEntry l = std::move(links_.back());
        links_.pop_back();
        if (l.range.start == e.start && l.range.end == e.end && l.content) {
          runs_.links.push_back({std::move(l.destination), e.start, e.end, l.content->start, l.content->end});
        }
        break;
      }
      case MarkdownTag::Image: {
        if (blocks_.empty()) break;
        BlockEntry b = std::move(blocks_.back());
        blocks_.pop_back();
        if (b.kind == BlockKind::Image && b.range.start == e.start && b.range.end == e.end) {
          // An image without alt text is still recorded, with an empty content range at its start:
          // an image at 20 to 40 gets content 20 to 20.
          const Range content = b.content.value_or(Range{e.start, e.start});
          runs_.blocks.push_back({std::move(b.destination), std::move(b.title), e.start, e.end, content.start,
                                  content.end, BlockKind::Image});
        }
        break;
      }
      default:
        break;
    }
  }

  void end_style(const MarkdownEvent& e) {
    if (styles_.empty()) return;
    const StyleEntry& top = styles_.back();
    const bool same = top.range.start == e.start && top.range.end == e.end;
    // A heading's end closes the heading; any other end closes only the
    // entry its own start pushed (a single-tilde strikethrough pushed none
    // and must not close the heading around it).
    const bool closes = same || (e.tag == MarkdownTag::Heading && top.own.heading_level > 0);
    if (!closes) return;
    // top refers to the element about to be removed, so the entry is moved out first and top must
    // not be used after the pop.
    StyleEntry entry = std::move(styles_.back());
    styles_.pop_back();
    if (entry.own.heading_level > 0) {
      // The closing heading is the top of styles_, so its index is the last one in headings_. Both
      // stacks have to shrink together or on_text would index a missing entry.
      headings_.pop_back();
      // Heading markup does not depend on the delimiter mode, while emphasis markup is recorded
      // only for Hidden. A heading that saw no text has no content to measure from and records
      // nothing.
      if (entry.content) heading_markup(entry);
    } else if (delimiters_ == EmphasisDelimiters::Hidden) {
      emphasis_markup(entry);
    }
  }

  // Emphasis takes one delimiter character from each side of its range and
  // strong emphasis two; strikethrough takes its whole run of tildes, the
  // same length on both sides. A range whose ends are not such delimiters
  // records nothing.
  void emphasis_markup(const StyleEntry& s) {
    const uint64_t l = s.range.start;
    const uint64_t h = s.range.end;
    if (h <= l) return;
    const char c = text_[l];
    uint64_t n = s.own.strong ? 2 : 1;
    if (s.own.strikethrough) {
      n = 0;
      while (l + n < h && text_[l + n] == '~') ++n;
    } else if (c != '*' && c != '_') {
      return;
    }
    // The two delimiters may touch but not overlap: "~~~~" counts four tildes from the front, and
    // eight do not fit into four.
    if (n == 0 || 2 * n > h - l) return;
    // n was found from the opening side alone, so this confirms that the closing side has the same
    // characters.
    for (uint64_t i = 0; i < n; ++i) {
      if (text_[l + i] != c || text_[h - n + i] != c) return;
    }
    // For "**hi**" at 4 to 10, the opening is 4 to 6 and the closing 8 to 10.
    MarkupRange m;
    m.outer_start = l;
    m.outer_end = h;
    m.opening_start = l;
    m.opening_end = l + n;
    m.closing_start = h - n;
    m.closing_end = h;
    m.strong = s.own.strong;
    m.emphasis = s.own.emphasis;
    m.strikethrough = s.own.strikethrough;
    runs_.markup.push_back(m);
  }

  // Splits a heading into the markup before and after its text. Trailing line breaks are first cut
  // from the end, so they never belong to the closing part.
  void heading_markup(const StyleEntry& h) {
    const uint64_t t = h.range.start;
    uint64_t u = h.range.end;
    const uint64_t m = h.content->start;
    const uint64_t o = h.content->end;
    while (u > 0 && (text_[u - 1] == '\n' || text_[u - 1] == '\r')) --u;
    MarkupRange r;
    r.heading_level = h.own.heading_level;
    // Testing m > t as well as the '#' matters: an underlined heading whose text itself begins
    // with '#' has its content at the range start and belongs in the other branch. For "## Hi ##"
    // at 0 to 8, with content 3 to 5, the opening is 0 to 3 and the closing 5 to 8.
    if (m > t && text_[t] == '#') {
      r.opening_start = t;
      r.opening_end = m;
      r.closing_start = o;
      r.closing_end = std::max(u, o);
      r.outer_start = t;
      r.outer_end = u;
    } else {
      // An underlined heading has an empty opening, and its closing is the underline without the
      // line break before it. For "Hi\n==" at 0 to 5, with content 0 to 2, c becomes 3 and the
      // closing is 3 to 5.
      uint64_t c = o;
      if (o < u) {
        // The pair is tested first; otherwise '\r' alone would match and leave '\n' in the closing
        // part.
        if (text_.substr(o, 2) == "\r\n") c = o + 2;
        else if (text_[o] == '\n' || text_[o] == '\r') c = o + 1;
      }
      r.opening_start = m;
      r.opening_end = m;
      r.closing_start = std::min(c, u);
      r.closing_end = u;
      r.outer_start = m;
      r.outer_end = u;
    }
    runs_.markup.push_back(r);
  }

  std::string_view text_;
  MarkdownRuns& runs_;
  std::vector<CodeRange>& code_;
  EmphasisDelimiters delimiters_;
  std::vector<StyleEntry> styles_;
  // Indices into styles_ of the open headings, innermost last. Unlike pointers, they stay valid
  // when styles_ reallocates.
  std::vector<size_t> headings_;
  std::vector<LinkEntry> links_;
  // Shared by fenced blocks and images, which is why closing an image also checks the kind.
  std::vector<BlockEntry> blocks_;
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '_';
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Both limits count bytes, not characters.
constexpr size_t MAX_NAME = 64;
constexpr size_t MAX_LABEL = 128;

// An emoji shortcode at text[pos] == ':' (":name:" or ":{name}:").
bool scan_emoji(std::string_view text, size_t pos, InlineToken& token) {
  size_t i = pos + 1;
  const bool brace = i < text.size() && text[i] == '{';
  if (brace) ++i;
  const size_t name = i;
  while (i < text.size() && i - name <= MAX_NAME && is_name_char(text[i])) ++i;
  // The loop above stops at one character over the limit, so an overlong name is detected here
  // without being read to its end.
  const size_t len = i - name;
  if (len == 0 || len > MAX_NAME) return false;
  const size_t name_end = i;
  if (brace) {
    if (i >= text.size() || text[i] != '}') return false;
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return false;
  // token is written only after the closing colon is confirmed. ":smile:" at 4 gives name 5 to 10
  // and token 4 to 11; ":{ok}:" at 0 gives name 2 to 4, leaving out the braces, and token 0 to 6.
  token = InlineToken{};
  token.kind = InlineTokenKind::Emoji;
  token.token_start = pos;
  token.token_end = i + 1;
  token.name_start = name;
  token.name_end = name_end;
  return true;
}

// A mention at text[pos] == '<': "<@id>", "<#id>", optionally "|label".
bool scan_mention(std::string_view text, size_t pos, InlineToken& token) {
  if (pos + 1 >= text.size() || (text[pos + 1] != '@' && text[pos + 1] != '#')) return false;
  const InlineTokenKind kind = text[pos + 1] == '@' ? InlineTokenKind::User : InlineTokenKind::Channel;
  size_t i = pos + 2;
  const size_t id = i;
  while (i < text.size() && i - id <= MAX_NAME && is_id_char(text[i])) ++i;
  const size_t len = i - id;
  // An id that runs to the end of the text is rejected too, which makes the reads of text[i] below
  // valid.
  if (len == 0 || len > MAX_NAME || i >= text.size()) return false;
  // From here token can be partly filled even when the result is false, so callers may read it
  // only after true.
  token = InlineToken{};
  token.kind = kind;
  token.name_start = id;
  token.name_end = i;
  token.token_start = pos;
  if (text[i] == '>') {
    token.token_end = i + 1;
    return true;
  }
  if (text[i] != '|') return false;
  const size_t label = i + 1;
  size_t j = label;
  while (j < text.size() && j - label <= MAX_LABEL) {
    const char c = text[j];
    if (c == '>') break;
    // A label has to stay on one line.
    if (c == '\n' || c == '\r') return false;
    ++j;
  }
  if (j >= text.size() || text[j] != '>' || j - label > MAX_LABEL) return false;
  // "<@u1|Ann>" at 0 gives name 2 to 4, label 5 to 8 and token 0 to 9. "<@u1|>" is accepted as
  // well, with an empty label and has_label false.
  token.label_start = label;
  token.label_end = j;
  token.has_label = j > label;
  token.token_end = j + 1;
  return true;
}

// Appends the tokens that start outside the code ranges, in text order. code must be sorted by
// start, because next_code only moves forward.
void scan_tokens(std::string_view text, const std::vector<CodeRange>& code, std::vector<InlineToken>& out) {
  size_t pos = 0;
  size_t next_code = 0;
  while (pos < text.size()) {
    while (next_code < code.size() && code[next_code].end <= pos) ++next_code;
    if (next_code < code.size() && code[next_code].start <= pos) {
      // The loop above has dropped ranges ending at or before pos, so this jump always moves
      // forward.
      pos = code[next_code].end;
      continue;
    }
    // The search for a token's first character stops where the next code range begins.
    const size_t limit = next_code < code.size() ? code[next_code].start : text.size();
    // Only ':' and '<' can start a token.
    size_t i = pos;
    while (i < limit && text[i] != ':' && text[i] != '<') ++i;
    if (i >= limit) {
      pos = limit;
      continue;
    }
    InlineToken token;
    const bool found = text[i] == ':' ? scan_emoji(text, i, token) : scan_mention(text, i, token);
    if (found) {
      out.push_back(token);
      pos = token.token_end;
    } else {
      // Moves on by one character only, so a token can begin right after a failed start: in
      // "<:ok:" the '<' fails and the emoji at 1 to 5 is still found.
      pos = i + 1;
    }
  }
}

}  // namespace

// The info string must equal a table entry once surrounding whitespace is trimmed. Case matters,
// and further words prevent a match: " ansi " is found, "ansi x" is not.
std::optional<BlockKind> block_kind_for_info(std::string_view info) {
  struct Row {
    std::string_view info;
    BlockKind kind;
  };
  static constexpr std::array<Row, 12> TABLE = {{
      {"quon:image", BlockKind::Image},
      {"quon:file", BlockKind::File},
      {"quon:video", BlockKind::Video},
      {"quon:audio", BlockKind::Audio},
      {"quon:ansi", BlockKind::AnsiArt},
      {"ansi", BlockKind::AnsiArt},
      {"quon:ascii", BlockKind::AsciiArt},
      {"ascii", BlockKind::AsciiArt},
      {"quon:reply", BlockKind::Reply},
      {"quon:quote", BlockKind::Quote},
      {"quon:forwarded", BlockKind::Forwarded},
      {"quon:command", BlockKind::Command},
  }};
  const std::string_view key = trim(info);
  for (const Row& row : TABLE) {
    if (row.info == key) return row.kind;
  }
  return std::nullopt;
}

void collect_markdown_runs(std::string_view text, MarkdownRuns& runs, std::vector<CodeRange>& code_ranges,
                           EmphasisDelimiters delimiters) {
  RunWalk(text, runs, code_ranges, delimiters).run();
  // The walk records markup, links and images when they close, so in "**a *b* c**" the inner range
  // at 4 comes before the outer one at 0. Sorting restores text order, and the stable sort keeps
  // entries with equal starts in the order they were recorded.
  std::stable_sort(runs.styles.begin(), runs.styles.end(),
                   [](const StyleRun& a, const StyleRun& b) { return a.start < b.start; });
  std::stable_sort(runs.markup.begin(), runs.markup.end(),
                   [](const MarkupRange& a, const MarkupRange& b) { return a.outer_start < b.outer_start; });
  std::stable_sort(runs.links.begin(), runs.links.end(),
                   [](const MarkdownLink& a, const MarkdownLink& b) { return a.outer_start < b.outer_start; });
  std::stable_sort(runs.blocks.begin(), runs.blocks.end(),
                   [](const MarkdownBlock& a, const MarkdownBlock& b) { return a.outer_start < b.outer_start; });
  // scan_tokens depends on this order.
  std::stable_sort(code_ranges.begin(), code_ranges.end(),
                   [](const CodeRange& a, const CodeRange& b) { return a.start < b.start; });
}

MarkdownRuns parse_markdown_runs(std::string_view text, EmphasisDelimiters delimiters) {
  MarkdownRuns runs;
  std::vector<CodeRange> code;
  collect_markdown_runs(text, runs, code, delimiters);
  // Must follow the collection, which supplies the sorted code ranges to skip.
  scan_tokens(text, code, runs.tokens);
  return runs;
}

void parse_markdown_runs(std::string_view text, MarkdownRuns& runs, std::vector<CodeRange>& code_ranges,
                         EmphasisDelimiters delimiters) {
  // The walk and the scan only append, so old results have to go first; stale code ranges would
  // also hide tokens in the new text. Clearing lets the caller's vectors reuse their storage, and
  // code_ranges stays available to the caller afterwards.
  runs.styles.clear();
  runs.markup.clear();
  runs.tokens.clear();
  runs.links.clear();
  runs.blocks.clear();
  code_ranges.clear();
  collect_markdown_runs(text, runs, code_ranges, delimiters);
  scan_tokens(text, code_ranges, runs.tokens);
}

}  // namespace vorla_framework::widgets::markdown
