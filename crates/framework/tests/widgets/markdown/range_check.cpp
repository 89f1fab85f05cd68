/*
 * Tests the byte offsets that markdown parsing reports against the text they index, stopping at
 * the first break. One check pulls events from the parser until it runs dry and keeps a stack of
 * open elements, which settles both nesting and the pairing of starts with ends. The other takes
 * finished run lists, tests each list by itself, then maps the runs to spans and walks those with
 * a moving position. Small helpers shared by both build the messages, where an empty string means
 * that the step passed.
 */
#include "range_check.hpp"

#include <algorithm>
#include <vector>

#include "vorla_framework/widgets/markdown/parser.hpp"

namespace vorla_framework::widgets::markdown::testing {
namespace {

// The end of the text counts as a boundary. Elsewhere the byte must not be a UTF-8 continuation
// byte (10xxxxxx): in "é", bytes C3 A9, offsets 0 and 2 pass and 1 does not.
bool boundary(std::string_view text, uint64_t p) {
  return p == text.size() || (p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) != 0x80);
}

// An empty range passes when its offset is a boundary within the text, so absent parts given as
// [0,0) raise nothing here.
std::string range_fault(std::string_view text, uint64_t s, uint64_t e, const char* what) {
  if (s > e || e > text.size()) {
    return std::string(what) + " range [" + std::to_string(s) + "," + std::to_string(e) + ") outside the text";
  }
  if (!boundary(text, s) || !boundary(text, e)) {
    return std::string(what) + " range [" + std::to_string(s) + "," + std::to_string(e) + ") splits a character";
  }
  return {};
}

// Compares ends only and touches no text. An empty range on either edge of the outer one passes.
std::string inside(uint64_t s, uint64_t e, uint64_t os, uint64_t oe, const char* what) {
  if (s < os || e > oe) return std::string(what) + " outside its outer range";
  return {};
}

}  // namespace

std::string check_event_ranges(std::string_view text) {
  MarkdownParser parser(text);
  MarkdownEvent e;
  std::vector<MarkdownEvent> open;
  uint64_t last_start = 0;
  while (parser.next(e)) {
    if (auto f = range_fault(text, e.start, e.end, "event"); !f.empty()) return f;
    if (e.kind == MarkdownEventKind::End) {
      if (open.empty()) return "end event without a start";
      // Copied, since pop_back destroys the stack's element before the comparison reads it.
      const MarkdownEvent s = open.back();
      open.pop_back();
      if (s.tag != e.tag || s.start != e.start || s.end != e.end) return "end event differs from its start";
      // End events skip the order test because they repeat the start of their element. With a
      // start at 0 and text at 2, the end event reports 0 again and would look out of order.
      continue;
    }
    // Equal starts pass, so an element and its first child may begin at the same offset.
    if (e.start < last_start) {
      return "event at " + std::to_string(e.start) + " after one at " + std::to_string(last_start);
    }
    last_start = e.start;
    // Inside the innermost element, and so (each element inside its own)
    // inside all of them.
    if (!open.empty() && (e.start < open.back().start || e.end > open.back().end)) {
      return "event [" + std::to_string(e.start) + "," + std::to_string(e.end) + ") outside its element [" +
             std::to_string(open.back().start) + "," + std::to_string(open.back().end) + ")";
    }
    // Pushed only after its own range was tested against the enclosing element; that is what lets
    // the test above look at the top of the stack alone.
    if (e.kind == MarkdownEventKind::Start) open.push_back(e);
  }
  if (!open.empty()) return "element left open";
  return {};
}

