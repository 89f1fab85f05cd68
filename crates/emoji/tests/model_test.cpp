/*
 * Checks emoji matching at the start of a text and anywhere in it, shortcode lookup, and the nodes
 * built for inline items and styled spans. Two tests use a slow reference: first_match is compared
 * with longest_prefix tried at each character, and the shortcode index with a scan of its table.
 * The prefix index is built from a small pack assembled by hand, so its expected lists do not
 * depend on the embedded images. Emoji are spelled as UTF-8 bytes, which keeps the expectations
 * independent of the source encoding.
 */
#include "emoji/model.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "base/utf8.hpp"

namespace emoji {
namespace {

const std::string kPerson = "\xf0\x9f\xa7\x91";             // U+1F9D1
const std::string kMedium = "\xf0\x9f\x8f\xbd";             // U+1F3FD
const std::string kThumbsUp = "\xf0\x9f\x91\x8d";           // U+1F44D
const std::string kRedHeart = "\xe2\x9d\xa4\xef\xb8\x8f";   // U+2764 U+FE0F

TEST(LongestPrefix, PrefersTheWholeSequenceOverItsStart) {
  const std::string text = kPerson + kMedium + " waves";
  auto p = model::longest_prefix(text);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, kPerson + kMedium);
  EXPECT_EQ(p->data(), text.data());  // a slice of the text
  // With no skin tone after it, the person alone is the longest match: 4 bytes, against 8 for the
  // pair above.
  EXPECT_EQ(model::longest_prefix_len(kPerson + " hi"), kPerson.size());
}

TEST(LongestPrefix, KeycapsStartWithAsciiAndTheirBareCharactersAreNone) {
  const std::string keycap_hash = "#\xef\xb8\x8f\xe2\x83\xa3";  // # U+FE0F U+20E3
  const std::string keycap_one = "1\xef\xb8\x8f\xe2\x83\xa3";
  // The joined string is a temporary that lives until the end of the comparison, so the returned
  // view is still valid here.
  EXPECT_EQ(model::longest_prefix(keycap_hash + "!"), keycap_hash);
  EXPECT_EQ(model::longest_prefix(keycap_one), keycap_one);
  // The text opens with "#", but "1" follows instead of U+FE0F U+20E3, so no keycap is formed.
  EXPECT_FALSE(model::longest_prefix("#1 and 1").has_value());
}

TEST(FirstMatch, AgreesWithLongestPrefixTriedAtEachCharacter) {
  const std::string texts[] = {
      "",
      "plain words only",
      "a" + kPerson + kMedium + "b" + kThumbsUp,
      "#1 and #\xef\xb8\x8f\xe2\x83\xa3 keycap",
      "\xc3\xa9t\xc3\xa9 " + kRedHeart + " \xe2\x9d\xa4 bare heart",
      "broken \xf0\x9f then " + kThumbsUp,
  };
  for (const std::string& text : texts) {
    std::optional<std::string_view> want;
    // The loop has no step of its own: at moves in the body, and the first match ends the search.
    for (std::size_t at = 0; at < text.size() && !want;) {
      want = model::longest_prefix(std::string_view(text).substr(at));
      const auto ch = base::utf8::decode_first(std::string_view(text).substr(at));
      // Moving by whole characters keeps the search from starting inside one. Where nothing
      // decodes, a single byte is skipped, so the loop also gets through the broken sample.
      at += ch ? ch->length : 1;
    }
    const auto got = model::first_match(text);
    // This must stop the test on a mismatch, because want is dereferenced below whenever got has a
    // value.
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      // Comparing addresses pins the position too: an equal emoji found later in the text would
      // fail.
      EXPECT_EQ(got->data(), want->data()) << text;
      EXPECT_EQ(got->size(), want->size()) << text;
    }
  }
}

TEST(LongestPrefix, NoneForPlainTextEmptyTextAndBrokenUtf8) {
  EXPECT_FALSE(model::longest_prefix("hello").has_value());
  EXPECT_FALSE(model::longest_prefix("").has_value());
  EXPECT_FALSE(model::longest_prefix("\xf0\x9f").has_value());
  EXPECT_EQ(model::longest_prefix_len("x"), 0u);
}

TEST(PrefixIndex, ListsAreDistinctAndLongestFirst) {
  // A synthetic pack: the same key in two styles, and nested sequences.
  std::vector<std::uint8_t> b{'F', 'E', 'M', 'J', 'P', 'N', '2', 0, 4, 0, 0, 0};
  // Writes one entry in the pack's layout: style, key length with the low byte first, image length
  // fixed at 1, key, one image byte. The header above already says 4 entries, so the number of
  // calls below must match it or the parse fails.
  auto entry = [&](std::uint8_t style, const std::string& key) {
    b.push_back(style);
    const std::uint16_t k = static_cast<std::uint16_t>(key.size());
    b.push_back(static_cast<std::uint8_t>(k));
    b.push_back(static_cast<std::uint8_t>(k >> 8));
    b.insert(b.end(), {1, 0, 0, 0});
    b.insert(b.end(), key.begin(), key.end());
    b.push_back(0x89);
  };
  entry(0, kPerson);
  entry(1, kPerson);
  entry(0, kPerson + kMedium);
  entry(0, "ab");
  auto pack = EmojiPack::parse(b);
  ASSERT_TRUE(pack.ok());
  auto index = model::PrefixIndex::build(*pack);
  // Four entries make two lists, one for keys starting with U+1F9D1 and one for "ab".
  EXPECT_EQ(index.lists(), 2u);
  const auto* list = index.list(0x1F9D1);
  ASSERT_NE(list, nullptr);
  // The person was added under styles 0 and 1 but is listed once, and the longer sequence comes
  // first so that it is tried before its own start.
  EXPECT_EQ(*list, (std::vector<std::string>{kPerson + kMedium, kPerson}));
  EXPECT_EQ(*index.longest_prefix("abc"), "ab");
  // "a" begins a listed key but is not one itself, so sharing a first character is not enough.
  EXPECT_FALSE(index.longest_prefix("a").has_value());
}

