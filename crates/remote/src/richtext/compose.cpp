#include "remote/richtext/compose.hpp"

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

class Composer {
 public:
  Composer(std::string_view text, const ProfileLookup* lookup) : text_(text), lookup_(lookup) {
    doc_.nodes.push_back(arena::Node{"paragraph", {}, {}});
  }

  arena::Document run() && {
    if (text_.empty()) return std::move(doc_);
    // A message shows emphasis as style, never its asterisks or tildes.
    const md::MarkdownRuns runs = md::parse_markdown_runs(text_, md::EmphasisDelimiters::Hidden);
    const std::vector<md::MarkdownSpan> spans = md::map_runs_to_spans(text_, runs);
    // Most spans make one node; emoji cut out of text make more, about one
    // more node per three spans in chatty text. A node is 80 bytes, so some
    // slack costs less than moving them all once more.
    const std::size_t expected = spans.size() + spans.size() / 2 + 1;
    doc_.nodes.reserve(expected);
    doc_.nodes[0].children.reserve(expected);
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
  void add(arena::Node node) {
    doc_.nodes[0].children.push_back(static_cast<std::uint32_t>(doc_.nodes.size()));
    doc_.nodes.push_back(std::move(node));
  }

  std::optional<Profile> find_profile(std::string_view id) const {
    if (lookup_ == nullptr) return std::nullopt;
    return (*lookup_)(id);
  }

  // Plain text is cut around every emoji sequence of the pack; inline code
  // is kept whole, so ":smile:" or an emoji character inside backticks stays
  // as typed.
  void text_span(const md::MarkdownSpan& span) {
    const std::string_view piece = slice(text_, span.start, span.end);
    if (piece.empty()) return;
    const std::uint64_t style = packed(span.style);
    if (span.style.code) {
      add(emoji::span_node(piece, style));
      return;
    }
    std::size_t pending = 0;
    while (pending < piece.size()) {
      const auto match = emoji::model::first_match(piece.substr(pending));
      if (!match) break;
      const auto at = static_cast<std::size_t>(match->data() - piece.data());
      if (at > pending) add(emoji::span_node(piece.substr(pending, at - pending), style));
      arena::Node node{"emoji", {}, {}};
      node.fields.push_back({"label", arena::Text{std::string(*match)}});
      add(std::move(node));
      pending = at + match->size();
    }
    if (piece.size() > pending) add(emoji::span_node(piece.substr(pending), style));
  }

  void token(const md::MarkdownRuns& runs, const md::InlineToken& t) {
    const auto kind = static_cast<std::uint8_t>(t.kind);
    const std::string_view id = slice(text_, t.name_start, t.name_end);
    std::optional<std::string> label;
    if (t.has_label && t.label_end > t.label_start) label = std::string(slice(text_, t.label_start, t.label_end));
    std::optional<Profile> profile;
    if (t.kind == md::InlineTokenKind::User) profile = find_profile(id);
    if (!label) {
      // An empty display name is no label: a mention must show something.
      if (profile && !profile->display_name.empty()) {
        label = profile->display_name;
      } else if (const auto sequence = emoji::lookup_shortcode(kind, id)) {
        label = std::string(*sequence);
      }
    }
    if (!label) {
      add(emoji::span_node(slice(text_, t.token_start, t.token_end), packed(md::style_at(runs, t.token_start))));
      return;
    }
    arena::Node node = emoji::inline_node(kind, id, *label);
    // The record moves into the node: profile records are kilobytes.
    if (profile && !profile->record.empty()) node.fields.push_back({"entity", arena::Bytes{std::move(profile->record)}});
    add(std::move(node));
  }

  void link(const md::MarkdownLink& l) {
    arena::Node node{"link", {}, {}};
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
};

}  // namespace

wire::arena::Document compose_document(std::string_view text) { return compose_document(text, ProfileLookup{}); }

wire::arena::Document compose_document(std::string_view text, const ProfileLookup& lookup) {
  if (!base::utf8::valid(text)) text = {};
  return Composer(text, lookup ? &lookup : nullptr).run();
}

}  // namespace remote::richtext
