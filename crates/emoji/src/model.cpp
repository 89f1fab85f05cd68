#include "emoji/model.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace emoji::model {

namespace utf8 = base::utf8;

PrefixIndex PrefixIndex::build(const EmojiPack& pack) {
  PrefixIndex index;
  pack.for_each_key([&](std::uint8_t, std::string_view key) {
    auto first = utf8::decode_first(key);
    if (!first) return;  // keys are valid UTF-8; an empty key starts nothing
    index.lists_[first->code_point].emplace_back(key);
    if (first->code_point < 0x80) index.ascii_starts_.set(first->code_point);
  });
  for (auto& [cp, list] : index.lists_) {
    // Longest first, so that a sequence wins over the shorter ones it starts
    // with; repeated keys (one per style) are dropped.
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return index;
}

const std::vector<std::string>* PrefixIndex::list(char32_t first) const {
  auto it = lists_.find(first);
  return it == lists_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> PrefixIndex::longest_prefix(std::string_view text) const {
  if (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80 && !ascii_starts_.test(byte)) return std::nullopt;
  }
  auto first = utf8::decode_first(text);
  if (!first) return std::nullopt;
  const auto* keys = list(first->code_point);
  if (keys == nullptr) return std::nullopt;
  for (const auto& key : *keys) {
    if (text.starts_with(key)) return text.substr(0, key.size());
  }
  return std::nullopt;
}

namespace {

const PrefixIndex& embedded_index() {
  static const PrefixIndex index = PrefixIndex::build(embedded_pack());
  return index;
}

}  // namespace

std::optional<std::string_view> longest_prefix(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return embedded_index().longest_prefix(text);
}

std::optional<std::string_view> PrefixIndex::first_match(std::string_view text) const {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (ascii_starts_[byte]) {  // byte < 128: no range check needed
        if (auto match = longest_prefix(text.substr(at))) return match;
      }
      ++at;
      continue;
    }
    const auto first = utf8::decode_first(text.substr(at));
    if (!first) {
      ++at;  // not a character start: no key begins here
      continue;
    }
    if (const auto* keys = list(first->code_point)) {
      const std::string_view rest = text.substr(at);
      for (const auto& key : *keys) {
        if (rest.starts_with(key)) return rest.substr(0, key.size());
      }
    }
    at += first->length;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_match(std::string_view text) { return embedded_index().first_match(text); }

}  // namespace emoji::model

namespace emoji {

namespace {

constexpr Shortcode kTable[] = {
#include "shortcodes.inc"
};

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"+1", "thumbs up"},
    {"thumbsup", "thumbs up"},
    {"joy", "face with tears of joy"},
    {"sob", "loudly crying face"},
    {"tada", "party popper"},
    {"smile", "grinning face with smiling eyes"},
    {"heart", "red heart"},
};

// Name -> sequence over the whole table, built once: a message may carry
// dozens of shortcodes and each would otherwise scan all 1,914 rows. Where
// two rows share a name the first one is kept, as a scan in table order
// would find it.
std::unordered_map<std::string_view, std::string_view> name_index() {
  std::unordered_map<std::string_view, std::string_view> index;
  index.reserve(std::size(kTable));
  for (const auto& row : kTable) index.emplace(row.name, row.emoji);
  return index;
}

}  // namespace

std::span<const Shortcode> shortcode_table() noexcept { return kTable; }

std::optional<std::string_view> lookup_shortcode(std::uint8_t kind, std::string_view shortcode) {
  if (kind != KIND_EMOJI || shortcode.empty()) return std::nullopt;
  for (const auto& [alias, name] : kAliases) {
    if (shortcode == alias) {
      shortcode = name;
      break;
    }
  }
  // Most shortcodes have no underscore and are looked up as they are.
  std::string spaced;
  if (shortcode.find('_') != std::string_view::npos) {
    spaced.assign(shortcode);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    shortcode = spaced;
  }
  static const std::unordered_map<std::string_view, std::string_view> by_name = name_index();
  const auto it = by_name.find(shortcode);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

namespace {

// A field appended in place: its name and text are written straight into
// the node's list, with no field made first and moved in.
// The name is a literal, so that its copy is a fixed-size one.
template <std::size_t N>
void add_text(wire::arena::Node& node, const char (&name)[N], std::string_view text) {
  wire::arena::Field& field = node.fields.emplace_back();
  field.name = std::string(name, N - 1);
  field.value.emplace<wire::arena::Text>(wire::arena::Text{std::string(text)});
}

}  // namespace

void make_inline_node(wire::arena::Node& node, std::uint8_t kind, std::string_view id, std::string_view label,
                      bool entity_follows) {
  node.name = std::string(kind == KIND_MENTION ? "mention" : kind == KIND_CHANNEL ? "channel" : "emoji");
  node.fields.reserve(entity_follows ? 3 : 2);
  add_text(node, "id", id);
  add_text(node, "label", label);
}

wire::arena::Node inline_node(std::uint8_t kind, std::string_view id, std::string_view label,
                              std::optional<std::span<const std::uint8_t>> entity) {
  wire::arena::Node node;
  const bool with_entity = entity && !entity->empty();
  make_inline_node(node, kind, id, label, with_entity);
  if (with_entity) {
    node.fields.push_back({"entity", wire::arena::Bytes{{entity->begin(), entity->end()}}});
  }
  return node;
}

void make_span_node(wire::arena::Node& node, std::string_view text, std::uint64_t packed_style) {
  node.name = std::string("span");
  const auto style = style_number(packed_style);
  node.fields.reserve(style != 0 ? 2 : 1);
  add_text(node, "content", text);
  if (style != 0) {
    wire::arena::Field& field = node.fields.emplace_back();
    field.name = std::string("style");
    field.value.emplace<wire::arena::Number>().value = static_cast<double>(style);
  }
}

wire::arena::Node span_node(std::string_view text, std::uint64_t packed_style) {
  wire::arena::Node node;
  make_span_node(node, text, packed_style);
  return node;
}

}  // namespace emoji
