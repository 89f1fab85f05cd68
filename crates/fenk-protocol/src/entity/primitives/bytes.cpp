#include "fenk_protocol/entity/primitives/bytes.hpp"

#include <cstdlib>
#include <new>

#include "base/check.hpp"

namespace fenk_protocol::entity::primitives {

SharedBytes SharedBytes::zeroed(std::size_t size, std::size_t capacity) {
  if (capacity < size) capacity = size;
  // Header and bytes share one allocation. Only the first `size` bytes are
  // part of the buffer; the spare capacity is written before it is used.
  void* mem = std::malloc(sizeof(Header) + capacity);
  if (mem == nullptr) throw std::bad_alloc();
  SharedBytes b;
  b.h_ = new (mem) Header{{1}, size, capacity};
  std::memset(payload(b.h_), 0, size);
  return b;
}

SharedBytes SharedBytes::copy_of(std::span<const Byte> bytes, std::size_t capacity) {
  if (capacity < bytes.size()) capacity = bytes.size();
  void* mem = std::malloc(sizeof(Header) + capacity);
  if (mem == nullptr) throw std::bad_alloc();
  SharedBytes b;
  b.h_ = new (mem) Header{{1}, bytes.size(), capacity};
  if (!bytes.empty()) std::memcpy(payload(b.h_), bytes.data(), bytes.size());
  return b;
}

Byte* SharedBytes::mutable_data() {
  QUON_CHECK(unique(), "shared bytes: writing requires the only handle of the buffer");
  return payload(h_);
}

void SharedBytes::grow_uninitialised(std::size_t size) {
  if (size > h_->capacity) {
    // Grow geometrically so that appending in steps stays linear.
    std::size_t capacity = h_->capacity * 2;
    if (capacity < size) capacity = size;
    void* mem = std::realloc(h_, sizeof(Header) + capacity);
    if (mem == nullptr) throw std::bad_alloc();
    h_ = static_cast<Header*>(mem);
    h_->capacity = capacity;
  }
  h_->size = size;
}

void SharedBytes::resize_unique(std::size_t size) {
  QUON_CHECK(unique(), "shared bytes: resizing requires the only handle of the buffer");
  const std::size_t old = h_->size;
  grow_uninitialised(size);
  if (size > old) std::memset(payload(h_) + old, 0, size - old);
}

void SharedBytes::append_unique(std::span<const Byte> bytes) {
  QUON_CHECK(unique(), "shared bytes: appending requires the only handle of the buffer");
  const std::size_t old = h_->size;
  grow_uninitialised(old + bytes.size());
  if (!bytes.empty()) std::memcpy(payload(h_) + old, bytes.data(), bytes.size());
}

void SharedBytes::release_held() noexcept {
  // A sole holder needs no atomic read-modify-write: nobody else can take a
  // new reference to a buffer that only this handle holds.
  if (h_->refs.load(std::memory_order_acquire) == 1 ||
      h_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h_->~Header();
    std::free(h_);
  }
  h_ = nullptr;
}

}  // namespace fenk_protocol::entity::primitives
