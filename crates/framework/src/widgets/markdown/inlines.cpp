// The inline phase: one paragraph's or heading's content becomes a tree of
// inline nodes (text, code, breaks, emphasis, links), built left to right
// with a delimiter list for emphasis and a bracket list for links, both
// linked lists kept beside the nodes. The tree is then walked through its
// parent and sibling links into events with source ranges.
#include <algorithm>
#include <array>

#include "widgets/markdown/document.hpp"

namespace vorla_framework::widgets::markdown::detail {
namespace {

// Builds a tree of inline nodes over one leaf's text and turns it into events; the link grammar
// also serves parse_reference, which the block phase calls. Delimiter runs and opening brackets
// first enter the tree as plain text nodes, with an entry in delims_ or brackets_ pointing at
// them. When a closer is found, the nodes between are moved under a new node. process_emphasis
// runs for the inside of each link as it closes and once more at the end for the rest. Nodes and
// list entries are named by index, since the vectors grow while parsing.
struct Delimiter {
  char cc = 0;
  uint32_t count = 0;
  uint32_t original = 0;
  int32_t node = NONE;
  int32_t prev = NONE;
  int32_t next = NONE;
  bool can_open = false;
  bool can_close = false;
};

// One '[' or "![" that may still open a link. prev_delimiter is the top of the delimiter list when
// the bracket was read, which lets emphasis inside the link be settled apart from the rest.
struct Bracket {
  int32_t node = NONE;
  int32_t prev = NONE;
  int32_t prev_delimiter = NONE;
  uint32_t index = 0;  // position of the '['
  bool image = false;
  // Cleared when a later link closes around or after it, since a link may not contain another
  // link.
  bool active = true;
  // Set when another bracket opens later. The text between the brackets then cannot serve as a
  // label itself.
  bool bracket_after = false;
};

// Must agree with the switch in parse. A character with a case there but not listed here would be
// swallowed as text; one listed here without a case would leave the default branch stuck without
// moving pos_.
constexpr std::array<bool, 256> SPECIAL = [] {
  std::array<bool, 256> t{};
  for (const char c : std::string_view("\n\\`*_~[]!<&")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

constexpr int MAX_PAREN_DEPTH = 32;

bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A cursor over a text for the link grammar shared by inline links and
// reference definitions.
struct LinkScanner {
  std::string_view s;
  size_t pos;
  // Can lie before the end of s, so the scans test against it and not against s.size().
  size_t end;

  char peek() const { return pos < end ? s[pos] : '\0'; }

  // Optional spaces or tabs with up to one line ending.
  void spnl() {
    while (pos < end && is_space_or_tab(s[pos])) ++pos;
    // Only one line ending is crossed; a second one stops the scan.
    if (pos < end && s[pos] == '\n') {
      ++pos;
      while (pos < end && is_space_or_tab(s[pos])) ++pos;
    }
  }

  // A link destination; the raw text (escapes not yet resolved).
  bool destination(std::string_view& raw) {
    // The bracketed form may hold spaces and may be empty, but may not cross a line. In both forms
    // pos moves only on success, so a caller can try something else from the same place.
    if (peek() == '<') {
      size_t i = pos + 1;
      while (i < end) {
        const char c = s[i];
        if (c == '\\' && i + 1 < end && s[i + 1] != '\n') {
          i += 2;
        } else if (c == '>') {
          raw = s.substr(pos + 1, i - pos - 1);
          pos = i + 1;
          return true;
        } else if (c == '<' || c == '\n') {
          return false;
        } else {
          ++i;
        }
      }
      return false;
    }
    const size_t start = pos;
    size_t i = pos;
    int parens = 0;
    char c = '\0';
    while (i < end) {
      c = s[i];
      if (c == '\\' && i + 1 < end && is_escapable(static_cast<unsigned char>(s[i + 1]))) {
        i += 2;
      } else if (c == '(') {
        // Nesting is limited so that unclosed parentheses cannot make each
        // closing bracket rescan the rest of the paragraph.
        if (parens >= MAX_PAREN_DEPTH) return false;
        ++i;
        ++parens;
      } else if (c == ')') {
        // A closing parenthesis without a partner ends the destination: in "(a(b)c)", scanned
        // after the first '(', the result is "a(b)c".
        if (parens < 1) break;
        ++i;
        --parens;
      } else if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
        break;
      } else {
        ++i;
      }
    }
    // An empty destination is accepted only in front of ')', as in "[a]()". At the end of the text
    // c is still '\0' and the scan fails.
    if (i == start && c != ')') return false;
    if (parens != 0) return false;
    raw = s.substr(start, i - start);
    pos = i;
    return true;
  }

  // A link title in quotes or parentheses; the raw text inside.
  bool title(std::string_view& raw) {
    const char open = peek();
    char close = 0;
    if (open == '"' || open == '\'') close = open;
    else if (open == '(') close = ')';
    else return false;
    size_t i = pos + 1;
    while (i < end) {
      const char c = s[i];
      // Skips the character after a backslash, so an escaped quote does not end the title.
      if (c == '\\' && i + 1 < end) {
        i += 2;
      } else if (c == close) {
        raw = s.substr(pos + 1, i - pos - 1);
        pos = i + 1;
        return true;
      } else if (open == '(' && c == '(') {
        // A title in parentheses may not hold another unescaped '('.
        return false;
      } else {
        ++i;
      }
    }
    return false;
  }

  // A link label "[...]" of at most 999 characters: its length with the
  // brackets, else 0.
  size_t label() const {
    if (peek() != '[') return 0;
    size_t i = pos + 1;
    size_t chars = 0;
    while (i < end) {
      const char c = s[i];
      if (c == '\\' && i + 1 < end) {
        i += 2;
        chars += 2;
      } else if (c == '[') {
        return 0;
      } else if (c == ']') {
        // The length includes both brackets, so "[]" gives 2 and callers must tell it from a label
        // with text.
        return chars > 999 ? 0 : i + 1 - pos;
      } else {
        // UTF-8 continuation bytes are not counted, so the limit applies to code points and not to
        // bytes.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        ++i;
      }
      // Gives up early, so a long text without a closing bracket is not scanned to its end.
      if (chars > 1000) return 0;
    }
    return 0;
  }
};

class InlineParser {
 public:
  // Node 0 is the root that new nodes are appended to; it makes no event itself.
  InlineParser(Document& doc, const Block& leaf, uint32_t begin, uint32_t end)
      : doc_(doc), leaf_(leaf), s_(leaf.content), begin_(begin), end_(end), pos_(begin) {
    nodes_.emplace_back();  // the root
    no_closer_.fill(false);
  }

  void parse() {
    while (pos_ < end_) {
      const char c = s_[pos_];
      switch (c) {
        case '\n':
          parse_newline();
          break;
        case '\\':
          parse_backslash();
          break;
        case '`':
          parse_backticks();
          break;
        case '*':
        case '_':
        case '~':
          handle_delimiter(c);
          break;
        case '[':
          add_bracket(add_text(pos_, pos_ + 1), pos_, false);
          ++pos_;
          break;
        case '!':
          if (pos_ + 1 < end_ && s_[pos_ + 1] == '[') {
            add_bracket(add_text(pos_, pos_ + 2), pos_ + 1, true);
            pos_ += 2;
          } else {
            add_text(pos_, pos_ + 1);
            ++pos_;
          }
          break;
        case ']':
          parse_close_bracket();
          break;
        case '<':
          // Both scanners leave pos_ alone when they fail, so the '<' can then be added as text.
          if (!parse_autolink() && !parse_html()) {
            add_text(pos_, pos_ + 1);
            ++pos_;
          }
          break;
        case '&':
          if (!parse_entity()) {
            add_text(pos_, pos_ + 1);
            ++pos_;
          }
          break;
        default: {
          const size_t start = pos_;
          while (pos_ < end_ && !SPECIAL[static_cast<unsigned char>(s_[pos_])]) ++pos_;
          add_text(start, pos_);
        }
      }
    }
    // Pairs the delimiters outside links; those inside links were settled when the link closed.
    process_emphasis(NONE);
  }

  // Walks by links instead of recursion, so deep nesting does not use the call stack. After the
  // last sibling it goes up with entering false, which emits the parent's End; reaching the root
  // ends the walk.
  void emit(std::vector<MarkdownEvent>& out) const {
    int32_t node = nodes_[0].first_child;
    bool entering = true;
    while (node != NONE) {
      const Inline& n = nodes_[static_cast<size_t>(node)];
      const bool container = n.type == InlineType::Emphasis || n.type == InlineType::Strong ||
                              n.type == InlineType::Strikethrough || n.type == InlineType::Link ||
                              n.type == InlineType::Image;
      if (entering) {
        emit_node(n, container ? MarkdownEventKind::Start : MarkdownEventKind::Text, out);
        if (container && n.first_child != NONE) {
          node = n.first_child;
          continue;
        }
        // A container without children gets its End at once, because the walk never comes back up
        // to it.
        if (container) {
          emit_node(n, MarkdownEventKind::End, out);
        }
      } else {
        emit_node(n, MarkdownEventKind::End, out);
      }
      if (n.next != NONE) {
        node = n.next;
        entering = true;
      } else {
        node = n.parent == 0 ? NONE : n.parent;
        entering = false;
      }
    }
  }

 private:
  Inline& node(int32_t i) { return nodes_[static_cast<size_t>(i)]; }

  // Finds the last line that starts at or before p. With lines "ab" and "cd" starting at 0 and 3,
  // p = 4 lies one byte into the second line. The leaf must have at least one line.
  uint64_t map_start(uint32_t p) const {
    const auto& lines = leaf_.lines;
    auto it = std::upper_bound(lines.begin(), lines.end(), p,
                               [](uint32_t v, const LeafLine& l) { return v < l.content_start; });
    const LeafLine& l = *(it == lines.begin() ? it : it - 1);
    return l.source_start + std::min<uint64_t>(p - std::min(p, l.content_start), l.content_len);
  }

  // p is exclusive, so the line is looked up by p - 1. With "ab" and "cd", p = 3 just after the
  // '\n' belongs to the first line; its offset 3 exceeds the length 2, so the result is the source
  // position after the line ending. A lookup by p would give the start of "cd" instead.
  uint64_t map_end(uint32_t p) const {
    if (p == 0) return map_start(0);
    const auto& lines = leaf_.lines;
    auto it = std::upper_bound(lines.begin(), lines.end(), p - 1,
                               [](uint32_t v, const LeafLine& l) { return v < l.content_start; });
    const LeafLine& l = *(it == lines.begin() ? it : it - 1);
    const uint32_t rel = p - std::min(p, l.content_start);
    if (rel <= l.content_len) return l.source_start + rel;
    return l.source_end;
  }

  void emit_node(const Inline& n, MarkdownEventKind kind, std::vector<MarkdownEvent>& out) const {
    MarkdownEvent e;
    e.kind = kind;
    e.start = map_start(n.start);
    e.end = std::max(e.start, map_end(n.end));
    switch (n.type) {
      case InlineType::Text:
        // Text nodes can be emptied when their delimiters are used or their spaces trimmed; they
        // make no event.
        if (n.text.empty()) return;
        e.text = n.text;
        break;
      case InlineType::SoftBreak:
        e.kind = MarkdownEventKind::SoftBreak;
        break;
      case InlineType::HardBreak:
        e.kind = MarkdownEventKind::HardBreak;
        break;
      case InlineType::Code:
        e.kind = MarkdownEventKind::Code;
        e.text = n.text;
        break;
      case InlineType::Html:
        e.kind = MarkdownEventKind::Html;
        e.text = n.text;
        break;
      case InlineType::Emphasis:
        e.tag = MarkdownTag::Emphasis;
        break;
      case InlineType::Strong:
        e.tag = MarkdownTag::Strong;
        break;
      case InlineType::Strikethrough:
        e.tag = MarkdownTag::Strikethrough;
        break;
      case InlineType::Link:
        e.tag = MarkdownTag::Link;
        e.destination = n.destination;
        e.title = n.title;
        break;
      case InlineType::Image:
        e.tag = MarkdownTag::Image;
        e.destination = n.destination;
        e.title = n.title;
        break;
    }
    out.push_back(e);
  }

  // The node is not linked yet. Growing nodes_ makes earlier Inline references dangle, so callers
  // keep indexes across this call.
  int32_t new_node(InlineType type, size_t start, size_t end) {
    nodes_.emplace_back();
    Inline& n = nodes_.back();
    n.type = type;
    n.start = static_cast<uint32_t>(start);
    n.end = static_cast<uint32_t>(end);
    return static_cast<int32_t>(nodes_.size() - 1);
  }

  void append_child(int32_t parent, int32_t child) {
    Inline& c = node(child);
    c.parent = parent;
    c.prev = node(parent).last_child;
    c.next = NONE;
    if (c.prev != NONE) node(c.prev).next = child;
    else node(parent).first_child = child;
    node(parent).last_child = child;
  }

  // Does nothing for a node that has no parent, and clears the links so that the node can be
  // appended elsewhere.
  void unlink(int32_t i) {
    Inline& c = node(i);
    if (c.parent == NONE) return;
    if (c.prev != NONE) node(c.prev).next = c.next;
    else node(c.parent).first_child = c.next;
    if (c.next != NONE) node(c.next).prev = c.prev;
    else node(c.parent).last_child = c.prev;
    c.parent = c.prev = c.next = NONE;
  }

  // at must already have a parent, whose last_child may need to change.
  void insert_after(int32_t at, int32_t child) {
    Inline& a = node(at);
    Inline& c = node(child);
    c.parent = a.parent;
    c.prev = at;
    c.next = a.next;
    if (a.next != NONE) node(a.next).prev = child;
    else node(a.parent).last_child = child;
    node(at).next = child;
  }

  int32_t add_text(size_t start, size_t end) {
    const int32_t id = new_node(InlineType::Text, start, end);
    node(id).text = s_.substr(start, end - start);
    append_child(0, id);
    return id;
  }

  // For text that differs from its source range: "\*" covers two bytes but shows one.
  int32_t add_text_view(size_t start, size_t end, std::string_view text) {
    const int32_t id = new_node(InlineType::Text, start, end);
    node(id).text = text;
    append_child(0, id);
    return id;
  }

  void parse_newline() {
    const size_t nl = pos_;
    ++pos_;
    size_t break_start = nl;
    bool hard = false;
    const int32_t last = node(0).last_child;
    if (last != NONE) {
      // Only text that still equals its source range is trimmed. The test on the data pointer
      // keeps decoded text, held elsewhere, from losing its spaces.
      Inline& t = node(last);
      const bool from_source = t.type == InlineType::Text && t.text.data() == s_.data() + t.start &&
                               t.text.size() == t.end - t.start;
      if (from_source && !t.text.empty() && t.text.back() == ' ') {
        // Two or more spaces before the line ending make a hard break. For "a  \nb" the text
        // shrinks to "a" and the break covers positions 1 to 4, so the spaces belong to the break.
        hard = t.text.size() >= 2 && t.text[t.text.size() - 2] == ' ';
        while (!t.text.empty() && t.text.back() == ' ') t.text.remove_suffix(1);
        t.end = static_cast<uint32_t>(t.start + t.text.size());
        break_start = t.end;
      }
    }
    const int32_t br = new_node(hard ? InlineType::HardBreak : InlineType::SoftBreak, break_start, pos_);
    append_child(0, br);
    while (pos_ < end_ && s_[pos_] == ' ') ++pos_;
  }

  void parse_backslash() {
    const size_t start = pos_;
    ++pos_;
    if (pos_ < end_ && s_[pos_] == '\n') {
      ++pos_;
      append_child(0, new_node(InlineType::HardBreak, start, pos_));
      while (pos_ < end_ && s_[pos_] == ' ') ++pos_;
    } else if (pos_ < end_ && is_escapable(static_cast<unsigned char>(s_[pos_]))) {
      add_text_view(start, pos_ + 1, s_.substr(pos_, 1));
      ++pos_;
    } else {
      // Before any other character the backslash is plain text, and the main loop handles what
      // follows it.
      add_text(start, start + 1);
    }
  }

  void parse_backticks() {
    const size_t start = pos_;
    while (pos_ < end_ && s_[pos_] == '`') ++pos_;
    const size_t ticks = pos_ - start;
    const size_t after_open = pos_;
    // Once a search for a run of this length has failed, no later opener can succeed either, as it
    // would search less text. The memo avoids repeating that search; runs too long for the table
    // are searched each time.
    if (ticks >= no_closer_.size() || !no_closer_[ticks]) {
      size_t i = after_open;
      while (i < end_) {
        if (s_[i] != '`') {
          const size_t next = s_.find('`', i);
          if (next == std::string_view::npos || next >= end_) break;
          i = next;
          continue;
        }
        const size_t run = i;
        while (i < end_ && s_[i] == '`') ++i;
        // Only a run of exactly the same length closes the span; longer and shorter ones are part
        // of the code.
        if (i - run == ticks) {
          std::string_view content = s_.substr(after_open, run - after_open);
          std::string_view text = content;
          if (content.find('\n') != std::string_view::npos) {
            std::string owned(content);
            // Line endings become spaces, which needs a copy. The copy lives in the document
            // because the event only holds a view of it.
            std::replace(owned.begin(), owned.end(), '\n', ' ');
            text = doc_.keep(std::move(owned));
          }
          // One space is removed from each side, so that "` `` `" can show two backticks. Code
          // made only of spaces is left alone.
          if (text.size() >= 2 && text.front() == ' ' && text.back() == ' ' &&
              text.find_first_not_of(' ') != std::string_view::npos) {
            text = text.substr(1, text.size() - 2);
          }
          const int32_t code = new_node(InlineType::Code, start, i);
          node(code).text = text;
          append_child(0, code);
          pos_ = i;
          return;
        }
      }
      if (ticks < no_closer_.size()) no_closer_[ticks] = true;
    }
    add_text(start, after_open);
  }

  void handle_delimiter(char cc) {
    const size_t start = pos_;
    while (pos_ < end_ && s_[pos_] == cc) ++pos_;
    const size_t count = pos_ - start;
    // Strikethrough uses one or two tildes; a longer run is plain text.
    if (cc == '~' && count > 2) {
      add_text(start, pos_);
      return;
    }
    // The ends of the text count as line endings, that is as whitespace, so a run at the start can
    // open and one at the end can close.
    const char32_t before = start == begin_ ? U'\n' : decode_utf8_before(s_, start);
    size_t len = 0;
    const char32_t after = pos_ >= end_ ? U'\n' : decode_utf8(s_.substr(0, end_), pos_, len);
    const bool after_ws = is_unicode_whitespace(after);
    const bool after_punct = is_unicode_punctuation(after);
    const bool before_ws = is_unicode_whitespace(before);
    const bool before_punct = is_unicode_punctuation(before);
    // left means the run hugs the text after it, right the text before it. A run inside a word is
    // both.
    const bool left = !after_ws && (!after_punct || before_ws || before_punct);
    const bool right = !before_ws && (!before_punct || after_ws || after_punct);
    Delimiter d;
    d.cc = cc;
    d.count = static_cast<uint32_t>(count);
    d.original = d.count;
    d.node = add_text(start, pos_);
    if (cc == '_') {
      // '_' is stricter, so words such as a_b_c stay whole: the first run is both left and right
      // with no punctuation around it, so it can neither open nor close.
      d.can_open = left && (!right || before_punct);
      d.can_close = right && (!left || after_punct);
    } else {
      d.can_open = left;
      d.can_close = right;
    }
    d.prev = delim_top_;
    delims_.push_back(d);
    const auto id = static_cast<int32_t>(delims_.size() - 1);
    if (delim_top_ != NONE) delims_[static_cast<size_t>(delim_top_)].next = id;
    delim_top_ = id;
  }

  Delimiter& delim(int32_t i) { return delims_[static_cast<size_t>(i)]; }

  // Only the list links change; the entry stays in delims_, so indexes and references to other
  // entries remain usable. Removing the last entry moves delim_top_ back.
  void remove_delimiter(int32_t i) {
    Delimiter& d = delim(i);
    if (d.prev != NONE) delim(d.prev).next = d.next;
    if (d.next != NONE) delim(d.next).prev = d.prev;
    else delim_top_ = d.prev;
  }

  // Works on the delimiters above bottom, from left to right, and looks back from each closer for
  // the nearest fitting opener. Whatever is left above bottom afterwards is dropped from the list
  // and stays as text.
  void process_emphasis(int32_t bottom) {
    // Lower bounds for the opener search, per delimiter kind and closer
    // shape: '_' and '*' by (can open, length mod 3), '~' by length.
    std::array<int32_t, 14> openers_bottom{};
    openers_bottom.fill(bottom);
    int32_t closer = delim_top_;
    while (closer != NONE && delim(closer).prev != bottom) closer = delim(closer).prev;
    while (closer != NONE) {
      Delimiter& c = delim(closer);
      if (!c.can_close) {
        closer = c.next;
        continue;
      }
      size_t slot = 0;
      // '_' uses slots 0 to 5, '*' 6 to 11 and '~' 12 and 13. A '*' run of 2 that can only close
      // gets 6 + 0 + 2 = 8.
      if (c.cc == '_') slot = (c.can_open ? 3 : 0) + c.original % 3;
      else if (c.cc == '*') slot = 6 + (c.can_open ? 3 : 0) + c.original % 3;
      else slot = 12 + (c.original == 2 ? 1 : 0);
      int32_t opener = c.prev;
      bool found = false;
      while (opener != NONE && opener != bottom && opener != openers_bottom[slot]) {
        const Delimiter& o = delim(opener);
        if (c.cc == '~') {
          if (o.cc == '~' && o.can_open && o.original == c.original) {
            found = true;
            break;
          }
        } else {
          // When either run could both open and close, lengths that add up to a multiple of 3 do
          // not pair, unless both are multiples of 3 themselves. In "*foo**bar*" the inner run
          // gives 1 + 2 = 3 and is refused, so the outer single stars pair instead.
          const bool odd_match = (c.can_open || o.can_close) && c.original % 3 != 0 &&
                                 (o.original + c.original) % 3 == 0;
          if (o.cc == c.cc && o.can_open && !odd_match) {
            found = true;
            break;
          }
        }
        opener = o.prev;
      }
      const int32_t old_closer = closer;
      if (!found) {
        closer = c.next;
        // No opener for this shape exists further down, so the next closer of the same shape need
        // not look past this point. Without the bound, long lists of unmatched runs would be
        // searched again and again.
        openers_bottom[slot] = delim(old_closer).prev;
        // A run that can also open is kept, as a later closer may pair with it.
        if (!delim(old_closer).can_open) remove_delimiter(old_closer);
        continue;
      }
      Delimiter& o = delim(opener);
      uint32_t use = 0;
      InlineType type = InlineType::Emphasis;
      if (c.cc == '~') {
        use = c.count;
        type = InlineType::Strikethrough;
      } else {
        // "***a***" first uses two from each side for strong, then the one left on each side for
        // emphasis around it.
        use = (c.count >= 2 && o.count >= 2) ? 2 : 1;
        type = use == 2 ? InlineType::Strong : InlineType::Emphasis;
      }
      const int32_t opener_node = o.node;
      const int32_t closer_node = c.node;
      o.count -= use;
      c.count -= use;
      Inline& on = node(opener_node);
      // Characters are taken from the inner ends, the opener's tail and the closer's head, so what
      // is left over stays outside the new node.
      on.text.remove_suffix(use);
      on.end -= use;
      const uint32_t emph_start = on.end;
      Inline& cn = node(closer_node);
      const uint32_t emph_end = cn.start + use;
      cn.text.remove_prefix(use);
      cn.start += use;
      // nodes_ may move here, so on and cn must not be used after this call.
      const int32_t emph = new_node(type, emph_start, emph_end);
      int32_t tmp = node(opener_node).next;
      while (tmp != NONE && tmp != closer_node) {
        const int32_t next = node(tmp).next;
        unlink(tmp);
        append_child(emph, tmp);
        tmp = next;
      }
      insert_after(opener_node, emph);
      // Delimiters between opener and closer are spent.
      delim(opener).next = closer;
      delim(closer).prev = opener;
      if (delim(opener).count == 0) {
        unlink(opener_node);
        remove_delimiter(opener);
      }
      // A closer with characters left stays current and is tried against earlier openers in the
      // next round.
      if (delim(closer).count == 0) {
        unlink(closer_node);
        const int32_t next = delim(closer).next;
        remove_delimiter(closer);
        closer = next;
      }
    }
    while (delim_top_ != NONE && delim_top_ != bottom) remove_delimiter(delim_top_);
  }

  void add_bracket(int32_t text_node, size_t index, bool image) {
    if (bracket_top_ != NONE) brackets_[static_cast<size_t>(bracket_top_)].bracket_after = true;
    Bracket b;
    b.node = text_node;
    b.prev = bracket_top_;
    // Remembered before any delimiter inside the brackets is added, so it marks the lower bound
    // for the link's own emphasis.
    b.prev_delimiter = delim_top_;
    b.index = static_cast<uint32_t>(index);
    b.image = image;
    brackets_.push_back(b);
    bracket_top_ = static_cast<int32_t>(brackets_.size() - 1);
  }

  void remove_bracket() { bracket_top_ = brackets_[static_cast<size_t>(bracket_top_)].prev; }

  void parse_close_bracket() {
    const size_t close = pos_;
    ++pos_;
    const size_t after = pos_;
    if (bracket_top_ == NONE) {
      add_text(close, after);
      return;
    }
    const Bracket opener = brackets_[static_cast<size_t>(bracket_top_)];
    // The opener lies before an earlier link, so it is spent here and both brackets stay text.
    if (!opener.active) {
      add_text(close, after);
      remove_bracket();
      return;
    }
    bool matched = false;
    std::string_view destination;
    std::string_view title;
    // An inline link: (destination "title").
    if (pos_ < end_ && s_[pos_] == '(') {
      LinkScanner sc{s_, pos_ + 1, end_};
      sc.spnl();
      std::string_view raw_dest;
      if (sc.destination(raw_dest)) {
        const size_t before_title = sc.pos;
        sc.spnl();
        std::string_view raw_title;
        bool has_title = false;
        // A title must be separated from the destination by whitespace.
        if (sc.pos != before_title && is_space_char(s_[sc.pos - 1])) {
          has_title = sc.title(raw_title);
        }
        sc.spnl();
        if (sc.peek() == ')') {
          pos_ = sc.pos + 1;
          matched = true;
          destination = decoded(raw_dest);
          title = has_title ? decoded(raw_title) : std::string_view();
        }
      }
    }
    if (!matched) {
      // A reference: [text][label], [text][] or [text].
      LinkScanner sc{s_, pos_, end_};
      const size_t n = sc.label();
      std::string_view label;
      bool have_label = false;
      if (n > 2) {
        label = s_.substr(pos_ + 1, n - 2);
        have_label = true;
      } else if (!opener.bracket_after) {
        label = s_.substr(opener.index + 1, close - opener.index - 1);
        have_label = true;
      }
      if (have_label) {
        const auto it = doc_.references.find(normalize_label(label));
        if (it != doc_.references.end()) {
          // These are views into the document's reference map, so the map's entries must outlive
          // the events.
          destination = it->second.destination;
          title = it->second.title;
          matched = true;
          pos_ += n;
        }
      }
    }
    if (!matched) {
      remove_bracket();
      pos_ = after;
      add_text(close, after);
      return;
    }
    // index is the position of '[', so an image starts one earlier, at the '!'.
    const size_t start = opener.image ? opener.index - 1 : opener.index;
    const int32_t link = new_node(opener.image ? InlineType::Image : InlineType::Link, start, pos_);
    node(link).destination = destination;
    node(link).title = title;
    // The nodes after the opener's text node become the link's children. This comes before
    // process_emphasis, which builds its nodes under the parent of the delimiter nodes.
    int32_t tmp = node(opener.node).next;
    while (tmp != NONE) {
      const int32_t next = node(tmp).next;
      unlink(tmp);
      append_child(link, tmp);
      tmp = next;
    }
    append_child(0, link);
    // Delimiters from inside the link leave the list here and cannot pair with outer ones: in
    // "*[a*](b)" both stars stay text.
    process_emphasis(opener.prev_delimiter);
    remove_bracket();
    unlink(opener.node);
    if (!opener.image) {
      // No links inside links: earlier link openers can no longer match.
      for (int32_t b = bracket_top_; b != NONE; b = brackets_[static_cast<size_t>(b)].prev) {
        Bracket& br = brackets_[static_cast<size_t>(b)];
        // Image openers stay active, because an image description may contain links.
        if (br.image) continue;
        // Link openers below an inactive one were switched off earlier, so the walk can stop.
        if (!br.active) break;
        br.active = false;
      }
    }
  }

  // Without a backslash or '&' there is nothing to resolve and the view of the source is returned;
  // otherwise the document keeps the decoded copy.
  std::string_view decoded(std::string_view raw) {
    if (raw.find_first_of("\\&") == std::string_view::npos) return raw;
    return doc_.keep(unescape(raw));
  }

  bool parse_autolink() {
    size_t n = scan_autolink_uri(s_.substr(0, end_), pos_);
    bool email = false;
    if (n == 0) {
      n = scan_autolink_email(s_.substr(0, end_), pos_);
      email = true;
    }
    if (n == 0) return false;
    const std::string_view inner = s_.substr(pos_ + 1, n - 2);
    const int32_t link = new_node(InlineType::Link, pos_, pos_ + n);
    node(link).destination = email ? doc_.keep("mailto:" + std::string(inner)) : inner;
    const int32_t text = new_node(InlineType::Text, pos_ + 1, pos_ + n - 1);
    node(text).text = inner;
    append_child(link, text);
    append_child(0, link);
    pos_ += n;
    return true;
  }

  bool parse_html() {
    // The memo is passed to each call, which works because the tags are tried at growing positions
    // of one text.
    const size_t n = scan_html_tag(s_.substr(0, end_), pos_, html_memo_);
    if (n == 0) return false;
    const int32_t html = new_node(InlineType::Html, pos_, pos_ + n);
    node(html).text = s_.substr(pos_, n);
    append_child(0, html);
    pos_ += n;
    return true;
  }

  bool parse_entity() {
    std::string value;
    const size_t n = scan_entity(s_.substr(0, end_), pos_, value);
    if (n == 0) return false;
    // The node keeps the source range of the whole reference while its text is the decoded value.
    add_text_view(pos_, pos_ + n, doc_.keep(std::move(value)));
    pos_ += n;
    return true;
  }

  Document& doc_;
  const Block& leaf_;
  std::string_view s_;
  size_t begin_;
  size_t end_;
  size_t pos_;
  std::vector<Inline> nodes_;
  std::vector<Delimiter> delims_;
  int32_t delim_top_ = NONE;
  std::vector<Bracket> brackets_;
  int32_t bracket_top_ = NONE;
  // Indexed by the length of a backtick run.
  std::array<bool, 64> no_closer_{};
  HtmlScanMemo html_memo_;
};

}  // namespace

// Events can hold views into leaf.content, so the leaf must stay in place and unchanged while they
// are used.
void parse_inlines(Document& doc, const Block& leaf, uint32_t begin, uint32_t end, std::vector<MarkdownEvent>& out) {
  InlineParser parser(doc, leaf, begin, end);
  parser.parse();
  parser.emit(out);
}

size_t parse_reference(Document& doc, std::string_view s, size_t pos) {
  LinkScanner sc{s, pos, s.size()};
  const size_t n = sc.label();
  if (n == 0) return 0;
  const std::string_view label = s.substr(pos + 1, n - 2);
  sc.pos += n;
  if (sc.peek() != ':') return 0;
  ++sc.pos;
  sc.spnl();
  std::string_view raw_dest;
  if (!sc.destination(raw_dest)) return 0;
  const size_t before_title = sc.pos;
  sc.spnl();
  std::string_view raw_title;
  bool has_title = false;
  if (sc.pos != before_title) has_title = sc.title(raw_title);
  // spnl may have gone on to the next line in search of a title. Without one, the definition must
  // end on the destination's own line.
  if (!has_title) sc.pos = before_title;
  auto at_line_end = [&] {
    size_t i = sc.pos;
    while (i < s.size() && is_space_or_tab(s[i])) ++i;
    if (i == s.size()) {
      sc.pos = i;
      return true;
    }
    if (s[i] == '\n') {
      sc.pos = i + 1;
      return true;
    }
    return false;
  };
  // Text after a title on its own line spoils only the title: with "/u" on one line and "\"t\" x"
  // on the next, the definition ends after "/u" and the second line stays paragraph text. If both
  // are on one line, the second check fails and nothing is defined.
  if (!at_line_end()) {
    if (!has_title) return 0;
    has_title = false;
    sc.pos = before_title;
    if (!at_line_end()) return 0;
  }
  std::string key = normalize_label(label);
  // A label that normalizes to nothing defines no reference, and the text stays in the paragraph.
  if (key.empty()) return 0;
  if (doc.references.find(key) == doc.references.end()) {
    doc.references.emplace(std::move(key),
                           Reference{unescape(raw_dest), has_title ? unescape(raw_title) : std::string()});
  }
  // A repeated label also returns its length, so the duplicate definition is removed from the
  // paragraph even though it is not stored.
  return sc.pos - pos;
}

}  // namespace vorla_framework::widgets::markdown::detail
