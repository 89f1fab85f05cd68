// The event walk over the block tree: containers open and close around
// their children; a leaf produces its start, its content and its end at
// once (inline content is parsed when the walk reaches it).
#include "vorla_framework/widgets/markdown/parser.hpp"

#include "widgets/markdown/document.hpp"

namespace vorla_framework::widgets::markdown {
namespace detail {
namespace {

// A block type with no tag of its own, such as a thematic break, gets None.
MarkdownTag tag_of(BlockType type) {
  switch (type) {
    case BlockType::BlockQuote:
      return MarkdownTag::BlockQuote;
    case BlockType::List:
      return MarkdownTag::List;
    case BlockType::Item:
      return MarkdownTag::Item;
    case BlockType::Paragraph:
      return MarkdownTag::Paragraph;
    case BlockType::Heading:
      return MarkdownTag::Heading;
    case BlockType::CodeBlock:
      return MarkdownTag::CodeBlock;
    case BlockType::HtmlBlock:
      return MarkdownTag::HtmlBlock;
    default:
      return MarkdownTag::None;
  }
}

// The types whose children step visits one at a time. step hands the remaining types to emit_leaf,
// which produces their events in a single call.
bool is_container(BlockType type) {
  return type == BlockType::BlockQuote || type == BlockType::List || type == BlockType::Item;
}

// Start and End events built here carry the same source range, so a consumer can pair an End with
// its Start by comparing ranges, as RunWalk does.
MarkdownEvent block_event(const Block& b, MarkdownEventKind kind) {
  MarkdownEvent e;
  e.kind = kind;
  e.tag = tag_of(b.type);
  e.start = b.start;
  e.end = b.end;
  e.heading_level = b.level;
  e.fenced = b.fenced;
  e.info = b.info;
  // For other block types the list fields keep the event's defaults.
  if (b.type == BlockType::List) {
    e.ordered = b.list.ordered;
    e.tight = b.list.tight;
    e.list_start = b.list.start;
  }
  return e;
}

// b refers to an element of doc.blocks, and step still reads b.next and b.parent after this
// returns, so that vector must not grow or move its elements during the call.
void emit_leaf(Document& doc, const Block& b, std::vector<MarkdownEvent>& out) {
  switch (b.type) {
    case BlockType::ThematicBreak: {
      MarkdownEvent e = block_event(b, MarkdownEventKind::Rule);
      e.tag = MarkdownTag::None;
      out.push_back(e);
      return;
    }
    case BlockType::Paragraph:
    case BlockType::Heading: {
      const std::string_view content(b.content);
      // begin and end are offsets into b.content, not into the source. They are narrowed past
      // blanks on both sides: for content "  hi \n" with content_begin 0 they go from 0 and 6 to 2
      // and 4. Content that is all blanks ends with begin equal to end.
      auto begin = static_cast<uint32_t>(b.content_begin);
      auto end = static_cast<uint32_t>(content.size());
      auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
      while (begin < end && space(content[begin])) ++begin;
      while (end > begin && space(content[end - 1])) --end;
      MarkdownEvent start = block_event(b, MarkdownEventKind::Start);
      if (b.type == BlockType::Paragraph || b.setext) {
        // A paragraph or underlined heading starts at its first text (after
        // any reference definitions).
        for (const LeafLine& l : b.lines) {
          // Takes the first line that reaches begin and maps the offset back to the source. With
          // content_start 10, source_start 40 and begin 12 the result is 42. If begin lies before
          // the line, the inner min makes the difference 0 instead of letting the unsigned
          // subtraction wrap.
          if (l.content_start + l.content_len >= begin) {
            start.start = l.source_start + (begin - std::min(begin, l.content_start));
            break;
          }
        }
      }
      // Keeps the range from being inverted if the mapped start falls past the block's end.
      start.start = std::min(start.start, start.end);
      out.push_back(start);
      parse_inlines(doc, b, begin, end, out);
      // Copied from the adjusted start event, not rebuilt from the block, so that both carry the
      // same range.
      MarkdownEvent finish = start;
      finish.kind = MarkdownEventKind::End;
      out.push_back(finish);
      return;
    }
    case BlockType::CodeBlock:
    case BlockType::HtmlBlock: {
      out.push_back(block_event(b, MarkdownEventKind::Start));
      const bool html = b.type == BlockType::HtmlBlock;
      for (const LeafLine& l : b.lines) {
        MarkdownEvent e;
        e.kind = html ? MarkdownEventKind::Html : MarkdownEventKind::Text;
        e.start = l.source_start;
        e.end = l.source_end;
        // Takes one character more than the line's length. substr shortens the count at the end of
        // content, so a last line with nothing after it is fine, but content_start itself must not
        // exceed the content's size.
        e.text = std::string_view(b.content).substr(l.content_start, l.content_len + 1);
        out.push_back(e);
      }
      out.push_back(block_event(b, MarkdownEventKind::End));
      return;
    }
    default:
      return;
  }
}

// Moves the walk one step and appends that step's events.
void step(Document& doc) {
  auto& blocks = doc.blocks;
  // The first step only positions the walk on the first child of blocks[0]. That root block gets
  // no events of its own.
  if (!doc.walk_started) {
    doc.walk_started = true;
    doc.walk_node = blocks[0].first_child;
    doc.walk_entering = true;
    return;
  }
  if (doc.walk_node == NONE) return;
  const Block& b = blocks[static_cast<size_t>(doc.walk_node)];
  if (doc.walk_entering) {
    if (is_container(b.type)) {
      doc.pending.push_back(block_event(b, MarkdownEventKind::Start));
      // A container with children is left for the moment and its End waits until the walk climbs
      // back. An empty one stays the current node with walk_entering false, so the next step emits
      // its End.
      if (b.first_child != NONE) {
        doc.walk_node = b.first_child;
        return;
      }
      doc.walk_entering = false;
      return;
    }
    emit_leaf(doc, b, doc.pending);
  } else {
    doc.pending.push_back(block_event(b, MarkdownEventKind::End));
  }
  // After a node is finished the walk enters its next sibling, or returns to the parent to close
  // it. For a quote holding one paragraph the steps yield the quote's Start, the paragraph's
  // events, then the quote's End. Reaching parent 0 ends the walk.
  if (b.next != NONE) {
    doc.walk_node = b.next;
    doc.walk_entering = true;
  } else {
    doc.walk_node = b.parent == 0 ? NONE : b.parent;
    doc.walk_entering = false;
  }
}

}  // namespace
}  // namespace detail

MarkdownParser::MarkdownParser(std::string_view text) : doc_(std::make_unique<detail::Document>()) {
  doc_->source = text;
  detail::parse_blocks(*doc_);
}

// Defined here because unique_ptr needs the complete Document type to delete it.
MarkdownParser::~MarkdownParser() = default;

// Hands out the events of one step singly and steps again once they are used up. The loop is
// needed because a step can append nothing, as the first one does. At the end event is left
// untouched, and later calls return false again.
bool MarkdownParser::next(MarkdownEvent& event) {
  detail::Document& doc = *doc_;
  while (doc.pending_next >= doc.pending.size()) {
    doc.pending.clear();
    doc.pending_next = 0;
    if (doc.walk_started && doc.walk_node == detail::NONE) return false;
    detail::step(doc);
  }
  event = doc.pending[doc.pending_next++];
  return true;
}

}  // namespace vorla_framework::widgets::markdown
