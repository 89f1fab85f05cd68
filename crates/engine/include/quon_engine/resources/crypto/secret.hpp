#pragma once
// Byte buffers for secrets, and the standard Base64 form of sealed values.
//
// `SecretBytes` is a byte vector whose storage is zero-filled before it is
// freed: on destruction, on clear-and-shrink and on every reallocation while
// it grows. It keeps PINs, opened keysets and decoded sealed texts out of
// freed memory; it does not lock them in memory.
//
// Base64 here is the standard alphabet ("+" and "/") with "=" padding;
// decoding refuses anything else (a missing or extra pad, a character outside
// the alphabet, white space, non-zero padding bits).
//
// Thread: plain values; no shared state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorla_framework/crypto/wiped.hpp"

namespace quon_engine::resources::crypto {

// Zero-fills each block before handing it back to `Upstream`.
template <class T, class Upstream = std::allocator<T>>
struct WipingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };
  WipingAllocator() noexcept = default;
  template <class U, class V>
  WipingAllocator(const WipingAllocator<U, V>&) noexcept {}  // NOLINT(implicit)
  T* allocate(std::size_t n) { return Upstream{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    vorla_framework::crypto::wipe_bytes(p, n * sizeof(T));
    Upstream{}.deallocate(p, n);
  }
  template <class U, class V>
  bool operator==(const WipingAllocator<U, V>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecretBytes secret_copy(std::span<const std::uint8_t> bytes) { return SecretBytes(bytes.begin(), bytes.end()); }

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<SecretBytes> base64_decode(std::string_view text);

}  // namespace quon_engine::resources::crypto
