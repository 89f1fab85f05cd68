// The block phase: lines are read one at a time against the stack of open
// blocks (the chain of last children from the document down), which each
// line continues, closes or extends with new blocks.
#include <algorithm>
#include <optional>

#include "widgets/markdown/document.hpp"

namespace vorla_framework::widgets::markdown::detail {
namespace {

// Turns the source into a tree of blocks kept in one vector and linked by index, and gathers
// reference definitions on the way. For a line, the open blocks are first asked whether it
// continues them, then block starts are tried, and what is left becomes leaf text. The position in
// the line is shared state: the advance functions move offset_ and column_, and find_next_nonspace
// has to run again before the lookahead fields fit the new position. Blocks the line did not match
// stay open until close_unmatched_blocks, since the line may still be a lazy continuation.
constexpr size_t CODE_INDENT = 4;

// Headings are left out: set_atx_content fills an ATX heading at once, and a setext heading takes
// over the lines of the paragraph it was.
bool accepts_lines(BlockType t) {
  return t == BlockType::Paragraph || t == BlockType::CodeBlock || t == BlockType::HtmlBlock;
}

// add_child closes blocks from the tip upward until this returns true. The document takes anything
// but an Item, so the climb ends there for other types; an Item may be added only while the tip is
// a List.
bool can_contain(BlockType parent, BlockType child) {
  switch (parent) {
    case BlockType::Document:
    case BlockType::BlockQuote:
    case BlockType::Item:
      return child != BlockType::Item;
    case BlockType::List:
      return child == BlockType::Item;
    default:
      return false;
  }
}

// Empty text counts as blank, which finalize needs for a paragraph whose whole text was reference
// definitions.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

class BlockParser {
 public:
  explicit BlockParser(Document& doc) : doc_(doc), src_(doc.source) {}

  // Blocks still open after the last line are finalized from the tip upward. finalize sets tip_ to
  // the parent, and the document's parent is NONE, which ends that loop.
  void run() {
    doc_.blocks.clear();
    doc_.blocks.emplace_back();
    doc_.blocks[0].type = BlockType::Document;
    tip_ = 0;
    size_t pos = 0;
    const size_t n = src_.size();
    while (pos < n) {
      size_t e = pos;
      while (e < n && src_[e] != '\n' && src_[e] != '\r') ++e;
      size_t next = e;
      // A "\r\n" pair is one line ending: for "a\r\nb", e is 1 and next is 3. A lone '\r' or '\n'
      // takes one byte.
      if (next < n) next += (src_[next] == '\r' && next + 1 < n && src_[next + 1] == '\n') ? 2 : 1;
      line_start_ = pos;
      line_end_ = next;
      ln_ = src_.substr(pos, e - pos);
      incorporate_line();
      pos = next;
    }
    while (tip_ != NONE) finalize(tip_, line_number_);
  }

 private:
  // The reference dangles once doc_.blocks grows, so fetch it again after add_child.
  Block& b(int32_t i) { return doc_.blocks[static_cast<size_t>(i)]; }
  char peek(size_t i) const { return i < ln_.size() ? ln_[i] : '\0'; }
  bool at_end(size_t i) const { return i >= ln_.size(); }

  // Looks ahead from offset_ without moving it. Columns count tabs up to the next multiple of 4:
  // from column 2 a tab leads to column 4, an indent of 2. Because indent_ is relative to column_,
  // it measures only what the containers have not yet used.
  void find_next_nonspace() {
    size_t i = offset_;
    size_t cols = column_;
    while (i < ln_.size()) {
      const char c = ln_[i];
      if (c == ' ') {
        ++i;
        ++cols;
      } else if (c == '\t') {
        ++i;
        cols += 4 - (cols % 4);
      } else {
        break;
      }
    }
    blank_ = i >= ln_.size();
    next_nonspace_ = i;
    next_nonspace_column_ = cols;
    indent_ = next_nonspace_column_ - column_;
    indented_ = indent_ >= CODE_INDENT;
  }

