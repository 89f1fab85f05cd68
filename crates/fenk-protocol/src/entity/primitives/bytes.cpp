#include "fenk_protocol/entity/primitives/bytes.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <sodium.h>

#include "base/check.hpp"

namespace fenk_protocol::entity::primitives {

namespace {

using Allocate = void* (*)(std::size_t);
using Deallocate = void (*)(void*, std::size_t) noexcept;

void* default_allocate(std::size_t bytes) { return std::malloc(bytes); }
void default_deallocate(void* block, std::size_t) noexcept { std::free(block); }

std::atomic<Allocate> upstream_allocate{&default_allocate};
std::atomic<Deallocate> upstream_deallocate{&default_deallocate};

}  // namespace

void SharedBytes::use_upstream(Upstream upstream) noexcept {
  upstream_allocate.store(upstream.allocate ? upstream.allocate : &default_allocate, std::memory_order_release);
  upstream_deallocate.store(upstream.deallocate ? upstream.deallocate : &default_deallocate,
                            std::memory_order_release);
}

SharedBytes::Header* SharedBytes::allocate_block(std::size_t size, std::size_t capacity) {
  void* mem = upstream_allocate.load(std::memory_order_acquire)(sizeof(Header) + capacity);
  if (mem == nullptr) throw std::bad_alloc();
  return new (mem) Header{{1}, size, capacity};
}

void SharedBytes::free_block(Header* h) noexcept {
  // Records carry key seeds, typed codes and PINs, and every write to a
  // shared one leaves its old buffer to the other holders: each block is
  // zero-filled, spare capacity and header included, before its memory goes
  // back.
  const std::size_t bytes = sizeof(Header) + h->capacity;
  h->~Header();
  sodium_memzero(h, bytes);
  upstream_deallocate.load(std::memory_order_acquire)(h, bytes);
}

SharedBytes SharedBytes::zeroed(std::size_t size, std::size_t capacity) {
  if (capacity < size) capacity = size;
  // Header and bytes share one allocation. Only the first `size` bytes are
  // part of the buffer; the spare capacity is written before it is used.
  SharedBytes b;
  b.h_ = allocate_block(size, capacity);
  std::memset(payload(b.h_), 0, size);
  return b;
}

SharedBytes SharedBytes::copy_of(std::span<const Byte> bytes, std::size_t capacity) {
  if (capacity < bytes.size()) capacity = bytes.size();
  SharedBytes b;
  b.h_ = allocate_block(bytes.size(), capacity);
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
    Header* grown = allocate_block(h_->size, capacity);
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
