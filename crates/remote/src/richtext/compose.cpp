#include "remote/richtext/compose.hpp"

#include <memory>

#include "base/utf8.hpp"
#include "emoji/model.hpp"
#include "richtext/json.hpp"
#include "vorla_framework/widgets/markdown/runs.hpp"

namespace remote::richtext {

namespace {

namespace md = vorla_framework::widgets::markdown;
namespace arena = wire::arena;

std::uint64_t packed(const md::RunStyle& s) {
  return emoji::pack_style(s.strong, s.emphasis, s.code, s.strikethrough, s.heading_level);
}

std::string_view slice(std::string_view text, std::uint64_t start, std::uint64_t end) {
  return text.substr(start, end - start);
}

const char* block_name(md::BlockKind kind) {
  switch (kind) {
    case md::BlockKind::Image: return "image_block";
    case md::BlockKind::File: return "file_block";
    case md::BlockKind::Video: return "video_block";
    case md::BlockKind::Audio: return "audio_block";
    case md::BlockKind::AnsiArt: return "ansi_art_block";
    case md::BlockKind::AsciiArt: return "ascii_art_block";
    case md::BlockKind::Reply: return "reply_block";
    case md::BlockKind::Quote: return "quote_block";
    case md::BlockKind::Forwarded: return "forwarded_block";
    case md::BlockKind::Command: return "command_block";
  }
  return "image_block";  // unreachable: every kind is listed
}

// An emoji sequence cut out of plain text: its byte range in the text.
struct Cut {
  std::size_t start;
  std::size_t end;
};

// The working lists of one composition, none of which the document keeps.
// Each thread holds on to those of its last message for the next one, so
// that composing message after message allocates them only when a message
// needs more room than the ones before.
struct Scratch {
  md::MarkdownRuns runs;
  std::vector<md::CodeRange> code;
  std::vector<md::MarkdownSpan> spans;
  std::vector<Cut> cuts;
};

// Lists grown for a message longer than this are let go after it.
constexpr std::size_t MAX_KEPT_TEXT = 64 * 1024;

thread_local std::unique_ptr<Scratch> kept_scratch;

class Composer {
 public:
  Composer(std::string_view text, const ProfileLookup* lookup, Scratch& scratch)
      : text_(text), lookup_(lookup), cuts_(scratch.cuts), scratch_(scratch) {
    doc_.nodes.push_back(arena::Node{"paragraph", {}, {}});
  }

  arena::Document run() && {
    if (text_.empty()) return std::move(doc_);
    // A message shows emphasis as style, never its asterisks or tildes.
    const md::MarkdownRuns& runs = scratch_.runs;
    md::parse_markdown_runs(text_, scratch_.runs, scratch_.code, md::EmphasisDelimiters::Hidden);
    const std::vector<md::MarkdownSpan>& spans = scratch_.spans;
    md::map_runs_to_spans(text_, runs, scratch_.spans);
    cuts_.clear();
    // The emoji of the plain text are found first, so that the node count
    // is known and the nodes are allocated once at their final size: a
    // message of a thousand nodes would otherwise move them all at least
    // once more, through a buffer large enough to be a mapping of its own.
    const std::size_t count = 1 + cut_emoji(spans);
    doc_.nodes.reserve(count);
    doc_.nodes[0].children.reserve(count - 1);
    for (const md::MarkdownSpan& span : spans) {
      switch (span.kind) {
        case md::MarkdownSpanKind::Text: text_span(span); break;
        case md::MarkdownSpanKind::Token: token(runs, *span.token); break;
        case md::MarkdownSpanKind::Link: link(*span.link); break;
        case md::MarkdownSpanKind::Block: block(*span.block); break;
      }
    }
    return std::move(doc_);
  }

 private:
  // Finds the emoji sequences of every plain text span (in text order, into
  // cuts_) and returns the number of nodes the spans make.
  std::size_t cut_emoji(const std::vector<md::MarkdownSpan>& spans) {
    std::size_t nodes = 0;
    for (const md::MarkdownSpan& span : spans) {
      if (span.kind != md::MarkdownSpanKind::Text) {
        ++nodes;
        continue;
      }
      if (span.end <= span.start) continue;
      if (span.style.code) {
        ++nodes;
        continue;
      }
      std::size_t pending = span.start;
      while (pending < span.end) {
        const auto match = emoji::model::first_match(slice(text_, pending, span.end));
        if (!match) break;
        const auto at = static_cast<std::size_t>(match->data() - text_.data());
        nodes += at > pending ? 2 : 1;
        cuts_.push_back({at, at + match->size()});
        pending = at + match->size();
      }
      if (span.end > pending) ++nodes;
    }
    return nodes;
  }

  // The next child of the paragraph, made empty in its final place; the
  // nodes are reserved up front, so the reference stays valid until the
  // next one is made.
  arena::Node& new_node() {
    doc_.nodes[0].children.push_back(static_cast<std::uint32_t>(doc_.nodes.size()));
    return doc_.nodes.emplace_back();
  }