  void advance_next_nonspace() {
    offset_ = next_nonspace_;
    column_ = next_nonspace_column_;
    partially_consumed_tab_ = false;
  }

  // Moves over count bytes, or over count columns when columns is set; the two differ only at
  // tabs. It stops quietly at the end of the line.
  void advance_offset(size_t count, bool columns) {
    while (count > 0 && offset_ < ln_.size()) {
      if (ln_[offset_] == '\t') {
        const size_t to_tab = 4 - (column_ % 4);
        if (columns) {
          // A tab wider than the columns asked for is used in part. At column 0 with count 1,
          // column_ becomes 1 while offset_ stays on the tab, and the flag tells add_line to write
          // out the remaining columns.
          partially_consumed_tab_ = to_tab > count;
          const size_t adv = to_tab > count ? count : to_tab;
          column_ += adv;
          offset_ += partially_consumed_tab_ ? 0 : 1;
          count -= adv;
        } else {
          partially_consumed_tab_ = false;
          column_ += to_tab;
          offset_ += 1;
          count -= 1;
        }
      } else {
        partially_consumed_tab_ = false;
        offset_ += 1;
        column_ += 1;
        count -= 1;
      }
    }
  }

  void append(int32_t parent, int32_t child) {
    Block& p = b(parent);
    Block& c = b(child);
    c.parent = parent;
    c.prev = p.last_child;
    c.next = NONE;
    if (p.last_child != NONE) b(p.last_child).next = child;
    else p.first_child = child;
    p.last_child = child;
  }

  // Blocks closed here end on the previous line, because the new block starts on the current one.
  // The new block becomes the tip, so a child can be added to it at once.
  int32_t add_child(BlockType type, size_t off) {
    while (!can_contain(b(tip_).type, type)) finalize(tip_, line_number_ - 1);
    doc_.blocks.emplace_back();
    const auto id = static_cast<int32_t>(doc_.blocks.size() - 1);
    Block& nb = b(id);
    nb.type = type;
    nb.start = line_start_ + off;
    // Callers often consume the marker first, so offset_ may lie past off: for "> a" the quote
    // starts at 0 and its provisional end is 2.
    nb.end = line_start_ + std::max(off, offset_);
    nb.start_line = line_number_;
    append(tip_, id);
    tip_ = id;
    return id;
  }

  // Closes from the old tip up to the deepest block the line matched, which leaves tip_ on that
  // block. It must run before add_child, which inserts at tip_; the flag makes further calls on
  // the same line do nothing.
  void close_unmatched_blocks() {
    if (all_closed_) return;
    while (oldtip_ != last_matched_) {
      const int32_t parent = b(oldtip_).parent;
      finalize(oldtip_, line_number_ - 1);
      oldtip_ = parent;
    }
    all_closed_ = true;
  }

  void add_line() {
    Block& t = b(tip_);
    // Only the line that opened the fence gets here with a matching start_line, so the info string
    // never becomes a LeafLine.
    if (t.type == BlockType::CodeBlock && t.fenced && t.start_line == line_number_) {
      // The rest of the opening fence line is the info string.
      std::string_view info = ln_.substr(std::min(offset_, ln_.size()));
      while (!info.empty() && is_space_or_tab(info.front())) info.remove_prefix(1);
      while (!info.empty() && is_space_or_tab(info.back())) info.remove_suffix(1);
      t.info = unescape(info);
      return;
    }
    LeafLine line;
    // A tab only partly used by the container's indentation: the line starts
    // at the tab, with the columns it still stands for written as spaces.
    line.source_start = line_start_ + offset_;
    line.content_start = static_cast<uint32_t>(t.content.size());
    // For ">\t\tfoo" the quote uses one column of the first tab and the code indent takes four
    // more, which leaves column_ at 6 inside the second tab. 4 - 6 % 4 gives two spaces, so the
    // content is "  foo".
    if (partially_consumed_tab_) {
      offset_ += 1;
      t.content.append(4 - (column_ % 4), ' ');
    }
    const std::string_view rest = ln_.substr(std::min(offset_, ln_.size()));
    t.content.append(rest);
    line.content_len = static_cast<uint32_t>(t.content.size() - line.content_start);
    // Each line is joined with '\n' whatever ending the source had, and content_len does not count
    // it.
    t.content.push_back('\n');
    line.source_text_end = line_start_ + ln_.size();
    line.source_end = line_end_;
    t.lines.push_back(line);
    t.end = line_end_;
  }

