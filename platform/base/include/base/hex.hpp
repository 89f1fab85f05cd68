#pragma once
// Hexadecimal text for byte strings (lower case, two digits a byte).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::hex {

std::string encode(std::span<const std::uint8_t> bytes);

// The bytes of an even-length hex text (either case); nullopt on any other
// character or an odd length.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace base::hex
