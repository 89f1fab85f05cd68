#pragma once
// Little-endian byte readers and writers over spans. The readers are
// bounds-checked: `read_le` returns nullopt when the value would reach past
// the end; `load_le` is for callers that already checked the size.

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace base::bytes {

// The unsigned integer of sizeof(T) bytes at `p`, least significant first.
// On a little-endian host that is one plain load (and a store_le one plain
// store): the compiler does not always merge the bytewise form.
template <std::unsigned_integral T>
T load_le(const std::uint8_t* p) noexcept {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  }
  return v;
}

template <std::unsigned_integral T>
std::optional<T> read_le(std::span<const std::uint8_t> in, std::size_t at) noexcept {
  if (at > in.size() || in.size() - at < sizeof(T)) return std::nullopt;
  return load_le<T>(in.data() + at);
}

template <std::unsigned_integral T>
void store_le(std::uint8_t* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// A forward reader: each read advances, and a read past the end fails and
// leaves the reader exhausted (every later read fails too).
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) noexcept : in_(in) {}

  template <std::unsigned_integral T>
  std::optional<T> le() noexcept {
    auto v = read_le<T>(in_, at_);
    if (!v) {
      at_ = in_.size();
      failed_ = true;
      return std::nullopt;
    }
    at_ += sizeof(T);
    return v;
  }
  // The next `n` bytes, or nullopt when fewer remain.
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) noexcept {
    if (remaining() < n) {
      at_ = in_.size();
      failed_ = true;
      return std::nullopt;
    }
    auto out = in_.subspan(at_, n);
    at_ += n;
    return out;
  }
  bool skip(std::size_t n) noexcept { return take(n).has_value(); }

  std::size_t offset() const noexcept { return at_; }
  std::size_t remaining() const noexcept { return in_.size() - at_; }
  bool failed() const noexcept { return failed_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace base::bytes