  // 0: the line continues the block; 1: it does not; 2: the line is used up.
  int continue_block(int32_t id) {
    Block& c = b(id);
    switch (c.type) {
      case BlockType::Document:
      case BlockType::List:
        return 0;
      case BlockType::BlockQuote:
        if (!indented_ && peek(next_nonspace_) == '>') {
          advance_next_nonspace();
          advance_offset(1, false);
          // The optional space is taken as a column, so a tab after '>' still gives its other
          // columns to the content.
          if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
          return 0;
        }
        return 1;
      case BlockType::Item:
        if (blank_) {
          // An item that is still empty ends at a blank line, so text after the gap does not join
          // it.
          if (c.first_child == NONE) return 1;
          advance_next_nonspace();
        } else if (indent_ >= c.list.marker_offset + c.list.padding) {
          // Marker offset plus padding is the column where the item's content began. For " - a"
          // that is 1 + 2, so later lines need an indent of 3.
          advance_offset(c.list.marker_offset + c.list.padding, true);
        } else {
          return 1;
        }
        return 0;
      // A converted setext heading is still open when the next line arrives; this result is what
      // closes it.
      case BlockType::Heading:
      case BlockType::ThematicBreak:
      case BlockType::References:
        return 1;
      case BlockType::CodeBlock:
        if (c.fenced) {
          if (indent_ <= 3 && peek(next_nonspace_) == c.fence_char) {
            size_t i = next_nonspace_;
            while (i < ln_.size() && ln_[i] == c.fence_char) ++i;
            const size_t len = i - next_nonspace_;
            while (i < ln_.size() && is_space_or_tab(ln_[i])) ++i;
            // The closing run may be longer than the opening one but not shorter, and only spaces
            // or tabs may follow: three backticks inside a fence of four are content.
            if (len >= c.fence_length && i == ln_.size()) {
              c.end = line_end_;
              // The block is the tip here, so it can be closed directly. Result 2 makes
              // incorporate_line return before the fence is stored as text.
              finalize(id, line_number_);
              return 2;
            }
          }
          // Removes at most as much indentation as the opening fence had: after a fence indented
          // by 2, a line with 3 spaces keeps one.
          size_t i = c.fence_offset;
          while (i > 0 && is_space_or_tab(peek(offset_))) {
            advance_offset(1, true);
            --i;
          }
        } else {
          if (indent_ >= CODE_INDENT) advance_offset(CODE_INDENT, true);
          else if (blank_) advance_next_nonspace();
          else return 1;
        }
        return 0;
      case BlockType::HtmlBlock:
        // Kinds 6 and 7 end at a blank line. The others run on through blank lines until
        // incorporate_line sees their end condition.
        return (blank_ && (c.html_type == 6 || c.html_type == 7)) ? 1 : 0;
      case BlockType::Paragraph:
        // Any line with text passes for now; a block start found later in the same line can still
        // interrupt the paragraph.
        return blank_ ? 1 : 0;
    }
    return 1;
  }

