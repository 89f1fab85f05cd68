#include "fenk_protocol/entity/primitives/bytes.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <sodium.h>

#include "base/check.hpp"

namespace fenk_protocol::entity::primitives {

namespace {

std::atomic<SharedBytes::FreedObserver> freed_observer{nullptr};

}  // namespace

void SharedBytes::observe_frees(FreedObserver observer) noexcept {
  freed_observer.store(observer, std::memory_order_release);
}

void SharedBytes::free_block(Header* h) noexcept {
  // Records carry key seeds, typed codes and PINs, and every write to a
  // shared one leaves its old buffer to the other holders: each buffer is
  // zero-filled, spare capacity included, before its memory goes back.
  sodium_memzero(payload(h), h->capacity);
  if (const FreedObserver observe = freed_observer.load(std::memory_order_acquire)) {
    observe({payload(h), h->capacity});
  }
  h->~Header();
  std::free(h);
}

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
    // Grow geometrically so that appending in steps stays linear. A new
    // block rather than realloc: the old one is wiped before it is freed.
    std::size_t capacity = h_->capacity * 2;
    if (capacity < size) capacity = size;
    void* mem = std::malloc(sizeof(Header) + capacity);
    if (mem == nullptr) throw std::bad_alloc();
    Header* grown = new (mem) Header{{1}, h_->size, capacity};
    if (h_->size != 0) std::memcpy(payload(grown), payload(h_), h_->size);
    free_block(h_);
    h_ = grown;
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
    free_block(h_);
  }
  h_ = nullptr;
}

}  // namespace fenk_protocol::entity::primitives
