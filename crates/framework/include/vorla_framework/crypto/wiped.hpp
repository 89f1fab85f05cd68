#pragma once
// Buffers for secrets that zero their bytes when they are destroyed.
//
// A `Wiped<N>` is N bytes that are overwritten with zeros (in a way the
// optimiser cannot drop) when the object ends, on every path: a shared
// secret, an opened seed, a pending key seed. Copies are wiped too, each by
// its own destructor; moving copies the bytes and wipes the source. It is
// not locked in memory and not guarded: it keeps secrets out of freed memory,
// nothing more.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorla_framework::crypto {

// Overwrites `size` bytes at `data` with zeros; the store is never elided.
void wipe_bytes(void* data, std::size_t size) noexcept;

inline void wipe_bytes(std::span<std::uint8_t> data) noexcept { wipe_bytes(data.data(), data.size()); }

template <std::size_t N>
class Wiped {
 public:
  Wiped() noexcept { bytes_.fill(0); }
  explicit Wiped(const std::array<std::uint8_t, N>& from) noexcept : bytes_(from) {}
  Wiped(const Wiped&) noexcept = default;
  Wiped& operator=(const Wiped&) noexcept = default;
  Wiped(Wiped&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  Wiped& operator=(Wiped&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~Wiped() { wipe(); }

  // Zeros the bytes now; the buffer stays usable.
  void wipe() noexcept { wipe_bytes(bytes_.data(), N); }

  std::array<std::uint8_t, N>& array() noexcept { return bytes_; }
  const std::array<std::uint8_t, N>& array() const noexcept { return bytes_; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace vorla_framework::crypto