  // line_no is the last line the block covers. Children must be finalized before their parent,
  // since lists, items and quotes take their end from the last child.
  void finalize(int32_t id, uint64_t line_no) {
    Block& c = b(id);
    const int32_t above = c.parent;
    c.open = false;
    c.end_line = line_no;
    switch (c.type) {
      case BlockType::Paragraph: {
        // Definitions have to be taken off first, because the test below decides from what remains
        // whether any paragraph is left.
        resolve_references(id);
        Block& p = b(id);
        if (is_blank(std::string_view(p.content).substr(p.content_begin))) p.type = BlockType::References;
        break;
      }
      case BlockType::CodeBlock:
        if (!c.fenced) {
          // Blank lines at the end of indented code belong to what follows.
          while (!c.lines.empty()) {
            const LeafLine& l = c.lines.back();
            const std::string_view text = std::string_view(c.content).substr(l.content_start, l.content_len);
            if (!std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' '; })) break;
            // l refers into c.lines, so the content is cut before pop_back destroys the entry.
            c.content.resize(l.content_start);
            c.lines.pop_back();
            if (c.end_line > c.start_line) --c.end_line;
          }
          if (!c.lines.empty()) c.end = c.lines.back().source_end;
        }
        break;
      case BlockType::List: {
        bool tight = true;
        for (int32_t item = c.first_child; item != NONE && tight; item = b(item).next) {
          // A gap counts only between siblings, both between items and between the direct children
          // of one item. Blank lines after the last item do not loosen the list.
          if (b(item).next != NONE && ends_with_blank_line(item)) tight = false;
          for (int32_t sub = b(item).first_child; sub != NONE && tight; sub = b(sub).next) {
            if (b(sub).next != NONE && ends_with_blank_line(sub)) tight = false;
          }
        }
        c.list.tight = tight;
        if (c.last_child != NONE) {
          c.end = std::max(c.end, b(c.last_child).end);
          c.end_line = b(c.last_child).end_line;
        }
        break;
      }
      case BlockType::Item:
        if (c.last_child != NONE) {
          // The end line comes from the last child, so blank lines swallowed by the item are not
          // counted and still show up as a gap before the next item.
          c.end_line = b(c.last_child).end_line;
          c.end = std::max(c.end, b(c.last_child).end);
        } else {
          c.end_line = c.start_line;
        }
        break;
      case BlockType::BlockQuote:
        if (c.last_child != NONE) c.end = std::max(c.end, b(c.last_child).end);
        break;
      default:
        break;
    }
    tip_ = above;
  }

  bool ends_with_blank_line(int32_t id) {
    const Block& c = b(id);
    return c.next != NONE && c.end_line + 1 != b(c.next).start_line;
  }

  // Reads reference definitions from the start of a paragraph; returns
  // whether any was read.
  bool resolve_references(int32_t id) {
    // May run twice on one paragraph, at a setext underline and at finalize. content_begin keeps
    // the progress, so the second run goes on after the definitions already read.
    Block& p = b(id);
    bool any = false;
    const std::string_view content(p.content);
    size_t pos = p.content_begin;
    while (pos < content.size() && content[pos] == '[') {
      const size_t used = parse_reference(doc_, content, pos);
      if (used == 0) break;
      pos += used;
      any = true;
    }
    p.content_begin = static_cast<uint32_t>(pos);
    return any;
  }

