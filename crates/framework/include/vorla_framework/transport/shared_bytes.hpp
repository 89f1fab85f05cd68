#pragma once
// An immutable, reference-counted byte buffer: records and media travel
// through the transport as these, so handing one to another thread or
// keeping it until the peer acknowledges it never copies the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorla_framework::transport {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the vector without copying it.
  explicit SharedBytes(std::vector<std::uint8_t> bytes)
      : buf_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

  static SharedBytes copy_of(std::span<const std::uint8_t> bytes) {
    return SharedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  const std::uint8_t* data() const noexcept { return buf_ ? buf_->data() : nullptr; }
  std::size_t size() const noexcept { return buf_ ? buf_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::span<const std::uint8_t> span() const noexcept { return {data(), size()}; }

  // Two values are equal when they hold the same bytes.
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    auto x = a.span();
    auto y = b.span();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> buf_;
};

}  // namespace vorla_framework::transport
