/*
 * Converts bytes to padded base64 and back, with the decode table built at compile time from the
 * same alphabet used to encode. Decoding is strict: it accepts only the exact text the encoder
 * would produce, and returns its bytes in a secret buffer.
 */
#include "quon_engine/resources/crypto/secret.hpp"

#include <array>

namespace quon_engine::resources::crypto {

namespace {
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  // Marks every byte as invalid first, so that whatever the alphabet does not fill in, '='
  // included, is refused.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto DECODE = decode_table();
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<SecretBytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  SecretBytes out;
  // An upper bound on the output, so the pushes never reallocate and leave partial secrets in a
  // freed buffer. Empty text decodes to empty bytes, not to a failure.
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pads = 0;
    // Padding counts only at the end of the last group; an '=' anywhere else reaches the table and
    // fails.
    if (last) pads = (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=');
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const bool pad = k >= 4 - pads;
      const std::int8_t d = pad ? 0 : DECODE[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Refuses leftover bits, so each value has one spelling: "QQ==" gives 0x410000 and decodes to
    // 0x41, while "QR==" gives 0x411000 and is rejected.
    if (pads == 2 && (v & 0xffff) != 0) return std::nullopt;
    if (pads == 1 && (v & 0xff) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace quon_engine::resources::crypto