  // Nothing is moved until the marker is accepted, so a nullopt leaves the line position as it
  // was. On success the position is at the item's content.
  std::optional<ListData> parse_list_marker(int32_t container) {
    if (indent_ >= 4) return std::nullopt;
    ListData data;
    data.marker_offset = static_cast<uint32_t>(indent_);
    const size_t s = next_nonspace_;
    size_t marker_len = 0;
    const char c = peek(s);
    const bool in_paragraph = b(container).type == BlockType::Paragraph;
    if (c == '*' || c == '+' || c == '-') {
      data.bullet = c;
      marker_len = 1;
    } else if (is_ascii_digit(c)) {
      size_t i = s;
      uint64_t value = 0;
      while (i < ln_.size() && is_ascii_digit(ln_[i]) && i - s < 9) {
        value = value * 10 + static_cast<uint64_t>(ln_[i] - '0');
        ++i;
      }
      // At most nine digits are read; a tenth rejects the marker, which also keeps value below one
      // billion.
      if (i < ln_.size() && is_ascii_digit(ln_[i])) return std::nullopt;
      const char d = peek(i);
      if (d != '.' && d != ')') return std::nullopt;
      // Inside a paragraph only a list starting at 1 may begin, and below only one with text, so a
      // wrapped line such as "14. was" stays prose.
      if (in_paragraph && value != 1) return std::nullopt;
      data.ordered = true;
      data.start = value;
      data.delimiter = d;
      marker_len = i + 1 - s;
    } else {
      return std::nullopt;
    }
    const size_t after = s + marker_len;
    if (!at_end(after) && !is_space_or_tab(ln_[after])) return std::nullopt;
    if (in_paragraph) {
      bool rest_blank = true;
      for (size_t i = after; i < ln_.size(); ++i) {
        if (!is_space_or_tab(ln_[i])) rest_blank = false;
      }
      if (rest_blank) return std::nullopt;
    }
    advance_next_nonspace();
    advance_offset(marker_len, true);
    const size_t spaces_start_col = column_;
    const size_t spaces_start_offset = offset_;
    do {
      advance_offset(1, true);
    } while (column_ - spaces_start_col < 5 && is_space_or_tab(peek(offset_)));
    const bool blank_item = at_end(offset_);
    const size_t spaces_after = column_ - spaces_start_col;
    // With five or more columns of space the content is indented code, so just one column belongs
    // to the marker. "-   a" gets padding 1 + 3 = 4, while "-" with six spaces gets padding 2 and
    // leaves five for the code. An empty item also counts one column.
    if (spaces_after >= 5 || spaces_after < 1 || blank_item) {
      data.padding = static_cast<uint32_t>(marker_len + 1);
      column_ = spaces_start_col;
      offset_ = spaces_start_offset;
      partially_consumed_tab_ = false;
      if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
    } else {
      data.padding = static_cast<uint32_t>(marker_len + spaces_after);
    }
    return data;
  }

  // The start number and the indentation do not matter, but a change from '-' to '*' or from '.'
  // to ')' starts a new list.
  static bool lists_match(const ListData& a, const ListData& c) {
    return a.ordered == c.ordered && a.delimiter == c.delimiter && a.bullet == c.bullet;
  }

