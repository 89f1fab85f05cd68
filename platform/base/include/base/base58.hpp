#pragma once
// Base58 text with the Bitcoin alphabet
// ("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"): every
// leading zero byte is one leading "1", the rest is the big-endian number in
// base 58. Used for call codes, so inputs are short; decoding refuses a text
// whose bytes would pass `max_bytes` without doing the work for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::base58 {

inline constexpr std::string_view ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string encode(std::span<const std::uint8_t> bytes);

// The bytes of `text`; nullopt on a character outside the alphabet (white
// space included) or when the bytes would be more than `max_bytes`.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t max_bytes);

}  // namespace base::base58
