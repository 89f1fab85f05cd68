/*
 * Converts between bytes and base-58 text by long multiplication on a vector kept least
 * significant digit first and reversed on output. Leading zero bytes add nothing to the number, so
 * both directions count them apart and map each one to a single '1'. The work grows with the
 * square of the length, and `decode` bounds it by `max_bytes`.
 */
#include "base/base58.hpp"

#include <array>

namespace base::base58 {

namespace {
// Entries of -1 mark characters outside the alphabet. The table covers 0 to 127 only, so a lookup
// needs a range check first.
constexpr std::array<std::int8_t, 128> digit_table() {
  std::array<std::int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto DIGITS = digit_table();
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<std::uint8_t> digits;
  digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    // Multiplies the number so far by 256 and adds the new byte. For bytes {1, 0}: digits {1},
    // then 256 leaves 24 and carries 4, giving {24, 4}, since 4 * 58 + 24 = 256.
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(ALPHABET[*it]);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t max_bytes) {
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  // Also keeps `max_bytes - zeros` below from wrapping around.
  if (zeros > max_bytes) return std::nullopt;
  // Every base-58 digit after the ones adds at least log(58)/log(256) > 0.73
  // of a byte, so a longer text cannot fit and is refused before the work.
  const std::size_t rest = text.size() - zeros;
  if (rest * 73 / 100 > max_bytes - zeros + 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;  // least significant first
  for (std::size_t i = zeros; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= DIGITS.size() || DIGITS[c] < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(DIGITS[c]);
    for (auto& b : bytes) {
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
    // Checked after every digit. The carry is at most 57 here, so one digit adds at most one byte
    // and the vector never runs far past the limit.
    if (zeros + bytes.size() > max_bytes) return std::nullopt;
  }
  std::vector<std::uint8_t> out(zeros, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

}  // namespace base::base58
