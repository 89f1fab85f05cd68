#pragma once
// The "FEMJPN2" emoji image pack and the process-wide embedded pack.
//
// Pack format (little-endian, no padding): 8-byte magic "FEMJPN2\0", u32
// entry count, then entries to the end of the file: u8 style (0..3), u16 key
// length K, u32 image length N, K bytes of key (an emoji sequence, UTF-8), N
// bytes of PNG image. The file ends exactly after the last entry.
//
// A parsed pack keeps byte ranges into the bytes it was given: they must
// outlive it (the embedded pack's bytes are static).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace emoji {

class EmojiPack {
 public:
  // The pack in `bytes`, or one of the errors "invalid magic", "truncated
  // u32", "truncated style", "invalid style", "truncated u16", "truncated
  // key", "invalid UTF-8 key", "truncated PNG", "trailing pack bytes". An
  // entry with the style and key of an earlier one replaces it. Image bytes
  // are not inspected.
  static base::Result<EmojiPack, std::string_view> parse(std::span<const std::uint8_t> bytes);

  // The image of (style, key), or nullopt.
  std::optional<std::span<const std::uint8_t>> image(std::uint8_t style, std::string_view key) const;
  std::size_t size() const noexcept { return images_.size(); }
  // Calls `f` with every (style, key) of the pack, in no particular order.
  void for_each_key(const std::function<void(std::uint8_t, std::string_view)>& f) const;

 private:
  struct Key {
    std::uint8_t style;
    std::string_view text;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string_view>{}(k.text) * 4 + k.style;
    }
  };
  std::unordered_map<Key, std::span<const std::uint8_t>, KeyHash> images_;
};

// The pack built into the program, parsed once on first use (safe against
// concurrent first callers). A pack that does not parse stops the program
// with "valid embedded Fluent PNG pack" and the error.
const EmojiPack& embedded_pack();

// The embedded pack's bytes.
std::span<const std::uint8_t> embedded_pack_bytes() noexcept;

}  // namespace emoji
