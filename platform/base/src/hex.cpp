/*
 * Writes bytes as lowercase hex pairs and reads pairs back, refusing the whole text if one is bad.
 */
#include "base/hex.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>

namespace base::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char* first = text.data() + 2 * i;
    // from_chars accepts a sign-free run of hex digits of either case.
    auto [end, ec] = std::from_chars(first, first + 2, out[i], 16);
    // For "1g" the parse succeeds but stops after the 1, so the end pointer has to be checked as
    // well as the error.
    if (ec != std::errc{} || end != first + 2) return std::nullopt;
  }
  return out;
}

}  // namespace base::hex