  // 0: no block starts here; 1: a container started; 2: a leaf started.
  int try_starts(int32_t container) {
    const std::string_view rest = ln_.substr(next_nonspace_);
    const char c = peek(next_nonspace_);
    if (!indented_) {
      // Block quote.
      if (c == '>') {
        advance_next_nonspace();
        advance_offset(1, false);
        if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
        close_unmatched_blocks();
        // next_nonspace_ still points at the '>', as the advance functions do not change it.
        add_child(BlockType::BlockQuote, next_nonspace_);
        return 1;
      }
      // ATX heading.
      if (c == '#') {
        size_t n = 0;
        while (n < rest.size() && rest[n] == '#') ++n;
        if (n <= 6 && (n == rest.size() || is_space_or_tab(rest[n]))) {
          advance_next_nonspace();
          size_t m = n;
          while (m < rest.size() && is_space_or_tab(rest[m])) ++m;
          advance_offset(m, false);
          close_unmatched_blocks();
          const int32_t h = add_child(BlockType::Heading, next_nonspace_);
          b(h).level = static_cast<uint8_t>(n);
          set_atx_content(h);
          // Using up the line keeps incorporate_line from making a paragraph of it. This has to
          // follow set_atx_content, which reads from offset_.
          advance_offset(ln_.size() - offset_, false);
          return 2;
        }
      }
      // Fenced code.
      if (c == '`' || c == '~') {
        size_t n = 0;
        while (n < rest.size() && rest[n] == c) ++n;
        // A backtick fence may have no backtick in its info string, so "```x```" on one line stays
        // inline code.
        if (n >= 3 && (c == '~' || rest.find('`', n) == std::string_view::npos)) {
          close_unmatched_blocks();
          const int32_t f = add_child(BlockType::CodeBlock, next_nonspace_);
          Block& fb = b(f);
          fb.fenced = true;
          fb.fence_char = c;
          fb.fence_length = static_cast<uint32_t>(n);
          fb.fence_offset = static_cast<uint32_t>(indent_);
          fb.end = line_end_;
          advance_next_nonspace();
          advance_offset(n, false);
          return 2;
        }
      }
      // HTML block.
      if (c == '<') {
        // Kind 7 may not interrupt a paragraph, whether the line matched it or could only continue
        // it lazily.
        const bool allow_seven = b(container).type != BlockType::Paragraph &&
                                 !(!all_closed_ && !blank_ && b(tip_).type == BlockType::Paragraph);
        const int kind = html_block_start(rest, allow_seven);
        if (kind != 0) {
          close_unmatched_blocks();
          // offset_ is not moved past the indentation, so the leading spaces stay in the HTML
          // text.
          const int32_t h = add_child(BlockType::HtmlBlock, offset_);
          b(h).html_type = static_cast<uint8_t>(kind);
          return 2;
        }
      }
      // Setext heading underline.
      if ((c == '=' || c == '-') && b(container).type == BlockType::Paragraph) {
        size_t n = 0;
        while (n < rest.size() && rest[n] == c) ++n;
        size_t m = n;
        while (m < rest.size() && is_space_or_tab(rest[m])) ++m;
        if (m == rest.size()) {
          close_unmatched_blocks();
          // If the paragraph held nothing but definitions there is no heading text; "---" then
          // falls through to the thematic break test.
          resolve_references(container);
          Block& p = b(container);
          if (!is_blank(std::string_view(p.content).substr(p.content_begin))) {
            p.type = BlockType::Heading;
            p.setext = true;
            p.level = c == '=' ? 1 : 2;
            p.end = line_end_;
            advance_offset(ln_.size() - offset_, false);
            return 2;
          }
        }
      }
      // Thematic break.
      if (c == '*' || c == '_' || c == '-') {
        size_t count = 0;
        bool ok = true;
        for (const char ch : rest) {
          if (ch == c) ++count;
          else if (!is_space_or_tab(ch)) ok = false;
        }
        if (ok && count >= 3) {
          close_unmatched_blocks();
          const int32_t t = add_child(BlockType::ThematicBreak, next_nonspace_);
          b(t).end = line_end_;
          advance_offset(ln_.size() - offset_, false);
          return 2;
        }
      }
    }
    // List item.
    if (!indented_ || b(container).type == BlockType::List) {
      if (auto data = parse_list_marker(container)) {
        close_unmatched_blocks();
        if (b(tip_).type != BlockType::List || !lists_match(b(container).list, *data)) {
          const int32_t l = add_child(BlockType::List, next_nonspace_);
          b(l).list = *data;
        }
        const int32_t item = add_child(BlockType::Item, next_nonspace_);
        b(item).list = *data;
        return 1;
      }
    }
    // Indented code.
    if (indented_ && b(tip_).type != BlockType::Paragraph && !blank_) {
      advance_offset(CODE_INDENT, true);
      close_unmatched_blocks();
      add_child(BlockType::CodeBlock, offset_);
      return 2;
    }
    return 0;
  }

