#include "ecs/message.hpp"

#include <algorithm>
#include <utility>

#include "base/check.hpp"

namespace ecs::detail {

namespace {
std::byte* allocate(const ComponentDescriptor& d, size_t n) {
  return static_cast<std::byte*>(::operator new(n * d.size, std::align_val_t(d.align)));
}
void deallocate(const ComponentDescriptor& d, std::byte* p) {
  if (p) ::operator delete(p, std::align_val_t(d.align));
}
}  // namespace

MessageBuffers::MessageBuffers(const ComponentDescriptor& element) : element_(&element) {}

MessageBuffers::MessageBuffers(const MessageBuffers& o) : element_(o.element_) {
  copy_from(o.older_, older_);
  copy_from(o.newer_, newer_);
}

MessageBuffers::MessageBuffers(MessageBuffers&& o) noexcept
    : element_(o.element_), older_(std::exchange(o.older_, {})), newer_(std::exchange(o.newer_, {})) {}

MessageBuffers& MessageBuffers::operator=(const MessageBuffers& o) {
  if (this != &o) *this = MessageBuffers(o);
  return *this;
}

MessageBuffers& MessageBuffers::operator=(MessageBuffers&& o) noexcept {
  if (this != &o) {
    release(older_);
    release(newer_);
    element_ = o.element_;
    older_ = std::exchange(o.older_, {});
    newer_ = std::exchange(o.newer_, {});
  }
  return *this;
}

MessageBuffers::~MessageBuffers() {
  release(older_);
  release(newer_);
}

void* MessageBuffers::reserve_back() {
  Buffer& b = newer_;
  if (b.len == b.cap) {
    const size_t cap = std::max<size_t>(4, b.cap * 2);
    std::byte* fresh = allocate(*element_, cap);
    for (size_t i = 0; i < b.len; ++i) element_->relocate(fresh + i * element_->size, b.data + i * element_->size);
    deallocate(*element_, b.data);
    b.data = fresh;
    b.cap = cap;
  }
  return b.data + b.len * element_->size;
}

void MessageBuffers::rotate() {
  std::swap(older_, newer_);
  destroy_all(newer_);
}

void MessageBuffers::clear() {
  destroy_all(older_);
  destroy_all(newer_);
}

void MessageBuffers::destroy_all(Buffer& b) {
  for (size_t i = 0; i < b.len; ++i) element_->destroy(b.data + i * element_->size);
  b.len = 0;
}

void MessageBuffers::release(Buffer& b) {
  destroy_all(b);
  deallocate(*element_, b.data);
  b = {};
}

void MessageBuffers::copy_from(const Buffer& src, Buffer& dst) {
  if (src.len == 0) return;
  QUON_CHECK(element_->clone != nullptr, "a message store of a type that cannot be copied was copied");
  dst.data = allocate(*element_, src.len);
  dst.cap = src.len;
  for (; dst.len < src.len; ++dst.len) {
    element_->clone(dst.data + dst.len * element_->size, src.data + dst.len * element_->size);
  }
}

}  // namespace ecs::detail
