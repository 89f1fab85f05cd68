/*
 * Pins the arena layout from two sides. The first tests read words of the encoded buffer at fixed
 * places: counts from byte 12, section offsets from byte 36, then 24-byte node records and 32-byte
 * field records. The later ones pass the buffer through the test reader and compare the result
 * with the document that went in, so a change of layout has to be made in the encoder, the reader
 * and these numbers together.
 */
#include "wire/arena.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "arena_reader.hpp"

namespace wire::arena {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The index test must come first: std::get throws when b holds another alternative than a.
bool operator==(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        const auto& y = std::get<std::decay_t<decltype(x)>>(b);
        return x.value == y.value;
      },
      a);
}

TEST(Arena, EmptyDocumentIsTheBareHeader) {
  const auto b = encode(Document{});
  ASSERT_EQ(b.size(), 64u);
  std::uint64_t head;
  std::memcpy(&head, b.data(), 8);
  // Reads two header words at once: on a little-endian host the low half is the magic at byte 0
  // and the high half is version 1 at byte 4.
  EXPECT_EQ(head, 0x0000000149555846u);
  for (std::size_t at = 12; at < 36; at += 4) EXPECT_EQ(u32_at(b, at), 0u) << at;
  // An empty section still gets an offset, here the end of the header, rather than 0.
  for (std::size_t at = 36; at < 60; at += 4) EXPECT_EQ(u32_at(b, at), 64u) << at;
  EXPECT_EQ(u32_at(b, 60), 0u);
}

TEST(Arena, SingleParagraphIs104Bytes) {
  Document doc;
  doc.nodes.push_back(Node{"paragraph", {}, {}});
  const auto b = encode(doc);
  ASSERT_EQ(b.size(), 104u);
  // Node record at 64: name at 0, length 9, no fields, no children.
  EXPECT_EQ(u32_at(b, 64), 0u);
  EXPECT_EQ(u32_at(b, 68), 9u);
  // The node record takes bytes 64 to 87. The field, child and element sections are empty, so they
  // share offset 88 with the strings.
  for (std::size_t at : {40u, 44u, 48u, 52u}) EXPECT_EQ(u32_at(b, at), 88u) << at;
  EXPECT_EQ(std::string(b.begin() + 88, b.begin() + 97), "paragraph");
  // The name ends at 97, and the next section starts at the next multiple of 8, which is 104.
  EXPECT_EQ(u32_at(b, 56), 104u);
  for (std::size_t at = 97; at < 104; ++at) EXPECT_EQ(b[at], 0) << at;
}

