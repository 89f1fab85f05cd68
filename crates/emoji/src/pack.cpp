/*
 * Decodes a binary pack of emoji images into a map from style and key text to image bytes, and
 * answers lookups from it. The parse walks the entries front to back, returns a fixed text for the
 * first error it meets, and succeeds only when the last entry ends exactly at the end of the
 * input. Images are kept as slices of that input, so the bytes must outlive the pack.
 */
#include "emoji/pack.hpp"

#include <cstring>

#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/utf8.hpp"

namespace emoji {

namespace {

using base::bytes::load_le;

constexpr std::uint8_t kMagic[8] = {'F', 'E', 'M', 'J', 'P', 'N', '2', 0};
// Style, key length and image length: the smallest an entry can be.
constexpr std::size_t kEntryHead = 7;

}  // namespace

base::Result<EmojiPack, std::string_view> EmojiPack::parse(std::span<const std::uint8_t> b) {
  using base::Err;
  if (b.size() < 8 || std::memcmp(b.data(), kMagic, 8) != 0) return Err{std::string_view("invalid magic")};
  if (b.size() < 12) return Err{std::string_view("truncated u32")};
  const std::uint32_t count = load_le<std::uint32_t>(b.data() + 8);
  EmojiPack pack;
  // Reserve no more than the bytes can hold: the count is not trusted.
  const std::size_t most = (b.size() - 12) / kEntryHead;
  pack.images_.reserve(count < most ? count : most);
  std::size_t p = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p >= b.size()) return Err{std::string_view("truncated style")};
    const std::uint8_t style = b[p];
    // The style is judged before the lengths, so a lone last byte of 4 gives "invalid style", not
    // "truncated u16".
    if (style > 3) return Err{std::string_view("invalid style")};
    if (b.size() - p < 3) return Err{std::string_view("truncated u16")};
    if (b.size() - p < 7) return Err{std::string_view("truncated u32")};
    const std::size_t key_len = load_le<std::uint16_t>(b.data() + p + 1);
    const std::size_t image_len = load_le<std::uint32_t>(b.data() + p + 3);
    p += 7;
    if (b.size() - p < key_len) return Err{std::string_view("truncated key")};
    const std::string_view key(reinterpret_cast<const char*>(b.data() + p), key_len);
    if (!base::utf8::valid(key)) return Err{std::string_view("invalid UTF-8 key")};
    p += key_len;
    // p never passes b.size(), so the subtraction cannot wrap, whereas p + image_len could where
    // size_t has 32 bits.
    if (b.size() - p < image_len) return Err{std::string_view("truncated PNG")};
    // A repeated style and key keeps the last image, so the map can end up smaller than count.
    pack.images_.insert_or_assign(Key{style, key}, b.subspan(p, image_len));
    p += image_len;
  }
  if (p != b.size()) return Err{std::string_view("trailing pack bytes")};
  return pack;
}

std::optional<std::span<const std::uint8_t>> EmojiPack::image(std::uint8_t style, std::string_view key) const {
  auto it = images_.find(Key{style, key});
  if (it == images_.end()) return std::nullopt;
  return it->second;
}

void EmojiPack::for_each_key(const std::function<void(std::uint8_t, std::string_view)>& f) const {
  for (const auto& [key, image] : images_) f(key.style, key.text);
}

const EmojiPack& embedded_pack() {
  // The static is parsed once, on the first call, and concurrent first callers wait for it.
  static const EmojiPack pack = [] {
    auto r = EmojiPack::parse(embedded_pack_bytes());
    QUON_CHECK(r.ok(), "valid embedded Fluent PNG pack: {}", r.error());
    return std::move(*r);
  }();
  return pack;
}

}  // namespace emoji