std::string check_run_ranges(std::string_view text, const MarkdownRuns& runs) {
  std::string f;
  // Reset before each list, as order is required within a list and not between lists.
  uint64_t last = 0;
  for (const StyleRun& r : runs.styles) {
    if (!(f = range_fault(text, r.start, r.end, "style run")).empty()) return f;
    if (r.start < last) return "style runs out of order";
    last = r.start;
  }
  last = 0;
  for (const MarkupRange& m : runs.markup) {
    if (!(f = range_fault(text, m.outer_start, m.outer_end, "markup")).empty()) return f;
    if (!(f = range_fault(text, m.opening_start, m.opening_end, "markup opening")).empty()) return f;
    if (!(f = range_fault(text, m.closing_start, m.closing_end, "markup closing")).empty()) return f;
    if (!(f = inside(m.opening_start, m.opening_end, m.outer_start, m.outer_end, "markup opening")).empty()) return f;
    if (!(f = inside(m.closing_start, m.closing_end, m.outer_start, m.outer_end, "markup closing")).empty()) return f;
    if (m.outer_start < last) return "markup out of order";
    last = m.outer_start;
  }
  last = 0;
  for (const InlineToken& t : runs.tokens) {
    if (!(f = range_fault(text, t.token_start, t.token_end, "token")).empty()) return f;
    if (!(f = inside(t.name_start, t.name_end, t.token_start, t.token_end, "token name")).empty()) return f;
    // The label offsets mean something only with the flag set. An unlabelled token at [8,16) may
    // carry the label [0,0), which would fail as outside the token.
    if (t.has_label) {
      if (!(f = range_fault(text, t.label_start, t.label_end, "token label")).empty()) return f;
      if (!(f = inside(t.label_start, t.label_end, t.token_start, t.token_end, "token label")).empty()) return f;
    }
    if (t.token_start < last) return "tokens out of order";
    // Takes the end, not the start as the other lists do, so tokens may touch but not overlap,
    // whereas markup may nest.
    last = t.token_end;
  }
  last = 0;
  for (const MarkdownLink& l : runs.links) {
    if (!(f = range_fault(text, l.outer_start, l.outer_end, "link")).empty()) return f;
    if (!(f = range_fault(text, l.text_start, l.text_end, "link text")).empty()) return f;
    if (!(f = inside(l.text_start, l.text_end, l.outer_start, l.outer_end, "link text")).empty()) return f;
    if (l.outer_start < last) return "links out of order";
    last = l.outer_start;
  }
  last = 0;
  for (const MarkdownBlock& b : runs.blocks) {
    if (!(f = range_fault(text, b.outer_start, b.outer_end, "block")).empty()) return f;
    if (!(f = range_fault(text, b.content_start, b.content_end, "block content")).empty()) return f;
    if (!(f = inside(b.content_start, b.content_end, b.outer_start, b.outer_end, "block content")).empty()) return f;
    if (b.outer_start < last) return "blocks out of order";
    last = b.outer_start;
  }
  uint64_t pos = 0;
  for (const MarkdownSpan& s : map_runs_to_spans(text, runs)) {
    // Both stay 0 if no case matches, and the test below then rejects the span as empty.
    uint64_t a = 0;
    uint64_t z = 0;
    switch (s.kind) {
      case MarkdownSpanKind::Text:
        a = s.start;
        z = s.end;
        break;
      case MarkdownSpanKind::Token:
        a = s.token->token_start;
        z = s.token->token_end;
        break;
      case MarkdownSpanKind::Link:
        a = s.link->outer_start;
        z = s.link->outer_end;
        break;
      case MarkdownSpanKind::Block:
        a = s.block->outer_start;
        z = s.block->outer_end;
        break;
    }
    // A gap between pos and a is accepted, because dropped delimiters leave one: "`abcd` x" gives
    // text [1,5) and then [6,8).
    if (a < pos || a >= z || z > text.size()) return "spans overlap, are empty or leave the text";
    pos = z;
    if (s.kind != MarkdownSpanKind::Text) continue;
    // Delimiters are dropped: no text span shows one. A heading's closing
    // runs from the end of its last text, so it may hold inline code, a
    // link or a picture that ends the title; those are shown, and so is
    // what follows them, as the walk has passed the closing's start.
    const auto holds_more = [&](const MarkupRange& h) {
      const auto meets = [&](uint64_t s0, uint64_t e0) { return s0 < h.closing_end && h.closing_start < e0; };
      const auto code = [&](const MarkupRange& m) { return m.code && meets(m.outer_start, m.outer_end); };
      const auto link = [&](const MarkdownLink& l) { return meets(l.outer_start, l.outer_end); };
      const auto block = [&](const MarkdownBlock& b) { return meets(b.outer_start, b.outer_end); };
      return std::any_of(runs.markup.begin(), runs.markup.end(), code) ||
             std::any_of(runs.links.begin(), runs.links.end(), link) ||
             std::any_of(runs.blocks.begin(), runs.blocks.end(), block);
    };
    for (const MarkupRange& m : runs.markup) {
      if (m.heading_level > 0 && holds_more(m)) continue;
      // The first comparison rules out empty delimiters. Without it an empty opening at 2 would
      // count as shown by a text span [0,5), since 2 < 5 and 0 < 2.
      const bool opening = m.opening_start < m.opening_end && m.opening_start < z && a < m.opening_end;
      const bool closing = m.closing_start < m.closing_end && m.closing_start < z && a < m.closing_end;
      if (opening || closing) {
        return "text span [" + std::to_string(a) + "," + std::to_string(z) + ") shows a delimiter of markup at " +
               std::to_string(m.outer_start);
      }
    }
  }
  return {};
}

}  // namespace vorla_framework::widgets::markdown::testing