TEST(Shortcodes, AliasesUnderscoresAndKinds) {
  EXPECT_EQ(lookup_shortcode(KIND_EMOJI, "thumbs_up"), kThumbsUp);
  EXPECT_EQ(lookup_shortcode(KIND_EMOJI, "+1"), kThumbsUp);
  EXPECT_EQ(lookup_shortcode(KIND_EMOJI, "thumbsup"), kThumbsUp);
  // Names are matched with their case: one capital letter is enough to miss.
  EXPECT_FALSE(lookup_shortcode(KIND_EMOJI, "Thumbs_up").has_value());
  EXPECT_EQ(lookup_shortcode(KIND_EMOJI, "red_heart"), kRedHeart);
  EXPECT_EQ(lookup_shortcode(KIND_EMOJI, "heart"), kRedHeart);
  EXPECT_EQ(lookup_shortcode(KIND_EMOJI, "joy"), "\xf0\x9f\x98\x82");
  EXPECT_FALSE(lookup_shortcode(KIND_EMOJI, "").has_value());
  EXPECT_FALSE(lookup_shortcode(KIND_EMOJI, "no_such_emoji").has_value());
  // Both ids resolve as emoji above, so these misses can come only from the kind.
  EXPECT_FALSE(lookup_shortcode(KIND_MENTION, "thumbs_up").has_value());
  EXPECT_FALSE(lookup_shortcode(KIND_CHANNEL, "+1").has_value());
}

TEST(Shortcodes, EveryTableNameFindsTheFirstRowOfThatName) {
  // The lookup goes through an index; it must agree with a scan of the table
  // in order for every name, repeated names included.
  const auto table = shortcode_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The scan reaches row i at the latest, so first is always set. For a repeated name it stops
    // at the earlier row.
    std::string_view first;
    for (const auto& row : table) {
      if (row.name == table[i].name) {
        first = row.emoji;
        break;
      }
    }
    ASSERT_EQ(lookup_shortcode(KIND_EMOJI, table[i].name), first) << table[i].name;
  }
}

TEST(Shortcodes, TableStartsWithGrinningFaceAndEndsWithSubdivisionFlags) {
  const auto table = shortcode_table();
  ASSERT_GT(table.size(), 1800u);
  EXPECT_EQ(table.front().name, "grinning face");
  EXPECT_EQ(table.back().name, "flag: wales");
  EXPECT_EQ(table[table.size() - 3].name, "flag: england");
}

TEST(InlineNodes, FieldsInOrderAndEntityOnlyWhenGiven) {
  const std::uint8_t entity[] = {1, 2};
  auto mention = inline_node(KIND_MENTION, "42", "ann", std::span<const std::uint8_t>(entity));
  EXPECT_EQ(mention.name, "mention");
  ASSERT_EQ(mention.fields.size(), 3u);
  EXPECT_EQ(mention.fields[2].name, "entity");
  // An entity that is given but empty counts as absent: the node has the same two fields as one
  // without it.
  auto empty_entity = inline_node(KIND_EMOJI, "thumbs_up", kThumbsUp, std::span<const std::uint8_t>{});
  EXPECT_EQ(empty_entity.name, "emoji");
  ASSERT_EQ(empty_entity.fields.size(), 2u);
  EXPECT_EQ(empty_entity.fields[0].name, "id");
  EXPECT_EQ(empty_entity.fields[1].name, "label");
  EXPECT_EQ(inline_node(KIND_CHANNEL, "7", "general").name, "channel");
  EXPECT_TRUE(empty_entity.children.empty());
}

TEST(SpanNodes, StyleNumberFromFlagsAndLevel) {
  // A style number of 0 adds no style field, which leaves the text as the only one.
  EXPECT_EQ(span_node("plain", pack_style(false, false, false, false, 0)).fields.size(), 1u);
  // The flags weigh 1, 2, 4 and 8 in argument order, so the first and third give 1 + 4 = 5.
  EXPECT_EQ(style_number(pack_style(true, false, true, false, 0)), 5u);
  // The level is counted in steps of 16, above the four flags: 6 * 16 = 96, plus 8 for the last
  // flag.
  EXPECT_EQ(style_number(pack_style(false, false, false, true, 6)), 8u + 96u);
  EXPECT_EQ(style_number(pack_style(false, false, false, false, 7)), 0u);  // level 7 is dropped
  auto styled = span_node("bold", pack_style(true, true, false, false, 2));
  ASSERT_EQ(styled.fields.size(), 2u);
  EXPECT_EQ(styled.fields[1].name, "style");
  // The first two flags give 1 + 2 = 3 and level 2 gives 2 * 16 = 32. The field holds the sum as a
  // floating-point number.
  EXPECT_EQ(std::get<wire::arena::Number>(styled.fields[1].value).value, 3.0 + 32.0);
}

}  // namespace
}  // namespace emoji
