#pragma once
// The message composer: typed message text (markdown with inline tokens for
// mentions, channel references and emoji shortcodes, and fenced blocks with
// reserved info strings) turned into the rich-text document that
// wire::arena::encode flattens after the head of message records.
//
// The document is flat: node 0 is a "paragraph" without fields whose
// children are the indices 1, 2, 3, ... of every other node, in the order
// they were made; no other node has children. Node kinds and fields, in
// field order:
//   "span"      content (text), style (number, only when not 0: 1 bold,
//               2 italic, 4 inline code, 8 strikethrough, 16 x heading level)
//   "emoji"     label (text) for an emoji character sequence of the text;
//               id (text, as typed), label for a shortcode
//   "mention"   id, label, entity (bytes: the profile record, only when a
//               profile with non-empty bytes was found)
//   "channel"   id, label
//   "link"      content (the link text as written), href
//   "ansi_art_block", "ascii_art_block"         content (untrimmed)
//   "image_block", "file_block", "video_block", "audio_block",
//   "reply_block", "quote_block", "forwarded_block", "command_block"
//               metadata (text), entity (bytes, when the block's JSON names
//               an author whose profile is found)
//
// Guarantees: never fails and never throws on any input; no empty span is
// made; a token that cannot be given a label stays a span of its whole text
// as typed, in the style at its first character. Text that is not valid
// UTF-8 is composed as the empty text (one paragraph, no children), as the
// message forms read such bytes.
//
// The two forms: with a profile lookup, mention tokens and block authors are
// looked up; without one (or with an empty function) nothing is looked up,
// so a mention needs an explicit label and no node carries "entity".
//
// Thread: pure; any thread. The emoji indexes behind it are built once, on
// first use, behind one-time guards. Each thread keeps the working lists of
// its last message (not longer than 64 KiB) for its next one. The lookup is
// called on the calling thread, only during the call, and may compose
// messages of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/arena.hpp"

namespace remote::richtext {

// What a profile lookup finds for an account id typed in a mention or named
// as a block's author.
struct Profile {
  std::string display_name;          // "" when the profile has none
  std::vector<std::uint8_t> record;  // the whole stored profile record
};

// Id text (exactly as typed, or the decimal text of a JSON integer) to the
// stored profile, or nullopt. Parsing the text as an account id is the
// lookup's business.
using ProfileLookup = std::function<std::optional<Profile>(std::string_view id)>;

// The form without a lookup.
wire::arena::Document compose_document(std::string_view text);
// The form with a lookup; an empty `lookup` is the form without one.
wire::arena::Document compose_document(std::string_view text, const ProfileLookup& lookup);

// `text` as a JSON string literal, escaped as block metadata is written:
// quotes, backslash and control characters below U+0020; other bytes as
// they are.
std::string json_string(std::string_view text);

}  // namespace remote::richtext
