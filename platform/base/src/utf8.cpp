/*
 * Checks, decodes, encodes, repairs and cuts UTF-8 text held in string views. `decode_first` holds
 * the strict rules, and `valid` and the trimming rely on it one character at a time.
 * `to_valid_lossy` has its own scan, because it must know how far a broken sequence reached, which
 * a plain nullopt does not tell.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace base::utf8 {

std::optional<Decoded> decode_first(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t cp;
  // The smallest code point that needs this length. The bytes C0 80 decode to 0, below 0x80, and
  // are refused as overlong.
  char32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must come before the loop, which reads up to `len` bytes.
  if (text.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (s[i] & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  return Decoded{cp, len};
}

bool valid(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case in record strings: eight bytes at a
    // time while none has its high bit set.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      // Leaves `i` at the first word with a high bit, or near the end. The outer loop then goes on
      // from that position, so no byte is skipped.
      for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
      }
      continue;
    }
    auto d = decode_first(text.substr(i));
    if (!d) return false;
    i += d->length;
  }
  return true;
}

void append(std::string& out, char32_t cp) {
  // The replacement happens before the length is chosen, so it is encoded by the three-byte
  // branch.
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string to_valid_lossy(std::string_view bytes) {
  std::string out;
  // A starting size only: one bad byte becomes three, so the result can outgrow the input.
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Lead byte, the number of continuation bytes it needs and the range the
    // first of them must fall in (this excludes overlongs and surrogates).
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    // C0 and C1 could only begin overlong forms and F5 upwards would exceed U+10FFFF, so these
    // leads fall to the last branch along with stray continuation bytes.
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < bytes.size(); ++j) {
      const unsigned char b = s[i + j];
      const unsigned char min = j == 1 ? lo : 0x80;
      const unsigned char max = j == 1 ? hi : 0xbf;
      if (b < min || b > max) break;
    }
    // `j` gets to `need + 1` only when every continuation byte was present and in range.
    if (j == need + 1) {
      out.append(bytes.substr(i, j));
    } else {
      // The maximal subpart (lead plus the continuation bytes that fit) is
      // replaced by one U+FFFD.
      out += "\xEF\xBF\xBD";
    }
    // `j` is at least 1, so the scan always advances, and the byte that broke the sequence is
    // looked at again as a possible lead. E2 82 41 gives one U+FFFD followed by "A".
    i += j;
  }
  return out;
}

bool is_white_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    auto d = decode_first(text);
    if (!d || !is_white_space(d->code_point)) break;
    text.remove_prefix(d->length);
  }
  while (!text.empty()) {
    // Find the start of the last character (at most 4 bytes back).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) {
      --start;
    }
    auto d = decode_first(text.substr(start));
    // The decoded character must reach exactly to the end. For a space followed by a stray 0x80,
    // `start` lands on the space but its length is 1 of 2 bytes, so nothing is trimmed.
    if (!d || start + d->length != text.size() || !is_white_space(d->code_point)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // `text[end]` is the first byte left out, and it exists because the text is longer than
  // `max_bytes`. Cutting C3 A9 at 1 finds A9 there, steps back to 0 and returns an empty view.
  std::size_t end = max_bytes;
  // Step back over continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace base::utf8
