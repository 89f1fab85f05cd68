#pragma once
// UTF-8: validity, decoding one code point, encoding, lossy conversion, the
// Unicode White_Space set and character-boundary cuts. All functions are pure
// and never read past the given text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, at most
// U+10FFFF).
bool valid(std::string_view text) noexcept;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed, 1 to 4
};
// The code point at the start of `text`, or nullopt when the text is empty
// or does not start with a well-formed sequence.
std::optional<Decoded> decode_first(std::string_view text) noexcept;

// Appends the UTF-8 form of `cp` to `out`. Surrogates and values above
// U+10FFFF are written as U+FFFD.
void append(std::string& out, char32_t cp);

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD
// (the W3C/Unicode "substitution of maximal subparts" practice).
std::string to_valid_lossy(std::string_view bytes);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp) noexcept;

// `text` without leading and trailing White_Space characters. Invalid UTF-8
// at either end is kept (it is not white space).
std::string_view trim_white_space(std::string_view text) noexcept;

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a multi-byte character.
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace base::utf8
