#pragma once
// Emoji lookups for the rich-text converter: the longest emoji sequence at
// the start of a text (through an index keyed by first code point), the emoji
// of a shortcode, and builders of the inline rich-text nodes.
//
// Thread: every function may be called from any thread; the index is built
// once behind a one-time guard and read-only afterwards.

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "emoji/pack.hpp"
#include "wire/arena.hpp"

namespace emoji::model {

// Code point -> distinct keys starting with it, longest first.
class PrefixIndex {
 public:
  static PrefixIndex build(const EmojiPack& pack);
  // The longest key that is a byte prefix of `text` (a slice of `text`).
  std::optional<std::string_view> longest_prefix(std::string_view text) const;
  // The leftmost position of `text` where a key starts, with the longest key
  // there (a slice of `text`), or nullopt. Positions are tried character by
  // character: the same answer as longest_prefix at each character start in
  // turn, without a call per character.
  std::optional<std::string_view> first_match(std::string_view text) const;
  std::size_t lists() const noexcept { return lists_.size(); }
  const std::vector<std::string>* list(char32_t first) const;

 private:
  std::unordered_map<char32_t, std::vector<std::string>> lists_;
  // ASCII characters that start a key (the keycaps' "#", "*" and digits in
  // the Unicode set): plain text is mostly ASCII, and this answers it
  // without a decode or a hash lookup per character.
  std::bitset<128> ascii_starts_;
};

// The longest sequence of the embedded pack that starts `text`, or nullopt
// (also for an empty text). Builds the index on first use.
std::optional<std::string_view> longest_prefix(std::string_view text);
// Its length in bytes, 0 for none.
inline std::size_t longest_prefix_len(std::string_view text) {
  auto p = longest_prefix(text);
  return p ? p->size() : 0;
}
// The first sequence of the embedded pack in `text` (see
// PrefixIndex::first_match), or nullopt. Builds the index on first use.
std::optional<std::string_view> first_match(std::string_view text);

}  // namespace emoji::model

namespace emoji {

// Segment kinds of the converter.
inline constexpr std::uint8_t KIND_MENTION = 0;
inline constexpr std::uint8_t KIND_CHANNEL = 1;
inline constexpr std::uint8_t KIND_EMOJI = 2;

// One row of the short-name table.
struct Shortcode {
  std::string_view emoji;
  std::string_view name;  // lower-case English short name with spaces
  std::uint64_t value;    // kept with the table; not read by this program
};
std::span<const Shortcode> shortcode_table() noexcept;

// The emoji of a shortcode for kind 2 (after the seven aliases, "_" read as
// a space, exact case-sensitive match); nullopt for other kinds, unknown or
// empty shortcodes.
std::optional<std::string_view> lookup_shortcode(std::uint8_t kind, std::string_view shortcode);

// A "mention", "channel" or "emoji" node (by kind) with "id" and "label"
// texts and, only when given and not empty, "entity" bytes.
wire::arena::Node inline_node(std::uint8_t kind, std::string_view id, std::string_view label,
                              std::optional<std::span<const std::uint8_t>> entity = std::nullopt);
// The same node without "entity", made in `node` (a new, empty node): a
// caller that keeps its nodes in a list makes each in its final place
// rather than moving it there, node and fields. `entity_follows` leaves
// room for the "entity" field the caller adds next.
void make_inline_node(wire::arena::Node& node, std::uint8_t kind, std::string_view id, std::string_view label,
                      bool entity_follows);

// The packed style word of a markdown run: four flag bytes (bytes 0 to 3,
// non-zero = set) and a heading level (byte 4).
inline constexpr std::uint64_t pack_style(bool f0, bool f1, bool f2, bool f3, std::uint8_t level) {
  return std::uint64_t{f0} | std::uint64_t{f1} << 8 | std::uint64_t{f2} << 16 | std::uint64_t{f3} << 24 |
         std::uint64_t{level} << 32;
}
// The style number: flags in bits 0 to 3, the level in bits 4 to 6 when it
// is 1 to 6 (otherwise 0).
inline constexpr std::uint32_t style_number(std::uint64_t packed_style) noexcept {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (((packed_style >> (8 * i)) & 0xff) != 0) n |= 1u << i;
  }
  const std::uint32_t level = (packed_style >> 32) & 0xff;
  if (level >= 1 && level <= 6) n |= level << 4;
  return n;
}
// A "span" node: "content" text and, only when the style number is not 0, a
// "style" number.
wire::arena::Node span_node(std::string_view text, std::uint64_t packed_style);
// The same, made in `node` (a new, empty node).
void make_span_node(wire::arena::Node& node, std::string_view text, std::uint64_t packed_style);

}  // namespace emoji