TEST(Arena, FieldRecordsFollowTheTypeTable) {
  Document doc;
  doc.nodes.push_back(Node{"span",
                           {{"b", Bool{true}},
                            {"n", Number{2.5}},
                            {"content", Text{"hi"}},
                            {"empty", Text{""}},
                            {"l1", U32List{{1, 2, 3}}},
                            {"l2", U32List{{4, 5}}},
                            {"t2", Text2{"x"}},
                            {"entity", Bytes{{9, 9}}}},
                           {}});
  const auto b = encode(doc);
  const std::size_t fields = u32_at(b, 40);
  // Word is a byte offset in the 32-byte record: name offset 0, name length 4, type 8, A 12, B 16,
  // a zero word at 20, and the number at 24.
  auto field = [&](int i, std::size_t word) { return u32_at(b, fields + 32 * i + word); };
  // Bool: value in A, number 0.0.
  EXPECT_EQ(field(0, 8), 0u);
  EXPECT_EQ(field(0, 12), 1u);
  double number;
  std::memcpy(&number, b.data() + fields + 24, 8);
  EXPECT_EQ(number, 0.0);
  // Number: A = B = 0.
  EXPECT_EQ(field(1, 8), 1u);
  EXPECT_EQ(field(1, 12), 0u);
  EXPECT_EQ(field(1, 16), 0u);
  std::memcpy(&number, b.data() + fields + 32 + 24, 8);
  EXPECT_EQ(number, 2.5);
  // Text: A is the name's offset plus its length.
  EXPECT_EQ(field(2, 8), 2u);
  // The strings before this text are "span", "b", "n" and "content", so the name starts at 6 with
  // length 7 and "hi" at 13.
  EXPECT_EQ(field(2, 12), field(2, 0) + field(2, 4));
  EXPECT_EQ(field(2, 16), 2u);
  EXPECT_EQ(field(3, 16), 0u);
  // Lists: 3 then 2 elements, 5 in the section.
  EXPECT_EQ(field(4, 8), 3u);
  EXPECT_EQ(field(4, 12), 0u);
  EXPECT_EQ(field(4, 16), 3u);
  // A counts elements, not bytes: the second list starts after the three elements of the first.
  EXPECT_EQ(field(5, 12), 3u);
  EXPECT_EQ(field(5, 16), 2u);
  EXPECT_EQ(u32_at(b, 24), 5u);
  EXPECT_EQ(field(6, 8), 4u);
  EXPECT_EQ(field(7, 8), 5u);
  EXPECT_EQ(field(7, 16), 2u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(field(i, 20), 0u);
  EXPECT_EQ(b.size() % 8, 0u);
}

TEST(Arena, GapsAreZeroAndTheReaderRebuildsTheDocument) {
  Document doc;
  doc.nodes.push_back(Node{"paragraph", {}, {1, 2, 3}});
  doc.nodes.push_back(Node{"span", {{"content", Text{"hello "}}, {"style", Number{3}}}, {}});
  doc.nodes.push_back(Node{"emoji", {{"id", Text{"thumbs_up"}}, {"label", Text{"\xf0\x9f\x91\x8d"}}}, {}});
  doc.nodes.push_back(Node{"mention", {{"id", Text{"42"}}, {"label", Text{"ann"}}, {"entity", Bytes{{1, 2, 3}}}}, {}});
  const auto b = encode(doc);
  // The alignment gap after the child indices is zero.
  const std::size_t kids_end = u32_at(b, 44) + 4 * u32_at(b, 20);
  for (std::size_t at = kids_end; at < u32_at(b, 48); ++at) EXPECT_EQ(b[at], 0);
  // Inside wire::arena this name finds the arena reader's namespace, not that of GoogleTest.
  auto back = testing::decode(b);
  ASSERT_TRUE(back.has_value());
  // Fatal on purpose: the loop indexes both documents by the same n.
  ASSERT_EQ(back->nodes.size(), doc.nodes.size());
  for (std::size_t n = 0; n < doc.nodes.size(); ++n) {
    EXPECT_EQ(back->nodes[n].name, doc.nodes[n].name);
    EXPECT_EQ(back->nodes[n].children, doc.nodes[n].children);
    ASSERT_EQ(back->nodes[n].fields.size(), doc.nodes[n].fields.size());
    for (std::size_t f = 0; f < doc.nodes[n].fields.size(); ++f) {
      EXPECT_EQ(back->nodes[n].fields[f].name, doc.nodes[n].fields[f].name);
      // Compared with a plain == so that the operator defined above is the one used.
      EXPECT_TRUE(back->nodes[n].fields[f].value == doc.nodes[n].fields[f].value);
    }
  }
}

// Short texts are copied in fixed-size pieces: every length on either side
// of those sizes comes back byte for byte, and the string section is the
// texts one after another.
TEST(Arena, TextsOfEveryShortLengthAreCopiedWhole) {
  Document doc;
  doc.nodes.push_back(Node{"paragraph", {}, {}});
  std::string expected = "paragraph";
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    // Since 7 and 50 share no factor, no character repeats within 40 places and a misplaced piece
    // shows. Length 3 gives "DKR".
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + (i * 7 + n) % 50));
    doc.nodes[0].fields.push_back({"t", Text{text}});
    // A field's name is written just before its text. With the node name that makes 9 + 41 + 820 =
    // 870 bytes.
    expected += "t" + text;
  }
  const auto b = encode(doc);
  ASSERT_EQ(u32_at(b, 28), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + u32_at(b, 52), expected.size()), expected);
  auto back = testing::decode(b);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->nodes.size(), 1u);
  ASSERT_EQ(back->nodes[0].fields.size(), doc.nodes[0].fields.size());
  for (std::size_t f = 0; f < doc.nodes[0].fields.size(); ++f) {
    // Fields were added from length 0 upwards, so the index f is also the text's length.
    EXPECT_TRUE(back->nodes[0].fields[f].value == doc.nodes[0].fields[f].value) << "length " << f;
  }
}

}  // namespace
}  // namespace wire::arena
