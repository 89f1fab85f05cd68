/*
 * Tests the pack parser on small packs built in memory, then checks the embedded pack. The builder
 * keeps its bytes a complete pack after each step, and the error cases are made by cutting or
 * patching such a pack at known offsets. Since the parser reports the first error it meets, the
 * table of cases also fixes the order of its checks.
 */
#include "emoji/pack.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace emoji {
namespace {

// Builds small synthetic packs.
struct PackBuilder {
  std::vector<std::uint8_t> b;
  std::uint32_t count = 0;
  PackBuilder() {
    const char magic[] = "FEMJPN2";  // with its zero byte
    // Seven letters and the literal's own zero byte make up the 8 bytes of the magic.
    b.assign(magic, magic + 8);
    // The four added bytes are a count of 0, so a builder without entries is already a valid pack.
    b.resize(12, 0);
  }
  PackBuilder& entry(std::uint8_t style, std::string_view key, std::string_view image) {
    b.push_back(style);
    const std::uint16_t k = static_cast<std::uint16_t>(key.size());
    const std::uint32_t n = static_cast<std::uint32_t>(image.size());
    b.insert(b.end(), reinterpret_cast<const std::uint8_t*>(&k), reinterpret_cast<const std::uint8_t*>(&k) + 2);
    b.insert(b.end(), reinterpret_cast<const std::uint8_t*>(&n), reinterpret_cast<const std::uint8_t*>(&n) + 4);
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), image.begin(), image.end());
    ++count;
    // The count is rewritten after each entry, so the bytes can be taken at any point of a chain
    // of calls.
    std::memcpy(b.data() + 8, &count, 4);
    return *this;
  }
};

std::string error_of(const std::vector<std::uint8_t>& b) {
  auto r = EmojiPack::parse(b);
  return r.ok() ? "ok" : std::string(r.error());
}

TEST(EmojiPack, ParseErrorsInTheirOrder) {
  // The first entry has its head at 12, its key at 19 and its image at 23. The second starts at 26
  // and takes 7 + 1 + 1 bytes, for 35 in all.
  const auto two = PackBuilder().entry(0, "\xf0\x9f\x98\x80", "png").entry(1, "a", "x").b;
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(two.begin(), two.begin() + n); };
  auto with = [](std::vector<std::uint8_t> v, std::size_t at, std::uint8_t value) {
    v[at] = value;
    return v;
  };
  const std::size_t first_end = 12 + 7 + 4 + 3;
  std::vector<std::uint8_t> count_0(PackBuilder().b);
  auto count_0_extra = count_0;
  count_0_extra.push_back(0);
  // Only the style byte of the entry is left here. Set to 4 it must be reported as invalid, while
  // the same cut with style 0 is a truncated u16.
  auto style4_truncated = with(cut(13), 12, 4);
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {two, "ok"},
      {count_0, "ok"},
      {count_0_extra, "trailing pack bytes"},
      {cut(7), "invalid magic"},
      {with(two, 7, 1), "invalid magic"},
      {cut(11), "truncated u32"},
      {cut(12), "truncated style"},
      {style4_truncated, "invalid style"},
      {cut(13), "truncated u16"},
      {cut(15), "truncated u32"},
      {cut(19 + 3), "truncated key"},
      {with(two, 19, 0xff), "invalid UTF-8 key"},
      {cut(first_end - 1), "truncated PNG"},
      {cut(first_end + 1), "truncated u16"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(error_of(bytes), want) << bytes.size();
  auto extra = two;
  extra.push_back(0);
  EXPECT_EQ(error_of(extra), "trailing pack bytes");
}

TEST(EmojiPack, LaterEntryReplacesAnEarlierOneAndImagesAreNotCopied) {
  const auto b = PackBuilder().entry(0, "k", "first").entry(1, "k", "other").entry(0, "k", "second").b;
  auto r = EmojiPack::parse(b);
  ASSERT_TRUE(r.ok());
  // Three entries leave two images, since the third has the style and key of the first.
  EXPECT_EQ(r->size(), 2u);
  auto img = r->image(0, "k");
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(std::string(img->begin(), img->end()), "second");
  // The two bounds show that the image lies inside b itself, not in a copy.
  EXPECT_GE(img->data(), b.data());
  EXPECT_LT(img->data(), b.data() + b.size());
  // Style 2 is allowed in a pack, but no entry here uses it.
  EXPECT_FALSE(r->image(2, "k").has_value());
}

TEST(EmojiPack, HugeCountDoesNotReserveBeyondTheBytes) {
  auto b = PackBuilder().entry(0, "k", "i").b;
  const std::uint32_t huge = 0xffffffff;
  std::memcpy(b.data() + 8, &huge, 4);
  // The 21 bytes leave room to reserve (21 - 12) / 7 = 1 entry. The one real entry parses, and the
  // second finds no bytes left.
  EXPECT_EQ(error_of(b), "truncated style");
}

TEST(EmbeddedPack, ParsesAndHoldsEveryStyle) {
  const auto& pack = embedded_pack();
  EXPECT_GT(pack.size(), 1000u);
  const std::string grinning = "\xf0\x9f\x98\x80";
  // 0 to 3 are all the styles the parser accepts.
  for (std::uint8_t style = 0; style < 4; ++style) EXPECT_TRUE(pack.image(style, grinning).has_value());
  // Style 3 leaves out the skin-tone variants.
  const std::string thumbs_medium = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";
  EXPECT_TRUE(pack.image(0, thumbs_medium).has_value());
  EXPECT_FALSE(pack.image(3, thumbs_medium).has_value());
}

}  // namespace
}  // namespace emoji
