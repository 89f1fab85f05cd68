#pragma once
// FixedString<N>: the fixed-capacity text of a record field, N content bytes
// (UTF-8, unused tail zero) followed by a u64 length. Image size N + 8.
//
// Reading never trusts the stored bytes: a length of 0, a length above N or
// content that is not UTF-8 all read as the empty text. Record readers refuse
// a record whose declared strings store a length above N (InvalidLayout), so
// a validated record never holds one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "base/utf8.hpp"

namespace fenk_protocol::entity::primitives::string {

template <std::size_t N>
class FixedString {
 public:
  static constexpr std::size_t CAPACITY = N;
  static constexpr std::size_t IMAGE_SIZE = N + 8;

  // The empty string: N zero bytes and length 0.
  constexpr FixedString() noexcept = default;

  // A text of at most N bytes, stored whole; a longer text gives nullopt (the
  // caller then stores the empty string).
  static std::optional<FixedString> try_from_str(std::string_view text) noexcept {
    if (text.size() > N) return std::nullopt;
    FixedString s;
    s.assign(text);
    return s;
  }
  // The text cut at the last UTF-8 character boundary at or below N bytes.
  static FixedString from_str_truncated(std::string_view text) noexcept {
    FixedString s;
    s.assign(base::utf8::cut_at_boundary(text, N));
    return s;
  }
  // try_from_str, or the empty string when the text is too long.
  static FixedString from_str_or_empty(std::string_view text) noexcept {
    auto s = try_from_str(text);
    return s ? *s : FixedString{};
  }
  // The N content bytes and the length word taken as they are (length not
  // checked; reading through as_str/as_bytes stays safe).
  static FixedString from_parts(std::span<const Byte, N> content, std::uint64_t length) noexcept {
    FixedString s;
    std::memcpy(s.content_.data(), content.data(), N);
    s.length_ = length;
    return s;
  }
  // The N + 8 bytes at `p` taken as they are (length not checked; reading
  // through as_str/as_bytes stays safe).
  static FixedString read_from(const Byte* p) noexcept {
    FixedString s;
    std::memcpy(s.content_.data(), p, N);
    s.length_ = le::load<std::uint64_t>(p + N);
    return s;
  }

  // The text, or "" for length 0, a length above N or non-UTF-8 content.
  std::string_view as_str() const noexcept { return as_str(image_content(), length_); }
  // The first `length` content bytes without the UTF-8 check ("" when the
  // length is above N).
  std::span<const Byte> as_bytes() const noexcept {
    return length_ <= N ? std::span<const Byte>(content_.data(), length_) : std::span<const Byte>{};
  }
  std::uint64_t stored_length() const noexcept { return length_; }

  void write_to(Byte* p) const noexcept {
    std::memcpy(p, content_.data(), N);
    le::store<std::uint64_t>(p + N, length_);
  }

  friend bool operator==(const FixedString& a, const FixedString& b) noexcept {
    return a.length_ == b.length_ && a.content_ == b.content_;
  }

  // Reads the string image at `p` in place: the returned view points into the
  // record's bytes.
  static std::string_view as_str_at(const Byte* p) noexcept {
    return as_str(p, le::load<std::uint64_t>(p + N));
  }
  static std::span<const Byte> as_bytes_at(const Byte* p) noexcept {
    const auto len = le::load<std::uint64_t>(p + N);
    return len <= N ? std::span<const Byte>(p, len) : std::span<const Byte>{};
  }
  // The stored length word of the string image at `p`, as it is.
  static std::uint64_t stored_length_at(const Byte* p) noexcept { return le::load<std::uint64_t>(p + N); }
  // True when the stored length at `p` fits the capacity.
  static bool length_fits_at(const Byte* p) noexcept {
    return le::load<std::uint64_t>(p + N) <= N;
  }

 private:
  const Byte* image_content() const noexcept { return content_.data(); }
  static std::string_view as_str(const Byte* content, std::uint64_t len) noexcept {
    if (len == 0 || len > N) return {};
    std::string_view text(reinterpret_cast<const char*>(content), static_cast<std::size_t>(len));
    return base::utf8::valid(text) ? text : std::string_view{};
  }
  void assign(std::string_view text) noexcept {
    content_.fill(0);
    // An empty view may carry a null pointer, which memcpy must not see.
    if (!text.empty()) std::memcpy(content_.data(), text.data(), text.size());
    length_ = text.size();
  }

  std::array<Byte, N> content_{};
  std::uint64_t length_ = 0;
};

// Participant and presentation names.
using DisplayName = FixedString<48>;

}  // namespace fenk_protocol::entity::primitives::string
