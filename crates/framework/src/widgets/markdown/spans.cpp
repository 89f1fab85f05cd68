// Runs turned into spans. Every list is sorted by the start that the walk
// looks for, and the examined position only moves forward, so each list is
// read once through a cursor.
#include <algorithm>
#include <utility>

#include "vorla_framework/widgets/markdown/runs.hpp"

namespace vorla_framework::widgets::markdown {
namespace {

void merge(RunStyle& into, const RunStyle& s) {
  into.strong = into.strong || s.strong;
  into.emphasis = into.emphasis || s.emphasis;
  into.code = into.code || s.code;
  into.strikethrough = into.strikethrough || s.strikethrough;
  into.heading_level = std::max(into.heading_level, s.heading_level);
}

// style_at for positions that never decrease.
class StyleCursor {
 public:
  explicit StyleCursor(const std::vector<StyleRun>& runs) : runs_(runs) {}

  RunStyle at(uint64_t position) {
    while (next_ < runs_.size() && runs_[next_].start <= position) active_.push_back(next_++);
    std::erase_if(active_, [&](size_t i) { return runs_[i].end <= position; });
    RunStyle s;
    for (const size_t i : active_) merge(s, runs_[i].style);
    return s;
  }

 private:
  const std::vector<StyleRun>& runs_;
  size_t next_ = 0;
  std::vector<size_t> active_;
};

// Indices of the markup ranges with a non-empty opening (or closing),
// ordered by where that range starts; of two that start together the one
// that reaches further comes first, so that skipping it skips the other too
// (an underlined heading's closing begins with the closing delimiter of the
// emphasis that ends its title). Otherwise ties stay in list order.
std::vector<uint32_t> delimiter_order(const std::vector<MarkupRange>& markup, bool opening) {
  std::vector<uint32_t> order;
  for (size_t i = 0; i < markup.size(); ++i) {
    const MarkupRange& m = markup[i];
    const bool present = opening ? m.opening_end > m.opening_start : m.closing_end > m.closing_start;
    if (present) order.push_back(static_cast<uint32_t>(i));
  }
  const auto range = [&](uint32_t i) {
    const MarkupRange& m = markup[i];
    return opening ? std::pair{m.opening_start, m.opening_end} : std::pair{m.closing_start, m.closing_end};
  };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const auto [as, ae] = range(a);
    const auto [bs, be] = range(b);
    return as != bs ? as < bs : ae > be;
  });
  return order;
}

}  // namespace

RunStyle style_at(const MarkdownRuns& runs, uint64_t position) {
  RunStyle s;
  for (const StyleRun& r : runs.styles) {
    if (r.start > position) break;  // the list is sorted by start
    if (position < r.end) merge(s, r.style);
  }
  return s;
}

std::vector<MarkdownSpan> map_runs_to_spans(std::string_view text, const MarkdownRuns& runs) {
  std::vector<MarkdownSpan> spans;
  map_runs_to_spans(text, runs, spans);
  return spans;
}

void map_runs_to_spans(std::string_view text, const MarkdownRuns& runs, std::vector<MarkdownSpan>& spans) {
  spans.clear();
  const uint64_t end = text.size();
  if (end == 0) return;
  StyleCursor styles(runs.styles);
  const std::vector<uint32_t> openings = delimiter_order(runs.markup, true);
  const std::vector<uint32_t> closings = delimiter_order(runs.markup, false);
  size_t bi = 0;
  size_t li = 0;
  size_t oi = 0;
  size_t ci = 0;
  size_t ti = 0;
  uint64_t f = 0;

  auto emit_text = [&](uint64_t from, uint64_t to) {
    if (from >= to) return;
    MarkdownSpan s;
    s.kind = MarkdownSpanKind::Text;
    s.start = from;
    s.end = to;
    s.style = styles.at(from);
    spans.push_back(s);
  };

  uint64_t h = 0;
  while (f < end) {
    // Skip entries that start before the examined position.
    while (bi < runs.blocks.size() && runs.blocks[bi].outer_start < h) ++bi;
    while (li < runs.links.size() && runs.links[li].outer_start < h) ++li;
    while (oi < openings.size() && runs.markup[openings[oi]].opening_start < h) ++oi;
    while (ci < closings.size() && runs.markup[closings[ci]].closing_start < h) ++ci;
    while (ti < runs.tokens.size() && runs.tokens[ti].token_start < h) ++ti;

    if (bi < runs.blocks.size() && runs.blocks[bi].outer_start == h) {
      emit_text(f, h);
      MarkdownSpan s;
      s.kind = MarkdownSpanKind::Block;
      s.block = &runs.blocks[bi];
      spans.push_back(s);
      f = h = std::max(h + 1, runs.blocks[bi].outer_end);
      continue;
    }
    if (li < runs.links.size() && runs.links[li].outer_start == h) {
      emit_text(f, h);
      MarkdownSpan s;
      s.kind = MarkdownSpanKind::Link;
      s.link = &runs.links[li];
      spans.push_back(s);
      f = h = std::max(h + 1, runs.links[li].outer_end);
      continue;
    }
    if (oi < openings.size() && runs.markup[openings[oi]].opening_start == h) {
      emit_text(f, h);
      f = h = runs.markup[openings[oi]].opening_end;
      continue;
    }
    if (ci < closings.size() && runs.markup[closings[ci]].closing_start == h) {
      emit_text(f, h);
      f = h = runs.markup[closings[ci]].closing_end;
      continue;
    }
    if (ti < runs.tokens.size() && runs.tokens[ti].token_start == h) {
      emit_text(f, h);
      MarkdownSpan s;
      s.kind = MarkdownSpanKind::Token;
      s.token = &runs.tokens[ti];
      spans.push_back(s);
      f = h = std::max(h + 1, runs.tokens[ti].token_end);
      continue;
    }
    // Nothing starts here: jump to the next position where something does
    // (each is on a character boundary), or to the end.
    uint64_t next = end;
    if (bi < runs.blocks.size()) next = std::min(next, runs.blocks[bi].outer_start);
    if (li < runs.links.size()) next = std::min(next, runs.links[li].outer_start);
    if (oi < openings.size()) next = std::min(next, runs.markup[openings[oi]].opening_start);
    if (ci < closings.size()) next = std::min(next, runs.markup[closings[ci]].closing_start);
    if (ti < runs.tokens.size()) next = std::min(next, runs.tokens[ti].token_start);
    if (next >= end) {
      emit_text(f, end);
      break;
    }
    h = next;
  }
}

}  // namespace vorla_framework::widgets::markdown