  // The heading text of an ATX heading: the rest of the line without the
  // optional closing run of number signs, trimmed.
  void set_atx_content(int32_t h) {
    std::string_view text = ln_.substr(offset_);
    size_t e = text.size();
    while (e > 0 && is_space_or_tab(text[e - 1])) --e;
    size_t hashes = e;
    while (hashes > 0 && text[hashes - 1] == '#') --hashes;
    // The closing run counts only after a space or when nothing precedes it: "# a #" gives "a",
    // but "# a#" keeps its sign.
    if (hashes < e && (hashes == 0 || is_space_or_tab(text[hashes - 1]))) e = hashes;
    while (e > 0 && is_space_or_tab(text[e - 1])) --e;
    size_t s = 0;
    while (s < e && is_space_or_tab(text[s])) ++s;
    Block& hb = b(h);
    LeafLine line;
    line.content_start = 0;
    line.content_len = static_cast<uint32_t>(e - s);
    line.source_start = line_start_ + offset_ + s;
    line.source_text_end = line.source_start + (e - s);
    line.source_end = line.source_text_end;
    hb.content.assign(text.substr(s, e - s));
    hb.lines.push_back(line);
    hb.end = line_end_;
  }

  void incorporate_line() {
    int32_t container = 0;
    oldtip_ = tip_;
    offset_ = 0;
    column_ = 0;
    blank_ = false;
    partially_consumed_tab_ = false;
    ++line_number_;

    int32_t last_child = NONE;
    while ((last_child = b(container).last_child) != NONE && b(last_child).open) {
      container = last_child;
      find_next_nonspace();
      const int r = continue_block(container);
      if (r == 2) return;
      if (r == 1) {
        container = b(container).parent;
        break;
      }
    }
    all_closed_ = container == oldtip_;
    last_matched_ = container;

    // A matched code or HTML block takes the line as it is, with no search for block starts.
    bool matched_leaf = b(container).type != BlockType::Paragraph && accepts_lines(b(container).type);
    while (!matched_leaf) {
      find_next_nonspace();
      if (!indented_) {
        const char c = peek(next_nonspace_);
        // A cheap filter for ordinary text. It must list each character that try_starts or
        // parse_list_marker can begin with; indented lines skip it because they may be code.
        const bool maybe_special = c == '#' || c == '`' || c == '~' || c == '*' || c == '+' || c == '_' ||
                                   c == '=' || c == '<' || c == '>' || c == '-' || is_ascii_digit(c);
        if (!maybe_special) {
          advance_next_nonspace();
          break;
        }
      }
      const int r = try_starts(container);
      if (r == 0) {
        advance_next_nonspace();
        break;
      }
      container = tip_;
      if (r == 2) matched_leaf = true;
    }

    // In "> a" followed by "b" the quote is not matched, but tip_ is still its paragraph, so "b"
    // joins it and the quote stays open.
    if (!all_closed_ && !blank_ && b(tip_).type == BlockType::Paragraph) {
      add_line();  // lazy continuation
      return;
    }
    close_unmatched_blocks();
    const BlockType t = b(container).type;
    if (accepts_lines(t)) {
      add_line();
      const Block& cb = b(container);
      // The end condition may be on the same line that opened the block, so the check runs right
      // after the line is stored.
      if (t == BlockType::HtmlBlock && cb.html_type >= 1 && cb.html_type <= 5 &&
          html_block_ends(ln_.substr(std::min(offset_, ln_.size())), cb.html_type)) {
        finalize(container, line_number_);
      }
    } else if (offset_ < ln_.size() && !blank_) {
      add_child(BlockType::Paragraph, next_nonspace_);
      advance_next_nonspace();
      add_line();
    }
  }

  Document& doc_;
  std::string_view src_;
  std::string_view ln_;
  uint64_t line_start_ = 0;
  uint64_t line_end_ = 0;
  // Counts from 1, as it is raised before a line is handled.
  uint64_t line_number_ = 0;
  size_t offset_ = 0;
  size_t column_ = 0;
  size_t next_nonspace_ = 0;
  size_t next_nonspace_column_ = 0;
  size_t indent_ = 0;
  bool indented_ = false;
  bool blank_ = false;
  bool partially_consumed_tab_ = false;
  bool all_closed_ = true;
  int32_t tip_ = 0;
  int32_t oldtip_ = 0;
  int32_t last_matched_ = 0;
};

}  // namespace

void parse_blocks(Document& doc) { BlockParser(doc).run(); }

}  // namespace vorla_framework::widgets::markdown::detail
