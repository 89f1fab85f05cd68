/*
 * Converts between hex text, plain text and bytes for the crypto tests; malformed hex throws, so a
 * mistyped vector cannot pass as shorter data.
 */
#pragma once
// Helpers shared by the crypto tests.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorla_framework::crypto::test {

// Spaces and colons are skipped between byte pairs only: "0a:1b" parses, but "0 a" throws because
// the space is read as a digit. Both letter cases are accepted.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < hex.size()) {
    if (hex[i] == ' ' || hex[i] == ':') { ++i; continue; }
    if (i + 1 >= hex.size()) throw std::invalid_argument("odd hex length");
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    i += 2;
  }
  return out;
}

// The length must match exactly; short input is not padded and long input is not cut.
template <class Array>
Array array_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  Array out{};
  if (bytes.size() != out.size()) throw std::invalid_argument("hex of the wrong length");
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i];
  return out;
}

// Output is lowercase with no separators, so expected strings must be written that way.
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace vorla_framework::crypto::test