  void add(arena::Node&& node) { new_node() = std::move(node); }

  void add_span(std::string_view content, std::uint64_t style) { emoji::make_span_node(new_node(), content, style); }

  std::optional<Profile> find_profile(std::string_view id) const {
    if (lookup_ == nullptr) return std::nullopt;
    return (*lookup_)(id);
  }

  // Plain text is cut around every emoji sequence of the pack; inline code
  // is kept whole, so ":smile:" or an emoji character inside backticks stays
  // as typed.
  void text_span(const md::MarkdownSpan& span) {
    if (span.end <= span.start) return;
    const std::uint64_t style = packed(span.style);
    if (span.style.code) {
      add_span(slice(text_, span.start, span.end), style);
      return;
    }
    std::size_t pending = span.start;
    for (; next_cut_ < cuts_.size() && cuts_[next_cut_].end <= span.end; ++next_cut_) {
      const Cut cut = cuts_[next_cut_];
      if (cut.start > pending) add_span(slice(text_, pending, cut.start), style);
      arena::Node& node = new_node();
      node.name = std::string("emoji");
      node.fields.reserve(1);
      arena::Field& label = node.fields.emplace_back();
      label.name = std::string("label");
      label.value.emplace<arena::Text>(arena::Text{std::string(slice(text_, cut.start, cut.end))});
      pending = cut.end;
    }
    if (span.end > pending) add_span(slice(text_, pending, span.end), style);
  }

  void token(const md::MarkdownRuns& runs, const md::InlineToken& t) {
    const auto kind = static_cast<std::uint8_t>(t.kind);
    const std::string_view id = slice(text_, t.name_start, t.name_end);
    // The label points into the text, the profile or the emoji table, all
    // of which outlive the node's making.
    std::optional<std::string_view> label;
    if (t.has_label && t.label_end > t.label_start) label = slice(text_, t.label_start, t.label_end);
    std::optional<Profile> profile;
    if (t.kind == md::InlineTokenKind::User) profile = find_profile(id);
    if (!label) {
      // An empty display name is no label: a mention must show something.
      if (profile && !profile->display_name.empty()) {
        label = profile->display_name;
      } else if (const auto sequence = emoji::lookup_shortcode(kind, id)) {
        label = *sequence;
      }
    }
    if (!label) {
      add_span(slice(text_, t.token_start, t.token_end), packed(md::style_at(runs, t.token_start)));
      return;
    }
    const bool with_entity = profile && !profile->record.empty();
    arena::Node& node = new_node();
    emoji::make_inline_node(node, kind, id, *label, with_entity);
    // The record moves into the node: profile records are kilobytes.
    if (with_entity) node.fields.push_back({"entity", arena::Bytes{std::move(profile->record)}});
  }

  void link(const md::MarkdownLink& l) {
    arena::Node node{"link", {}, {}};
    node.fields.reserve(2);
    node.fields.push_back({"content", arena::Text{std::string(slice(text_, l.text_start, l.text_end))}});
    node.fields.push_back({"href", arena::Text{l.destination}});
    add(std::move(node));
  }

  void block(const md::MarkdownBlock& b) {
    const std::string_view inner = slice(text_, b.content_start, b.content_end);
    arena::Node node{block_name(b.kind), {}, {}};
    if (b.kind == md::BlockKind::AnsiArt || b.kind == md::BlockKind::AsciiArt) {
      node.fields.push_back({"content", arena::Text{std::string(inner)}});
      add(std::move(node));
      return;
    }
    std::string metadata = b.destination
                               ? detail::image_metadata(inner, b.title.value_or(std::string()), *b.destination)
                               : std::string(base::utf8::trim_white_space(inner));
    node.fields.push_back({"metadata", arena::Text{std::move(metadata)}});
    if (lookup_ != nullptr) {
      if (const auto author = detail::author_id(inner)) {
        if (auto profile = find_profile(*author); profile && !profile->record.empty()) {
          node.fields.push_back({"entity", arena::Bytes{std::move(profile->record)}});
        }
      }
    }
    add(std::move(node));
  }

  std::string_view text_;
  const ProfileLookup* lookup_;
  arena::Document doc_;
  std::vector<Cut>& cuts_;
  std::size_t next_cut_ = 0;  // the first cut text_span has not yet made a node of
  Scratch& scratch_;
};

}  // namespace

wire::arena::Document compose_document(std::string_view text) { return compose_document(text, ProfileLookup{}); }

wire::arena::Document compose_document(std::string_view text, const ProfileLookup& lookup) {
  if (!base::utf8::valid(text)) text = {};
  // Taken for the call, so that a lookup that composes a message of its own
  // works on lists of its own.
  std::unique_ptr<Scratch> scratch = std::move(kept_scratch);
  if (!scratch) scratch = std::make_unique<Scratch>();
  wire::arena::Document doc = Composer(text, lookup ? &lookup : nullptr, *scratch).run();
  if (text.size() <= MAX_KEPT_TEXT) kept_scratch = std::move(scratch);
  return doc;
}

}  // namespace remote::richtext
